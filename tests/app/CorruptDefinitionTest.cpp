// Corrupted copies of the program's embedded main-window definition, read the way the program
// reads it at start-up (Application->CreateForm). A copy that cannot be read must fail with a
// toolkit error that says what went wrong, and the half-made window must go away cleanly, as it
// does when the program ends after the error: no other exception, no crash, nothing left
// behind (under the sanitizer build, no memory error and no leak). A copy that still reads (a
// changed value or sample byte) must give a window that goes away cleanly too.
#include "app/MainForm.h"
#include "app/MainFormDefinition.h"
#include "platform/sound/DSound.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A byte range of the definition.
struct Range {
    std::size_t From, To;
};

// Where the samples of the stored RIFF WAVE images lie: everything after each image's 44-byte
// header up to the image's end (its length is the byte-block count in front of "RIFF").
std::vector<Range> SampleRanges(const Bytes& Definition) {
    std::vector<Range> ranges;
    static const std::uint8_t riff[] = {'R', 'I', 'F', 'F'};
    auto at = Definition.begin();
    while ((at = std::search(at, Definition.end(), std::begin(riff), std::end(riff))) !=
           Definition.end()) {
        const auto start = static_cast<std::size_t>(at - Definition.begin());
        if (start >= 4) {
            std::uint32_t length = 0;
            std::memcpy(&length, &Definition[start - 4], 4);
            if (length > 44 && start + length <= Definition.size()) {
                ranges.push_back({start + 44, start + length});
                at += static_cast<std::ptrdiff_t>(length);
                continue;
            }
        }
        at += 4;
    }
    return ranges;
}

bool InSamples(const std::vector<Range>& Samples, std::size_t Position) {
    return std::ranges::any_of(
        Samples, [Position](const Range& r) { return Position >= r.From && Position < r.To; });
}

class CorruptDefinitionTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The copies that still read open the sound component and load their drums into it;
        // nothing needs to be heard.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        tk::Application->SetTitle("Kerolin");
        tk::Application->ShowErrorBoxes = false;
        // An output of the suite's own keeps SDL's audio running between the windows, so each
        // window's output opens in milliseconds instead of a tenth of a second.
        soundModule = LoadLibraryA("DSound.dll");
        if (soundModule) {
            const auto create = reinterpret_cast<LPDIRECTSOUNDCREATE>(
                GetProcAddress(soundModule, "DirectSoundCreate"));
            if (create)
                create(nullptr, &keptOutput, nullptr);
        }
    }
    static void TearDownTestSuite() {
        tk::RegisterFormResource("TForm_Main", MainFormDefinition, MainFormDefinitionSize);
        if (keptOutput)
            keptOutput->Release();
        keptOutput = nullptr;
        if (soundModule)
            FreeLibrary(soundModule);
        soundModule = nullptr;
    }
    static inline HMODULE soundModule = nullptr;
    static inline IDirectSound* keptOutput = nullptr;

    void SetUp() override {
        original.assign(MainFormDefinition, MainFormDefinition + MainFormDefinitionSize);
        samples = SampleRanges(original);
        ASSERT_EQ(samples.size(), 12u) << "the twelve drums";
        baseComponents = tk::Application->ComponentCount();
    }

    // Reads Copy as the program would; "" when it read, else the error's text. Records a
    // failure for any exception that is not the toolkit's and for anything left behind.
    std::string Load(const Bytes& Copy, const std::string& What) {
        tk::RegisterFormResource("TForm_Main", Copy.data(), Copy.size());
        std::string error;
        try {
            tk::Application->CreateForm(Form_Main);
        } catch (const tk::Exception& e) {
            error = e.what();
            if (error.empty())
                ADD_FAILURE() << What << ": an error without a message";
        } catch (const std::exception& e) {
            ADD_FAILURE() << What << ": not a toolkit error: " << e.what();
            error = e.what();
        }
        // The program ends after the error: the application destroys what it owns.
        delete Form_Main;
        Form_Main = nullptr;
        if (DXFormInstanceCount != 0 || tk::Application->ComponentCount() != baseComponents ||
            static_cast<bool>(tk::Application->OnIdle))
            ADD_FAILURE() << What << ": the window left something behind";
        return error;
    }

    Bytes original;
    std::vector<Range> samples;
    int baseComponents = 0;
};

TEST_F(CorruptDefinitionTest, TheUntouchedDefinitionReads) {
    EXPECT_EQ(Load(original, "the original"), "");
}

TEST_F(CorruptDefinitionTest, EveryTruncationFailsWithAToolkitError) {
    // Every cut inside the structure, and one every few kilobytes inside the samples.
    int cuts = 0;
    for (std::size_t length = 1; length < original.size(); ++length) {
        if (InSamples(samples, length) && length % 4099 != 0)
            continue;
        const Bytes copy(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(length));
        const std::string error = Load(copy, "cut at " + std::to_string(length));
        EXPECT_NE(error, "") << "a definition cut at " << length << " of " << original.size()
                             << " bytes read";
        ++cuts;
        if (HasFailure())
            break; // one finding is enough to go on
    }
    RecordProperty("cuts", cuts);
}

TEST_F(CorruptDefinitionTest, FlippedBytesFailWithAToolkitErrorOrReadCleanly) {
    // Each byte of the structure turned over wholly and in its lowest bit, and every 997th
    // sample byte.
    int copies = 0, refused = 0;
    for (std::size_t at = 0; at < original.size(); ++at) {
        if (InSamples(samples, at) && at % 997 != 0)
            continue;
        for (std::uint8_t mask : {std::uint8_t{0xFF}, std::uint8_t{0x01}}) {
            Bytes copy = original;
            copy[at] ^= mask;
            const std::string what = "byte " + std::to_string(at) + " ^ " + std::to_string(mask);
            refused += Load(copy, what).empty() ? 0 : 1;
            ++copies;
        }
        if (HasFailure())
            break;
    }
    RecordProperty("copies", copies);
    RecordProperty("refused", refused);
    EXPECT_GT(refused, 0);
}

TEST_F(CorruptDefinitionTest, AHugeLengthIsRefusedWithoutReservingIt) {
    // Every byte-block count (the value-type byte 0x0A and four length bytes) set to nearly
    // 4 GiB in turn: the reader must notice the stream is shorter instead of asking for the
    // memory.
    int blocks = 0;
    for (const Range& sample : samples) {
        const std::size_t count = sample.From - 44 - 4;
        ASSERT_EQ(original[count - 1], 0x0A);
        for (std::uint32_t huge : {0xFFFFFFF0u, 0x7FFFFFFFu, 0x80000000u}) {
            Bytes copy = original;
            std::memcpy(&copy[count], &huge, 4);
            EXPECT_NE(Load(copy, "block at " + std::to_string(count)), "");
            ++blocks;
        }
    }
    RecordProperty("blocks", blocks);
}

} // namespace
