// The SDL output on its own (SDL's dummy driver): the thread it renders on.
#include "platform/sound/sdl/SdlOutput.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Whether a thread of this process may take a round-robin priority (a real-time priority limit
// or the capability); asked on a thread of its own so the test's thread keeps its policy.
bool realTimeAllowed() {
    bool allowed = false;
    std::thread probe([&allowed] {
        sched_param wanted{};
        wanted.sched_priority = 1;
        allowed = pthread_setschedparam(pthread_self(), SCHED_RR, &wanted) == 0;
    });
    probe.join();
    return allowed;
}

struct RenderThreadPolicy {
    std::atomic<int> policy{-1};
    std::atomic<int> priority{-1};
};

void recordPolicy(void* context, void*, int) {
    auto& seen = *static_cast<RenderThreadPolicy*>(context);
    int policy = 0;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    seen.priority.store(param.sched_priority);
    seen.policy.store(policy);
}

TEST(SdlOutput, RendersOnARealTimeThreadWhereTheSystemAllowsIt) {
    if (!realTimeAllowed())
        GTEST_SKIP() << "this process may not use a real-time policy";
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    const soundmixer::OutputBackend backend = soundmixer::sdl::outputBackend();
    RenderThreadPolicy seen;
    soundmixer::RenderTarget target;
    target.render = &recordPolicy;
    target.renderContext = &seen;
    soundmixer::OutputStream* stream =
        backend.open(backend.context, soundmixer::OutputFormat{}, target);
    ASSERT_NE(stream, nullptr);
    // The first period only raises the priority; a later one shows it.
    for (int i = 0; i < 500 && seen.policy.load() != SCHED_RR; ++i)
        std::this_thread::sleep_for(2ms);
    backend.close(backend.context, stream);

    EXPECT_EQ(seen.policy.load(), SCHED_RR);
    // Modest: ordinary threads yield to it, the system's own real-time work does not.
    EXPECT_GE(seen.priority.load(), 1);
    EXPECT_LE(seen.priority.load(), 10);
}

} // namespace
