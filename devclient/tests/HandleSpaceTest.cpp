// One handle space: a login handle is never a valid live-view handle and the reverse, so a
// handle of the wrong kind is refused and never reaches another device's view or session.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "LibraryFixture.h"

namespace devclient_test {
namespace {

using HandleSpaceTest = LibraryTest;

// Two devices are used because a mixed-up handle could also reach the other device: with one login
// and one view on each, a misdirected call would disturb a stream or leave a line in a simulator's
// log.
TEST_F(HandleSpaceTest, AHandleOfTheWrongKindIsRefusedAndTouchesNothing) {
    SimProcess simA({}, SimEnv());
    SimProcess simB({"--channels", "8"}, SimEnv());
    ASSERT_TRUE(simA.Start());
    ASSERT_TRUE(simB.Start());
    const DevClientHandle loginA = LoginTo(simA);
    const DevClientHandle loginB = LoginTo(simB);
    ASSERT_GT(loginA, 0);
    ASSERT_GT(loginB, 0);
    Received gotA;
    Received gotB;
    const DevClientHandle liveA =
        DevClient_StartRealPlayWithCallback(loginA, 1, 0, 0, &CountingCallback, &gotA);
    const DevClientHandle liveB =
        DevClient_StartRealPlayWithCallback(loginB, 1, 0, 0, &CountingCallback, &gotB);
    ASSERT_GT(liveA, 0);
    ASSERT_GT(liveB, 0);
    // All four pairs are compared, across devices as well as within one, since the handles must
    // come from one shared space and not from one per session.
    for (DevClientHandle login : {loginA, loginB}) {
        for (DevClientHandle live : {liveA, liveB}) EXPECT_NE(login, live);
    }

    // Every entry point, given a handle of the other kind.
    Received unused;
    // The calls are collected first and run together later, each with a label naming the handle it
    // was given.
    struct Misuse {
        std::string what;
        std::function<int32_t()> call;
    };
    std::vector<Misuse> misuses;
    for (DevClientHandle login : {loginA, loginB}) {
        const std::string n = std::to_string(login);
        // The handle is captured by value because the loop variable no longer exists when the call
        // runs. The callback target is captured by reference, and it outlives the list.
        misuses.push_back(
            {"StopRealPlay(login " + n + ")", [login] { return DevClient_StopRealPlay(login); }});
        misuses.push_back({"SetRealDataCallback(login " + n + ")", [login, &unused] {
                               return DevClient_SetRealDataCallback(login, &CountingCallback,
                                                                    &unused);
                           }});
    }
    for (DevClientHandle live : {liveA, liveB}) {
        const std::string n = std::to_string(live);
        misuses.push_back({"Logout(live " + n + ")", [live] { return DevClient_Logout(live); }});
        misuses.push_back({"StartRealPlay(live " + n + ")",
                           [live] { return DevClient_StartRealPlay(live, 1, 0, 0); }});
        // This form would attach the callback during the start itself, so a wrongly accepted
        // handle could send data to the unused receiver without a separate call.
        misuses.push_back({"StartRealPlayWithCallback(live " + n + ")", [live, &unused] {
                               return DevClient_StartRealPlayWithCallback(
                                   live, 1, 0, 0, &CountingCallback, &unused);
                           }});
        misuses.push_back({"PTZControl(live " + n + ")",
                           [live] { return DevClient_PTZControl(live, 0, 1, 0, 0, 0, 0); }});
    }
    // Twelve calls in all: two for each login handle and four for each live handle. The code is
    // read straight after its call, on the same thread, because the last error is kept per thread.
    for (const Misuse& m : misuses) {
        EXPECT_EQ(m.call(), 0) << m.what;
        EXPECT_EQ(DevClient_GetLastError(), DEVCLIENT_INVALID_HANDLE) << m.what;
    }

    // Both views still stream to their own callbacks; neither device saw a Stop or a second
    // start, and both logins still work.
    const uint64_t a = gotA.bytes.load();
    const uint64_t b = gotB.bytes.load();
    EXPECT_TRUE(WaitUntil(
        [&] { return gotA.bytes.load() > a + 10000 && gotB.bytes.load() > b + 10000; }, 5000));
    // No misused call may have attached its callback to a running view.
    EXPECT_EQ(unused.bytes.load(), 0u);
    EXPECT_EQ(gotA.lastHandle.load(), liveA);
    EXPECT_EQ(gotB.lastHandle.load(), liveB);
    for (SimProcess* sim : {&simA, &simB}) {
        // These checks have to come before the stops and logouts below, which produce the very
        // lines that must be absent here. The single start line is the one from opening the view.
        EXPECT_TRUE(sim->Matching({"monitor stop"}).empty()) << sim->AllLines();
        EXPECT_EQ(sim->Matching({"monitor start"}).size(), 1u);
        EXPECT_TRUE(sim->Matching({"disconnect"}).empty());
    }
    // The views are stopped before their logins end, while each live handle still has a session
    // behind it. A result of 1 from every call shows that the misuse consumed none of the four
    // handles.
    EXPECT_EQ(DevClient_StopRealPlay(liveA), 1);
    EXPECT_EQ(DevClient_StopRealPlay(liveB), 1);
    EXPECT_EQ(DevClient_Logout(loginA), 1);
    EXPECT_EQ(DevClient_Logout(loginB), 1);
}

}  // namespace
}  // namespace devclient_test
