// The program's command line: the options a player can give, read the GNU way (getopt_long),
// into one record. Reading starts nothing: what the program does with the options is up to
// the program body.
#pragma once

#include <optional>
#include <string>
#include <vector>

// Every option the program knows, with what it means when it is not given.
struct CommandLineOptions {
    // SDL's audio driver to play through; empty: SDL's own choice (SDL_AUDIODRIVER, probing).
    std::string AudioDriver;
    // The output device, as --list-devices names it; empty: the driver's default device.
    std::string Device;
    // With --audio-driver jack: the input ports the JACK output connects to, the first two whose
    // name contains this (empty: none); unset: the first two physical playback ports.
    std::optional<std::string> JackConnect;
    // Frames per audio period, a power of two from 64 to 2048. Without --period: 256, or 128
    // with a --tick below 15 (a short tick asks for low latency, and a drum waits up to one
    // period for the block that starts it).
    int PeriodFrames = 256;
    // --period was given (JACK plays at its server's buffer size, and says that it ignores it).
    bool PeriodGiven = false;
    // The drum tick's interval in milliseconds (1 to 15); 0: the interval the main window's
    // definition stores.
    int TickMilliseconds = 0;
    // With a --tick below 15: the tick lets the loop rest until the next input while nothing is
    // held and no game controller is read, so the low-latency mode costs no wake-up a
    // millisecond on an idle window.
    bool RestBetweenPresses = false;
    // A WAVE file that records what the output plays; empty: no recording.
    std::string RecordPath;
    // The player's kit: a Hydrogen drumkit (a folder holding drumkit.xml, or a .h2drumkit
    // archive), an SFZ file, or a folder of WAVE files named after the drums that replace them;
    // empty: the stored drums.
    std::string KitFolder;
    // Print what each key and MIDI note of the kit plays, then end (needs a kit).
    bool ListKit = false;
    // Play drums from MIDI notes: open the input port (every other MIDI option implies it).
    bool Midi = false;
    // The MIDI system: "alsa" or "jack"; empty: the ALSA sequencer, JACK when it is missing.
    std::string MidiApi;
    // Connect every MIDI source port whose name contains this, also ones that appear later.
    std::string MidiConnect;
    // A note-map file replacing the default map; empty: the default map.
    std::string MidiMap;
    // The closed hi-hat key chokes the open hi-hat, as the closed hi-hat notes always do.
    bool Choke = false;
    // Print the audio drivers and output devices, then end.
    bool ListDevices = false;
    bool ShowHelp = false;
    bool ShowVersion = false;

    // Field by field, so that tests compare whole records and a new option cannot go unchecked.
    bool operator==(const CommandLineOptions&) const = default;
};

// How the program ends at once instead of starting: for --help and --version (status 0, the
// text on standard output) and for a command line it cannot use (status 2, the complaint and
// the usage on standard error).
struct CommandLineExit {
    int Status = 0;
    std::string Text; // whole lines, each ending in '\n'
    bool ToStandardError = false;
};

struct ParsedCommandLine {
    CommandLineOptions Options;
    std::optional<CommandLineExit> Exit; // set when the program should not start
};

// Reads Arguments (argv without the program name). A complaint names the program "kerolin",
// as in "kerolin: unrecognized option '--bogus'".
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& Arguments);

// The --help text: how to call the program and every option.
std::string CommandLineUsage();

// The --version line: "Kerolin 0.2 (2000-12/22)".
std::string VersionLine();
