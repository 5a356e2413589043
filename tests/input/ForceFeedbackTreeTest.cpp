// The effect trees of the input devices: descriptions and their setters, the parameter blocks,
// the stored "Effects" block, and the platform effects a device with force feedback gets.
#include "InputTestSupport.h"
#include "input/ForceFeedback.h"
#include "toolkit/Streaming.h"

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

using input_test::FindName;
using input_test::MakeForm;

namespace {

// ---------------------------------------------------------------------------------------------
// A platform device with force feedback that records the effects made on it.

struct EffectLog; // what every effect of one device shares

// Answers for no interface: nothing asks an effect for another.
class FakeEffect final : public input_backend::CountedObject<IDirectInputEffect> {
  public:
    // Copies what the parameter block points to and enters the effect in the log. The log has to
    // outlive the effect, which removes itself from it when destroyed.
    FakeEffect(EffectLog& Log, GUID Guid, const DIEFFECT& Parameters);
    HRESULT GetEffectGuid(GUID* guid) override {
        *guid = Guid;
        return DI_OK;
    }
    HRESULT GetParameters(LPDIEFFECT, DWORD) override { return DIERR_UNSUPPORTED; }
    // Records the flags without obeying them: gain, duration, start delay and a constant force's
    // magnitude are taken over whatever the flags say. Direction, axes and envelope stay as they
    // were at creation.
    HRESULT SetParameters(LPCDIEFFECT parameters, DWORD flags) override;
    HRESULT Start(DWORD iterations, DWORD flags) override;
    HRESULT Stop() override;
    HRESULT GetEffectStatus(DWORD* flags) override;

    GUID Guid;
    DIEFFECT Parameters; // as made; the pointers are not kept
    LONG Magnitude = 0;  // of a constant force
    std::vector<LONG> Direction;
    std::vector<DWORD> Axes;
    DIENVELOPE Envelope{};

  private:
    // Private, so a test can neither delete an effect nor put one on the stack; it goes away
    // through its reference count.
    ~FakeEffect() override;
    EffectLog& FLog;
};

// Works in two directions. The device and its effects count and record here what the tree asks of
// them, and a test sets RefuseCreation, Listed, Playing and the start results to decide what they
// answer.
struct EffectLog {
    std::vector<FakeEffect*> Live; // made and not yet released, oldest first
    int Made = 0;
    bool RefuseCreation = false;
    std::map<DWORD, std::vector<GUID>> Listed; // what EnumEffects reports per DIEFT_ type
    std::vector<DWORD> Enumerations;
    std::vector<DWORD> ParameterFlags; // of every SetParameters
    int Starts = 0;
    int Stops = 0;
    int StatusQueries = 0;
    bool Playing = false;             // what GetEffectStatus reports
    std::deque<HRESULT> StartResults; // in turn; DI_OK once they run out
    bool StartAlwaysLosesTheDevice = false;
    int Acquires = 0;
};

FakeEffect::FakeEffect(EffectLog& Log, GUID EffectGuid, const DIEFFECT& Made)
    : Guid(EffectGuid), Parameters(Made), FLog(Log) {
    // The kind of effect is told by the size of its specific block: 4 bytes for a constant force,
    // against 16 for a periodic effect and 24 for a condition. The other kinds leave Magnitude at
    // 0.
    if (Made.cbTypeSpecificParams == sizeof(DICONSTANTFORCE))
        Magnitude = static_cast<const DICONSTANTFORCE*>(Made.lpvTypeSpecificParams)->lMagnitude;
    // cAxes gives the length of both arrays: two entries for a constant force, one for each half
    // of a condition.
    Axes.assign(Made.rgdwAxes, Made.rgdwAxes + Made.cAxes);
    Direction.assign(Made.rglDirection, Made.rglDirection + Made.cAxes);
    // Read through the pointer whatever the type, so conditions have to bring an envelope as well.
    Envelope = *Made.lpEnvelope;
    FLog.Live.push_back(this);
    ++FLog.Made;
}
FakeEffect::~FakeEffect() {
    // Leaving Live on destruction is what lets a test see a release: an empty list means that no
    // effect of this device is left.
    std::erase(FLog.Live, this);
}
HRESULT FakeEffect::SetParameters(LPCDIEFFECT parameters, DWORD flags) {
    FLog.ParameterFlags.push_back(flags);
    if (parameters->cbTypeSpecificParams == sizeof(DICONSTANTFORCE))
        Magnitude =
            static_cast<const DICONSTANTFORCE*>(parameters->lpvTypeSpecificParams)->lMagnitude;
    Parameters.dwGain = parameters->dwGain;
    Parameters.dwDuration = parameters->dwDuration;
    Parameters.dwStartDelay = parameters->dwStartDelay;
    return DI_OK;
}
HRESULT FakeEffect::Start(DWORD iterations, DWORD flags) {
    EXPECT_EQ(iterations, 1u);
    EXPECT_EQ(flags, 0u);
    // Counted before the result is chosen, so failed attempts count as well.
    ++FLog.Starts;
    // Comes before the queue, so a device that stays lost ignores StartResults and leaves them
    // unused.
    if (FLog.StartAlwaysLosesTheDevice)
        return DIERR_INPUTLOST;
    if (!FLog.StartResults.empty()) {
        const HRESULT result = FLog.StartResults.front();
        FLog.StartResults.pop_front();
        return result;
    }
    return DI_OK;
}
HRESULT FakeEffect::Stop() {
    ++FLog.Stops;
    return DI_OK;
}
HRESULT FakeEffect::GetEffectStatus(DWORD* flags) {
    // Answers from the log alone. Start and Stop do not touch Playing, so a test can let a timed
    // effect run out simply by clearing it.
    ++FLog.StatusQueries;
    *flags = FLog.Playing ? DIEGES_PLAYING : 0;
    return DI_OK;
}

// Answers for no interface: the tree asks a device only for its effects.
class EffectDevice final : public input_backend::CountedObject<IDirectInputDevice2A> {
  public:
    // Keeps a reference to the log and passes it on to the effects it makes, so the log must
    // outlive the device too.
    explicit EffectDevice(EffectLog& Log) : FLog(Log) {}

    HRESULT GetCapabilities(LPDIDEVCAPS) override { return DIERR_UNSUPPORTED; }
    HRESULT EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKA, void*, DWORD) override { return DI_OK; }
    HRESULT GetProperty(DWORD, LPDIPROPHEADER) override { return DIERR_UNSUPPORTED; }
    HRESULT SetProperty(DWORD, LPCDIPROPHEADER) override { return DIERR_UNSUPPORTED; }
    HRESULT Acquire() override {
        ++FLog.Acquires;
        return DI_OK;
    }
    HRESULT Unacquire() override { return DI_OK; }
    HRESULT GetDeviceState(DWORD, void*) override { return DIERR_NOTACQUIRED; }
    HRESULT SetDataFormat(LPCDIDATAFORMAT) override { return DI_OK; }
    HRESULT SetCooperativeLevel(HWND, DWORD) override { return DI_OK; }
    HRESULT GetDeviceInfo(DIDEVICEINSTANCEA*) override { return DIERR_UNSUPPORTED; }
    HRESULT CreateEffect(REFGUID effect, LPCDIEFFECT parameters, LPDIRECTINPUTEFFECT* created,
                         void* outer) override {
        EXPECT_EQ(outer, nullptr);
        *created = nullptr;
        // A refusal leaves the result null and counts nothing in Made, since the count is raised
        // by the effect's constructor.
        if (FLog.RefuseCreation)
            return DIERR_DEVICEFULL;
        *created = new FakeEffect(FLog, effect, *parameters);
        return DI_OK;
    }
    HRESULT EnumEffects(LPDIENUMEFFECTSCALLBACKA callback, void* context, DWORD type) override {
        // Noted even when nothing is listed, so a test can tell a type that was looked up in vain
        // from one that was never looked up.
        FLog.Enumerations.push_back(type);
        // A type with no entry gets an empty list here and so reports no effects.
        for (const GUID& guid : FLog.Listed[type]) {
            DIEFFECTINFOA info{};
            info.dwSize = sizeof(info);
            info.guid = guid;
            info.dwEffType = type;
            if (callback(&info, context) == DIENUM_STOP)
                break;
        }
        return DI_OK;
    }
    HRESULT GetEffectInfo(LPDIEFFECTINFOA, REFGUID) override { return DIERR_UNSUPPORTED; }
    HRESULT SendForceFeedbackCommand(DWORD) override { return DIERR_UNSUPPORTED; }
    HRESULT Poll() override { return DI_OK; }

  private:
    ~EffectDevice() override = default;
    EffectLog& FLog;
};

// A device kind that opens the given platform device and says whether it has force feedback.
class TEffectInput : public TCustomInput {
  public:
    using TCustomInput::TCustomInput;
    // Closes while the object is still a TEffectInput; in the base destructor the overrides of
    // this class are no longer reached.
    ~TEffectInput() override { Finalize(); }
    TK_CLASS_NAME("TEffectInput")

    IDirectInputDevice2A* Platform = nullptr;
    // Read in Initialize, so a change takes effect when the device is next opened.
    bool ReportsForceFeedback = true;

    void Initialize() override {
        // Closes first, so opening twice does not keep the references of the first time. With the
        // device disabled it stays closed.
        Finalize();
        if (!FEnabled)
            return;
        if (Platform) {
            // Each InterfaceRef takes over one reference, and both fields hold the same object, so
            // each needs an AddRef of its own. The test keeps the reference it got from new.
            Platform->AddRef();
            FDevice = InterfaceRef<IDirectInputDeviceA>(Platform);
            Platform->AddRef();
            FDevice2 = InterfaceRef<IDirectInputDevice2A>(Platform);
            FForceFeedbackDevice = ReportsForceFeedback;
        }
        // Comes last, so the base class finds the device fields already filled. It runs without a
        // platform device as well.
        TCustomInput::Initialize();
    }
    void Update() override { FStates.Clear(); }
};

// ---------------------------------------------------------------------------------------------
// Trees without a device.

TEST(EffectTree, NewEffectsHaveTheDefaults) {
    TForceFeedbackEffects root(nullptr);
    // The parent owns its children, so this one is freed with the root and needs no delete.
    auto* child = new TForceFeedbackEffect(&root);
    // The cast gives both list entries one pointer type, without which the loop's list could not
    // be deduced.
    for (const TForceFeedbackEffect* effect : {static_cast<TForceFeedbackEffect*>(&root), child}) {
        EXPECT_EQ(effect->EffectType(), etNone);
        EXPECT_EQ(effect->Period(), 50);
        EXPECT_EQ(effect->Power(), 10000);
        EXPECT_EQ(effect->Time(), 1000);
        EXPECT_EQ(effect->AttackLevel(), 0);
        EXPECT_EQ(effect->AttackTime(), 0);
        EXPECT_EQ(effect->FadeLevel(), 0);
        EXPECT_EQ(effect->FadeTime(), 0);
        EXPECT_EQ(effect->StartDelayTime(), 0);
        EXPECT_EQ(effect->Constant(), (TForceFeedbackPoint{0, 0}));
        EXPECT_EQ(effect->Condition(), (TForceFeedbackPoint{0, 0}));
        EXPECT_FALSE(effect->Started());
        EXPECT_FALSE(effect->IsCreated());
        EXPECT_EQ(effect->Root(), &root);
    }
    // Only the root starts out with a name. DefaultBlock stores the same one.
    EXPECT_EQ(root.Name(), "Effects");
    EXPECT_EQ(child->Name(), "");
    EXPECT_EQ(root.Parent(), nullptr);
    EXPECT_EQ(child->Parent(), &root);
    EXPECT_EQ(child->GetOwner(), &root);
    EXPECT_EQ(root.Input(), nullptr);
}

TEST(EffectTree, ChildrenKeepTheirOrderAndLeaveWhenFreed) {
    TForceFeedbackEffects root(nullptr);
    auto* first = new TForceFeedbackEffect(&root);
    auto* second = new TForceFeedbackEffect(&root);
    auto* third = new TForceFeedbackEffect(&root);
    new TForceFeedbackEffect(second); // a grandchild goes with its parent
    ASSERT_EQ(root.Count(), 3);
    EXPECT_EQ(root.Children(0), first);
    EXPECT_EQ(root.Children(2), third);
    // Deleting a child takes it off its parent's list, so third moves from index 2 to index 1 and
    // index 2 is out of range below.
    delete second;
    ASSERT_EQ(root.Count(), 2);
    EXPECT_EQ(root.Children(1), third);
    EXPECT_THROW(root.Children(2), tk::EListError);
    EXPECT_THROW(root.Children(-1), tk::EListError);
    root.Clear();
    EXPECT_EQ(root.Count(), 0);
}

TEST(EffectTree, SettersClampToTheirRanges) {
    using Setter = void (TForceFeedbackEffect::*)(std::int32_t);
    using Getter = std::int32_t (TForceFeedbackEffect::*)() const;
    struct Case {
        const char* Name;
        Setter Set;
        Getter Get;
        std::int32_t Value;
        std::int32_t Expected;
    };
    using E = TForceFeedbackEffect;
    // Levels and power are held to 0 to 10000. Times have no upper bound here but may not be
    // negative, except that Time keeps -1 for endless while -2 and -5 become 0.
    const Case cases[] = {
        {"AttackLevel", &E::SetAttackLevel, &E::AttackLevel, -1, 0},
        {"AttackLevel", &E::SetAttackLevel, &E::AttackLevel, 10001, 10000},
        {"AttackTime", &E::SetAttackTime, &E::AttackTime, -5, 0},
        {"AttackTime", &E::SetAttackTime, &E::AttackTime, 2000000000, 2000000000},
        {"FadeLevel", &E::SetFadeLevel, &E::FadeLevel, 12000, 10000},
        {"FadeTime", &E::SetFadeTime, &E::FadeTime, -1, 0},
        {"Period", &E::SetPeriod, &E::Period, -1, 0},
        {"Power", &E::SetPower, &E::Power, 20000, 10000},
        {"Power", &E::SetPower, &E::Power, -20000, 0},
        {"Time", &E::SetTime, &E::Time, -5, 0},
        {"Time", &E::SetTime, &E::Time, -1, -1}, // endless
        {"Time", &E::SetTime, &E::Time, -2, 0},
        {"Time", &E::SetTime, &E::Time, 123, 123},
        {"StartDelayTime", &E::SetStartDelayTime, &E::StartDelayTime, -3, 0},
    };
    for (const Case& c : cases) {
        // A fresh root for each case, so no value is left over from the one before.
        TForceFeedbackEffects root(nullptr);
        (root.*c.Set)(77); // something else first, so the clamped value is a change
        (root.*c.Set)(c.Value);
        EXPECT_EQ((root.*c.Get)(), c.Expected) << c.Name << " " << c.Value;
    }
}

TEST(EffectTree, PairsClampEachCoordinate) {
    TForceFeedbackEffects root(nullptr);
    // The coordinates are held to -10000 to 10000 one by one, not scaled together, so clamping can
    // turn the direction: (20000, 10000) would become (10000, 10000).
    root.SetConstant({20000, -20000});
    EXPECT_EQ(root.Constant(), (TForceFeedbackPoint{10000, -10000}));
    root.SetCondition({-10001, 9999});
    EXPECT_EQ(root.Condition(), (TForceFeedbackPoint{-10000, 9999}));
}

// A tree of three effects with every value set.
void FillTree(TForceFeedbackEffect& Root) {
    // Sets every value of the root away from its default, so that a copy or a stored block that
    // drops one shows up in ExpectSameTree. The children are added to those already there, so the
    // root passed in should have none.
    Root.SetName("Rumble");
    Root.SetAttackLevel(1000);
    Root.SetAttackTime(200);
    Root.SetConstant({3000, -4000});
    Root.SetCondition({500, 600});
    Root.SetFadeLevel(700);
    Root.SetFadeTime(300);
    Root.SetPeriod(80);
    Root.SetPower(9000);
    Root.SetTime(-1);
    Root.SetStartDelayTime(10);
    // Three types at three levels: a constant force at the root, a periodic child, a condition
    // below it. A device makes two effects for the condition, and so four for the whole tree.
    Root.SetEffectType(etConstantForce);
    auto* child = new TForceFeedbackEffect(&Root);
    child->SetName("Buzz");
    child->SetEffectType(etPeriodic);
    child->SetTime(250);
    auto* grandchild = new TForceFeedbackEffect(child);
    grandchild->SetName("Spring");
    grandchild->SetEffectType(etCondition);
    grandchild->SetCondition({-10000, 10000});
    // A second child with nothing set, which stands for an effect without name or type and serves
    // as the target in AssignWithinOneTree.
    new TForceFeedbackEffect(&Root);
}

void ExpectSameTree(const TForceFeedbackEffect& Actual, const TForceFeedbackEffect& Expected,
                    const std::string& Path = "root") {
    // Compares descriptions only. Whether effects are made or started is left out, so a tree on a
    // device can be held against one without. Path leads to the differing node, such as root/0/0
    // for the grandchild.
    EXPECT_EQ(Actual.Name(), Expected.Name()) << Path;
    EXPECT_EQ(Actual.EffectType(), Expected.EffectType()) << Path;
    EXPECT_EQ(Actual.AttackLevel(), Expected.AttackLevel()) << Path;
    EXPECT_EQ(Actual.AttackTime(), Expected.AttackTime()) << Path;
    EXPECT_EQ(Actual.Constant(), Expected.Constant()) << Path;
    EXPECT_EQ(Actual.Condition(), Expected.Condition()) << Path;
    EXPECT_EQ(Actual.FadeLevel(), Expected.FadeLevel()) << Path;
    EXPECT_EQ(Actual.FadeTime(), Expected.FadeTime()) << Path;
    EXPECT_EQ(Actual.Period(), Expected.Period()) << Path;
    EXPECT_EQ(Actual.Power(), Expected.Power()) << Path;
    EXPECT_EQ(Actual.Time(), Expected.Time()) << Path;
    EXPECT_EQ(Actual.StartDelayTime(), Expected.StartDelayTime()) << Path;
    // Leaves this call when the counts differ, before the loop asks for a child that is not there.
    ASSERT_EQ(Actual.Count(), Expected.Count()) << Path;
    for (int i = 0; i < Actual.Count(); ++i)
        ExpectSameTree(*Actual.Children(i), *Expected.Children(i), Path + "/" + std::to_string(i));
}

TEST(EffectTree, AssignCopiesTheDescriptionAndReplacesTheChildren) {
    TForceFeedbackEffects source(nullptr);
    FillTree(source);
    TForceFeedbackEffects target(nullptr);
    // These two have to go: if Assign only added, target would end up with four children instead
    // of two.
    new TForceFeedbackEffect(&target);
    new TForceFeedbackEffect(&target);
    target.Assign(&source);
    ExpectSameTree(target, source);
    EXPECT_EQ(target.Root(), &target);
    // The copied grandchild must answer with the tree it now lives in, not the one it came from.
    EXPECT_EQ(target.Children(0)->Children(0)->Root(), &target);

    // Clearing the target first would empty the source as well, since they are one object.
    target.Assign(&target); // nothing
    ExpectSameTree(target, source);
}

TEST(EffectTree, AssignWithinOneTree) {
    TForceFeedbackEffects expected(nullptr);
    FillTree(expected);

    // From one of its own children: the child is copied before the tree is cleared.
    TForceFeedbackEffects root(nullptr);
    FillTree(root);
    root.Assign(root.Children(0));
    // Held against a second tree filled the same way, because the child that was the source has
    // gone with the old children.
    ExpectSameTree(root, *expected.Children(0));

    // Into one of its own children: the copy does not copy itself.
    TForceFeedbackEffects tree(nullptr);
    FillTree(tree);
    // The bare second child. Its source is the tree it belongs to, so children added to it while
    // copying would become part of the source. The copy must match the tree as it was, with a bare
    // effect in the child's own place.
    TForceFeedbackEffect* child = tree.Children(1);
    child->Assign(&tree);
    ExpectSameTree(*child, expected);
}

TEST(EffectTree, AssignFromOtherClassesFails) {
    TForceFeedbackEffects root(nullptr);
    const auto items = NewForceFeedbackEffectItems();
    auto* item = static_cast<TForceFeedbackEffectItem*>(items->Add());
    // An effect refuses a foreign source with a conversion error, while an item reports a failed
    // cast in either direction.
    EXPECT_THROW(root.Assign(items.get()), tk::EConvertError);
    EXPECT_THROW(item->Assign(items.get()), tk::EInvalidCast);
    EXPECT_THROW(item->AssignTo(items.get()), tk::EInvalidCast);
    // An item copies itself onto an effect.
    item->Name = "From an item";
    item->Power = 1234;
    root.Assign(item);
    EXPECT_EQ(root.Name(), "From an item");
    EXPECT_EQ(root.Power(), 1234);
}

// ---------------------------------------------------------------------------------------------
// Parameter blocks.

TEST(EffectParameters, ConstantForce) {
    TForceFeedbackEffects root(nullptr);
    root.SetEffectType(etConstantForce);
    root.SetConstant({3000, 4000});
    root.SetPower(8000);
    // Fills the blocks from the description without needing a device, which is why these tests can
    // do with a null input.
    root.BuildParameters();
    const TForceFeedbackEffectObject& object = root.EffectObjects(0);
    // The square root of 3000 * 3000 + 4000 * 4000. Power is not multiplied in; it goes separately
    // into dwGain.
    EXPECT_EQ(object.ConstantForceParams.lMagnitude, 5000);
    // Both signs are reversed against Constant, as for every constant and periodic force here.
    EXPECT_EQ(object.Direction, (std::array<LONG, 2>{-3000, -4000}));
    EXPECT_EQ(object.AxisCount, 2u);
    EXPECT_EQ(object.Axes, (std::array<DWORD, 2>{0, 4}));
    const DIEFFECT& p = object.Parameters;
    EXPECT_EQ(p.dwSize, 56u);
    EXPECT_EQ(p.dwFlags, 0x12u);
    // Times are described in milliseconds and handed over in microseconds: the default 1000
    // becomes 1000000.
    EXPECT_EQ(p.dwDuration, 1000000u);
    EXPECT_EQ(p.dwSamplePeriod, 0u);
    EXPECT_EQ(p.dwGain, 8000u);
    EXPECT_EQ(p.dwTriggerButton, DIEB_NOTRIGGER);
    EXPECT_EQ(p.dwTriggerRepeatInterval, 0u);
    EXPECT_EQ(p.cAxes, 2u);
    // The parameters point into the object that holds them. A copy of the object would still point
    // into the first one, so it has to be taken by reference, as here.
    EXPECT_EQ(p.rgdwAxes, object.Axes.data());
    EXPECT_EQ(p.rglDirection, object.Direction.data());
    EXPECT_EQ(p.lpEnvelope, &object.Envelope);
    EXPECT_EQ(p.cbTypeSpecificParams, 4u);
    EXPECT_EQ(p.lpvTypeSpecificParams, &object.ConstantForceParams);
    EXPECT_EQ(p.dwStartDelay, 0u);
    EXPECT_EQ(root.EffectObjects(1).Parameters.dwSize, 0u) << "the second object serves conditions";
}

TEST(EffectParameters, MagnitudeIsTheLengthTruncated) {
    // The fraction is dropped, not rounded: (2, 3) is 3.6 long and gives 3. The length is not
    // clamped either, so two full coordinates give 14142, above the 10000 each may reach.
    const std::pair<TForceFeedbackPoint, LONG> cases[] = {
        {{1, 1}, 1}, {{-3, -4}, 5}, {{10000, 10000}, 14142}, {{0, -7}, 7}, {{2, 3}, 3}};
    for (const auto& [force, magnitude] : cases) {
        TForceFeedbackEffects root(nullptr);
        root.SetEffectType(etConstantForce);
        root.SetConstant(force);
        root.BuildParameters();
        EXPECT_EQ(root.EffectObjects(0).ConstantForceParams.lMagnitude, magnitude)
            << force.X << ", " << force.Y;
    }
}

TEST(EffectParameters, EnvelopeTimesAreMicrosecondsWithinTheEffect) {
    TForceFeedbackEffects root(nullptr);
    root.SetEffectType(etConstantForce);
    root.SetAttackLevel(300);
    root.SetFadeLevel(400);
    root.SetAttackTime(1500);
    root.SetFadeTime(2000);
    root.SetTime(1000);
    root.BuildParameters();
    const DIENVELOPE& timed = root.EffectObjects(0).Envelope;
    EXPECT_EQ(timed.dwSize, 20u);
    EXPECT_EQ(timed.dwAttackLevel, 300u);
    // 1500 ms of attack and 2000 ms of fade are each cut to the effect's 1000 ms, which is 1000000
    // microseconds.
    EXPECT_EQ(timed.dwAttackTime, 1000000u);
    EXPECT_EQ(timed.dwFadeLevel, 400u);
    EXPECT_EQ(timed.dwFadeTime, 1000000u);

    root.SetTime(-1);
    root.BuildParameters();
    const TForceFeedbackEffectObject& endless = root.EffectObjects(0);
    // Without an end there is nothing to cut the attack to, so its 1500 ms stay. A fade would have
    // to finish at the end, so an endless effect gets none, neither level nor time.
    EXPECT_EQ(endless.Envelope.dwAttackTime, 1500000u);
    EXPECT_EQ(endless.Envelope.dwFadeLevel, 0u);
    EXPECT_EQ(endless.Envelope.dwFadeTime, 0u);
    EXPECT_EQ(endless.Parameters.dwDuration, INFINITE);
}

TEST(EffectParameters, TimesTooLongForMicrosecondsSaturate) {
    TForceFeedbackEffects root(nullptr);
    root.SetEffectType(etPeriodic);
    root.SetTime(5000000); // 5e9 microseconds would wrap round to about 705 seconds
    root.SetAttackTime(5000000);
    root.SetPeriod(2000000000);
    root.BuildParameters();
    const TForceFeedbackEffectObject& object = root.EffectObjects(0);
    // INFINITE is 0xFFFFFFFF, so the cap lies one below it. A finite time that saturated to
    // INFINITE would never end.
    EXPECT_EQ(object.Parameters.dwDuration, 0xFFFFFFFEu) << "long, yet not endless";
    EXPECT_EQ(object.Envelope.dwAttackTime, 0xFFFFFFFEu);
    EXPECT_EQ(object.PeriodicParams.dwPeriod, 0xFFFFFFFEu);
}

TEST(EffectParameters, Periodic) {
    TForceFeedbackEffects root(nullptr);
    root.SetEffectType(etPeriodic);
    root.SetConstant({-600, 800});
    root.BuildParameters();
    const TForceFeedbackEffectObject& object = root.EffectObjects(0);
    // The length of (-600, 800). The default period of 50 ms becomes 50000 microseconds.
    EXPECT_EQ(object.PeriodicParams.dwMagnitude, 1000u);
    EXPECT_EQ(object.PeriodicParams.lOffset, 0);
    EXPECT_EQ(object.PeriodicParams.dwPhase, 0u);
    EXPECT_EQ(object.PeriodicParams.dwPeriod, 50000u);
    EXPECT_EQ(object.Direction, (std::array<LONG, 2>{600, -800}));
    EXPECT_EQ(object.Parameters.cbTypeSpecificParams, 16u);
    EXPECT_EQ(object.Parameters.lpvTypeSpecificParams, &object.PeriodicParams);
}

TEST(EffectParameters, ConditionIsOneEffectPerAxis) {
    TForceFeedbackEffects root(nullptr);
    root.SetEffectType(etCondition);
    root.SetConstant({100, -200});
    root.SetCondition({3000, -4000});
    root.BuildParameters();
    // Each axis gets a condition of its own: the offset from Constant, then the coefficient from
    // Condition for one side and its negative for the other. X gives 100, 3000, -3000 on axis 0,
    // and Y gives -200, -4000, 4000 on axis 4.
    const std::pair<DWORD, DICONDITION> expected[] = {{0, {100, 3000, -3000, 0, 0, 0}},
                                                      {4, {-200, -4000, 4000, 0, 0, 0}}};
    for (int i = 0; i < 2; ++i) {
        const TForceFeedbackEffectObject& object = root.EffectObjects(i);
        const auto& [axis, condition] = expected[i];
        EXPECT_EQ(object.AxisCount, 1u);
        EXPECT_EQ(object.Axes[0], axis);
        EXPECT_EQ(object.Direction, (std::array<LONG, 2>{0, 0}));
        // A byte comparison works because DICONDITION is six 32-bit values, 24 bytes with no
        // padding between them.
        EXPECT_EQ(std::memcmp(&object.ConditionParams, &condition, sizeof(DICONDITION)), 0) << i;
        EXPECT_EQ(object.Parameters.cAxes, 1u);
        EXPECT_EQ(object.Parameters.cbTypeSpecificParams, 24u);
        EXPECT_EQ(object.Parameters.lpvTypeSpecificParams, &object.ConditionParams);
    }
}

TEST(EffectParameters, NoTypeLeavesTheBlocksEmpty) {
    TForceFeedbackEffects root(nullptr);
    root.SetEffectType(etConstantForce);
    // Fills the blocks first, so the build without a type has something to clear.
    root.BuildParameters();
    root.SetEffectType(etNone);
    root.BuildParameters();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(root.EffectObjects(i).Parameters.dwSize, 0u);
        EXPECT_EQ(root.EffectObjects(i).Parameters.lpvTypeSpecificParams, nullptr);
    }
}

// ---------------------------------------------------------------------------------------------
// The stored block.

// The stored block of a root with default values, byte by byte.
std::vector<std::uint8_t> DefaultBlock() {
    // Built by hand and not by the writer, so that writer and reader are both held to a fixed
    // form. The component stream comes first because the frame around it has to state its length.
    std::vector<std::uint8_t> stream;
    auto bytes = [&](std::initializer_list<std::uint8_t> values) {
        stream.insert(stream.end(), values);
    };
    // Writes the length in one byte and then the characters, the form in which names and strings
    // are stored here.
    auto text = [&](const std::string& value) {
        stream.push_back(static_cast<std::uint8_t>(value.size()));
        stream.insert(stream.end(), value.begin(), value.end());
    };
    stream.insert(stream.end(), {'T', 'P', 'F', '0'});
    text("TForceFeedbackEffectComponent");
    bytes({0});
    text("Effects");
    bytes({0x0E, 0x01});
    text("Name");
    bytes({0x06});
    text("Effects");
    text("EffectType");
    bytes({0x07});
    text("etNone");
    text("Period");
    bytes({0x02, 50});
    text("Power");
    // Two-byte numbers have the low byte first: 0x2710 is the default power of 10000, and 0x03E8
    // below is the default time of 1000.
    bytes({0x03, 0x10, 0x27});
    text("Time");
    bytes({0x03, 0xE8, 0x03});
    text("StartDelayTime");
    bytes({0x02, 0});
    // Ends the item, the collection, the component's properties and its child components, in that
    // order.
    bytes({0, 0, 0, 0});
    EXPECT_EQ(stream.size(), 125u);

    std::vector<std::uint8_t> block = {0xFF, 10, 0};
    const std::string name = "QUIBRIXFORCEFEEDBACKEFFECT";
    block.insert(block.end(), name.begin(), name.end());
    // The zero ends the name; the stream's length follows at offset 32 in four bytes, low byte
    // first. The frame is 36 bytes long, and with the 125 of the stream the block has 161.
    block.insert(block.end(), {0, 0x30, 0x10, 125, 0, 0, 0});
    block.insert(block.end(), stream.begin(), stream.end());
    return block;
}

std::vector<std::uint8_t> Write(TForceFeedbackEffects& Root) {
    tk::TMemoryStream stream;
    Root.WriteEffects(stream);
    return stream.Bytes();
}

void Read(TForceFeedbackEffects& Root, const std::vector<std::uint8_t>& Bytes) {
    // Reads straight from Bytes without owning them; they stay alive because the caller holds them
    // until this returns.
    tk::TReadOnlyMemoryStream stream(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
    Root.ReadEffects(stream);
}

TEST(StoredEffects, ADefaultRootIsTheKnown161Bytes) {
    TForceFeedbackEffects root(nullptr);
    const auto bytes = Write(root);
    ASSERT_EQ(bytes.size(), 161u);
    EXPECT_EQ(bytes, DefaultBlock());
    EXPECT_EQ(TForceFeedbackEffects::DefaultStoredEffects(), DefaultBlock());
    // The component borrows the tree during the call. A pointer left behind could outlast the
    // tree.
    EXPECT_EQ(root.Component()->Effects(), nullptr) << "lent only while writing";
}

TEST(StoredEffects, TheKnownBytesReadAsADefaultRoot) {
    TForceFeedbackEffects root(nullptr);
    // Filled first because zero values such as AttackLevel do not appear in the default block.
    // Reading has to reset them, or the old 1000 would remain.
    FillTree(root);
    Read(root, DefaultBlock());
    TForceFeedbackEffects fresh(nullptr);
    ExpectSameTree(root, fresh);
    EXPECT_EQ(root.Component()->Effects(), nullptr) << "lent only while reading";
}

TEST(StoredEffects, ATreeWithChildrenRoundTrips) {
    TForceFeedbackEffects root(nullptr);
    FillTree(root);
    const auto bytes = Write(root);
    // The root's item holds its children's items in its own "Effects" collection.
    const std::size_t outer = FindName(bytes, "Effects");
    // FindName gives the position of the length byte, so 8 skips that byte and the seven letters.
    // The root is named Rumble here, so the next match cannot be its name and must be the nested
    // collection.
    const std::size_t nested =
        FindName(std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(outer) + 8,
                                           bytes.end()),
                 "Effects");
    EXPECT_NE(nested, std::string::npos);

    TForceFeedbackEffects copy(nullptr);
    new TForceFeedbackEffect(&copy); // replaced by what is read
    Read(copy, bytes);
    ExpectSameTree(copy, root);
    // Writing the copy again gives the same bytes, which also covers anything ExpectSameTree does
    // not compare.
    EXPECT_EQ(Write(copy), bytes);
}

TEST(StoredEffects, OnlyValuesThatDifferFromZeroAreStored) {
    TForceFeedbackEffects root(nullptr);
    root.SetFadeTime(5);
    const auto bytes = Write(root);
    // The time is stored while the level beside it is still 0 and left out. The rule does not
    // reach StartDelayTime, which the default block holds with its 0.
    EXPECT_NE(FindName(bytes, "FadeTime"), std::string::npos);
    EXPECT_EQ(FindName(bytes, "FadeLevel"), std::string::npos);
    EXPECT_EQ(FindName(bytes, "ConstantX"), std::string::npos);
    EXPECT_EQ(FindName(bytes, "Effects"), FindName(DefaultBlock(), "Effects"))
        << "no children: no nested collection";
}

// A stored block around Stream (a component stream), framed with its true length.
std::vector<std::uint8_t> Framed(const std::vector<std::uint8_t>& Stream) {
    const auto known = DefaultBlock();
    // The first 32 bytes run up to the length field, which is written anew so that the frame fits
    // any stream put inside.
    std::vector<std::uint8_t> block(known.begin(), known.begin() + 32);
    const auto length = static_cast<std::uint32_t>(Stream.size());
    // Low byte first: 125 becomes 125, 0, 0, 0.
    for (int shift = 0; shift < 32; shift += 8)
        block.push_back(static_cast<std::uint8_t>(length >> shift));
    block.insert(block.end(), Stream.begin(), Stream.end());
    return block;
}

// The component stream of the default block with Old (the first time it occurs) replaced.
std::vector<std::uint8_t> Replaced(const std::string& Old, const std::string& New) {
    const auto block = DefaultBlock();
    // Skips the 36 bytes of the frame. New may differ from Old in length, since Framed counts
    // again.
    std::string stream(block.begin() + 36, block.end());
    const std::size_t at = stream.find(Old);
    EXPECT_NE(at, std::string::npos) << Old;
    stream.replace(at, Old.size(), New);
    return Framed(std::vector<std::uint8_t>(stream.begin(), stream.end()));
}

// Children nested Depth deep, each the only item of its parent's collection.
std::vector<std::uint8_t> NestedChildren(int Depth) {
    const auto block = DefaultBlock();
    // 45 bytes: 4 for the signature, 30 for the class name, 1 for the empty component name, 8 for
    // the property name and 2 that open the collection and its item.
    std::vector<std::uint8_t> stream(block.begin() + 36, block.begin() + 36 + 45); // to the item
    // The literal is split after the length byte because E is a hexadecimal digit and would
    // otherwise be read as part of the escape.
    const std::string nest = "\x07"
                             "Effects\x0E\x01";
    for (int i = 0; i < Depth; ++i)
        stream.insert(stream.end(), nest.begin(), nest.end());
    for (int i = 0; i < Depth; ++i)
        stream.insert(stream.end(), {0, 0}); // end of item, end of collection
    // Closes what the 45 bytes at the start opened, as at the end of DefaultBlock.
    stream.insert(stream.end(), {0, 0, 0, 0});
    return Framed(stream);
}

TEST(StoredEffects, BadBlocksFailWithStreamErrorsAfterClearingTheTree) {
    // Damage to the frame's start gives InvalidImage, a wrong length or bad content gives Stream,
    // and a sound stream whose collection holds no item gives ListIndex.
    enum class Error { InvalidImage, Stream, ListIndex };
    struct Case {
        const char* Name;
        std::vector<std::uint8_t> Bytes;
        Error Expected;
    };
    // Damages a fresh copy of the default block each time, so the cases cannot affect one another.
    auto damaged = [](std::function<void(std::vector<std::uint8_t>&)> damage) {
        auto bytes = DefaultBlock();
        damage(bytes);
        return bytes;
    };
    // Bytes 32 to 35 hold the length 125. With 126 in byte 32 the stream would run past the block,
    // with 100 it ends in the middle of the item, and 0xFF in byte 35 makes a length of more than
    // four billion. Cutting to 20 bytes ends inside the name, before its zero.
    const Case cases[] = {
        {"empty", {}, Error::InvalidImage},
        {"not 0xFF", damaged([](auto& b) { b[0] = 0xFE; }), Error::InvalidImage},
        {"resource type 11", damaged([](auto& b) { b[1] = 11; }), Error::InvalidImage},
        {"name never ends", damaged([](auto& b) { b.resize(20); }), Error::InvalidImage},
        {"stream longer than the block", damaged([](auto& b) { b[32] = 126; }), Error::Stream},
        {"stream length huge", damaged([](auto& b) { b[35] = 0xFF; }), Error::Stream},
        {"stream shorter than its content", damaged([](auto& b) { b[32] = 100; }), Error::Stream},
        {"not a component stream", Replaced("TPF0", "TPF1"), Error::Stream},
        {"another component",
         Replaced("\x1DTForceFeedbackEffectComponent", "\x1DTForceFeedbackEffectComponenX"),
         Error::Stream},
        {"unknown property", Replaced("\x06Period", "\x06Perjod"), Error::Stream},
        {"unknown effect type", Replaced("etNone", "etFoo!"), Error::Stream},
        {"name stored as a number", Replaced("\x04Name\x06\x07", "\x04Name\x02\x07"),
         Error::Stream},
        {"not a collection",
         Replaced("\x07"
                  "Effects\x0E",
                  "\x07"
                  "Effects\x0D"),
         Error::Stream},
        {"no item",
         Framed({'T', 'P', 'F', '0', 29,  'T', 'F', 'o', 'r', 'c', 'e', 'F',  'e', 'e', 'd', 'b',
                 'a', 'c', 'k', 'E', 'f', 'f', 'e', 'c', 't', 'C', 'o', 'm',  'p', 'o', 'n', 'e',
                 'n', 't', 0,   7,   'E', 'f', 'f', 'e', 'c', 't', 's', 0x0E, 0,   0,   0}),
         Error::ListIndex},
        {"children nested beyond reason", NestedChildren(100000), Error::Stream},
    };
    for (const Case& c : cases) {
        TForceFeedbackEffects root(nullptr);
        // Present before the read, so a count of 0 afterwards shows that the tree was cleared
        // although reading failed.
        new TForceFeedbackEffect(&root);
        switch (c.Expected) {
        case Error::InvalidImage:
            EXPECT_THROW(Read(root, c.Bytes), tk::EInvalidImage) << c.Name;
            break;
        case Error::Stream:
            EXPECT_THROW(Read(root, c.Bytes), tk::EStreamError) << c.Name;
            break;
        case Error::ListIndex:
            EXPECT_THROW(Read(root, c.Bytes), tk::EListError) << c.Name;
            break;
        }
        EXPECT_EQ(root.Count(), 0) << c.Name << ": cleared before reading";
        EXPECT_EQ(root.Component()->Effects(), nullptr) << c.Name;
        // The root can still be written after the failure and gives a block of the default size.
        EXPECT_EQ(Write(root).size(), 161u) << c.Name << ": still whole";
    }
}

TEST(StoredEffects, EveryTruncationFails) {
    const auto bytes = DefaultBlock();
    // Runs from the empty block to one byte short of the whole. The empty one throws EInvalidImage
    // in the test above, so that class has to count as an EStreamError for this check to pass.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        TForceFeedbackEffects root(nullptr);
        const std::vector<std::uint8_t> cut(bytes.begin(),
                                            bytes.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_THROW(Read(root, cut), tk::EStreamError) << length;
    }
}

TEST(StoredEffects, ModerateNestingReadsBack) {
    TForceFeedbackEffects root(nullptr);
    // The counterpart to the 100000 levels refused above: the limit on nesting must leave room for
    // 20.
    Read(root, NestedChildren(20));
    const TForceFeedbackEffect* deepest = &root;
    int depth = 0;
    // Follows the only child down until an effect has none, so depth counts the levels below the
    // root.
    while (deepest->Count() == 1) {
        deepest = deepest->Children(0);
        ++depth;
    }
    EXPECT_EQ(depth, 20);
}

// Every device of a hub stores its tree under "<device>.Effects.Effects".
TEST(StoredEffects, DevicesStoreTheirTreesInTheFormDefinition) {
    auto form = MakeForm();
    auto* hub = new TDXInput(form.get());
    hub->SetName("DXInput");
    const auto stored = input_test::StoreForm(*form);
    for (const char* name :
         {"Joystick.Effects.Effects", "Keyboard.Effects.Effects", "Mouse.Effects.Effects"}) {
        const std::size_t at = FindName(stored, name);
        ASSERT_NE(at, std::string::npos) << name;
        // Steps over the length byte and the name to the value: one type byte, four bytes of
        // length, then the 161 bytes of the block, which is why the content starts at value + 5.
        const std::size_t value = at + 1 + std::strlen(name);
        ASSERT_LT(value + 5 + 161, stored.size());
        EXPECT_EQ(stored[value], 0x0A) << name << ": a byte block";
        EXPECT_EQ(stored[value + 1], 161) << name;
        EXPECT_EQ(std::vector<std::uint8_t>(stored.begin() + static_cast<std::ptrdiff_t>(value + 5),
                                            stored.begin() +
                                                static_cast<std::ptrdiff_t>(value + 5 + 161)),
                  DefaultBlock())
            << name;
    }

    // A tree of the keyboard travels with the definition.
    FillTree(*hub->Keyboard()->Effects());
    const auto withTree = input_test::StoreForm(*form);
    auto otherForm = MakeForm();
    input_test::LoadForm(withTree, *otherForm);
    auto* otherHub = dynamic_cast<TDXInput*>(otherForm->FindComponent("DXInput"));
    ASSERT_NE(otherHub, nullptr);
    ExpectSameTree(*otherHub->Keyboard()->Effects(), *hub->Keyboard()->Effects());
    // The tree was given to the keyboard alone, so finding children here would mean that the
    // devices' blocks had been mixed up.
    EXPECT_EQ(otherHub->Joystick()->Effects()->Count(), 0);
}

// ---------------------------------------------------------------------------------------------
// Trees of a device with force feedback.

class DeviceEffects : public ::testing::Test {
  protected:
    void SetUp() override {
        Platform = new EffectDevice(Log);
        Device = new TEffectInput(Hub);
        // Set before force feedback is switched on, because that opens the device and Initialize
        // takes up whatever Platform holds at that moment.
        Device->Platform = Platform;
        Hub->SetActiveOnly(false);      // so the device's Acquire reaches its platform device
        Device->SetForceFeedback(true); // opens it
        ASSERT_TRUE(Device->Initialized());
        ASSERT_TRUE(Device->ForceFeedbackDevice());
    }
    void TearDown() override {
        // The form frees the hub, and with it the device and its tree. The test then gives up its
        // own reference to the platform device, and only after that can Live show an effect that
        // was left behind.
        Form.reset();
        Platform->Release();
        EXPECT_TRUE(Log.Live.empty()) << "every effect made was released";
    }
    TForceFeedbackEffects& Root() { return *Device->Effects(); }

    // Declared first, so it outlives the form and everything that holds a reference to it.
    EffectLog Log;
    std::unique_ptr<tk::TForm> Form = MakeForm();
    TDXInput* Hub = new TDXInput(Form.get());
    EffectDevice* Platform = nullptr;
    TEffectInput* Device = nullptr; // the hub's
};

TEST_F(DeviceEffects, AConstantForceIsMadeFromItsDescription) {
    Root().SetConstant({3000, 4000});
    EXPECT_EQ(Log.Made, 0) << "no type, no effect";
    Root().SetEffectType(etConstantForce);
    ASSERT_EQ(Log.Live.size(), 1u);
    // Valid until the type changes below, which releases the effect and destroys the fake.
    const FakeEffect& made = *Log.Live[0];
    EXPECT_EQ(made.Guid, GUID_ConstantForce);
    EXPECT_EQ(made.Magnitude, 5000);
    EXPECT_EQ(made.Direction, (std::vector<LONG>{-3000, -4000}));
    EXPECT_EQ(made.Axes, (std::vector<DWORD>{0, 4}));
    EXPECT_EQ(made.Parameters.dwDuration, 1000000u);
    EXPECT_TRUE(Root().IsCreated());
    EXPECT_TRUE(Log.Enumerations.empty()) << "made by its GUID";

    Root().SetEffectType(etNone);
    EXPECT_TRUE(Log.Live.empty()) << "released with the type";
    EXPECT_FALSE(Root().IsCreated());
}

TEST_F(DeviceEffects, WithoutForceFeedbackNothingIsMadeAndStartOnlyVisitsTheChildren) {
    struct Case {
        const char* Name;
        bool ForceFeedback;
        bool Reports;
    };
    for (const Case c :
         {Case{"ForceFeedback off", false, true}, Case{"no force-feedback device", true, false}}) {
        Device->ReportsForceFeedback = c.Reports;
        Device->SetForceFeedback(c.ForceFeedback);
        // ReportsForceFeedback is read on opening, so the device is opened again for each case.
        Device->Initialize();
        Root().SetEffectType(etConstantForce);
        auto* child = new TForceFeedbackEffect(&Root());
        child->SetEffectType(etPeriodic);
        // Listed so that the periodic child would find an effect if it looked. That nothing is
        // made or enumerated is then due to the switch or the device.
        Log.Listed[DIEFT_PERIODIC] = {GUID_Sine};
        Root().Start();
        EXPECT_EQ(Log.Made, 0) << c.Name;
        EXPECT_FALSE(Root().IsCreated()) << c.Name;
        EXPECT_FALSE(Root().Started()) << c.Name;
        EXPECT_FALSE(child->Started()) << c.Name;
        EXPECT_TRUE(Log.Enumerations.empty()) << c.Name;
        // Leaves a bare root for the next case.
        Root().Clear();
        Root().SetEffectType(etNone);
    }
}

TEST_F(DeviceEffects, PeriodicAndConditionTakeTheFirstListedEffect) {
    Log.Listed[DIEFT_PERIODIC] = {GUID_Square, GUID_Sine};
    Log.Listed[DIEFT_CONDITION] = {GUID_Spring, GUID_Damper};
    Root().SetEffectType(etPeriodic);
    ASSERT_EQ(Log.Live.size(), 1u);
    // The first of the list is taken even though a sine follows it.
    EXPECT_EQ(Log.Live[0]->Guid, GUID_Square);
    EXPECT_TRUE(Root().EffectFound());
    EXPECT_EQ(Root().EffectGUID(), GUID_Square);

    Root().SetEffectType(etCondition);
    // The periodic effect is released with its type, so the two left are the halves of the
    // condition, one on axis 0 and one on axis 4.
    ASSERT_EQ(Log.Live.size(), 2u);
    EXPECT_EQ(Log.Live[0]->Guid, GUID_Spring);
    EXPECT_EQ(Log.Live[1]->Guid, GUID_Spring);
    EXPECT_EQ(Log.Live[0]->Axes, (std::vector<DWORD>{0}));
    EXPECT_EQ(Log.Live[1]->Axes, (std::vector<DWORD>{4}));
    // One lookup for the periodic effect and one for each half of the condition.
    EXPECT_EQ(Log.Enumerations,
              (std::vector<DWORD>{DIEFT_PERIODIC, DIEFT_CONDITION, DIEFT_CONDITION}));
}

TEST_F(DeviceEffects, TypesTheDeviceDoesNotListMakeNothing) {
    for (TForceFeedbackEffectType type : {etPeriodic, etCondition}) {
        Root().SetEffectType(type);
        EXPECT_EQ(Log.Made, 0) << type;
        EXPECT_FALSE(Root().IsCreated()) << type;
        EXPECT_FALSE(Root().EffectFound()) << type;
        // An effect that was not made cannot be started, and the description must not claim that
        // it was.
        Root().Start();
        EXPECT_FALSE(Root().Started()) << type;
        Root().SetEffectType(etNone);
    }
}

TEST_F(DeviceEffects, ARefusedEffectStaysDescribedOnly) {
    Log.RefuseCreation = true;
    Root().SetEffectType(etConstantForce);
    EXPECT_FALSE(Root().IsCreated());
    Root().Start();
    EXPECT_FALSE(Root().Started());
}

TEST_F(DeviceEffects, AStoredTreeMakesEachEffectOnce) {
    TForceFeedbackEffects source(nullptr);
    FillTree(source);
    Log.Listed[DIEFT_PERIODIC] = {GUID_Sine};
    Log.Listed[DIEFT_CONDITION] = {GUID_Spring};
    // The description is read into a tree whose device is already open, so effects are made as
    // part of reading. An effect made before its values had arrived would have magnitude 0, or
    // would have to be made a second time.
    Read(Root(), Write(source));
    ExpectSameTree(Root(), source);
    // Root constant, child periodic, grandchild condition (two): four effects, each made once.
    EXPECT_EQ(Log.Made, 4);
    EXPECT_EQ(Log.Live.size(), 4u);
    EXPECT_EQ(Log.Live[0]->Magnitude, 5000) << "made with the stored values in place";
}

TEST_F(DeviceEffects, StartStopAndPlaying) {
    auto* child = new TForceFeedbackEffect(&Root());
    child->SetEffectType(etConstantForce);
    Root().SetEffectType(etConstantForce);
    Root().Start();
    EXPECT_EQ(Log.Starts, 2) << "the child first, then the root";
    EXPECT_TRUE(Root().Started());
    EXPECT_TRUE(child->Started());

    Log.Playing = true;
    EXPECT_TRUE(Root().Playing());
    Log.Playing = false;
    // Playing does more than answer: when the device reports that a timed effect has ended, it
    // also clears Started, as the next check shows.
    EXPECT_FALSE(Root().Playing()) << "a timed effect the device no longer plays";
    EXPECT_FALSE(Root().Started());

    Root().Start();
    Log.Playing = true;
    Root().Stop();
    // Counted from the beginning of the test: one stop each for root and child. Neither the effect
    // that ran out nor the second Start called Stop on the device.
    EXPECT_EQ(Log.Stops, 2);
    EXPECT_FALSE(Root().Started());
    EXPECT_FALSE(child->Started());

    // An endless effect plays until stopped, without asking the device.
    Root().SetTime(-1);
    Root().Start();
    Log.Playing = false;
    // Remembered so that the next check can show that the answer came from the tree, while the
    // device would have said no.
    const int queries = Log.StatusQueries;
    EXPECT_TRUE(Root().Playing());
    EXPECT_EQ(Log.StatusQueries, queries);
}

TEST_F(DeviceEffects, ChangesReachTheMadeEffect) {
    Root().SetEffectType(etConstantForce);
    Root().SetPower(5000);
    ASSERT_EQ(Log.ParameterFlags.size(), 1u);
    // 0x1FF without the axes bit 0x20 is 0x1DF. The axes are fixed once the effect is made.
    EXPECT_EQ(Log.ParameterFlags[0], 0x1DFu) << "everything but the axes";
    EXPECT_EQ(Log.Live[0]->Parameters.dwGain, 5000u);
    Root().SetConstant({0, 7000});
    EXPECT_EQ(Log.Live[0]->Magnitude, 7000);

    Root().SetTime(-1);
    Root().Start();
    Log.ParameterFlags.clear();
    Root().SetAttackLevel(100);
    ASSERT_EQ(Log.ParameterFlags.size(), 1u);
    // DIEP_START is added because the effect is playing; the change to a stopped effect above went
    // without it.
    EXPECT_EQ(Log.ParameterFlags[0], 0x1DFu | DIEP_START) << "a playing effect goes on";
    Root().SetStartDelayTime(30);
    EXPECT_FALSE(Root().Started()) << "a new start delay stops it";
    // The new delay does not reach the made effect, which still has the 0 it was made with.
    EXPECT_EQ(Log.Live[0]->Parameters.dwStartDelay, 0u);
}

TEST_F(DeviceEffects, ALostDeviceIsAcquiredAndTheStartTriedOnce) {
    Root().SetEffectType(etConstantForce);
    for (HRESULT lost : {DIERR_INPUTLOST, DIERR_NOTACQUIRED}) {
        Log.Starts = 0;
        Log.Acquires = 0;
        // The first start takes one result, the device is acquired, and the second start takes the
        // other. A third attempt would find the queue empty and show up in Starts. The effect is
        // timed, so acquiring does not start it again by itself.
        Log.StartResults = {lost, lost};
        Root().Start();
        EXPECT_EQ(Log.Acquires, 1);
        EXPECT_EQ(Log.Starts, 2);
        EXPECT_TRUE(Root().Started()) << "the second result is not examined";
    }
    Log.StartResults = {DIERR_GENERIC};
    Log.Acquires = 0;
    Root().Start();
    // Only the two results tried above mean a lost device; acquiring would not help against a
    // general failure.
    EXPECT_EQ(Log.Acquires, 0) << "other failures do not re-acquire";
}

TEST_F(DeviceEffects, AnEndlessEffectOnADeviceThatStaysLostDoesNotLoop) {
    Root().SetTime(-1);
    Root().SetEffectType(etConstantForce);
    auto* child = new TForceFeedbackEffect(&Root());
    child->SetTime(-1);
    child->SetEffectType(etConstantForce);
    // Starts while the device still works, so both endless effects count as started and will be
    // resumed on every acquire.
    Root().Start();
    ASSERT_TRUE(Root().Started());
    Log.StartAlwaysLosesTheDevice = true;
    // Re-acquiring resumes the tree, which starts the endless effects again, which find the
    // device lost again.
    Root().Start();
    // Upper bounds and not exact counts: what matters is that start and acquire do not keep
    // calling each other.
    EXPECT_LE(Log.Acquires, 2);
    EXPECT_LT(Log.Starts, 20);
}

TEST_F(DeviceEffects, AnEndlessEffectTheDeviceRefusesToRemakeDoesNotLoop) {
    auto* child = new TForceFeedbackEffect(&Root());
    child->SetTime(-1);
    child->SetEffectType(etConstantForce);
    child->Start();
    ASSERT_TRUE(child->Started());
    Log.RefuseCreation = true;
    Device->Acquire(); // resuming makes the child's effect anew, and the device refuses it
    EXPECT_FALSE(child->IsCreated());
    EXPECT_TRUE(child->Started()) << "still wanted";
    // With no effect made there is nothing to start, and the refusal must not set off another
    // round of acquiring.
    child->Start();
    EXPECT_FALSE(child->IsCreated());

    Log.RefuseCreation = false;
    const int starts = Log.Starts;
    Device->Acquire();
    EXPECT_TRUE(child->IsCreated());
    // Started outlived the refusal, so the next acquire makes the effect and starts it exactly
    // once, with no Start from the test.
    EXPECT_EQ(Log.Starts, starts + 1) << "made again, it plays on";
}

TEST_F(DeviceEffects, ClosingReleasesAndOpeningRemakesEveryEffect) {
    Root().SetTime(-1);
    Root().SetEffectType(etConstantForce);
    auto* child = new TForceFeedbackEffect(&Root());
    child->SetEffectType(etConstantForce);
    Root().Start();
    // Kept to show that the Start on the closed device reaches no effect.
    const int starts = Log.Starts;

    Device->Finalize();
    EXPECT_TRUE(Log.Live.empty());
    EXPECT_FALSE(Root().IsCreated());
    EXPECT_FALSE(child->IsCreated());
    EXPECT_FALSE(Root().Started()) << "closing stops it";

    Root().Start(); // nothing to play on
    EXPECT_EQ(Log.Starts, starts);
    Device->Initialize();
    // Opening makes both effects again from the descriptions, which closing left in place.
    EXPECT_EQ(Log.Live.size(), 2u);
    EXPECT_TRUE(child->IsCreated());
}

TEST_F(DeviceEffects, AcquiringResumesAnEndlessEffectAndRemakesTheChildren) {
    Root().SetTime(-1);
    Root().SetEffectType(etConstantForce);
    auto* child = new TForceFeedbackEffect(&Root());
    child->SetEffectType(etConstantForce);
    Root().Start();
    const int made = Log.Made;
    const int starts = Log.Starts;
    Device->Acquire();
    // The count starts at 0, so opening the device and starting the root had not acquired it.
    EXPECT_EQ(Log.Acquires, 1);
    EXPECT_GT(Log.Starts, starts) << "the endless root plays on";
    // The root's effect is kept and started again, while the child's is replaced. Live stays at 2
    // because the old one is released.
    EXPECT_EQ(Log.Made, made + 1) << "the child's effect made anew";
    EXPECT_EQ(Log.Live.size(), 2u);
}

} // namespace
