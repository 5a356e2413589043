// The main window's construction, its component fields and its creation handler.
#include "app/MainForm.h"

#include <functional>

TForm_Main* Form_Main = nullptr;
std::vector<std::uint8_t> TriggerLatch;

void RegisterMainFormClasses() {
    // One line per unit whose component classes the definition holds.
    RegisterDXInputClass();
    RegisterSoundClasses();
    RegisterTimerClasses();
}

namespace {

// What a resting tick asks of the loop: more than its longest wait, which it then waits.
constexpr DWORD UntilNextInput = 1000;

// Points Field at the component of Form named Name, when it is of Field's class.
template <typename T> void BindField(tk::TComponent& Form, T*& Field, const char* Name) {
    Field = dynamic_cast<T*>(Form.FindComponent(Name));
}

// Clears Field when it points at Component.
template <typename T> void ClearField(T*& Field, const tk::TComponent* Component) {
    if (Field && static_cast<const tk::TComponent*>(Field) == Component)
        Field = nullptr;
}

} // namespace

TForm_Main::TForm_Main(tk::TComponent* AOwner) : TDXForm(AOwner) {
    RegisterMainFormClasses();
    PublishMethod<tk::TNotifyEvent::Function>("FormCreate",
                                              [this](tk::TObject* Sender) { FormCreate(Sender); });
    PublishMethod<TDXTimerEvent::Function>(
        "DXTimerTimer",
        [this](tk::TObject* Sender, int LagCount) { DXTimerTimer(Sender, LagCount); });
    PublishMethod<std::function<void(std::uint8_t)>>(
        "PlayWaveFile", [this](std::uint8_t Index) { PlayWaveFile(Index); });
}

void TForm_Main::Loaded() {
    // The fields take the components the definition created, before anything can use them.
    BindField(*this, DXInput, "DXInput");
    BindField(*this, DXSound, "DXSound");
    BindField(*this, DXTimer, "DXTimer");
    BindField(*this, DXWaveList, "DXWaveList");
    BindField(*this, Label_Info, "Label_Info");
    TDXForm::Loaded();
}

void TForm_Main::Notification(tk::TComponent* AComponent, tk::TOperation Operation) {
    TDXForm::Notification(AComponent, Operation);
    if (Operation == tk::TOperation::opRemove) {
        ClearField(DXInput, AComponent);
        ClearField(DXSound, AComponent);
        ClearField(DXTimer, AComponent);
        ClearField(DXWaveList, AComponent);
        ClearField(Label_Info, AComponent);
    }
}

std::string TForm_Main::InstructionText() {
    return std::string("Shift,A,Z,S,X,D,C,F,V,G,B,Spaceキーで音が鳴ります。") + '\r' +
           "メディアプレーヤー等でBGMでもかけながら遊んでね(^^)";
}

std::string TForm_Main::CaptionFor(const std::string& Title) {
    return "「" + Title + "」ver " + KerolinVersion + " (" + KerolinDate + ")";
}

void TForm_Main::FormCreate(tk::TObject*) {
    TriggerLatch.assign(DXWaveList ? static_cast<std::size_t>(DXWaveList->Items()->Count()) : 0, 0);
    SetCaption(CaptionFor(tk::Application ? tk::Application->Title() : std::string()));
    if (Label_Info)
        Label_Info->SetCaption(InstructionText());
}

namespace {

// One tick's starts as one sound batch: begun on the open device, committed when the tick's loop
// is left, also when a start raises. The device is held meanwhile, as a start may reopen the
// output and let go of it.
class TTickBatch {
  public:
    explicit TTickBatch(const TForm_Main& Form) : FCommit(Form.CommitSoundBatch) {
        if (!Form.BeginSoundBatch || !FCommit || !Form.DXSound || !Form.DXSound->Initialized() ||
            !Form.DXSound->Device())
            return;
        FDevice = Form.DXSound->Device()->SoundInterface();
        if (!FDevice)
            return;
        FDevice->AddRef();
        Form.BeginSoundBatch(FDevice);
    }
    ~TTickBatch() {
        if (!FDevice)
            return;
        FCommit(FDevice);
        FDevice->Release();
    }
    TTickBatch(const TTickBatch&) = delete;
    TTickBatch& operator=(const TTickBatch&) = delete;

  private:
    KerolinSoundCommitBatchProc FCommit;
    IDirectSound* FDevice = nullptr;
};

} // namespace

void TForm_Main::DXTimerTimer(tk::TObject*, int) {
    if (!DXInput)
        return;
    DXInput->Update();
    // A definition with fewer samples still gets a latch per button, so every write below lands.
    if (TriggerLatch.size() < static_cast<std::size_t>(DrumButtonCount))
        TriggerLatch.resize(DrumButtonCount, 0);
    const TTickBatch batch(*this);
    for (int i = 0; i < DrumButtonCount; ++i) {
        const auto index = static_cast<std::size_t>(i);
        if (DXInput->States().Contains(InputButton(i + 1))) {
            // The call still sees the previous tick's latch; a start that raises leaves this
            // latch and the later ones as they were, so the next tick tries again.
            PlayWaveFile(static_cast<std::uint8_t>(i));
            TriggerLatch[index] = 1;
        } else {
            TriggerLatch[index] = 0;
        }
    }
    if (RestBetweenPresses && tk::Application && NothingToPoll())
        tk::Application->IdleWakeupIn(UntilNextInput);
}

bool TForm_Main::NothingToPoll() const {
    // Key states change only with the window system's input, which ends the loop's rest; a
    // game controller is read by polling, and a held button keeps its retry on the next tick.
    const TJoystick* joystick = DXInput->Joystick();
    return DXInput->States().Empty() && (!joystick || !joystick->Attached());
}

void TForm_Main::PlayWaveFile(std::uint8_t Index) {
    if (!DXSound || !DXSound->Initialized() || !DXWaveList)
        return;
    if (Index >= DXWaveList->Items()->Count())
        return;
    if (Index >= TriggerLatch.size() || TriggerLatch[Index] != 0)
        return;
    try {
        // While the output is gone every start first tries to bring it back, so that the first
        // press once it is there reloads the drums and plays.
        if (DXSound->OutputLost())
            DXSound->RestoreLostOutput();
        if (KitNoteOn && Index < KitNotes.size() && PlayKitNote(KitNotes[Index]))
            return;
        TWaveCollectionItem* item = DXWaveList->Items()->Items(Index);
        if (ChokeKeys && item->Name() == "Hi-Hat_Close")
            midi::ChokeOpenHiHat(*DXWaveList);
        item->Play(false);
    } catch (const EDirectSoundError&) {
        // While the output is gone a start fails with whatever the lost buffers say; it is
        // silent, as a sound that fails to start is. Every other failure is passed on.
        if (!DXSound->OutputLost())
            throw;
    }
}

bool TForm_Main::PlayKitNote(std::uint8_t Note) {
    if (!DXSound->Device())
        return false;
    IDirectSound* device = DXSound->Device()->SoundInterface();
    // Within the tick's batch a stamp of 0 starts the note on the batch's block.
    return KitNoteOn(device, Note, 127, 0) == DS_OK;
}
