// The command line. Each option is one entry of kOptions: its names, the name of its argument,
// its line of help and how it is stored. getopt_long's table, the option string and the usage
// are all made from those entries.
#include "app/CommandLine.h"

#include "app/Version.h"

#include <algorithm>
#include <charconv>
#include <getopt.h>
#include <span>

namespace {

constexpr const char* kProgramName = "kerolin";
// The tick the main window's definition stores, and the output period a shorter --tick brings
// when --period is not given: a drum then waits at most 2.7 ms instead of 5.3 ms at 48 kHz for
// the block that starts it.
constexpr int kStoredTickMilliseconds = 15;
constexpr int kShortTickPeriodFrames = 128;

// A whole decimal number with nothing around it, or nothing.
std::optional<int> WholeNumber(const char* Text) {
    const char* end = Text + std::char_traits<char>::length(Text);
    int value = 0;
    const auto [stop, error] = std::from_chars(Text, end, value);
    if (error != std::errc() || stop != end || Text == end || *Text == '-')
        return std::nullopt;
    return value;
}

// An option's effect on the record. Returns what is wrong with Argument (completing "invalid
// <argument name> '<argument>': "), or nothing when it is fine.
using OptionStore = std::optional<std::string> (*)(CommandLineOptions& Options,
                                                   const char* Argument);

struct OptionEntry {
    const char* LongName;
    char ShortName;           // 0: only the long name
    const char* ArgumentName; // null: the option takes no argument
    const char* Help;
    OptionStore Store;
};

const OptionEntry kOptions[] = {
    {"help", 'h', nullptr, "show this help and exit",
     [](CommandLineOptions& Options, const char*) -> std::optional<std::string> {
         Options.ShowHelp = true;
         return std::nullopt;
     }},
    {"version", 'V', nullptr, "show the version and exit",
     [](CommandLineOptions& Options, const char*) -> std::optional<std::string> {
         Options.ShowVersion = true;
         return std::nullopt;
     }},
    {"list-devices", 0, nullptr, "list the audio drivers and output devices, then exit",
     [](CommandLineOptions& Options, const char*) -> std::optional<std::string> {
         Options.ListDevices = true;
         return std::nullopt;
     }},
    {"audio-driver", 0, "NAME",
     "play through SDL's audio driver NAME (pulseaudio, pipewire, alsa, ...) or jack (a JACK "
     "client of Kerolin's own)",
     [](CommandLineOptions& Options, const char* Argument) -> std::optional<std::string> {
         if (*Argument == '\0')
             return "an empty name";
         Options.AudioDriver = Argument;
         return std::nullopt;
     }},
    {"device", 0, "NAME", "play through the output device NAME (see --list-devices)",
     [](CommandLineOptions& Options, const char* Argument) -> std::optional<std::string> {
         if (*Argument == '\0')
             return "an empty name";
         Options.Device = Argument;
         return std::nullopt;
     }},
    {"jack-connect", 0, "PATTERN",
     "connect the JACK output to the first two input ports whose name contains PATTERN (empty: "
     "none; implies --audio-driver jack)",
     [](CommandLineOptions& Options, const char* Argument) -> std::optional<std::string> {
         Options.JackConnect = Argument;
         return std::nullopt;
     }},
    {"period", 0, "FRAMES",
     "frames per audio period, a power of two from 64 to 2048 (default 256, 128 with a --tick "
     "below 15)",
     [](CommandLineOptions& Options, const char* Argument) -> std::optional<std::string> {
         const std::optional<int> frames = WholeNumber(Argument);
         if (!frames || *frames < 64 || *frames > 2048 || (*frames & (*frames - 1)) != 0)
             return "a power of two from 64 to 2048 is needed";
         Options.PeriodFrames = *frames;
         return std::nullopt;
     }},
    {"tick", 0, "MS", "read the drum keys every MS milliseconds, 1 to 15 (default: the stored 15)",
     [](CommandLineOptions& Options, const char* Argument) -> std::optional<std::string> {
         const std::optional<int> milliseconds = WholeNumber(Argument);
         if (!milliseconds || *milliseconds < 1 || *milliseconds > 15)
             return "a whole number from 1 to 15 is needed";
         Options.TickMilliseconds = *milliseconds;
         return std::nullopt;
     }},
    {"record", 0, "FILE", "record everything played into the WAVE file FILE",
     [](CommandLineOptions& Options, const char* Argument) -> std::optional<std::string> {
         if (*Argument == '\0')
             return "an empty name";
         Options.RecordPath = Argument;
         return std::nullopt;
     }},
    {"kit", 0, "PATH",
     "play the kit at PATH: a Hydrogen drumkit (folder or .h2drumkit), an .sfz file, or a folder "
     "of WAVE files named after the drums (Snare.wav, ...)",
     [](CommandLineOptions& Options, const char* Argument) -> std::optional<std::string> {
         if (*Argument == '\0')
             return "an empty name";
         Options.KitFolder = Argument;
         return std::nullopt;
     }},
    {"list-kit", 0, nullptr, "print what each key and MIDI note of the --kit plays, then exit",
     [](CommandLineOptions& Options, const char*) -> std::optional<std::string> {
         Options.ListKit = true;
         return std::nullopt;
     }},
    {"midi", 0, nullptr, "play drums from MIDI notes (ALSA sequencer, else JACK)",
     [](CommandLineOptions& Options, const char*) -> std::optional<std::string> {
         Options.Midi = true;
         return std::nullopt;
     }},
    {"midi-api", 0, "API", "take MIDI from API, alsa or jack (implies --midi)",
     [](CommandLineOptions& Options, const char* Argument) -> std::optional<std::string> {
         if (std::string_view(Argument) != "alsa" && std::string_view(Argument) != "jack")
             return "alsa or jack is needed";
         Options.Midi = true;
         Options.MidiApi = Argument;
         return std::nullopt;
     }},
    {"midi-connect", 0, "PATTERN",
     "connect every MIDI source whose name contains PATTERN, also later ones (implies --midi)",
     [](CommandLineOptions& Options, const char* Argument) -> std::optional<std::string> {
         if (*Argument == '\0')
             return "an empty pattern";
         Options.Midi = true;
         Options.MidiConnect = Argument;
         return std::nullopt;
     }},
    {"midi-map", 0, "FILE", "map MIDI notes to drums by FILE's lines of NOTE DRUM (implies --midi)",
     [](CommandLineOptions& Options, const char* Argument) -> std::optional<std::string> {
         if (*Argument == '\0')
             return "an empty name";
         Options.Midi = true;
         Options.MidiMap = Argument;
         return std::nullopt;
     }},
    {"choke", 0, nullptr, "the closed hi-hat key (Z) silences the open hi-hat (A)",
     [](CommandLineOptions& Options, const char*) -> std::optional<std::string> {
         Options.Choke = true;
         return std::nullopt;
     }},
};

// getopt_long reports an option by this value: its short name, or a number past every
// character for an option with a long name only.
constexpr int kLongOnlyBase = 0x100;

int OptionValue(std::size_t Index) {
    const OptionEntry& entry = kOptions[Index];
    return entry.ShortName != 0 ? entry.ShortName : kLongOnlyBase + static_cast<int>(Index);
}

const OptionEntry* EntryFor(int Value) {
    for (std::size_t i = 0; i < std::size(kOptions); ++i) {
        if (OptionValue(i) == Value)
            return &kOptions[i];
    }
    return nullptr;
}

CommandLineExit Complaint(const std::string& Message) {
    return {2, std::string(kProgramName) + ": " + Message + "\n" + CommandLineUsage(), true};
}

// " '--midi' '--midi-api' ...": the long options Start shortens when it shortens more than one
// (getopt_long takes a shortening that names one option alone); empty otherwise.
std::string LongNamesStarting(const std::string& Start) {
    std::string names;
    int count = 0;
    for (const OptionEntry& entry : kOptions) {
        if (!Start.empty() && std::string_view(entry.LongName).starts_with(Start)) {
            names += std::string(" '--") + entry.LongName + "'";
            ++count;
        }
    }
    return count > 1 ? names : std::string();
}

// The complaint for what getopt_long returned as '?' (unknown, or an argument where none is
// taken) or ':' (an argument missing). Raw is the command-line word it was reading.
CommandLineExit ComplaintFor(int Returned, int Option, const std::string& Raw) {
    const OptionEntry* entry = EntryFor(Option);
    const bool longForm = Raw.starts_with("--");
    const std::string name = entry == nullptr ? std::string(1, static_cast<char>(Option))
                             : longForm || entry->ShortName == 0
                                 ? std::string("--") + entry->LongName
                                 : std::string("-") + entry->ShortName;
    if (Returned == ':')
        return Complaint("option '" + name + "' requires an argument");
    if (entry != nullptr && longForm)
        return Complaint("option '" + name + "' doesn't allow an argument");
    if (Option == 0 || longForm) {
        const std::string given = Raw.substr(0, Raw.find('='));
        if (const std::string starting = LongNamesStarting(given.substr(2)); !starting.empty())
            return Complaint("option '" + given + "' is ambiguous; possibilities:" + starting);
        return Complaint("unrecognized option '" + given + "'");
    }
    return Complaint("invalid option -- '" + name + "'");
}

} // namespace

namespace {

// getopt_long's view of kOptions: the short options and the long ones, the latter ended by an
// empty entry.
struct GetoptTables {
    std::string ShortOptions = ":"; // ':' for a missing argument, '?' for an unknown option
    std::vector<option> LongOptions;
};

GetoptTables MakeGetoptTables() {
    GetoptTables tables;
    tables.LongOptions.reserve(std::size(kOptions) + 1);
    for (std::size_t i = 0; i < std::size(kOptions); ++i) {
        const OptionEntry& entry = kOptions[i];
        const int takes = entry.ArgumentName != nullptr ? required_argument : no_argument;
        tables.LongOptions.push_back({entry.LongName, takes, nullptr, OptionValue(i)});
        if (entry.ShortName != 0)
            tables.ShortOptions += std::string(1, entry.ShortName) + (takes ? ":" : "");
    }
    tables.LongOptions.push_back({});
    return tables;
}

// The options that follow from others once all are read: --jack-connect's output, and the
// period and the rest between presses a short tick asks for. A complaint when they disagree.
std::optional<CommandLineExit> SettleOptions(CommandLineOptions& Options, bool PeriodGiven) {
    Options.PeriodGiven = PeriodGiven;
    if (Options.JackConnect) {
        if (Options.AudioDriver.empty())
            Options.AudioDriver = "jack";
        if (Options.AudioDriver != "jack")
            return Complaint("--jack-connect needs the JACK output (--audio-driver jack)");
    }
    const int tick = Options.TickMilliseconds;
    const bool shortTick = tick != 0 && tick < kStoredTickMilliseconds;
    Options.RestBetweenPresses = shortTick;
    if (!PeriodGiven && shortTick)
        Options.PeriodFrames = kShortTickPeriodFrames;
    return std::nullopt;
}

} // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& Arguments) {
    // getopt_long permutes the words it is given; it gets copies.
    std::vector<std::string> words;
    words.reserve(Arguments.size() + 1);
    words.emplace_back(kProgramName);
    words.insert(words.end(), Arguments.begin(), Arguments.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const GetoptTables tables = MakeGetoptTables();

    ParsedCommandLine parsed;
    // Every parse starts afresh, with getopt_long's own messages off (the complaints are ours).
    optind = 0;
    opterr = 0;
    const int argc = static_cast<int>(words.size());
    int returned = 0;
    bool periodGiven = false;
    while ((returned = getopt_long(argc, argv.data(), tables.ShortOptions.c_str(),
                                   tables.LongOptions.data(), nullptr)) != -1) {
        if (returned == '?' || returned == ':') {
            const std::string raw = argv[std::clamp(optind - 1, 1, argc - 1)];
            parsed.Exit = ComplaintFor(returned, optopt, raw);
            return parsed;
        }
        const OptionEntry* entry = EntryFor(returned);
        const char* argument = optarg != nullptr ? optarg : "";
        if (const std::optional<std::string> wrong = entry->Store(parsed.Options, argument)) {
            parsed.Exit = Complaint(std::string("invalid ") + entry->ArgumentName + " '" +
                                    argument + "' for --" + entry->LongName + ": " + *wrong);
            return parsed;
        }
        periodGiven = periodGiven || std::string_view(entry->LongName) == "period";
    }
    parsed.Exit = SettleOptions(parsed.Options, periodGiven);
    if (parsed.Exit)
        return parsed;
    if (optind < argc) {
        parsed.Exit = Complaint(std::string("unexpected argument '") + argv[optind] + "'");
        return parsed;
    }
    if (parsed.Options.ListKit && parsed.Options.KitFolder.empty() && !parsed.Options.ShowHelp &&
        !parsed.Options.ShowVersion) {
        parsed.Exit = Complaint("--list-kit needs --kit");
        return parsed;
    }
    if (parsed.Options.ShowHelp)
        parsed.Exit = CommandLineExit{0, CommandLineUsage(), false};
    else if (parsed.Options.ShowVersion)
        parsed.Exit = CommandLineExit{0, VersionLine() + "\n", false};
    return parsed;
}

std::string CommandLineUsage() {
    std::string usage = std::string("Usage: ") + kProgramName +
                        " [OPTION]...\n"
                        "Play drums with the keyboard or a joystick.\n\n";
    // "  -h, --help", "      --period=FRAMES": the help texts line up after the longest.
    std::vector<std::string> forms;
    for (const OptionEntry& entry : kOptions) {
        std::string form = entry.ShortName != 0 ? std::string("  -") + entry.ShortName + ", "
                                                : std::string(6, ' ');
        form += std::string("--") + entry.LongName;
        if (entry.ArgumentName != nullptr)
            form += std::string("=") + entry.ArgumentName;
        forms.push_back(std::move(form));
    }
    std::size_t width = 0;
    for (const std::string& form : forms)
        width = std::max(width, form.size());
    for (std::size_t i = 0; i < forms.size(); ++i)
        usage += forms[i] + std::string(width + 2 - forms[i].size(), ' ') + kOptions[i].Help + "\n";
    usage += "\nThe environment variables SDL reads (SDL_AUDIODRIVER, SDL_VIDEODRIVER, ...) keep\n"
             "working; an option wins over them. See kerolin(6) for the keys.\n";
    return usage;
}

std::string VersionLine() {
    return std::string("Kerolin ") + KerolinVersion + " (" + KerolinDate + ")";
}
