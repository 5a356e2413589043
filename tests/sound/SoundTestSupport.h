// What the sound tests share: waves made in memory, a recorder of notices and events, and a
// fixture with a form, a sound component on the fake back end and a shared log.
#pragma once

#include "sound/DXSounds.h"
#include "tests/sound/FakeDirectSound.h"
#include "wave/Wave.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

// A PCM wave with a 16-byte format record, as stored in the window definition.
inline std::unique_ptr<TWave> MakeWave(std::vector<std::uint8_t> Samples, WORD Channels = 1,
                                       DWORD Rate = 22050, WORD Bits = 8) {
    auto wave = std::make_unique<TWave>();
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = Channels;
    format.nSamplesPerSec = Rate;
    format.wBitsPerSample = Bits;
    format.nBlockAlign = static_cast<WORD>(Channels * Bits / 8);
    format.nAvgBytesPerSec = Rate * format.nBlockAlign;
    wave->SetFormatSize(static_cast<std::int32_t>(kPcmWaveFormatSize));
    std::memcpy(wave->Format(), &format, kPcmWaveFormatSize);
    wave->SetSize(static_cast<std::int32_t>(Samples.size()));
    if (!Samples.empty())
        std::memcpy(wave->Data(), Samples.data(), Samples.size());
    return wave;
}

// Bytes 1, 2, 3, ... (mod 256): every position distinct enough to show a misplaced copy.
inline std::vector<std::uint8_t> Ramp(std::size_t Count, std::uint8_t First = 1) {
    std::vector<std::uint8_t> bytes(Count);
    for (std::size_t i = 0; i < Count; ++i)
        bytes[i] = static_cast<std::uint8_t>(First + i);
    return bytes;
}

inline const char* NoticeName(TSoundNotice Notice) {
    switch (Notice) {
    case snDestroying:
        return "snDestroying";
    case snInitializing:
        return "snInitializing";
    case snInitialize:
        return "snInitialize";
    case snFinalize:
        return "snFinalize";
    case snRestore:
        return "snRestore";
    }
    return "?";
}

// A listener that writes "<name>:<notice>" into a log.
class NoticeRecorder {
  public:
    NoticeRecorder(std::string Name, std::vector<std::string>& Log)
        : FName(std::move(Name)), FLog(Log) {}
    TSoundListener Listener() { return TSoundListener(this, &NoticeRecorder::Notify); }
    void Notify(TCustomDXSound*, TSoundNotice Notice) {
        FLog.push_back(FName + ":" + NoticeName(Notice));
    }

  private:
    std::string FName;
    std::vector<std::string>& FLog;
};

// A form with a sound component on the fake back end. The form's window exists before the
// component opens, so the cooperative level is set exactly once per opening.
class SoundFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        Form = std::make_unique<tk::TForm>(nullptr);
        Form->Handle();
        Sound = new TDXSound(Form.get());
        Sound->SetDirectSoundCreate(Fake.Creator());
    }
    void TearDown() override {
        Form.reset();
        EXPECT_TRUE(Fake.Live.empty()) << "platform buffers left behind";
        EXPECT_EQ(Fake.RefCount, 1u) << "references to the device left behind";
    }

    // The events of the component go into Events as "OnInitialize" and so on.
    void RecordEvents(std::vector<std::string>& Events) {
        auto record = [&Events](const char* Name) {
            return tk::TNotifyEvent([&Events, Name](tk::TObject*) { Events.push_back(Name); });
        };
        Sound->OnInitializing = record("OnInitializing");
        Sound->OnInitialize = record("OnInitialize");
        Sound->OnFinalize = record("OnFinalize");
        Sound->OnRestore = record("OnRestore");
    }

    FakeDevice Fake; // outlives the form and everything on it
    std::unique_ptr<tk::TForm> Form;
    TDXSound* Sound = nullptr; // owned by Form
};
