// The JACK back end against a JACK server of the test's own (the dummy back end), which the test
// stops and starts again under an open input: the input says the server is gone, closes without
// waiting for it, and once it is back opens its port there again, connects the sources its
// pattern names and hands their notes on.
#include "platform/midi/MidiInput.h"
#include "tests/midi/OwnJackServer.h"
#include "tests/midi/StoppedProcess.h"
#include "tests/support/JackNoteSender.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_midi::JackNoteSender;
using test_midi::OwnJackServer;

class JackMidiTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start()) << "jackd did not start";
        input = Open();
        ASSERT_NE(input, nullptr);
    }

    // An input on the server whose pattern connects the pads (or Pattern's sources).
    std::unique_ptr<midiport::MidiInput> Open(const std::optional<std::string>& Pattern = {}) {
        midiport::MidiInputSettings settings;
        settings.api = midiport::MidiApi::Jack;
        settings.connectPattern = Pattern.value_or(pads);
        std::string why;
        auto opened = midiport::MidiInput::Open(
            settings, [this] { Woken(); }, why);
        EXPECT_NE(opened, nullptr) << why;
        return opened;
    }

    void Woken() {
        std::lock_guard guard(lock);
        woken.notify_all();
    }
    // Waits for Ready, looked at each time the input wakes (10 s at the most).
    template <typename Condition> bool WaitFor(Condition Ready) {
        std::unique_lock guard(lock);
        return woken.wait_for(guard, 10s, Ready);
    }

    // A pad kit that the input's pattern connects plays Note; the note the input hands on.
    std::optional<std::uint8_t> PlayedThrough(std::uint8_t Note) {
        JackNoteSender kit(pads);
        EXPECT_TRUE(kit.Ok()) << kit.Error();
        EXPECT_TRUE(kit.WaitUntilConnected(10s)) << "the input did not connect " << pads;
        kit.Send({{Note, 100}});
        std::optional<midiport::TimedHit> hit;
        WaitFor([&] { return (hit = input->Take()).has_value(); });
        return hit ? std::optional(hit->note) : std::nullopt;
    }

    const std::string pads = "pads-" + std::to_string(getpid());
    OwnJackServer server;
    std::unique_ptr<midiport::MidiInput> input;
    std::mutex lock;
    std::condition_variable woken;
};

TEST_F(JackMidiTest, AServerThatStopsIsSaidAndItsReturnPlaysAgain) {
    EXPECT_EQ(PlayedThrough(38), 38);
    EXPECT_TRUE(input->SystemPresent());

    server.Stop();
    EXPECT_TRUE(WaitFor([&] { return !input->SystemPresent(); }))
        << "the input did not notice that the server stopped";

    ASSERT_TRUE(server.Start());
    EXPECT_TRUE(WaitFor([&] { return input->SystemPresent(); }))
        << "the input did not come back with the server";
    EXPECT_EQ(PlayedThrough(36), 36);
    EXPECT_EQ(input->ClientName(), "Kerolin");
}

TEST_F(JackMidiTest, ClosingWhileTheServerIsGoneDoesNotWaitForIt) {
    server.Stop();
    ASSERT_TRUE(WaitFor([&] { return !input->SystemPresent(); }));
    input.reset();
}

// An input opened before its server runs waits for it (it used to fail, and never looked again)
// and opens its port once the server is there.
TEST_F(JackMidiTest, AServerStartedAfterTheInputIsTakenUp) {
    input.reset();
    server.Stop();
    input = Open();
    ASSERT_NE(input, nullptr);
    EXPECT_FALSE(input->SystemPresent());

    ASSERT_TRUE(server.Start());
    EXPECT_TRUE(WaitFor([&] { return input->SystemPresent(); }))
        << "the input did not open its port on the server that started";
    EXPECT_EQ(PlayedThrough(38), 38);
}

// Two inputs opening together on a server that arrives, or comes back, take "Kerolin" and
// "Kerolin-2" in whichever order, and each says the name its own port is listed under (the name
// used to be kept from the first opening alone: empty for a server that came later, and after a
// return possibly the other input's).
TEST_F(JackMidiTest, EachOpeningSaysTheNameItWasGiven) {
    struct Case {
        const char* what;
        bool serverAtTheStart;
    };
    const Case cases[] = {{"a server that arrives", false}, {"a server that comes back", true}};
    input.reset();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.serverAtTheStart)
            server.Stop();
        std::unique_ptr<midiport::MidiInput> inputs[] = {Open(""), Open("")};
        ASSERT_TRUE(inputs[0] && inputs[1]);
        if (c.serverAtTheStart) {
            server.Stop();
            ASSERT_TRUE(WaitFor(
                [&] { return !inputs[0]->SystemPresent() && !inputs[1]->SystemPresent(); }));
        }
        EXPECT_EQ(inputs[0]->ClientName(), "");
        EXPECT_EQ(inputs[1]->ClientName(), "");

        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(
            WaitFor([&] { return inputs[0]->SystemPresent() && inputs[1]->SystemPresent(); }));
        std::vector<std::string> names = {inputs[0]->ClientName(), inputs[1]->ClientName()};
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"Kerolin", "Kerolin-2"}));
        for (const auto& opened : inputs) {
            // A note sent to the port of the name it says reaches this input.
            JackNoteSender kit(pads);
            ASSERT_TRUE(kit.Ok()) << kit.Error();
            ASSERT_TRUE(kit.ConnectTo(opened->ClientName() + ":drums in"));
            ASSERT_TRUE(kit.WaitUntilConnected(10s));
            kit.Send({{38, 100}});
            EXPECT_TRUE(WaitFor([&] { return opened->Take().has_value(); }))
                << opened->ClientName() << " is another input's port";
        }
    }
}

// Closing waits for the server a bounded time: one that answers has the client closed when Close
// returns; one that is frozen (stopped, or hung) has it let go, and the client leaves the server
// once it answers again (closing used to wait for it forever, and the program could not end).
TEST_F(JackMidiTest, ClosingGivesUpOnAServerThatDoesNotAnswer) {
    const std::string port = "Kerolin:drums in";
    for (const bool frozen : {false, true}) {
        SCOPED_TRACE(frozen ? "a frozen server" : "a server that answers");
        if (!input)
            input = Open();
        ASSERT_NE(input, nullptr);
        JackNoteSender watcher("watcher-" + std::to_string(getpid()));
        ASSERT_TRUE(watcher.WaitForPort(port, 10s));
        std::optional<test_midi::StoppedProcess> stopped;
        if (frozen) {
            stopped.emplace(server.Pid());
            ASSERT_TRUE(stopped->Stopped());
        }
        EXPECT_EQ(input->Close(), !frozen);
        EXPECT_EQ(input->ClientName(), "");
        if (!frozen) {
            EXPECT_FALSE(watcher.HasPort(port));
        } else {
            stopped->Resume();
            bool gone = false;
            for (auto end = std::chrono::steady_clock::now() + 10s;
                 !gone && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(20ms))
                gone = !watcher.HasPort(port);
            EXPECT_TRUE(gone) << "the client let go stayed on the server once it answered";
        }
        input.reset();
    }
}

// The client takes "Kerolin", or the first of "Kerolin-2", "Kerolin-3", ... that no other
// client has, as on the ALSA sequencer.
TEST_F(JackMidiTest, AClientNameThatIsTakenGetsTheNextFreeNumber) {
    struct Case {
        std::vector<std::string> taken;
        std::string given;
    };
    const Case cases[] = {
        {{}, "Kerolin"},
        {{"Kerolin"}, "Kerolin-2"},
        {{"Kerolin", "Kerolin-2"}, "Kerolin-3"},
        {{"Kerolin-2"}, "Kerolin"},
    };
    input.reset();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        std::vector<std::unique_ptr<JackNoteSender>> others;
        for (const std::string& name : c.taken) {
            others.push_back(std::make_unique<JackNoteSender>(name));
            ASSERT_TRUE(others.back()->Ok());
        }
        const std::unique_ptr<midiport::MidiInput> opened = Open();
        ASSERT_NE(opened, nullptr);
        EXPECT_EQ(opened->ClientName(), c.given);
    }
}

} // namespace
