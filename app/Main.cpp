// The program body: read the command line, start the toolkit, name the application, hand the
// output choice to the sound module, create the main window from its stored definition and run
// the message loop until the window closes. What goes wrong on the way is said in one line on
// standard error, "kerolin: <what>".
#include "app/CommandLine.h"
#include "app/Diagnostics.h"
#include "app/MainForm.h"
#include "app/MainFormDefinition.h"
#include "app/PlayerKit.h"
#include "app/SampledKit.h"
#include "midi/DrumMap.h"
#include "midi/DrumRegions.h"
#include "midi/MidiDrums.h"
#include "platform/midi/MidiInput.h"
#include "platform/sound/NoteTable.h"
#include "platform/sound/SoundConfiguration.h"
#include "platform/system/Say.h"
#include "runtime/Library.h"
#include "sound/DXSound.h"

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

void Say(const std::string& Line) {
    systemsay::sayProblem(Line);
}

bool OutputChosen(const CommandLineOptions& Options) {
    return !Options.AudioDriver.empty() || !Options.Device.empty() || !Options.RecordPath.empty() ||
           Options.PeriodFrames != static_cast<int>(kDefaultPeriodFrames);
}

template <typename Function> Function SoundModuleFunction(const char* Name) {
    return reinterpret_cast<Function>(LoadDXLibrary("DSound.dll", Name));
}

// An entry point the program can do without: null when the module (of another build) lacks it.
template <typename Function> Function OptionalSoundModuleFunction(const char* Name) {
    return reinterpret_cast<Function>(FindDXEntryPoint("DSound.dll", Name));
}

// The MIDI port's name, as the MIDI input names its own (platform/midi/MidiInput.cpp).
constexpr const char* MidiPortName = "drums in";

// Whether the MIDI port is the JACK output's own (unless the ALSA sequencer is asked for): its
// notes then reach the mixer in the cycle they come in, and play from the note table on their
// own frames.
bool MidiOnOutput(const CommandLineOptions& Options) {
    return Options.Midi && Options.AudioDriver == kKerolinSoundJackDriver &&
           Options.MidiApi != "alsa";
}

// Hands the chosen output to the sound module before the main window's sound component opens
// the device. Without a choice the module is left alone, as it always was.
void ConfigureSound(const CommandLineOptions& Options) {
    if (!OutputChosen(Options))
        return;
    KerolinSoundConfiguration configuration{};
    configuration.size = sizeof(configuration);
    configuration.periodFrames = static_cast<std::uint32_t>(Options.PeriodFrames);
    configuration.audioDriver = Options.AudioDriver.c_str();
    configuration.deviceName = Options.Device.c_str();
    configuration.recordPath = Options.RecordPath.c_str();
    if (Options.AudioDriver == kKerolinSoundJackDriver) {
        if (Options.PeriodGiven && !Options.ListDevices)
            Say("--period does not apply to JACK: Kerolin plays at the server's buffer size");
        if (Options.JackConnect)
            configuration.jackConnect = Options.JackConnect->c_str();
        if (MidiOnOutput(Options)) {
            configuration.midiPortName = MidiPortName;
            configuration.midiConnect = Options.MidiConnect.c_str();
        }
    }
    // The command line has checked every field the module checks.
    SoundModuleFunction<KerolinSoundConfigureProc>("KerolinSoundConfigure")(&configuration);
}

// Starts --record's file before any window, so that one that cannot be written ends the
// program at once (the module has said why in one line) instead of losing the take unseen.
bool StartRecording(const CommandLineOptions& Options) {
    if (Options.RecordPath.empty())
        return true;
    const auto start =
        OptionalSoundModuleFunction<KerolinSoundStartRecordingProc>("KerolinSoundStartRecording");
    return !start || start() == DS_OK;
}

// A recording that fails while the program plays has said what was lost in one line; the box
// says it once more, beside the window, and the program plays on. The module wakes the loop.
void WatchRecording(const CommandLineOptions& Options) {
    const auto watch =
        OptionalSoundModuleFunction<KerolinSoundWatchRecordingProc>("KerolinSoundWatchRecording");
    const auto failure = OptionalSoundModuleFunction<KerolinSoundRecordingFailureProc>(
        "KerolinSoundRecordingFailure");
    if (Options.RecordPath.empty() || !watch || !failure)
        return;
    tk::TApplication* application = tk::Application;
    watch([](void* Context) { static_cast<tk::TApplication*>(Context)->Wake(); }, application);
    application->OnWake =
        tk::TNotifyEvent([before = application->OnWake, failure, path = Options.RecordPath,
                          shown = false](tk::TObject* Sender) mutable {
            if (before)
                before(Sender);
            const std::string lost = failure();
            if (lost.empty() || std::exchange(shown, true))
                return;
            tk::Application->ShowErrorBoxBeside("The recording into " + path + " failed:\n" + lost +
                                                ".");
        });
}

// The watcher goes before the application it wakes.
void StopWatchingRecording(const CommandLineOptions& Options) {
    if (Options.RecordPath.empty())
        return;
    if (const auto watch = OptionalSoundModuleFunction<KerolinSoundWatchRecordingProc>(
            "KerolinSoundWatchRecording"))
        watch(nullptr, nullptr);
}

// Once the devices have closed: the recording's last frames and header. False when the take is
// not whole (the line that says why has been written).
bool FinishRecording(const CommandLineOptions& Options) {
    if (Options.RecordPath.empty())
        return true;
    const auto finish =
        OptionalSoundModuleFunction<KerolinSoundFinishRecordingProc>("KerolinSoundFinishRecording");
    return !finish || finish() == DS_OK;
}

// --kit with a sampled kit: reads it, tells of its problems and hands it to the sound module's
// note table, whose notes the keys then play. Without an open output the keys keep the built-in
// drums.
void UseSampledKit(TForm_Main& Form, const std::string& Path, const midi::DrumMap& Map) {
    kit::LoadedKit loaded = kit::loadSampledKit(Path, false);
    for (const std::string& line : loaded.kit.problems)
        std::fprintf(stderr, "%s\n", line.c_str());
    if (loaded.kit.regions.empty()) {
        Say(Path + ": nothing of the kit can be played; the keys play the built-in drums");
        return;
    }
    if (!Form.DXSound || !Form.DXSound->Initialized() || !Form.DXSound->Device())
        return;
    const auto setNotes =
        OptionalSoundModuleFunction<KerolinSoundSetNotesProc>("KerolinSoundSetNotes");
    const auto noteOn = OptionalSoundModuleFunction<KerolinSoundNoteOnProc>("KerolinSoundNoteOn");
    if (!setNotes || !noteOn) {
        Say(Path + ": this sound module has no note table; the keys play the built-in drums");
        return;
    }
    // The built-in drums answer the notes the kit lacks.
    const std::vector<KerolinSoundRegion> builtIn = Form.DXWaveList
                                                        ? midi::DrumRegions(*Form.DXWaveList, Map)
                                                        : std::vector<KerolinSoundRegion>{};
    const HRESULT result =
        SetKitNotes(Form.DXSound->Device()->SoundInterface(), loaded, setNotes, builtIn);
    if (result != DS_OK) {
        Say(Path + ": the sound module did not take the kit; the keys play the built-in drums");
        return;
    }
    Form.KitNoteOn = noteOn;
    Form.KitNotes = KitKeyNotes();
}

// --list-devices: the drivers, then the devices of the driver the options choose, one per line
// under a heading each.
void ListDevices() {
    struct Listing {
        bool DriversHeaded = false;
        bool DevicesHeaded = false;
        int Devices = 0;
    } listing;
    const auto line = [](void* Context, KerolinSoundOutputKind Kind, const char* Text) {
        auto& state = *static_cast<Listing*>(Context);
        switch (Kind) {
        case KerolinSoundOutputKind::Driver:
            if (!std::exchange(state.DriversHeaded, true))
                std::printf("Audio drivers (--audio-driver):\n");
            std::printf("  %s\n", Text);
            break;
        case KerolinSoundOutputKind::DriverInUse:
            state.DevicesHeaded = true;
            if (std::string_view(Text) == kKerolinSoundJackDriver)
                std::printf("Playback ports of the JACK server (--jack-connect):\n");
            else
                std::printf("Output devices of %s (--device):\n", Text);
            break;
        case KerolinSoundOutputKind::Device:
            ++state.Devices;
            std::printf("  %s\n", Text);
            break;
        case KerolinSoundOutputKind::NoDriver:
            std::printf("No audio driver could be started: %s\n", Text);
            break;
        }
    };
    SoundModuleFunction<KerolinSoundListOutputsProc>("KerolinSoundListOutputs")(line, &listing);
    if (listing.DevicesHeaded && listing.Devices == 0)
        std::printf("  (the driver names none: only its default device)\n");
}

// Says once why the drums will be silent when the sound component could not open an output.
void ReportMissingOutput(const TForm_Main& Form) {
    if (!Form.DXSound || Form.DXSound->Initialized())
        return;
    const std::string reason =
        SoundModuleFunction<KerolinSoundOutputFailureProc>("KerolinSoundOutputFailure")();
    Say("no audio output could be opened" + (reason.empty() ? "" : " (" + reason + ")") +
        "; the drums are silent. Choose one with --audio-driver and --device (see "
        "--list-devices)");
}

// One line when the output goes away under a running program, one when it is back.
void ReportOutages(TForm_Main& Form) {
    if (!Form.DXSound)
        return;
    Form.DXSound->OnOutputLost = tk::TNotifyEvent([](tk::TObject*) {
        Say("the audio output was lost; the drums are silent until it is back");
    });
    Form.DXSound->OnOutputBack =
        tk::TNotifyEvent([](tk::TObject*) { Say("the audio output is back"); });
}

// The map of MIDI notes to drums: --midi-map's file, or the default. It is read before any
// output opens, so a map that cannot be used (midi::DrumMapError) ends the program before a
// recording could replace an earlier take of the same name. The drums it may name are the
// default map's, which plays every drum of the kit.
midi::DrumMap ReadMidiMap(const CommandLineOptions& Options) {
    midi::DrumMap standard = midi::DrumMap::Default();
    if (Options.MidiMap.empty())
        return standard;
    return midi::DrumMap::ReadFile(Options.MidiMap, standard.Items());
}

// "1 MIDI note", "2 MIDI notes".
std::string MidiNotes(std::size_t Count) {
    return std::to_string(Count) + (Count == 1 ? " MIDI note" : " MIDI notes");
}

// How many notes the player has been told of.
struct HeldUpNotes {
    std::size_t leftOut = 0;
    std::size_t lost = 0;
};

// One line for the notes Drums left out since the last report, one for the notes its input
// lost; both follow a hold-up of the controlling thread.
void ReportHeldUpNotes(const midi::MidiDrums& Drums, HeldUpNotes& Said) {
    const std::size_t leftOut = Drums.LeftOut();
    if (leftOut != Said.leftOut) {
        const std::size_t count = leftOut - Said.leftOut;
        Say("the program was held up; " + MidiNotes(count) + (count == 1 ? " was" : " were") +
            " left out, too late to play");
        Said.leftOut = leftOut;
    }
    const std::size_t lost = Drums.Input().Dropped();
    if (lost != Said.lost) {
        const std::size_t count = lost - Said.lost;
        Say("the program was held up; " + MidiNotes(count) + (count == 1 ? " was" : " were") +
            " lost, more than the " + std::to_string(midiport::MidiInput::kQueueLength) +
            " the MIDI input keeps");
        Said.lost = lost;
    }
}

// "MIDI client "Kerolin" is taken; this one is "Kerolin-2"".
std::string TakenClientName(const std::string& Asked, const std::string& Given) {
    return "MIDI client \"" + Asked + "\" is taken; this one is \"" + Given + "\"";
}

// The line when the MIDI system is back under the port, which may have opened under another name
// than the one Asked for (another program took it meanwhile).
void ReportMidiBack(const midiport::MidiInput& Input, const std::string& Asked) {
    std::string line = std::string("the MIDI input is back on ") + Input.SystemName();
    const std::string given = Input.ClientName();
    if (!given.empty() && given != Asked)
        line += "; " + TakenClientName(Asked, given);
    Say(line);
}

// Hands the kit's drums to the sound module's note table by Map.
void InstallDrumTable(TCustomDXWaveList& Kit, const midi::DrumMap& Map) {
    TCustomDXSound* sound = Kit.DXSound();
    if (!sound || !sound->Initialized() || !sound->Device())
        return;
    const std::vector<KerolinSoundRegion> regions = midi::DrumRegions(Kit, Map);
    SoundModuleFunction<KerolinSoundSetNotesProc>("KerolinSoundSetNotes")(
        sound->Device()->SoundInterface(), regions.data(),
        static_cast<std::uint32_t>(regions.size()));
}

// What the controlling thread does on each wake-up while the MIDI input is open: plays the hits
// waiting, and says in one line when notes were left out or lost because the program was held
// up, when the MIDI system goes away under the port, and when it is back.
class TMidiWake {
  public:
    // `Present`: whether the MIDI system was there when the port opened; `Asked`: the client
    // name asked for.
    TMidiWake(bool Present, std::string Asked) : FPresent(Present), FAsked(std::move(Asked)) {}

    void operator()(tk::TObject* /*Sender*/) {
        if (!Form_Main || !Form_Main->MidiDrums)
            return;
        Form_Main->MidiDrums->PlayWaiting();
        ReportHeldUpNotes(*Form_Main->MidiDrums, FSaid);
        ReportSystemChange(Form_Main->MidiDrums->Input());
    }

  private:
    void ReportSystemChange(const midiport::MidiInput& Input) {
        if (Input.SystemPresent() == FPresent)
            return;
        FPresent = !FPresent;
        if (FPresent)
            ReportMidiBack(Input, FAsked);
        else
            Say(std::string("the MIDI input was lost (the ") + Input.SystemName() +
                " server stopped); the keys still play, and MIDI plays again when it is back");
    }

    bool FPresent;
    std::string FAsked;
    HeldUpNotes FSaid;
};

// Opens the MIDI input and lets the main window play its hits by Map. Without a MIDI system one
// line says so and the keys play on.
void StartMidi(const CommandLineOptions& Options, const midi::DrumMap& map) {
    if (!Options.Midi || !Form_Main || !Form_Main->DXWaveList)
        return;
    if (MidiOnOutput(Options)) {
        // A sampled kit is already the table.
        if (!Form_Main->KitNoteOn)
            InstallDrumTable(*Form_Main->DXWaveList, map);
        return;
    }
    TCustomDXWaveList& kit = *Form_Main->DXWaveList;
    midiport::MidiInputSettings settings;
    settings.api = Options.MidiApi == "alsa"   ? midiport::MidiApi::Alsa
                   : Options.MidiApi == "jack" ? midiport::MidiApi::Jack
                                               : midiport::MidiApi::Automatic;
    settings.connectPattern = Options.MidiConnect;
    std::string why;
    tk::TApplication* application = tk::Application;
    auto input = midiport::MidiInput::Open(
        settings, [application] { application->Wake(); }, why);
    if (!input) {
        Say("no MIDI input (" + why + "); the keys still play");
        return;
    }
    bool present = input->SystemPresent();
    if (!present)
        Say("no MIDI input (" + why + "); the keys still play, and MIDI plays once a " +
            input->SystemName() + " server is there");
    else if (input->ClientName() != settings.clientName)
        Say(TakenClientName(settings.clientName, input->ClientName()) + " on " +
            input->SystemName());
    Form_Main->MidiDrums = std::make_unique<midi::MidiDrums>(
        kit, map, std::move(input),
        SoundModuleFunction<KerolinSoundPlayAtProc>("KerolinSoundPlayAt"),
        SoundModuleFunction<KerolinSoundStopAtProc>("KerolinSoundStopAt"));
    if (Form_Main->KitNoteOn)
        Form_Main->MidiDrums->UseNoteTable(
            Form_Main->KitNoteOn,
            SoundModuleFunction<KerolinSoundControlChangeProc>("KerolinSoundControlChange"));
    application->OnWake = tk::TNotifyEvent(TMidiWake(present, settings.clientName));
}

// Closes the MIDI input once the window has closed, before the program ends; one line when its
// system did not answer (a frozen JACK server), which only delays the end by a few seconds. The
// window goes first, so that the player never sees it stay up while the input waits.
void EndMidi() {
    if (!Form_Main || !Form_Main->MidiDrums)
        return;
    Form_Main->Hide();
    midiport::MidiInput& input = Form_Main->MidiDrums->Input();
    if (!input.Close())
        Say(std::string("the ") + input.SystemName() +
            " server did not answer; the MIDI port was let go");
}

} // namespace

int main(int argc, char** argv) {
    StartDiagnostics();
    const ParsedCommandLine commandLine = ParseCommandLine({argv + 1, argv + argc});
    if (commandLine.Exit) {
        std::fputs(commandLine.Exit->Text.c_str(),
                   commandLine.Exit->ToStandardError ? stderr : stdout);
        return commandLine.Exit->Status;
    }
    const CommandLineOptions& options = commandLine.Options;

    if (options.ListDevices) {
        try {
            ConfigureSound(options);
            ListDevices();
        } catch (const std::exception& e) {
            Say(e.what());
            return 1;
        }
        return 0;
    }

    if (options.ListKit)
        return ListKit(options.KitFolder);

    tk::RegisterFormResource("TForm_Main", MainFormDefinition, MainFormDefinitionSize);
    try {
        tk::Application->Initialize();
    } catch (const std::exception& e) {
        // No window system: nothing can be shown, so the report is this line alone.
        Say(e.what());
        tk::DoneApplication();
        return 1;
    }
    int status = 0;
    try {
        tk::Application->SetTitle("Kerolin");
        const midi::DrumMap map = ReadMidiMap(options);
        ConfigureSound(options);
        if (!StartRecording(options)) {
            tk::DoneApplication();
            return 1;
        }
        tk::Application->CreateForm(Form_Main);
        if (options.TickMilliseconds != 0 && Form_Main->DXTimer)
            Form_Main->DXTimer->SetInterval(static_cast<DWORD>(options.TickMilliseconds));
        ReportMissingOutput(*Form_Main);
        ReportOutages(*Form_Main);
        if (!options.KitFolder.empty() && Form_Main && Form_Main->DXWaveList) {
            if (kit::kitKind(options.KitFolder) == kit::KitKind::WaveFolder)
                UsePlayerKit(
                    *Form_Main->DXWaveList, options.KitFolder,
                    [](const std::string& Line) { std::fprintf(stderr, "%s\n", Line.c_str()); });
            else
                UseSampledKit(*Form_Main, options.KitFolder, map);
        }
        Form_Main->ChokeKeys = options.Choke;
        Form_Main->RestBetweenPresses = options.RestBetweenPresses;
        // A module of another build may lack the batches: the drums then start one by one.
        Form_Main->BeginSoundBatch =
            OptionalSoundModuleFunction<KerolinSoundBeginBatchProc>("KerolinSoundBeginBatch");
        Form_Main->CommitSoundBatch =
            OptionalSoundModuleFunction<KerolinSoundCommitBatchProc>("KerolinSoundCommitBatch");
        StartMidi(options, map);
        WatchRecording(options);
        tk::Application->Run();
        EndMidi();
    } catch (const midi::DrumMapError& e) {
        Say(e.what());
        status = 2;
    } catch (const std::exception& e) {
        // An error while the main window is made (a back end that cannot be loaded) ends the
        // program: one line in the form of every start-up failure, and the box every unhandled
        // error gets.
        Say(e.what());
        tk::Application->ShowErrorBox(e.what());
        status = 1;
    }
    try {
        StopWatchingRecording(options);
        tk::DoneApplication();
        if (!FinishRecording(options) && status == 0)
            status = 1;
    } catch (const std::exception& e) {
        Say(e.what());
        status = 1;
    }
    return status;
}
