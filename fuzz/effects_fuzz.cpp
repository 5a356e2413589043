// Fuzz target: arbitrary bytes as the stored "Effects" value of an input device. A value that
// reads must give a tree whose every value lies in its range, and that tree must write a value
// that reads back to the same tree and writes the same bytes again. A value that fails must fail
// with the stream errors of the toolkit (or the list-index error of a value without an item),
// leaving the tree empty. Anything else (another exception, a sanitizer report, a hang, a huge
// allocation) is a finding.
//
// Only the tree and the toolkit core are built in: the trees read here belong to no device.
#include "input/CustomInput.h"
#include "input/ForceFeedback.h"
#include "toolkit/Streaming.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// The one device operation the tree calls (when starting an effect finds its device lost); a
// tree without a device never gets there.
void TCustomInput::Acquire() {
    std::fprintf(stderr, "effects_fuzz: a tree without a device asked it to re-acquire\n");
    std::abort();
}

namespace {

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "effects_fuzz: %s\n", what);
        std::abort();
    }
}

void RequireInRange(const TForceFeedbackEffect& Effect, int Depth) {
    Require(Depth < 100000, "a tree deeper than any value could hold");
    auto level = [](std::int32_t v) { return v >= 0 && v <= 10000; };
    auto coordinate = [](std::int32_t v) { return v >= -10000 && v <= 10000; };
    Require(level(Effect.AttackLevel()) && level(Effect.FadeLevel()) && level(Effect.Power()),
            "a level out of range");
    Require(Effect.AttackTime() >= 0 && Effect.FadeTime() >= 0 && Effect.Period() >= 0 &&
                Effect.StartDelayTime() >= 0 && Effect.Time() >= -1,
            "a time out of range");
    Require(coordinate(Effect.Constant().X) && coordinate(Effect.Constant().Y) &&
                coordinate(Effect.Condition().X) && coordinate(Effect.Condition().Y),
            "a force out of range");
    Require(Effect.EffectType() <= etCondition, "an unknown type");
    Require(!Effect.IsCreated() && !Effect.Started(), "a tree without a device made effects");
    for (int i = 0; i < Effect.Count(); ++i) {
        Require(Effect.Children(i)->Parent() == &Effect, "a child with another parent");
        RequireInRange(*Effect.Children(i), Depth + 1);
    }
}

bool SameTree(const TForceFeedbackEffect& a, const TForceFeedbackEffect& b) {
    if (a.Name() != b.Name() || a.EffectType() != b.EffectType() ||
        a.AttackLevel() != b.AttackLevel() || a.AttackTime() != b.AttackTime() ||
        !(a.Constant() == b.Constant()) || !(a.Condition() == b.Condition()) ||
        a.FadeLevel() != b.FadeLevel() || a.FadeTime() != b.FadeTime() ||
        a.Period() != b.Period() || a.Power() != b.Power() || a.Time() != b.Time() ||
        a.StartDelayTime() != b.StartDelayTime() || a.Count() != b.Count())
        return false;
    for (int i = 0; i < a.Count(); ++i) {
        if (!SameTree(*a.Children(i), *b.Children(i)))
            return false;
    }
    return true;
}

std::vector<std::uint8_t> Write(TForceFeedbackEffects& Root) {
    tk::TMemoryStream stream;
    Root.WriteEffects(stream);
    Require(Root.Component()->Effects() == nullptr, "the items stayed lent after writing");
    return stream.Bytes();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TForceFeedbackEffects root(nullptr);
    new TForceFeedbackEffect(&root); // something for the read to clear
    tk::TReadOnlyMemoryStream input(data, static_cast<std::int64_t>(size));
    try {
        root.ReadEffects(input);
    } catch (const tk::EStreamError&) {
        Require(root.Count() == 0, "a refused value left children");
        Require(root.Component()->Effects() == nullptr, "the items stayed lent after a failure");
        return 0;
    } catch (const tk::EListError&) {
        Require(root.Count() == 0, "a value without an item left children");
        return 0;
    }
    Require(root.Component()->Effects() == nullptr, "the items stayed lent after reading");
    RequireInRange(root, 0);

    const std::vector<std::uint8_t> written = Write(root);
    TForceFeedbackEffects copy(nullptr);
    tk::TReadOnlyMemoryStream again(written.data(), static_cast<std::int64_t>(written.size()));
    copy.ReadEffects(again);
    Require(SameTree(copy, root), "a written tree reads back different");
    Require(Write(copy) == written, "a tree read back writes other bytes");
    return 0;
}
