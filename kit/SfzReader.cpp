/*
 * Reads SFZ text into a SampledKit in a single pass. SfzParser::parse blanks comments, follows
 * directives, expands defines and splits each line into headers and opcodes. Opcodes are stored
 * under the header they follow, and nothing is built until the next header or end() closes a
 * region. finishRegion then replays the global, master, group and region opcodes, in that order,
 * through a RegionBuilder, which adds the finished region and its sample to the kit. Problems are
 * gathered in the kit as lines of text, and reading goes on after them.
 */
#include "kit/SfzReader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <map>
#include <set>

namespace kit {

namespace {

// The root file is parsed at depth 0 and an #include met at depth 16 is refused, so a chain may
// hold 16 included files below the root.
constexpr int kDeepestInclude = 16;

// One name=value pair with the place it was written. The place travels along because an opcode
// inherited from a group is applied only when a region closes, and its problem must point to the
// group's line.
struct Opcode {
    std::string name;
    std::string value;
    std::string file;
    int line = 0;
};

// Where the next opcode belongs. None holds until the first header; Other is a header this reader
// does not know, whose opcodes are dropped.
enum class Header { None, Control, Global, Master, Group, Region, Other };

bool isNameChar(char c) {
    // The cast matters: isalnum is undefined for negative values, which bytes above 127 are where
    // char is signed.
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// The result is a view into the caller's text, so that text must outlive it.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// The whole text must be a finite number: "12x", an empty text and "inf" all give nothing. The
// leading plus is removed because from_chars does not accept one.
std::optional<double> number(std::string_view text) {
    text = trimmed(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// `text` with its comments ("//" to the line's end, "/* */") made blanks, lines kept.
std::string withoutComments(std::string_view text) {
    std::string out(text);
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        if (out[i] == '/' && out[i + 1] == '/') {
            // Stops on the newline and leaves it in place, so the line numbers in later problems
            // still match the file.
            while (i < out.size() && out[i] != '\n')
                out[i++] = ' ';
        } else if (out[i] == '/' && out[i + 1] == '*') {
            const std::size_t end = out.find("*/", i + 2);
            // A block comment that is never closed blanks everything to the end of the text.
            const std::size_t stop = end == std::string::npos ? out.size() : end + 2;
            for (; i < stop; ++i)
                if (out[i] != '\n')
                    out[i] = ' ';
            // The loop's own ++i follows, and without this step back the character right after the
            // comment would be passed over unexamined.
            --i;
        }
    }
    return out;
}

// Where the value that starts at `start` of `line` ends: before the next " name=" or header.
std::size_t valueEnd(std::string_view line, std::size_t start) {
    for (std::size_t i = start; i < line.size(); ++i) {
        if (line[i] == '<')
            return i;
        if (!std::isspace(static_cast<unsigned char>(line[i])))
            continue;
        // A blank ends the value only if a header or a name with '=' comes after it, so file names
        // may hold spaces. In "sample=Kick Drum.wav key=36" the blank before "Drum.wav" is kept,
        // since a '.' follows the name characters, and the one before "key=" ends the value.
        std::size_t j = i;
        while (j < line.size() && std::isspace(static_cast<unsigned char>(line[j])))
            ++j;
        if (j < line.size() && line[j] == '<')
            return i;
        std::size_t k = j;
        while (k < line.size() && isNameChar(line[k]))
            ++k;
        if (k > j && k < line.size() && line[k] == '=')
            return i;
    }
    return line.size();
}

// One region's opcodes made into a region of the kit.
class RegionBuilder {
  public:
    RegionBuilder(SampledKit& kit, std::vector<std::string>& problems)
        : kit_(kit), problems_(problems) {}
    // False when the opcode is not one the player takes.
    bool apply(const Opcode& opcode);
    // Call once, after all the region's opcodes have been applied: tuning, velocity gains and the
    // off time depend on several opcodes and are worked out only here.
    void finish(const std::string& defaultPath, const std::string& file, int line);

  private:
    // Reports the opcode and marks the region broken, so that finish leaves it out without a
    // second message.
    void bad(const Opcode& opcode, const std::string& why) {
        problems_.push_back(problemLine(opcode.file, opcode.line, why));
        broken_ = true;
    }
    bool numberInto(const Opcode& opcode, double lowest, double highest, double& out);
    bool noteInto(const Opcode& opcode, std::uint8_t& out);
    bool control(const Opcode& opcode, bool low);

    SampledKit& kit_;
    std::vector<std::string>& problems_;
    KerolinSoundRegion sound_{};
    std::string sample_;
    std::string sampleWhere_;
    // Together with broken_ and silent_ this decides whether finish adds the region at all.
    bool attack_ = true;
    bool broken_ = false;
    bool silent_ = false;
    bool keyCenterSet_ = false;
    bool fastOff_ = false;
    double offTime_ = 0;
    // Kept apart until finish because both feed one pitch offset and may come in either order.
    double tune_ = 0, transpose_ = 0;
    double veltrack_ = 100;
    bool veltrackSet_ = false;
    // Velocity to amplitude, from the amp_velcurve_ opcodes. A later opcode for the same velocity
    // replaces the earlier one.
    std::map<int, float> curve_;
};

// Both bounds are allowed values. On failure `out` keeps what it held, the problem is reported and
// the region is marked broken.
bool RegionBuilder::numberInto(const Opcode& opcode, double lowest, double highest, double& out) {
    const std::optional<double> value = number(opcode.value);
    if (!value || *value < lowest || *value > highest) {
        bad(opcode, opcode.name + "=" + opcode.value + " is not a number from " +
                        std::to_string(static_cast<long long>(lowest)) + " to " +
                        std::to_string(static_cast<long long>(highest)));
        return false;
    }
    out = *value;
    return true;
}

bool RegionBuilder::noteInto(const Opcode& opcode, std::uint8_t& out) {
    const std::optional<int> note = sfzNote(opcode.value);
    if (!note) {
        bad(opcode, "unknown note name '" + opcode.value + "' (" + opcode.name + ")");
        return false;
    }
    out = static_cast<std::uint8_t>(*note);
    return true;
}

// Returns false only when the name does not end in a controller number from 0 to 127, so that the
// caller lists it as not taken. A bad value or a second controller returns true, because it has
// already been reported.
bool RegionBuilder::control(const Opcode& opcode, bool low) {
    // Drops "locc" or "hicc", which apply has checked for: "locc64" leaves "64". The digit test
    // below then refuses what number() alone would accept, such as "1.0".
    const std::string_view digits = std::string_view(opcode.name).substr(4);
    const std::optional<double> controller = number(digits);
    if (!controller || *controller < 0 || *controller > 127 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    const auto which = static_cast<std::int16_t>(*controller);
    // The first controller wins. This reports a problem without going through bad(), so the region
    // is still played.
    if (sound_.control >= 0 && sound_.control != which) {
        problems_.push_back(problemLine(opcode.file, opcode.line,
                                        opcode.name + ": one controller per region; cc" +
                                            std::to_string(sound_.control) + " is kept"));
        return true;
    }
    double value = 0;
    if (!numberInto(opcode, 0, 127, value))
        return true;
    sound_.control = which;
    (low ? sound_.loControl : sound_.hiControl) = static_cast<std::uint8_t>(value);
    return true;
}

// One branch per opcode, in the order the header's list names them, so that an opcode is found
// where it is documented.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
bool RegionBuilder::apply(const Opcode& opcode) {
    // Opcodes arrive from the outermost level to the innermost, so simply overwriting a field lets
    // a region's value replace its group's.
    const std::string& name = opcode.name;
    double value = 0;
    if (name == "sample") {
        sample_ = opcode.value;
        sampleWhere_ = opcode.file + ":" + std::to_string(opcode.line);
    } else if (name == "key" && trimmed(opcode.value) != "-1") {
        // key is a shorthand for three fields at once. A later lokey, hikey or pitch_keycenter can
        // still change its own field.
        if (noteInto(opcode, sound_.loKey)) {
            sound_.hiKey = sound_.loKey;
            sound_.keyCenter = sound_.loKey;
            keyCenterSet_ = true;
        }
    } else if ((name == "lokey" || name == "hikey" || name == "key") &&
               trimmed(opcode.value) == "-1") {
        silent_ = true; // a region no key plays (one for controllers or release only)
    } else if (name == "lokey") {
        noteInto(opcode, sound_.loKey);
    } else if (name == "hikey") {
        noteInto(opcode, sound_.hiKey);
    } else if (name == "pitch_keycenter") {
        keyCenterSet_ = noteInto(opcode, sound_.keyCenter);
    } else if (name == "lovel" || name == "hivel") {
        // Both limits are raised to at least 1, because in MIDI a note-on with velocity 0 means
        // note-off. lovel=0 therefore becomes 1.
        if (numberInto(opcode, 0, 127, value))
            (name == "lovel" ? sound_.loVelocity : sound_.hiVelocity) =
                static_cast<std::uint8_t>(std::max(1.0, value));
    } else if (name.starts_with("amp_velcurve_")) {
        // 13 is the length of "amp_velcurve_": amp_velcurve_64=0.5 stores 0.5 for velocity 64.
        const std::optional<double> velocity = number(std::string_view(name).substr(13));
        if (!velocity || *velocity < 0 || *velocity > 127)
            return false;
        if (numberInto(opcode, 0, 1, value))
            curve_[static_cast<int>(*velocity)] = static_cast<float>(value);
    } else if (name == "amp_veltrack") {
        // On a bad value veltrack_ keeps its old number and the region is marked broken.
        veltrackSet_ = numberInto(opcode, -100, 100, veltrack_);
    } else if (name == "volume") {
        if (numberInto(opcode, -144, 48, value))
            sound_.gainDb = static_cast<float>(value);
    } else if (name == "pan") {
        if (numberInto(opcode, -100, 100, value))
            sound_.pan = static_cast<float>(value / 100);
    } else if (name == "tune") {
        numberInto(opcode, -9600, 9600, tune_);
    } else if (name == "transpose") {
        numberInto(opcode, -127, 127, transpose_);
    } else if (name == "pitch_keytrack") {
        if (numberInto(opcode, -1200, 1200, value))
            sound_.keyTrackCents = static_cast<float>(value);
    } else if (name == "seq_length" || name == "seq_position") {
        if (numberInto(opcode, 1, 100, value))
            (name == "seq_length" ? sound_.sequenceLength : sound_.sequencePosition) =
                static_cast<std::uint16_t>(value);
    } else if (name == "lorand" || name == "hirand") {
        if (numberInto(opcode, 0, 1, value))
            (name == "lorand" ? sound_.loRandom : sound_.hiRandom) = static_cast<float>(value);
    } else if (name == "group" || name == "off_by") {
        if (numberInto(opcode, 0, 4294967295.0, value))
            (name == "group" ? sound_.group : sound_.offBy) = static_cast<std::uint32_t>(value);
    } else if (name == "off_mode") {
        fastOff_ = opcode.value == "fast";
    } else if (name == "off_time") {
        numberInto(opcode, 0, 100, offTime_);
    } else if (name == "polyphony" || name == "note_polyphony") {
        if (numberInto(opcode, 0, 65535, value))
            (name == "polyphony" ? sound_.polyphony : sound_.notePolyphony) =
                static_cast<std::uint16_t>(value);
    } else if (name.starts_with("locc") || name.starts_with("hicc")) {
        return control(opcode, name.starts_with("locc"));
    } else if (name == "trigger") {
        // Any trigger other than attack makes finish drop the region without a message; a
        // trigger=attack at an inner level brings it back.
        attack_ = opcode.value == "attack";
    } else {
        return false;
    }
    return true;
}

void RegionBuilder::finish(const std::string& defaultPath, const std::string& file, int line) {
    if (broken_ || silent_ || !attack_)
        return;
    if (sample_.empty()) {
        problems_.push_back(problemLine(file, line, "a region without a sample is left out"));
        return;
    }
    if (sample_.starts_with('*')) {
        problems_.push_back(problemLine(file, line,
                                        "the built-in sound " + sample_ +
                                            " is not played; its region is left out"));
        return;
    }
    // Equal key, velocity or controller limits still leave one value to play on, but equal random
    // limits leave an empty span, hence the >= there.
    if (sound_.loKey > sound_.hiKey || sound_.loVelocity > sound_.hiVelocity ||
        sound_.loControl > sound_.hiControl || sound_.loRandom >= sound_.hiRandom ||
        sound_.sequencePosition > sound_.sequenceLength)
        return; // a region that can never play, as SFZ files use to turn one off
    if (!keyCenterSet_)
        sound_.keyCenter = 60;
    KitRegion region;
    region.sound = sound_;
    // In semitones, with tune in hundredths: transpose=-1 and tune=50 give -0.5.
    region.sound.pitchSemitones = static_cast<float>(transpose_ + tune_ / 100);
    region.sound.offSeconds = fastOff_ ? 0.0f : static_cast<float>(offTime_);
    // Gains stay empty when there is no curve and the tracking is the default 100, which leaves
    // velocity to the sound module's own law.
    if (!curve_.empty() || (veltrackSet_ && veltrack_ != 100))
        region.velocityGains =
            sfzVelocityGains({curve_.begin(), curve_.end()}, static_cast<float>(veltrack_));
    // The prefix is joined as plain text with no separator added: "drums/" and "kick.wav" give
    // "drums/kick.wav". The sample is registered only now, so regions dropped above add none to
    // the kit.
    region.sample = kit_.addSample(defaultPath + sample_, sampleWhere_);
    kit_.regions.push_back(std::move(region));
}

// Holds the state of one kit across its root file and all includes, so a header, define or default
// path set in one file stays in force in the next. It keeps references to the kit and the files,
// which must outlive it. Parse the root once, then call end().
class SfzParser {
  public:
    // The root's name opens the list so that an include leading back to the root is caught as
    // well.
    SfzParser(SampledKit& kit, const KitFiles& files, const std::string& rootName)
        : kit_(kit), files_(files), including_{rootName} {}
    void parse(std::string_view text, const std::string& file, int depth);
    void end();

  private:
    void directive(std::string_view line, const std::string& file, int lineNumber, int depth);
    void header(std::string_view name, const std::string& file, int line);
    void opcode(Opcode opcode);
    void finishRegion();
    std::string substituted(std::string_view line) const;

    SampledKit& kit_;
    const KitFiles& files_;
    // The names are stored with their leading '$'.
    std::map<std::string, std::string> defines_;
    // The chain of files now open, not all those seen: a file may be included twice in a row, but
    // not from within itself.
    std::vector<std::string> including_;
    Header current_ = Header::None;
    std::string defaultPath_;
    std::vector<Opcode> global_, master_, group_, region_;
    std::string regionFile_;
    int regionLine_ = 0;
    // A set, so that an opcode used in a hundred regions is named once in the closing message.
    std::set<std::string> ignored_;
    std::string firstFile_;
};

std::string SfzParser::substituted(std::string_view line) const {
    if (defines_.empty() || line.find('$') == std::string_view::npos)
        return std::string(line);
    std::string out;
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] == '$') {
            std::size_t j = i + 1;
            while (j < line.size() && isNameChar(line[j]))
                ++j;
            // The longest defined name that starts here.
            bool replaced = false;
            // Tries the full run of name characters first and then shortens it. With only $KEY
            // defined as 36, "$KEYS" becomes "36S".
            for (std::size_t k = j; k > i + 1 && !replaced; --k) {
                const auto found = defines_.find(std::string(line.substr(i, k - i)));
                if (found != defines_.end()) {
                    out += found->second;
                    // Continues after the name in the source line. The inserted text is not
                    // scanned again, so a '$' inside a define's value stays as it is.
                    i = k;
                    replaced = true;
                }
            }
            if (replaced)
                continue;
        }
        out += line[i++];
    }
    return out;
}

void SfzParser::directive(std::string_view line, const std::string& file, int lineNumber,
                          int depth) {
    if (line.starts_with("#define")) {
        std::string_view rest = trimmed(line.substr(7));
        const std::size_t space = rest.find_first_of(" \t");
        if (!rest.starts_with('$') || space == std::string_view::npos) {
            kit_.problems.push_back(
                problemLine(file, lineNumber, "#define needs $NAME and a value"));
            return;
        }
        // A repeated #define replaces the earlier value for the lines that follow.
        defines_[std::string(rest.substr(0, space))] = std::string(trimmed(rest.substr(space)));
    } else if (line.starts_with("#include")) {
        const std::string included = substituted(trimmed(line.substr(8)));
        const std::string_view rest = included;
        // The size test keeps a single quote mark from passing as both the opening and the closing
        // one.
        if (rest.size() < 2 || rest.front() != '"' || rest.back() != '"') {
            kit_.problems.push_back(problemLine(file, lineNumber, "#include needs a \"file\""));
            return;
        }
        const std::string name = normalisedName(std::string(rest.substr(1, rest.size() - 2)));
        if (std::find(including_.begin(), including_.end(), name) != including_.end()) {
            kit_.problems.push_back(
                problemLine(file, lineNumber, "#include \"" + name + "\" includes itself"));
            return;
        }
        if (depth >= kDeepestInclude) {
            kit_.problems.push_back(problemLine(
                file, lineNumber, "#include \"" + name + "\" is more than 16 includes deep"));
            return;
        }
        const FileContents contents = files_.read(name);
        if (!contents.ok()) {
            kit_.problems.push_back(
                problemLine(file, lineNumber, "#include \"" + name + "\": " + contents.problem));
            return;
        }
        including_.push_back(name);
        // The included text is read in place, as if it stood on this line: its opcodes go under
        // the header now open, and headers it opens stay open afterwards.
        parse({reinterpret_cast<const char*>(contents.bytes.data()), contents.bytes.size()},
              files_.shown(name), depth + 1);
        including_.pop_back();
    } else {
        kit_.problems.push_back(problemLine(file, lineNumber, "unknown directive"));
    }
}

void SfzParser::header(std::string_view name, const std::string& file, int line) {
    // Must come before the lists below are cleared or the default path changes, because the region
    // being closed still takes its inherited opcodes and path from them.
    finishRegion();
    if (name == "control") {
        current_ = Header::Control;
    } else if (name == "global") {
        current_ = Header::Global;
        // A new header empties its own level and the levels inside it. A new group thus keeps the
        // global and master opcodes, and a new region keeps all three.
        global_.clear();
        master_.clear();
        group_.clear();
    } else if (name == "master") {
        current_ = Header::Master;
        master_.clear();
        group_.clear();
    } else if (name == "group") {
        current_ = Header::Group;
        group_.clear();
    } else if (name == "region") {
        current_ = Header::Region;
        region_.clear();
        regionFile_ = file;
        regionLine_ = line;
    } else {
        current_ = Header::Other;
        ignored_.insert("<" + std::string(name) + ">");
    }
}

void SfzParser::opcode(Opcode opcode) {
    switch (current_) {
    case Header::Control:
        // The path is used when a region closes, so a change here affects only the regions that
        // come after it.
        if (opcode.name == "default_path")
            defaultPath_ = normalisedName(opcode.value);
        else
            ignored_.insert(opcode.name);
        break;
    case Header::Global:
        global_.push_back(std::move(opcode));
        break;
    case Header::Master:
        master_.push_back(std::move(opcode));
        break;
    case Header::Group:
        group_.push_back(std::move(opcode));
        break;
    case Header::Region:
        region_.push_back(std::move(opcode));
        break;
    case Header::None:
        // finishRegion sets None too, but header() gives a new value straight away, so an opcode
        // meets None only before the first header.
        kit_.problems.push_back(
            problemLine(opcode.file, opcode.line, opcode.name + " comes before any header"));
        break;
    case Header::Other:
        break;
    }
}

void SfzParser::finishRegion() {
    if (current_ != Header::Region)
        return;
    // Leaves the Region state first, so a second call without a new region header does nothing.
    current_ = Header::None;
    RegionBuilder builder(kit_, kit_.problems);
    for (const std::vector<Opcode>* level : {&global_, &master_, &group_, &region_})
        for (const Opcode& op : *level)
            if (!builder.apply(op))
                ignored_.insert(op.name);
    builder.finish(defaultPath_, regionFile_, regionLine_);
}

// A scanner over one text: headers, directives and opcodes in one pass.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
void SfzParser::parse(std::string_view text, const std::string& file, int depth) {
    // Set by the root's parse before any include runs, so the closing message names the root file.
    if (firstFile_.empty())
        firstFile_ = file;
    const std::string clean = withoutComments(text);
    std::size_t start = 0;
    // The <= lets a last line without a newline, or an empty text, through. When no newline is
    // left, stop is the size and start ends one beyond it, which ends the loop.
    for (int lineNumber = 1; start <= clean.size(); ++lineNumber) {
        std::size_t stop = clean.find('\n', start);
        if (stop == std::string::npos)
            stop = clean.size();
        const std::string_view raw = trimmed(std::string_view(clean).substr(start, stop - start));
        start = stop + 1;
        // Directives are handled before defines are expanded; otherwise redefining a name would
        // replace that name by its old value.
        if (raw.starts_with('#')) {
            directive(raw, file, lineNumber, depth);
            continue;
        }
        const std::string line = substituted(raw);
        for (std::size_t i = 0; i < line.size();) {
            if (std::isspace(static_cast<unsigned char>(line[i]))) {
                ++i;
            } else if (line[i] == '<') {
                const std::size_t close = line.find('>', i);
                // The rest of the line is given up, and reading resumes on the next one.
                if (close == std::string::npos) {
                    kit_.problems.push_back(problemLine(file, lineNumber, "a header without '>'"));
                    break;
                }
                header(std::string_view(line).substr(i + 1, close - i - 1), file, lineNumber);
                i = close + 1;
            } else {
                const std::size_t equals = line.find('=', i);
                std::size_t nameEnd = i;
                while (nameEnd < line.size() && isNameChar(line[nameEnd]))
                    ++nameEnd;
                // The name must run right up to its '=': "key =36" and "=36" are both refused.
                if (equals == std::string::npos || nameEnd != equals || nameEnd == i) {
                    kit_.problems.push_back(
                        problemLine(file, lineNumber, "cannot read '" + line.substr(i, 40) + "'"));
                    break;
                }
                const std::size_t end = valueEnd(line, equals + 1);
                opcode({line.substr(i, nameEnd - i),
                        std::string(
                            trimmed(std::string_view(line).substr(equals + 1, end - equals - 1))),
                        file, lineNumber});
                // The end lies at least one past the '=', so the loop moves forward even when the
                // value is empty.
                i = end;
            }
        }
    }
}

void SfzParser::end() {
    // The last region has no header after it to close it.
    finishRegion();
    if (ignored_.empty())
        return;
    std::string list;
    for (const std::string& name : ignored_)
        list += (list.empty() ? "" : ", ") + name;
    kit_.problems.push_back(problemLine(firstFile_, 0, "not taken by this player: " + list));
}

} // namespace

// Takes a whole number from 0 to 127 or a note name such as c4 or F#2. "60.5" and "128" give
// nothing.
std::optional<int> sfzNote(std::string_view text) {
    text = trimmed(text);
    if (const std::optional<double> value = number(text))
        return *value >= 0 && *value <= 127 && *value == std::floor(*value)
                   ? std::optional<int>(static_cast<int>(*value))
                   : std::nullopt;
    if (text.size() < 2)
        return std::nullopt;
    // Semitones above C, indexed by letter - 'a'. The letters start at a but octaves start at C,
    // so a and b have the highest values.
    static constexpr int kSemitones[] = {9, 11, 0, 2, 4, 5, 7}; // a .. g
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    if (letter < 'a' || letter > 'g')
        return std::nullopt;
    int semitone = kSemitones[letter - 'a'];
    text.remove_prefix(1);
    // Only a 'b' after the letter is a flat: "b3" is the note B, "bb3" is B flat. The size test
    // above ensures there is a character to look at.
    if (text.front() == '#' || text.front() == 'b') {
        semitone += text.front() == '#' ? 1 : -1;
        text.remove_prefix(1);
    }
    int octave = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), octave);
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || octave < -1 ||
        octave > 9)
        return std::nullopt;
    // Octave -1 starts at note 0, so c4 is 5 * 12 + 0 = 60 and f#2 is 3 * 12 + 6 = 42. The range
    // check is still needed: cb-1 gives -1 and g#9 gives 128.
    const int note = (octave + 1) * 12 + semitone;
    if (note < 0 || note > 127)
        return std::nullopt;
    return note;
}

std::vector<float> sfzVelocityGains(const std::vector<std::pair<int, float>>& points,
                                    float veltrackPercent) {
    std::map<int, float> curve(points.begin(), points.end());
    // End points are added only where the caller gave none. They ensure that each velocity from 0
    // to 127 has a point at or above it, and one below it when it falls between points.
    curve.try_emplace(0, 0.0f);
    curve.try_emplace(127, 1.0f);
    std::vector<float> gains(128);
    const float track = veltrackPercent / 100.0f;
    for (int v = 0; v < 128; ++v) {
        float amplitude = 0;
        if (points.empty()) {
            // Without a curve the amplitude is the square of the velocity: 64 gives 4096 / 16129,
            // about 0.25.
            amplitude = static_cast<float>(v * v) / (127.0f * 127.0f);
        } else {
            const auto above = curve.lower_bound(v);
            if (above->first == v) {
                amplitude = above->second;
            } else {
                // A straight line between the neighbouring points: with only 64 set to 0.5,
                // velocity 32 is halfway from 0 and gets 0.25.
                const auto below = std::prev(above);
                const float t = static_cast<float>(v - below->first) /
                                static_cast<float>(above->first - below->first);
                amplitude = below->second + t * (above->second - below->second);
            }
        }
        // Tracking of 100 % gives the amplitude itself, 0 % gives 1 at every velocity, and -100 %
        // turns the curve over to 1 - amplitude. At 50 % an amplitude of 0.2 becomes 0.6.
        gains[static_cast<std::size_t>(v)] =
            track >= 0 ? 1.0f - track + track * amplitude : 1.0f + track * amplitude;
    }
    return gains;
}

SampledKit readSfz(std::string_view text, const std::string& fileName, const KitFiles& files) {
    SampledKit kit;
    kit.format = "SFZ";
    const std::size_t slash = fileName.find_last_of('/');
    kit.name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    // The root goes in under its bare file name, without folders, in the normalised form that
    // include names are compared in.
    SfzParser parser(kit, files, normalisedName(kit.name));
    parser.parse(text, fileName, 0);
    parser.end();
    return kit;
}

} // namespace kit
