// Writes the seed corpus of sampled_kit_fuzz into the directory given as the only argument: an
// SFZ file of each header and the opcodes the reader takes, a drumkit.xml of each generation,
// a small drumkit archive, and a short WAVE file. The first byte chooses the reader (0 SFZ,
// 1 XML, 2 archive, 3 sample).
#include "SeedCorpus.h"
#include "tests/kit/ArchiveImage.h"

#include <string>

namespace {

// Puts the selector in front of the text without a terminator. The target takes this byte modulo 4
// and hands the rest to the reader.
std::vector<std::uint8_t> Chosen(std::uint8_t reader, const std::string& text) {
    // The braces make one element holding the selector; parentheses would make that many zero
    // bytes.
    std::vector<std::uint8_t> bytes{reader};
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

// The target serves "other.sfz" as the second half of this same text. That half starts after the
// #include line, so the included part does not include itself again. $KICK is defined before the
// group that uses it, the two kicks take places 1 and 2 of a sequence of 2, and their sample names
// contain a space that the value has to run across.
const char* const kSfz = R"(// kit
#define $KICK 36
#include "other.sfz"
<control> default_path=samples/
<global> amp_veltrack=80 amp_velcurve_64=0.7
<master> volume=-3
<group> key=$KICK seq_length=2 group=1 off_by=2 off_mode=fast
<region> sample=kick 1.wav seq_position=1 hivel=63 /* soft */
<region> sample=kick 2.wav seq_position=2 lovel=64 lorand=0 hirand=0.5
<group> lokey=c#2 hikey=f#2 locc4=0 hicc4=63 pan=-20 tune=-30 transpose=2
<region> sample=hat.flac pitch_keycenter=f#2 pitch_keytrack=0 polyphony=2 note_polyphony=1
<region> sample=rel.wav trigger=release off_time=0.1
<curve> v000=0 v127=1
)";

// Each instrument names its samples at a different depth: directly, in layers, or in layers inside
// an instrumentComponent. The Snare layers overlap between 0.4 and 0.5, and pan is given both as a
// left/right pair and as a single value. The archive seed packs this text too.
const char* const kXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<drumkit_info><name>Seed</name>
<componentList><drumkitComponent><id>0</id><volume>0.8</volume></drumkitComponent></componentList>
<instrumentList>
<instrument><name>Kick</name><volume>1</volume><gain>1</gain><filename>kick.wav</filename></instrument>
<instrument><name>Snare</name><pan_L>1</pan_L><pan_R>0.5</pan_R><muteGroup>0</muteGroup>
<sampleSelectionAlgo>ROUND_ROBIN</sampleSelectionAlgo><midiOutNote>38</midiOutNote>
<layer><filename>s1.flac</filename><min>0</min><max>0.5</max><gain>1</gain><pitch>0</pitch></layer>
<layer><filename>s2.flac</filename><min>0.4</min><max>1</max><gain>0.7</gain><pitch>-1</pitch></layer></instrument>
<instrument><name>Tom</name><sampleSelectionAlgo>RANDOM</sampleSelectionAlgo><pan>0.3</pan>
<instrumentComponent><name_id>0</name_id><gain>1</gain>
<layer><filename>t1.wav</filename><min>0</min><max>1</max></layer>
<layer><filename>t2.wav</filename><min>0</min><max>1</max></layer></instrumentComponent></instrument>
</instrumentList></drumkit_info>
)";

} // namespace

int main(int argc, char** argv) {
    // Only kick.wav of the samples named in the description is present, and it holds just four
    // bytes. The last two entries, a path that climbs out of the folder and one with an absolute
    // path as its third field, give the target's check of kept entry names something to work on.
    const std::vector<std::uint8_t> archive = kit_writer::tarGz({
        {"Seed/drumkit.xml", kXml},
        {"Seed/kick.wav", "RIFF"},
        {"../out.wav", "x"},
        {"Seed/link.wav", "", "/etc/passwd"},
    });
    std::vector<std::uint8_t> archiveSeed{2};
    archiveSeed.insert(archiveSeed.end(), archive.begin(), archive.end());
    // A WAVE file of 16 frames of 16-bit mono at 8 kHz.
    std::vector<std::uint8_t> wave = {3,   'R',  'I',  'F', 'F', 68,   0,    0, 0, 'W', 'A', 'V',
                                      'E', 'f',  'm',  't', ' ', 16,   0,    0, 0, 1,   0,   1,
                                      0,   0x40, 0x1F, 0,   0,   0x80, 0x3E, 0, 0, 2,   0,   16,
                                      0,   'd',  'a',  't', 'a', 32,   0,    0, 0};
    // Appends the 32 data bytes the header announces, so the count must change together with the
    // 32 and the 68 above. Low byte n * 16 and high byte n give the sample n * 272, for example
    // 4080 for n = 15.
    for (int n = 0; n < 16; ++n) {
        wave.push_back(static_cast<std::uint8_t>(n * 16));
        wave.push_back(static_cast<std::uint8_t>(n));
    }
    return kerolin_fuzz::WriteSeedCorpus(argc, argv,
                                         {
                                             {"sfz", Chosen(0, kSfz)},
                                             {"drumkit_xml", Chosen(1, kXml)},
                                             {"archive", archiveSeed},
                                             {"wave", wave},
                                         });
}
