// Live views against the simulator: data, order, stops, refusals and several devices.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "LibraryFixture.h"
#include "testsupport/WaitFor.h"
#include "devclient/src/DeviceRegistry.h"

namespace devclient_test {
namespace {

using LiveViewTest = LibraryTest;

// "lvsim: sent link=N bytes=B packets=P crc32=XXXXXXXX"
struct SentReport {
    // The types must match the %llu and %x conversions in ParseReport, which writes straight into
    // these fields.
    unsigned long long bytes = 0;
    unsigned long long packets = 0;
    unsigned crc = 0;
};

// Scans from "bytes=", so the text and link number before it do not matter. True only when all
// three values were read; after a false return the report may be partly filled.
bool ParseReport(const std::string& line, SentReport& report) {
    const size_t at = line.find("bytes=");
    return at != std::string::npos &&
           std::sscanf(line.c_str() + at, "bytes=%llu packets=%llu crc32=%x", &report.bytes,
                       &report.packets, &report.crc) == 3;
}

TEST_F(LiveViewTest, EveryBodyArrivesCompleteAndInOrder) {
    // Known bytes, replayed in 4000-byte periods (the bit rate over the frame rate) cut into
    // 1000-byte bodies, so every body starts at a multiple of 1000; the simulator ends the
    // stream after 250000 bytes and reports what it sent.
    const std::string file = MakeReplayBytes(150000);
    const std::string path = TempPath("replay.bin");
    WriteFile(path, file);
    // 960000 bits a second at 30 frames a second is 32000 bits, or 4000 bytes, a frame: four
    // bodies of 1000 bytes each.
    SimProcess sim({"--channels", "4", "--file", path, "--fps", "30", "--bitrate", "960000",
                    "--packet-size", "1000", "--close-after", "250000", "--report"},
                   SimEnv());
    ASSERT_TRUE(sim.Start());
    const DevClientHandle h = LoginTo(sim);
    ASSERT_GT(h, 0);
    Received got;
    // A plain bool that the polling thread reads without a lock, so it has to be set before the
    // callback goes in.
    got.keepData = true;
    const DevClientHandle live = DevClient_StartRealPlay(h, 1, 0, 0);
    ASSERT_GT(live, 0) << std::hex << DevClient_GetLastError() << "\n" << sim.AllLines();
    ASSERT_EQ(DevClient_SetRealDataCallback(live, &CountingCallback, &got), 1);
    // Both requests carry the channel count as their channel.
    EXPECT_GE(
        sim.WaitForLine({"claim channel=4 stream=Main combin=COMBIN_1 trans=TCP ret=100"}, 5000),
        0);
    EXPECT_GE(
        sim.WaitForLine(
            {"monitor start channel=4 stream=Main combin=COMBIN_1 trans=TCP", "ret=100"}, 5000),
        0);

    ASSERT_GE(sim.WaitForLine({"sent link=", "crc32="}, 20000), 0) << sim.AllLines();
    SentReport sent;
    ASSERT_TRUE(ParseReport(sim.Matching({"sent link="}).front(), sent));
    ASSERT_GE(sent.bytes, 250000u);
    std::string sentBytes;
    // The replay starts over at the end of the file, so sent byte i is file[i % 150000]: byte
    // 200000 is file[50000], and a stream of 250000 bytes holds the file once and its first 100000
    // bytes again.
    for (size_t i = 0; i < sent.bytes; ++i) sentBytes += file[i % file.size()];
    // If this fails, the expected bytes themselves are wrong and the comparisons below would say
    // nothing about the library.
    ASSERT_EQ(Crc32(sentBytes), sent.crc) << "the simulator sent the file unchanged";

    std::string received;
    // The polling thread may still be appending, so the bytes are copied under the lock and the
    // search then works on the copy without holding up delivery.
    const auto copyReceived = [&] {
        std::lock_guard<std::mutex> guard(got.dataLock);
        received = got.data;
    };
    // Waits for the last byte sent to arrive, then a while longer for anything that follows it.
    EXPECT_TRUE(WaitUntil(
        [&] {
            copyReceived();
            // The offset is npos when what was received is not one unbroken run of the sent bytes.
            // Offset plus length reaching sent.bytes means the last byte is in, even if the first
            // ones were lost; that case is checked separately below.
            const size_t at = SliceOffset(sentBytes, received);
            return at != std::string::npos && at + received.size() >= sent.bytes;
        },
        10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    copyReceived();
    // Packets that came before the callback was set were held for it: every byte arrives once
    // and in order, from the first one up to the last one sent.
    const size_t offset = SliceOffset(sentBytes, received);
    ASSERT_NE(offset, std::string::npos) << "bytes lost, added or reordered";
    EXPECT_EQ(offset, 0u) << "the stream's first bytes were lost";
    EXPECT_EQ(offset + received.size(), sent.bytes);
    EXPECT_EQ(got.bytes.load(), received.size());
    // One callback for each packet sent: bodies are neither merged nor split on the way.
    EXPECT_EQ(got.packets.load(), sent.packets);
    EXPECT_EQ(got.Crc(), sent.crc);
    EXPECT_EQ(got.lastHandle.load(), live);
    EXPECT_EQ(got.kindNotZero.load(), 0);
    // callerThread was taken when got was built, on this test's thread, so zero means that neither
    // the start nor the installing of the callback delivered data from inside the call.
    EXPECT_EQ(got.callsOnCallerThread.load(), 0);

    EXPECT_EQ(DevClient_StopRealPlay(live), 1);
    // A stop uses up the handle, so a repeated stop is an error with its own code and not a second
    // success.
    EXPECT_EQ(DevClient_StopRealPlay(live), 0);
    EXPECT_EQ(DevClient_GetLastError(), DEVCLIENT_INVALID_HANDLE);
    EXPECT_EQ(DevClient_Logout(h), 1);
}

TEST_F(LiveViewTest, StopSendsTheStartsParametersAndClosesTheLiveLink) {
    SimProcess sim({"--channels", "16"}, SimEnv());
    ASSERT_TRUE(sim.Start());
    const DevClientHandle h = LoginTo(sim);
    ASSERT_GT(h, 0);
    Received got;
    // With 16 channels, 17 selects the 1-4 layout. The device is still asked for channel 16, its
    // channel count, as the stop line expected below shows.
    const DevClientHandle live = DevClient_StartRealPlay(h, 17, 0, 1);  // layout 1-4, extra stream
    ASSERT_GT(live, 0) << std::hex << DevClient_GetLastError();
    ASSERT_EQ(DevClient_SetRealDataCallback(live, &CountingCallback, &got), 1);
    // Data must be flowing first, so that the stop meets a running stream and the silence
    // afterwards means something.
    ASSERT_TRUE(WaitUntil([&] { return got.bytes.load() > 0; }, 5000));
    ASSERT_EQ(DevClient_StopRealPlay(live), 1);
    EXPECT_GE(
        sim.WaitForLine(
            {"monitor stop channel=16 stream=Extra1 combin=COMBIN_1_4 trans=TCP", "ret=100"}, 2000),
        0)
        << sim.AllLines();
    EXPECT_GE(sim.WaitForLine({"disconnect role=live"}, 2000), 0);
    // Nothing is delivered once the stop has returned.
    const uint64_t after = got.packets.load();
    EXPECT_TRUE(testsupport::HoldsFor([&] { return got.packets.load() == after; }, 300));
    // The login stays usable: a new view on the same channel opens a new live link.
    const DevClientHandle again = DevClient_StartRealPlay(h, 2, 0, 0);
    EXPECT_GT(again, 0);
    // The new view gets another handle, so a caller still holding the old one cannot reach the new
    // view with it.
    EXPECT_NE(again, live);
    EXPECT_EQ(DevClient_StopRealPlay(again), 1);
    EXPECT_EQ(DevClient_Logout(h), 1);
}

TEST_F(LiveViewTest, LogoutSendsTheStopBeforeItClosesTheLinks) {
    SimProcess sim({}, SimEnv());
    ASSERT_TRUE(sim.Start());
    const DevClientHandle h = LoginTo(sim);
    ASSERT_GT(h, 0);
    const DevClientHandle live = DevClient_StartRealPlay(h, 1, 0, 0);
    ASSERT_GT(live, 0);
    ASSERT_EQ(DevClient_Logout(h), 1);
    const int stop =
        sim.WaitForLine({"monitor stop channel=4 stream=Main combin=COMBIN_1", "ret=100"}, 2000);
    const int closed = sim.WaitForLine({"disconnect role=login"}, 2000);
    // Both lines must be found before their places are compared: a missing stop line gives a
    // negative value, which would pass as "earlier than the disconnect".
    ASSERT_GE(stop, 0) << sim.AllLines();
    ASSERT_GE(closed, 0);
    EXPECT_LT(stop, closed);
    // The view ended with its device.
    EXPECT_EQ(DevClient_StopRealPlay(live), 0);
    EXPECT_EQ(DevClient_GetLastError(), DEVCLIENT_INVALID_HANDLE);
}

TEST_F(LiveViewTest, ASecondStartOnTheSameLoginFailsAndLeavesTheFirstRunning) {
    SimProcess sim({}, SimEnv());
    ASSERT_TRUE(sim.Start());
    const DevClientHandle h = LoginTo(sim);
    ASSERT_GT(h, 0);
    Received got;
    const DevClientHandle live = DevClient_StartRealPlay(h, 1, 0, 0);
    ASSERT_GT(live, 0);
    ASSERT_EQ(DevClient_SetRealDataCallback(live, &CountingCallback, &got), 1);
    // Another channel is asked for, so what is refused is a second view on the login, not just a
    // repeat of the same view.
    EXPECT_EQ(DevClient_StartRealPlay(h, 2, 0, 0), 0);
    EXPECT_EQ(DevClient_GetLastError(), DEVCLIENT_OPEN_FAILED);
    // The only claim is the first view's: the second start failed before it sent the device a
    // request.
    EXPECT_EQ(sim.Matching({"claim channel="}).size(), 1u);
    const uint64_t before = got.bytes.load();
    // Counted from a value read after the refused start, since bytes that came earlier would not
    // show that the first view survived it.
    EXPECT_TRUE(WaitUntil([&] { return got.bytes.load() > before + 10000; }, 5000));
    EXPECT_TRUE(sim.Matching({"monitor stop"}).empty());
    EXPECT_EQ(DevClient_StopRealPlay(live), 1);
    EXPECT_EQ(DevClient_Logout(h), 1);
}

TEST_F(LiveViewTest, TwoDevicesStreamAtOnceAndALogoutLeavesTheOtherStreaming) {
    SimProcess simA({"--channels", "4"}, SimEnv());
    SimProcess simB({"--channels", "8", "--device-type", "IPC"}, SimEnv());
    ASSERT_TRUE(simA.Start());
    ASSERT_TRUE(simB.Start());
    const DevClientHandle a = LoginTo(simA);
    const DevClientHandle b = LoginTo(simB);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    Received gotA;
    Received gotB;
    const DevClientHandle liveA = DevClient_StartRealPlay(a, 1, 0, 0);
    const DevClientHandle liveB = DevClient_StartRealPlay(b, 3, 0, 0);
    ASSERT_GT(liveA, 0);
    ASSERT_GT(liveB, 0);
    ASSERT_EQ(DevClient_SetRealDataCallback(liveA, &CountingCallback, &gotA), 1);
    ASSERT_EQ(DevClient_SetRealDataCallback(liveB, &CountingCallback, &gotB), 1);
    EXPECT_TRUE(WaitUntil([&] { return gotA.bytes.load() > 0 && gotB.bytes.load() > 0; }, 5000));
    // Each view has its own Received, so a body handed to the wrong user pointer would leave the
    // other view's handle here.
    EXPECT_EQ(gotA.lastHandle.load(), liveA);
    EXPECT_EQ(gotB.lastHandle.load(), liveB);

    ASSERT_EQ(DevClient_Logout(a), 1);
    // Waits until device A has seen its link go, so that the bytes counted for B from here on
    // arrive after the logout is complete.
    EXPECT_GE(simA.WaitForLine({"disconnect role=login"}, 2000), 0);
    const uint64_t bBefore = gotB.bytes.load();
    EXPECT_TRUE(WaitUntil([&] { return gotB.bytes.load() > bBefore + 10000; }, 5000));
    EXPECT_TRUE(simB.Matching({"monitor stop"}).empty());
    // With no disconnect at all on B, both its login link and its live link have outlasted the
    // logout of A.
    EXPECT_TRUE(simB.Matching({"disconnect"}).empty());
    EXPECT_EQ(DevClient_StopRealPlay(liveB), 1);
    EXPECT_EQ(DevClient_Logout(b), 1);
}

TEST_F(LiveViewTest, RefusedOrUnansweredSetUpFailsWithItsCode) {
    struct Case {
        std::vector<std::string> faults;
        uint32_t code;
        bool stopFollows;  // the claimed link is stopped again
        // Least time the failing start must take. An unanswered claim has to be waited for, at
        // least 2.9 s here; an answered refusal has no lower limit and carries 0.
        int minMs;
    };
    // The step that fails decides the outcome. Without a successful claim no monitor request goes
    // out, so there is nothing to stop. With "--monitor-ret" the claim has succeeded and only the
    // start is refused, so the library must send a stop and reports a different code.
    const Case cases[] = {
        {{"--claim-ret", "3"}, DEVCLIENT_OPEN_FAILED, false, 0},
        {{"--no-claim-answer"}, DEVCLIENT_OPEN_FAILED, false, 2900},
        {{"--monitor-ret", "7"}, DEVCLIENT_GENERAL_FAILURE, true, 0},
    };
    for (const Case& c : cases) {
        SimProcess sim(c.faults, SimEnv());
        ASSERT_TRUE(sim.Start());
        const DevClientHandle h = LoginTo(sim);
        ASSERT_GT(h, 0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(DevClient_StartRealPlay(h, 1, 0, 0), 0) << c.faults[0];
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(c.minMs));
        EXPECT_EQ(DevClient_GetLastError(), c.code) << c.faults[0];
        if (c.stopFollows) {
            EXPECT_GE(sim.WaitForLine({"monitor stop channel=4"}, 2000), 0) << c.faults[0];
        } else {
            // "monitor" matches start and stop lines alike, so an empty result means that neither
            // was sent.
            EXPECT_TRUE(sim.Matching({"monitor"}).empty()) << c.faults[0];
        }
        // The role can be left open: the login is not logged out until the next step, so a
        // disconnect seen now belongs to the live link.
        EXPECT_GE(sim.WaitForLine({"disconnect role="}, 2000), 0) << "the live link is closed";
        // The login is still good for a next attempt.
        EXPECT_EQ(DevClient_Logout(h), 1);
    }
}

TEST_F(LiveViewTest, AnUnansweredMonitorStartTimesOutAndIsStopped) {
    SimProcess sim({"--ignore-monitor"}, SimEnv());
    ASSERT_TRUE(sim.Start());
    const DevClientHandle h = LoginTo(sim);
    ASSERT_GT(h, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DevClient_StartRealPlay(h, 1, 0, 0), 0);
    // This wait passes in real time, so the test takes about ten seconds. It is longer than the
    // wait for a claim answer and ends in the timeout code instead of the open failure.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(9900));
    EXPECT_EQ(DevClient_GetLastError(), DEVCLIENT_TIMEOUT);
    // The stop is sent although no answer came, because silence does not tell whether the device
    // took up the start.
    EXPECT_GE(sim.WaitForLine({"monitor stop channel=4"}, 2000), 0);
    EXPECT_EQ(DevClient_Logout(h), 1);
}

// The result starts at -1, which is neither the 1 of a stop that worked nor the 0 of one that
// failed, so a callback that never got that far is noticed.
struct StopInside {
    std::atomic<int> calls{0};
    std::atomic<int> stopResult{-1};
};

// fetch_add returns the old count, so only the first call stops the view. Later calls just raise
// the count, which lets the test detect a delivery after the stop.
int StopFromCallback(DevClientHandle live, int32_t, const uint8_t*, int32_t, void* user) {
    auto* s = static_cast<StopInside*>(user);
    if (s->calls.fetch_add(1) == 0) s->stopResult.store(DevClient_StopRealPlay(live));
    return 0;
}

TEST_F(LiveViewTest, TheCallbackMayStopItsOwnView) {
    // Small bodies let several fit into one read, so there can be a rest of the read that the stop
    // has to discard.
    SimProcess sim({"--packet-size", "1000"}, SimEnv());
    ASSERT_TRUE(sim.Start());
    const DevClientHandle h = LoginTo(sim);
    ASSERT_GT(h, 0);
    StopInside inside;
    const DevClientHandle live = DevClient_StartRealPlay(h, 1, 0, 0);
    ASSERT_GT(live, 0);
    ASSERT_EQ(DevClient_SetRealDataCallback(live, &StopFromCallback, &inside), 1);
    // The count goes up before the stop is made, so this wait can end while the stop is still
    // running. The result is therefore read only after the waits that follow.
    ASSERT_TRUE(WaitUntil([&] { return inside.calls.load() > 0; }, 5000));
    EXPECT_GE(sim.WaitForLine({"monitor stop channel=4"}, 2000), 0);
    EXPECT_TRUE(testsupport::HoldsFor([&] { return inside.calls.load() == 1; }, 300))
        << "nothing is delivered after the stop, not even the rest of that read";
    EXPECT_EQ(inside.stopResult.load(), 1);
    EXPECT_EQ(DevClient_StopRealPlay(live), 0);
    EXPECT_EQ(DevClient_Logout(h), 1);
}

// The callback is given the live handle only, so the login handle travels in here. It is not
// atomic and must be filled in before the callback is installed.
struct LogoutInside {
    DevClientHandle login = 0;
    std::atomic<int> calls{0};
    std::atomic<int> logoutResult{-1};
};

// Works like StopFromCallback, but ends the whole login from the thread that is delivering its
// data; the call count again shows whether anything came afterwards.
int LogoutFromCallback(DevClientHandle, int32_t, const uint8_t*, int32_t, void* user) {
    auto* s = static_cast<LogoutInside*>(user);
    if (s->calls.fetch_add(1) == 0) s->logoutResult.store(DevClient_Logout(s->login));
    return 0;
}

TEST_F(LiveViewTest, EvenALogoutFromInsideTheCallbackIsSafe) {
    // Not a documented use, but the links and the session must outlive the poll that called it.
    SimProcess sim({"--packet-size", "1000"}, SimEnv());
    ASSERT_TRUE(sim.Start());
    LogoutInside inside;
    inside.login = LoginTo(sim);
    ASSERT_GT(inside.login, 0);
    const DevClientHandle live = DevClient_StartRealPlay(inside.login, 1, 0, 0);
    ASSERT_GT(live, 0);
    ASSERT_EQ(DevClient_SetRealDataCallback(live, &LogoutFromCallback, &inside), 1);
    ASSERT_TRUE(WaitUntil([&] { return inside.calls.load() > 0; }, 5000));
    const int stop = sim.WaitForLine({"monitor stop channel=4"}, 2000);
    const int closed = sim.WaitForLine({"disconnect role=login"}, 2000);
    ASSERT_GE(stop, 0) << sim.AllLines();
    // Also fails when the disconnect line never came: closed is then negative, while stop is known
    // to be at least 0.
    EXPECT_LT(stop, closed);
    EXPECT_TRUE(testsupport::HoldsFor([&] { return inside.calls.load() == 1; }, 300));
    EXPECT_EQ(inside.logoutResult.load(), 1);
    // The logout inside the callback used up both handles, the login's and its view's, so each of
    // these calls finds nothing to end.
    EXPECT_EQ(DevClient_Logout(inside.login), 0);
    EXPECT_EQ(DevClient_StopRealPlay(live), 0);
}

TEST_F(LiveViewTest, ANullCallbackPausesDeliveryWithoutStopping) {
    SimProcess sim({}, SimEnv());
    ASSERT_TRUE(sim.Start());
    const DevClientHandle h = LoginTo(sim);
    ASSERT_GT(h, 0);
    Received got;
    const DevClientHandle live = DevClient_StartRealPlay(h, 1, 0, 0);
    ASSERT_GT(live, 0);
    // Nothing reaches anyone before a callback is set: it is held for the callback.
    ASSERT_TRUE(
        WaitUntil([&] { return devclient::DeviceRegistry::Instance().HeldBytes(live) > 0; }, 5000));
    EXPECT_EQ(got.bytes.load(), 0u);
    ASSERT_EQ(DevClient_SetRealDataCallback(live, &CountingCallback, &got), 1);
    ASSERT_TRUE(WaitUntil([&] { return got.bytes.load() > 0; }, 5000));
    ASSERT_EQ(DevClient_SetRealDataCallback(live, nullptr, nullptr), 1);
    // Gives a delivery already under way time to finish before the count is taken; the 400 ms
    // after that must add nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const uint64_t paused = got.bytes.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(got.bytes.load(), paused);
    EXPECT_TRUE(sim.Matching({"monitor stop"}).empty());
    // The same counters are used again and go on from the paused value, so any growth beyond it
    // comes from the resumed delivery.
    ASSERT_EQ(DevClient_SetRealDataCallback(live, &CountingCallback, &got), 1);
    EXPECT_TRUE(WaitUntil([&] { return got.bytes.load() > paused; }, 5000));
    EXPECT_EQ(DevClient_StopRealPlay(live), 1);
    // A stopped view takes no callback either: its handle is gone, and the call reports that
    // instead of storing the pointer.
    EXPECT_EQ(DevClient_SetRealDataCallback(live, &CountingCallback, &got), 0);
    EXPECT_EQ(DevClient_GetLastError(), DEVCLIENT_INVALID_HANDLE);
    EXPECT_EQ(DevClient_Logout(h), 1);
}

TEST_F(LiveViewTest, PtzAnswersAsTheLibraryHasNoPtzMessage) {
    SimProcess sim({}, SimEnv());
    ASSERT_TRUE(sim.Start());
    const DevClientHandle h = LoginTo(sim);
    ASSERT_GT(h, 0);
    struct Case {
        int32_t command;
        int32_t stop;
        uint32_t code;
    };
    // The stop flag is looked at before the command: 51 is an invalid parameter as a start but an
    // invalid handle as a stop, the same as 0. The accepted commands are not one plain range
    // either, since 51 is rejected while 127 passes and fails only at the open step.
    const Case cases[] = {
        {51, 0, DEVCLIENT_INVALID_PARAM}, {200, 0, DEVCLIENT_INVALID_PARAM},
        {-1, 0, DEVCLIENT_INVALID_PARAM}, {6, 0, DEVCLIENT_OPEN_FAILED},
        {0, 0, DEVCLIENT_OPEN_FAILED},    {127, 0, DEVCLIENT_OPEN_FAILED},
        {0, 1, DEVCLIENT_INVALID_HANDLE}, {51, 1, DEVCLIENT_INVALID_HANDLE},
    };
    // The return value is 0 in every case, so only the last error tells the cases apart.
    for (const Case& c : cases) {
        EXPECT_EQ(DevClient_PTZControl(h, 0, c.command, 300, 2, 3, c.stop), 0) << c.command;
        EXPECT_EQ(DevClient_GetLastError(), c.code) << c.command << " stop " << c.stop;
    }
    EXPECT_TRUE(testsupport::HoldsFor([&] { return sim.Matching({"warning"}).empty(); }, 200))
        << "nothing unknown reached the device";
    EXPECT_EQ(DevClient_Logout(h), 1);
    // Command 1 on a login that has ended: the dead handle is reported, not the open failure that
    // valid commands get on a live login.
    EXPECT_EQ(DevClient_PTZControl(h, 0, 1, 0, 0, 0, 0), 0);
    EXPECT_EQ(DevClient_GetLastError(), DEVCLIENT_INVALID_HANDLE);
}

// The address is a string and needs the lock; the other fields are atomics that the test can poll
// without it.
struct Disconnects {
    std::atomic<int> calls{0};
    std::atomic<DevClientHandle> handle{0};
    std::atomic<int32_t> port{0};
    std::mutex lock;
    std::string address;
};
// Both Inits below pass the same function, so the user pointer alone shows whose registration was
// kept: a loss counted in B would mean that the second Init replaced the first.
Disconnects g_disconnectsA;
Disconnects g_disconnectsB;

void RecordDisconnect(DevClientHandle login, char* address, int32_t port, void* user) {
    auto* d = static_cast<Disconnects*>(user);
    {
        std::lock_guard<std::mutex> guard(d->lock);
        // Copies the text, so the test does not depend on how long the library keeps the buffer
        // behind the pointer.
        d->address = address;
    }
    d->port.store(port);
    d->handle.store(login);
    // Raised last: a test that sees a count above 0 finds the address, port and handle of that
    // loss already stored.
    d->calls.fetch_add(1);
}

// A plain TEST without the LibraryTest fixture, whose own Init would come first, put its null
// callback in place and upset the count of Inits and Cleanups that is checked here.
TEST(LibraryLifetime, InitTwiceCleanupTwiceKeepsTheFirstCallbackAndTearsDownOnTheSecond) {
    ASSERT_EQ(DevClient_Init(&RecordDisconnect, &g_disconnectsA), 1);
    ASSERT_EQ(DevClient_Init(&RecordDisconnect, &g_disconnectsB), 1);
    // Takes back one of the two Inits, so the library has to keep running.
    DevClient_Cleanup();
    EXPECT_EQ(DevClient_GetLastError(), 0u);

    // Still running: logins are answered and live data flows; a device that drops the live link
    // is reported once, with its address and port, to the first Init's callback.
    SimProcess sim({"--close-after", "20000"}, SimEnv());
    ASSERT_TRUE(sim.Start());
    const DevClientHandle h =
        DevClient_Login("127.0.0.1", sim.Port(), "admin", kPassword, nullptr, nullptr);
    ASSERT_GT(h, 0);
    Received got;
    const DevClientHandle live = DevClient_StartRealPlay(h, 1, 0, 0);
    ASSERT_GT(live, 0);
    ASSERT_EQ(DevClient_SetRealDataCallback(live, &CountingCallback, &got), 1);
    EXPECT_TRUE(WaitUntil([&] { return g_disconnectsA.calls.load() > 0; }, 5000));
    // The loss must be reported exactly once, so the count is watched for a while after it reaches
    // 1.
    EXPECT_TRUE(testsupport::HoldsFor([&] { return g_disconnectsA.calls.load() == 1; }, 300));
    EXPECT_EQ(g_disconnectsA.handle.load(), h);
    EXPECT_EQ(g_disconnectsA.port.load(), sim.Port());
    {
        std::lock_guard<std::mutex> guard(g_disconnectsA.lock);
        EXPECT_EQ(g_disconnectsA.address, "127.0.0.1");
    }
    EXPECT_EQ(g_disconnectsB.calls.load(), 0);
    EXPECT_GT(got.bytes.load(), 0u);

    // The last cleanup logs out a device that is still there (its view's "Stop" first) and
    // stops the thread; the lost one gets nothing more.
    SimProcess other({}, SimEnv());
    ASSERT_TRUE(other.Start());
    const DevClientHandle h2 =
        DevClient_Login("127.0.0.1", other.Port(), "admin", kPassword, nullptr, nullptr);
    ASSERT_GT(h2, 0);
    const DevClientHandle live2 = DevClient_StartRealPlay(h2, 1, 0, 0);
    ASSERT_GT(live2, 0);
    // The baseline for the lost device: its simulator must print no further line while the final
    // cleanup runs.
    const size_t before = sim.LineCount();
    // This cleanup matches the remaining Init, so it is the one that logs out devices and
    // invalidates the handles checked below.
    DevClient_Cleanup();
    EXPECT_EQ(DevClient_GetLastError(), 0u);
    EXPECT_GE(other.WaitForLine({"monitor stop"}, 2000), 0);
    EXPECT_GE(other.WaitForLine({"disconnect role=login"}, 2000), 0);
    EXPECT_TRUE(testsupport::HoldsFor([&] { return sim.LineCount() == before; }, 200))
        << sim.AllLines();
    EXPECT_TRUE(sim.Matching({"monitor stop"}).empty()) << sim.AllLines();
    EXPECT_EQ(DevClient_Logout(h), 0);
    EXPECT_EQ(DevClient_GetLastError(), DEVCLIENT_INVALID_HANDLE);
    EXPECT_EQ(DevClient_StopRealPlay(live), 0);
    EXPECT_EQ(g_disconnectsA.calls.load(), 1) << "a logout is no loss";
}

// A death test: the child is forked while the simulator's reader thread runs, which
// ThreadSanitizer cannot follow, so its run leaves *DeathTest out; the AddressSanitizer run has it.
TEST(LibraryLifetimeDeathTest, ExitWithoutCleanupTearsDownFirst) {
    // The process ends with the library running, a device logged in and a view streaming; the
    // registry's exit-time tear-down must stop the threads before the state they read goes.
    SimProcess sim({}, SimEnv());
    ASSERT_TRUE(sim.Start());
    // The block runs in a child process, so its exit code carries the result: 3 when login, view
    // and data all worked, 4 otherwise. A crash during the tear-down ends the child by a signal
    // and does not match 3. std::exit does not destroy locals, so got stays valid while the view
    // is being ended.
    EXPECT_EXIT(
        {
            DevClient_Init(nullptr, nullptr);
            const DevClientHandle h =
                DevClient_Login("127.0.0.1", sim.Port(), "admin", kPassword, nullptr, nullptr);
            Received got;
            const DevClientHandle live = DevClient_StartRealPlay(h, 1, 0, 0);
            DevClient_SetRealDataCallback(live, &CountingCallback, &got);
            WaitUntil([&] { return got.bytes.load() > 0; }, 10000);
            std::exit(h > 0 && live > 0 && got.bytes.load() > 0 ? 3 : 4);
        },
        ::testing::ExitedWithCode(3), "");
    // The simulator belongs to the parent and outlives the child, so its output can show that the
    // child sent its stop on the way out, without any call to DevClient_Cleanup.
    EXPECT_GE(sim.WaitForLine({"monitor stop"}, 5000), 0);
}

}  // namespace
}  // namespace devclient_test
