// The command line read on its own: what each command line does (start with which options, or
// end at once with which status and first line), and the usage listing every option.
#include "app/CommandLine.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

// Every field, so that a failed comparison of two records shows where they differ. Beside the
// record's own namespace, where GoogleTest looks for it.
void PrintTo(const CommandLineOptions& Options, std::ostream* Out) {
    // Quotes make empty values and spaces visible, and tell a JackConnect pattern that reads unset
    // from one that was not given. A field added to CommandLineOptions has to be added below as
    // well, or two differing records could print alike.
    const auto text = [](const std::string& Value) { return "\"" + Value + "\""; };
    *Out << "{AudioDriver " << text(Options.AudioDriver) << ", Device " << text(Options.Device)
         << ", JackConnect " << (Options.JackConnect ? text(*Options.JackConnect) : "unset")
         << ", PeriodFrames " << Options.PeriodFrames << ", PeriodGiven " << Options.PeriodGiven
         << ", TickMilliseconds " << Options.TickMilliseconds << ", RestBetweenPresses "
         << Options.RestBetweenPresses << ", RecordPath " << text(Options.RecordPath)
         << ", KitFolder " << text(Options.KitFolder) << ", ListKit " << Options.ListKit
         << ", Midi " << Options.Midi << ", MidiApi " << text(Options.MidiApi) << ", MidiConnect "
         << text(Options.MidiConnect) << ", MidiMap " << text(Options.MidiMap) << ", Choke "
         << Options.Choke << ", ListDevices " << Options.ListDevices << ", ShowHelp "
         << Options.ShowHelp << ", ShowVersion " << Options.ShowVersion << "}";
}

namespace {

// Without a newline find returns npos, and substr then gives the whole text.
std::string FirstLine(const std::string& Text) {
    return Text.substr(0, Text.find('\n'));
}

// The rows below fill this by position, so the order of the fields matters. Status 0 goes with
// standard output and status 2 with standard error in every row.
struct EndingCase {
    // The arguments alone, without the program's name in front.
    std::vector<std::string> Arguments;
    int Status;
    bool ToStandardError;
    std::string FirstLine;
};

// Each row is parsed by itself and must produce an Exit. Only the first line of the text is
// compared, so the wording of the usage below it can change without touching these rows.
TEST(CommandLine, EndsAtOnceWithTheStatusAndFirstLineOfEachCase) {
    // Numbers are tried at their edges. For --period, 32 and 4096 are powers of two just outside
    // 64 to 2048, 100 lies inside but is no power of two, and 256k and -256 must not be read as
    // 256. For --tick, 0 and 16 are the neighbours of 1 to 15. A value left out (--period) and a
    // value left empty (--tick=) give different complaints. In -hx the unknown x wins over the
    // help that h asks for.
    const EndingCase cases[] = {
        {{"--help"}, 0, false, "Usage: kerolin [OPTION]..."},
        {{"-h"}, 0, false, "Usage: kerolin [OPTION]..."},
        {{"--version"}, 0, false, "Kerolin 0.2 (2000-12/22)"},
        {{"-V"}, 0, false, "Kerolin 0.2 (2000-12/22)"},
        // Help wins over every other valid option, wherever it stands.
        {{"--period", "128", "--version", "--help"}, 0, false, "Usage: kerolin [OPTION]..."},
        {{"--bogus"}, 2, true, "kerolin: unrecognized option '--bogus'"},
        {{"--bogus=1"}, 2, true, "kerolin: unrecognized option '--bogus'"},
        // A shortening of several options names them instead of calling itself unknown.
        {{"--mid"},
         2,
         true,
         "kerolin: option '--mid' is ambiguous; possibilities: '--midi' '--midi-api' "
         "'--midi-connect' '--midi-map'"},
        {{"--midi-c=TD-17", "--midi-=jack"},
         2,
         true,
         "kerolin: option '--midi-' is ambiguous; possibilities: '--midi-api' '--midi-connect' "
         "'--midi-map'"},
        {{"-x"}, 2, true, "kerolin: invalid option -- 'x'"},
        {{"--list-kit"}, 2, true, "kerolin: --list-kit needs --kit"},
        {{"-hx"}, 2, true, "kerolin: invalid option -- 'x'"},
        {{"--help=yes"}, 2, true, "kerolin: option '--help' doesn't allow an argument"},
        {{"--period"}, 2, true, "kerolin: option '--period' requires an argument"},
        {{"--device"}, 2, true, "kerolin: option '--device' requires an argument"},
        {{"--audio-driver=alsa", "--jack-connect=system"},
         2,
         true,
         "kerolin: --jack-connect needs the JACK output (--audio-driver jack)"},
        {{"--period", "100"},
         2,
         true,
         "kerolin: invalid FRAMES '100' for --period: a power of two from 64 to 2048 is needed"},
        {{"--period=32"},
         2,
         true,
         "kerolin: invalid FRAMES '32' for --period: a power of two from 64 to 2048 is needed"},
        {{"--period=4096"},
         2,
         true,
         "kerolin: invalid FRAMES '4096' for --period: a power of two from 64 to 2048 is needed"},
        {{"--period=256k"},
         2,
         true,
         "kerolin: invalid FRAMES '256k' for --period: a power of two from 64 to 2048 is needed"},
        {{"--period=-256"},
         2,
         true,
         "kerolin: invalid FRAMES '-256' for --period: a power of two from 64 to 2048 is needed"},
        {{"--tick=0"},
         2,
         true,
         "kerolin: invalid MS '0' for --tick: a whole number from 1 to 15 is needed"},
        {{"--tick=16"},
         2,
         true,
         "kerolin: invalid MS '16' for --tick: a whole number from 1 to 15 is needed"},
        {{"--tick="},
         2,
         true,
         "kerolin: invalid MS '' for --tick: a whole number from 1 to 15 is needed"},
        {{"--audio-driver="},
         2,
         true,
         "kerolin: invalid NAME '' for --audio-driver: an empty name"},
        {{"--midi-api=coremidi"},
         2,
         true,
         "kerolin: invalid API 'coremidi' for --midi-api: alsa or jack is needed"},
        {{"--midi-connect="},
         2,
         true,
         "kerolin: invalid PATTERN '' for --midi-connect: an empty pattern"},
        {{"--midi", "--midi-map"}, 2, true, "kerolin: option '--midi-map' requires an argument"},
        {{"--choke=yes"}, 2, true, "kerolin: option '--choke' doesn't allow an argument"},
        {{"drums.wav"}, 2, true, "kerolin: unexpected argument 'drums.wav'"},
        // An error anywhere wins over help: the command line as a whole cannot be used.
        {{"--help", "--tick=99"},
         2,
         true,
         "kerolin: invalid MS '99' for --tick: a whole number from 1 to 15 is needed"},
    };
    for (const EndingCase& expected : cases) {
        std::string shown;
        for (const std::string& argument : expected.Arguments)
            shown += argument + " ";
        // Adds the row's arguments to any failure reported until the end of this pass, as the
        // checks below do not say which row they belong to.
        SCOPED_TRACE(shown);
        const ParsedCommandLine parsed = ParseCommandLine(expected.Arguments);
        // The checks below read through Exit, so a row without one must stop here. ASSERT leaves
        // the whole test, and the rows after it are not run.
        ASSERT_TRUE(parsed.Exit.has_value());
        EXPECT_EQ(parsed.Exit->Status, expected.Status);
        EXPECT_EQ(parsed.Exit->ToStandardError, expected.ToStandardError);
        EXPECT_EQ(FirstLine(parsed.Exit->Text), expected.FirstLine);
        // A complaint is followed by the usage.
        if (expected.Status == 2) {
            // The newline in the searched text demands that the usage start on a line of its own
            // after the complaint.
            EXPECT_NE(parsed.Exit->Text.find("\nUsage: kerolin [OPTION]..."), std::string::npos);
        }
    }
}

// Whole records are compared, so an option that also changes a field it should leave alone fails
// its row.
TEST(CommandLine, StartsWithTheOptionsGiven) {
    struct StartingCase {
        std::vector<std::string> Arguments;
        CommandLineOptions Expected;
    };
    // Applies one change to a default record. A row therefore names only the fields that differ,
    // and every field it leaves out is expected to keep its default.
    const auto with = [](auto change) {
        CommandLineOptions options;
        change(options);
        return options;
    };
    // The first row is the empty command line, which must start with the defaults untouched.
    const StartingCase cases[] = {
        {{}, CommandLineOptions{}},
        {{"--audio-driver", "pulseaudio"},
         with([](CommandLineOptions& o) { o.AudioDriver = "pulseaudio"; })},
        {{"--device=Built-in Audio Analog Stereo"},
         with([](CommandLineOptions& o) { o.Device = "Built-in Audio Analog Stereo"; })},
        {{"--period=64"}, with([](CommandLineOptions& o) {
             // 64 and, in the next row, 2048 are the two ends of the accepted range; the test
             // above refuses 32 and 4096. Both ways of giving a value, after an equals sign and as
             // the next argument, are covered too.
             o.PeriodFrames = 64;
             o.PeriodGiven = true;
         })},
        {{"--period", "2048"}, with([](CommandLineOptions& o) {
             o.PeriodFrames = 2048;
             o.PeriodGiven = true;
         })},
        // JACK connects to the first two playback ports unless told otherwise, and a pattern
        // alone chooses JACK.
        {{"--audio-driver=jack"}, with([](CommandLineOptions& o) { o.AudioDriver = "jack"; })},
        {{"--jack-connect=system:playback_"}, with([](CommandLineOptions& o) {
             // No --audio-driver is given here, so the pattern alone must set AudioDriver.
             // Together with an explicit alsa the same option is refused in the test above.
             o.AudioDriver = "jack";
             o.JackConnect = "system:playback_";
         })},
        {{"--audio-driver", "jack", "--jack-connect="}, with([](CommandLineOptions& o) {
             o.AudioDriver = "jack";
             // JackConnect is an optional: a pattern that was given and one that was not are
             // different records, which the row for --audio-driver=jack alone relies on.
             o.JackConnect = "";
         })},
        // A tick below the stored 15 ms rests between presses and brings a 128-frame period,
        // unless --period chose one.
        {{"--tick=1"}, with([](CommandLineOptions& o) {
             o.TickMilliseconds = 1;
             o.RestBetweenPresses = true;
             // PeriodGiven stays at its default, because the 128 comes from the tick and not from
             // --period.
             o.PeriodFrames = 128;
         })},
        {{"--tick=14"}, with([](CommandLineOptions& o) {
             // 14 is the highest tick that still rests and shortens the period; at 15, the next
             // row, only TickMilliseconds is named.
             o.TickMilliseconds = 14;
             o.RestBetweenPresses = true;
             o.PeriodFrames = 128;
         })},
        {{"--tick", "15"}, with([](CommandLineOptions& o) { o.TickMilliseconds = 15; })},
        {{"--period=256", "--tick=1"}, with([](CommandLineOptions& o) {
             o.TickMilliseconds = 1;
             o.RestBetweenPresses = true;
             // PeriodFrames is not named, so this row holds only while the default period is 256.
             // The tick must not replace it with 128, as --period was given.
             o.PeriodGiven = true;
         })},
        {{"--tick=1", "--period", "1024"}, with([](CommandLineOptions& o) {
             o.TickMilliseconds = 1;
             o.RestBetweenPresses = true;
             // The reverse order of the row before: --tick comes first, yet 1024 stands and not
             // 128. The outcome does not depend on which option is read first.
             o.PeriodFrames = 1024;
             o.PeriodGiven = true;
         })},
        {{"--list-devices"}, with([](CommandLineOptions& o) { o.ListDevices = true; })},
        {{"--record", "take 1.wav"},
         with([](CommandLineOptions& o) { o.RecordPath = "take 1.wav"; })},
        {{"--kit=/home/me/My Kit"},
         with([](CommandLineOptions& o) { o.KitFolder = "/home/me/My Kit"; })},
        {{"--list-kit", "--kit", "rock.sfz"}, with([](CommandLineOptions& o) {
             // KitFolder takes the path as given, here one that ends in a file name. --list-kit
             // stands before the --kit it needs, so that need can only be judged once all
             // arguments are read.
             o.KitFolder = "rock.sfz";
             o.ListKit = true;
         })},
        {{"--midi"}, with([](CommandLineOptions& o) { o.Midi = true; })},
        {{"--choke"}, with([](CommandLineOptions& o) { o.Choke = true; })},
        // Each MIDI setting turns MIDI on by itself.
        {{"--midi-api", "jack"}, with([](CommandLineOptions& o) {
             o.Midi = true;
             o.MidiApi = "jack";
         })},
        {{"--midi-connect=TD-17"}, with([](CommandLineOptions& o) {
             o.Midi = true;
             o.MidiConnect = "TD-17";
         })},
        {{"--midi-map", "pads.map", "--choke", "--midi-api=alsa"}, with([](CommandLineOptions& o) {
             o.Midi = true;
             o.MidiMap = "pads.map";
             o.MidiApi = "alsa";
             // Midi is on because of the two MIDI settings; the row with --choke alone leaves it
             // at its default.
             o.Choke = true;
         })},
        // An option may be shortened to any start that names it alone.
        {{"--midi-c=TD-17", "--rec", "take.wav"}, with([](CommandLineOptions& o) {
             // --midi-c fits only --midi-connect and --rec only --record. One character less,
             // --midi- fits three options and is refused as ambiguous in the test above. The plain
             // --midi row shows that a full name is taken even though longer names begin with it.
             o.Midi = true;
             o.MidiConnect = "TD-17";
             o.RecordPath = "take.wav";
         })},
        // The last of a repeated option counts; "--" ends the options.
        {{"--period=128", "--period=512", "--"}, with([](CommandLineOptions& o) {
             // 512 replaces 128. Nothing follows the closing dashes, so they change no field.
             o.PeriodFrames = 512;
             o.PeriodGiven = true;
         })},
        {{"--audio-driver=alsa", "--device", "hw:0", "--period", "128", "--tick", "2"},
         with([](CommandLineOptions& o) {
             o.AudioDriver = "alsa";
             o.Device = "hw:0";
             o.PeriodFrames = 128;
             // The period equals the 128 that a tick of 2 would bring by itself; PeriodGiven is
             // what shows that it was chosen.
             o.PeriodGiven = true;
             o.TickMilliseconds = 2;
             o.RestBetweenPresses = true;
         })},
    };
    for (const StartingCase& c : cases) {
        const ParsedCommandLine parsed = ParseCommandLine(c.Arguments);
        // The message is evaluated only when the check fails, which is when Exit has a value, so
        // reading its Text there is sound. It shows the complaint that kept the row from starting.
        ASSERT_FALSE(parsed.Exit.has_value()) << parsed.Exit->Text;
        // On a mismatch GoogleTest prints both records through PrintTo.
        EXPECT_EQ(parsed.Options, c.Expected);
    }
}

// Looks for each spelling literally, placeholder included: FRAMES, MS, API and PATTERN are the
// same words the complaints above use for a bad value. An option added to the program is checked
// here only once its form joins this list. A failure prints the form that was not found.
TEST(CommandLine, UsageNamesEveryOptionWithItsArgument) {
    const std::string usage = CommandLineUsage();
    for (const char* form :
         {"-h, --help", "-V, --version", "--list-devices", "--audio-driver=NAME", "--device=NAME",
          "--period=FRAMES", "--tick=MS", "--record=FILE", "--kit=PATH", "--list-kit", "--midi",
          "--midi-api=API", "--midi-connect=PATTERN", "--midi-map=FILE", "--choke"})
        EXPECT_NE(usage.find(form), std::string::npos) << form;
}

} // namespace
