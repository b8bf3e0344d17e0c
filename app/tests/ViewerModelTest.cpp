#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <cmath>
#include <vector>

#include "app/BoundedFileRead.h"
#include "app/PasswordSealer.h"
#include "app/viewer/DeviceErrorText.h"
#include "app/viewer/DeviceGate.h"
#include "app/viewer/ReconnectBackoff.h"
#include "app/viewer/SampleRing.h"
#include "app/viewer/ViewStateMachine.h"
#include "app/viewer/ViewerDeviceStore.h"
#include "devclient/DevClient.h"

namespace {

using State = ViewStateMachine::State;

// ---- back-off ----

TEST(ReconnectBackoff, DoublesFromOneSecondToThirtyWithJitterInBounds) {
    struct Case {
        double random;
        std::vector<int64_t> delays;
    };
    const std::vector<Case> cases = {
        {0.5, {1000, 2000, 4000, 8000, 16000, 30000, 30000}},  // no jitter at the middle
        {0.0, {800, 1600, 3200, 6400, 12800, 24000, 24000}},   // a fifth early
        {0.999999, {1199, 2399, 4799, 9599, 19199, 35999, 35999}},
    };
    for (const Case& c : cases) {
        ReconnectBackoff backoff([&] { return c.random; });
        for (size_t i = 0; i < c.delays.size(); ++i) {
            EXPECT_NEAR(static_cast<double>(backoff.NextDelayMs()),
                        static_cast<double>(c.delays[i]), 1.0)
                << "random " << c.random << " step " << i;
        }
        backoff.Reset();
        EXPECT_EQ(backoff.BaseDelayMs(), 1000);
    }
}

TEST(ReconnectBackoff, DefaultRandomSpreadsTheWaits) {
    ReconnectBackoff a;
    QSet<qint64> seen;
    // Reset before each draw keeps the base at 1000, so each wait must lie within a fifth of it,
    // 800 to 1200. Twenty equal values would mean that the default source does not vary.
    for (int i = 0; i < 20; ++i) {
        a.Reset();
        const int64_t d = a.NextDelayMs();
        EXPECT_GE(d, 800);
        EXPECT_LE(d, 1200);
        seen.insert(d);
    }
    EXPECT_GT(seen.size(), 1);
}

// ---- state machine, on a clock of our own ----

class StateMachineTest : public ::testing::Test {
protected:
    // In milliseconds, moved only by the tests. It is declared before machine so that it has its
    // value by the time the machine can read the clock.
    int64_t now = 100000;
    // A random value of 0.5 takes the jitter out, so the waits are exactly 1000, 2000, 4000 and so
    // on.
    ViewStateMachine machine{[this] { return now; }, [] { return 0.5; }};

    // Advances the clock in view ticks of 200 ms until an attempt is due; answers the wait.
    int64_t WaitForAttempt(int64_t limitMs = 60000) {
        const int64_t start = now;
        while (now - start <= limitMs) {
            // Tick is asked before the clock moves, so an attempt already due gives 0, and the
            // answer is a multiple of 200. A true Tick has also put the machine into Connecting;
            // the test then has to report OnConnected or OnFailed. When no attempt comes within
            // the limit the result is -1.
            if (machine.Tick()) return now - start;
            now += 200;
        }
        return -1;
    }
};

TEST_F(StateMachineTest, LostViewRetriesAfterOneTwoFourSecondsAndCountsDown) {
    ASSERT_TRUE(machine.Start());
    EXPECT_FALSE(machine.Start());  // one attempt at a time
    machine.OnConnected();
    EXPECT_EQ(machine.Current(), State::Live);
    machine.OnLost();
    EXPECT_EQ(machine.Current(), State::Lost);
    EXPECT_EQ(machine.SecondsLeft(), 1);
    EXPECT_EQ(WaitForAttempt(), 1000);
    EXPECT_EQ(machine.Current(), State::Connecting);
    // true means that another attempt is worth making; with false the machine goes to Refused and
    // does not try again by itself.
    machine.OnFailed(true);
    EXPECT_EQ(machine.SecondsLeft(), 2);
    now += 900;
    EXPECT_FALSE(machine.Tick());
    EXPECT_EQ(machine.SecondsLeft(), 2);  // 1.1 s left, rounded up
    now += 200;
    EXPECT_EQ(machine.SecondsLeft(), 1);
    // 900 ms are left, but the clock moves in steps of 200: at 800 the attempt is not yet due, at
    // 1000 it is.
    EXPECT_EQ(WaitForAttempt(), 1000);
    machine.OnFailed(true);
    EXPECT_EQ(WaitForAttempt(), 4000);
    machine.OnFailed(true);
    // The doubling goes on to 16 s; 32 s is held at 30 s, and the wait stays there.
    for (int64_t expected : {8000, 16000, 30000, 30000}) {
        EXPECT_EQ(WaitForAttempt(), expected);
        machine.OnFailed(true);
    }
}

TEST_F(StateMachineTest, StopCancelsTheReconnectAndRefusalWaitsForTheUser) {
    ASSERT_TRUE(machine.Start());
    machine.OnFailed(true);
    EXPECT_EQ(machine.Current(), State::Lost);
    machine.Stop();
    EXPECT_EQ(machine.Current(), State::Idle);
    // 40 s is more than the longest wait of 30 s, so a retry still pending after Stop would have
    // shown up.
    EXPECT_EQ(WaitForAttempt(40000), -1);

    ASSERT_TRUE(machine.Start());
    machine.OnFailed(false);
    EXPECT_EQ(machine.Current(), State::Refused);
    EXPECT_EQ(WaitForAttempt(40000), -1);
    EXPECT_EQ(machine.SecondsLeft(), 0);
    EXPECT_TRUE(machine.Start());  // the user's own start tries again
}

TEST_F(StateMachineTest, QuietStreamIsMarkedStalledAndDataClearsTheMark) {
    ASSERT_TRUE(machine.Start());
    machine.OnConnected();
    // The quiet time counts from OnConnected here, as no data has been reported yet. One step of
    // 200 ms before the mark the view is still Live; at exactly kStallMarkMs it is Stalled.
    now += ViewStateMachine::kStallMarkMs - 200;
    machine.Tick();
    EXPECT_EQ(machine.Current(), State::Live);
    now += 200;
    machine.Tick();
    EXPECT_EQ(machine.Current(), State::Stalled);
    machine.OnDataNow();
    // The state is read only after a Tick, so the test does not fix which of the two calls clears
    // the mark.
    machine.Tick();
    EXPECT_EQ(machine.Current(), State::Live);
    // A stalled view that the library then reports lost reconnects like any other.
    now += ViewStateMachine::kStallMarkMs;
    machine.Tick();
    machine.OnLost();
    EXPECT_EQ(machine.Current(), State::Lost);
}

TEST_F(StateMachineTest, BackoffStartsAgainOnlyAfterAStableLivePeriod) {
    ASSERT_TRUE(machine.Start());
    machine.OnFailed(true);
    EXPECT_EQ(WaitForAttempt(), 1000);
    machine.OnFailed(true);
    EXPECT_EQ(WaitForAttempt(), 2000);
    // Back for a moment, then gone again: the next wait keeps growing.
    machine.OnConnected();
    // One second live is too short to count as stable, so the series 1000, 2000 goes on with 4000
    // although a connection was made.
    now += 1000;
    machine.OnDataNow();
    machine.Tick();
    machine.OnLost();
    EXPECT_EQ(WaitForAttempt(), 4000);
    // Back and streaming for longer than the stable time: the next loss waits 1 s again.
    machine.OnConnected();
    // 60 steps of 200 ms are 12 s live, with data at each step so that the stream does not go
    // quiet. Together with the 1 s above, this places the stable time between 1 and 12 s.
    for (int i = 0; i < 60; ++i) {
        now += 200;
        machine.OnDataNow();
        machine.Tick();
    }
    machine.OnLost();
    EXPECT_EQ(WaitForAttempt(), 1000);
}

// ---- one attempt per device ----

// The sound queue keeps order across its wrap, keeps only the newest when the device falls
// behind (whole sample frames, so stereo stays in step), drops what waits on a new format, and
// after running dry gives nothing until it holds its hold again.
TEST(SampleRing, KeepsOrderDropsTheOldestWholeFramesAndRefillsToItsHold) {
    auto run = [](int16_t from, size_t n) {
        std::vector<int16_t> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(from + static_cast<int16_t>(i));
        return v;
    };
    auto pop = [](SampleRing& ring, size_t n) {
        std::vector<int16_t> out(n, -1);
        out.resize(ring.Pop(out.data(), n));
        return out;
    };
    {
        // Mono at 1000 Hz, no hold, 10 ms of slack: 10 samples at most.
        SampleRing ring(16);
        EXPECT_TRUE(ring.SetFormat(1000, 1));
        EXPECT_FALSE(ring.SetFormat(1000, 1));
        ring.SetTiming(0, 10);
        EXPECT_EQ(ring.Limit(), 10u);
        ring.Push(run(0, 7).data(), 7);
        EXPECT_EQ(pop(ring, 5), run(0, 5));
        ring.Push(run(7, 6).data(), 6);  // across the end of the storage
        EXPECT_EQ(ring.Size(), 8u);
        EXPECT_EQ(pop(ring, 100), run(5, 8));
        EXPECT_EQ(ring.Dropped(), 0u);
        // Full: the oldest go, the newest stay, in order.
        ring.Push(run(100, 8).data(), 8);
        ring.Push(run(108, 5).data(), 5);
        EXPECT_EQ(ring.Dropped(), 3u);
        EXPECT_EQ(pop(ring, 100), run(103, 10));
        // A burst longer than the limit keeps its newest part.
        ring.Push(run(200, 25).data(), 25);
        EXPECT_EQ(pop(ring, 100), run(215, 10));
        EXPECT_EQ(ring.Dropped(), 18u);
    }
    {
        // Stereo: the limit, drops and pops come in whole left-right pairs.
        SampleRing ring(64);
        ASSERT_TRUE(ring.SetFormat(1000, 2));
        ring.SetTiming(0, 5);  // 10 samples
        ring.Push(run(0, 8).data(), 8);
        ring.Push(run(8, 4).data(), 4);
        EXPECT_EQ(ring.Dropped(), 2u);
        EXPECT_EQ(pop(ring, 3), run(2, 2));  // three asked, one pair given
        EXPECT_EQ(pop(ring, 100), run(4, 8));
        // A new format: what waited in the old one is gone.
        ring.Push(run(50, 6).data(), 6);
        EXPECT_TRUE(ring.SetFormat(8000, 1));
        EXPECT_EQ(ring.Size(), 0u);
        uint32_t rate = 0;
        uint32_t channels = 0;
        ring.Format(rate, channels);
        EXPECT_EQ(rate, 8000u);
        EXPECT_EQ(channels, 1u);
        // The limit never passes the storage: 2000 samples asked, 64 kept.
        ring.SetTiming(0, 250);
        EXPECT_EQ(ring.Limit(), 64u);
        ring.Push(run(0, 100).data(), 100);
        EXPECT_EQ(ring.Size(), 64u);
    }
    {
        // A hold of 6 ms and 4 of slack at 1000 Hz: nothing until 6 samples wait, then all of
        // it; run dry, and it waits for 6 again; a shorter limit drops the oldest at once.
        SampleRing ring(32);
        ring.SetFormat(1000, 1);
        ring.SetTiming(6, 4);
        EXPECT_EQ(ring.Hold(), 6u);
        EXPECT_EQ(ring.Limit(), 10u);
        ring.Push(run(0, 4).data(), 4);
        EXPECT_EQ(pop(ring, 8), run(0, 0));
        ring.Push(run(4, 3).data(), 3);
        EXPECT_EQ(pop(ring, 5), run(0, 5));
        EXPECT_EQ(pop(ring, 5), run(5, 2));  // ran dry
        ring.Push(run(7, 5).data(), 5);
        EXPECT_EQ(pop(ring, 5), run(0, 0));  // refilling to the hold
        ring.Push(run(12, 1).data(), 1);
        EXPECT_EQ(pop(ring, 2), run(7, 2));
        // Taken down to no hold and 3 of slack: the oldest of the four left go.
        ring.SetTiming(0, 3);
        EXPECT_EQ(pop(ring, 100), run(10, 3));
        // Clear waits for the hold too.
        ring.SetTiming(6, 4);
        ring.Push(run(0, 5).data(), 5);
        ring.Clear();
        ring.Push(run(20, 5).data(), 5);
        EXPECT_EQ(pop(ring, 5), run(0, 0));
    }
}

// A device whose clock runs fast or slow against the card's, simulated for ten minutes: 40 ms
// packets arrive at the device's pace, a card with a 100 ms buffer plays 20 ms at a time at its
// own. The ring follows the drift by single frames (counted, in the right direction) and never
// has to drop a run at its limit nor leave the card without samples once it has started.
TEST(SampleRing, FollowsTheClockDriftByLeavingOutOrRepeatingSingleFrames) {
    const struct {
        double deviceRate;  // the device's clock against the card's
        uint32_t holdMs;
        bool squeezes;   // frames left out to follow it (else next to none)
        bool stretches;  // frames repeated
    } cases[] = {
        {1.001, 0, true, false},   {0.999, 0, false, true}, {1.001, 400, true, false},
        {0.999, 400, false, true}, {1.0, 0, false, false},  {1.0, 400, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.deviceRate << " hold " << c.holdMs);
        constexpr uint32_t kRate = 8000;
        constexpr size_t kPacket = 320;  // 40 ms
        constexpr size_t kPeriod = 160;  // 20 ms
        constexpr size_t kCardBuffer = 800;
        SampleRing ring(kRate * 2);
        ring.SetFormat(kRate, 1);
        ring.SetTiming(c.holdMs, 250);
        ring.SetDownstream(100);
        std::vector<int16_t> packet(kPacket, 1000);
        std::vector<int16_t> out(kCardBuffer);
        size_t card = 0;  // samples in the card's buffer
        bool started = false;
        uint64_t dryPeriods = 0;
        double nextPacketUs = 0;
        const double packetUs = 40000.0 / c.deviceRate;
        for (int64_t nowUs = 0; nowUs < 600LL * 1000000; nowUs += 20000) {
            while (nextPacketUs <= static_cast<double>(nowUs)) {
                ring.Push(packet.data(), packet.size());
                nextPacketUs += packetUs;
            }
            // The card plays a period, then asks for the room it has.
            if (card >= kPeriod) {
                card -= kPeriod;
            } else {
                if (started) ++dryPeriods;
                card = 0;
            }
            const size_t got = ring.Pop(out.data(), kCardBuffer - card, card);
            if (got > 0) started = true;
            card += got;
        }
        EXPECT_TRUE(started);
        EXPECT_EQ(ring.Dropped(), 0u);
        EXPECT_EQ(dryPeriods, 0u);
        // As many frames as the clocks part by (within a fifth), the other way only while the
        // card first fills.
        const double apart = std::abs(c.deviceRate - 1.0) * 600 * kRate;
        const double squeezed = static_cast<double>(ring.Squeezed());
        const double stretched = static_cast<double>(ring.Stretched());
        if (c.squeezes) {
            EXPECT_GT(squeezed, apart * 0.8);
            EXPECT_LT(squeezed, apart * 1.2);
        } else {
            EXPECT_LT(squeezed, 50);
        }
        if (c.stretches) {
            EXPECT_GT(stretched, apart * 0.8);
            EXPECT_LT(stretched, apart * 1.2);
        } else {
            EXPECT_LT(stretched, 50);
        }
        EXPECT_EQ(ring.Underruns(), 0u);
    }
}

TEST(DeviceGate, OneAttemptPerDeviceAndCancelledWaitersAreSkipped) {
    DeviceGate gate;
    std::vector<int> granted;
    // Only the addresses matter: they tell the waiters apart, and Cancel finds a waiter by its
    // address.
    int a = 0, b = 0, c = 0, d = 0;
    gate.Acquire(QStringLiteral("cam"), &a, [&] { granted.push_back(1); });
    gate.Acquire(QStringLiteral("cam"), &b, [&] { granted.push_back(2); });
    gate.Acquire(QStringLiteral("cam"), &c, [&] { granted.push_back(3); });
    gate.Acquire(QStringLiteral("other"), &d, [&] { granted.push_back(4); });
    // A free device is granted inside Acquire itself, so 1 and 4 are there at once. The second and
    // third request for "cam" wait; the holder is not counted among the waiting.
    EXPECT_EQ(granted, (std::vector<int>{1, 4}));
    EXPECT_TRUE(gate.InFlight(QStringLiteral("cam")));
    EXPECT_EQ(gate.Waiting(QStringLiteral("cam")), 2u);
    gate.Cancel(&b);
    // Release hands the place straight to the next waiter and calls its function: 2 was cancelled,
    // so 3 follows. "cam" therefore stays in flight until the holder of 3 releases it as well.
    gate.Release(QStringLiteral("cam"));
    EXPECT_EQ(granted, (std::vector<int>{1, 4, 3}));
    gate.Release(QStringLiteral("cam"));
    EXPECT_FALSE(gate.InFlight(QStringLiteral("cam")));
    EXPECT_TRUE(gate.InFlight(QStringLiteral("other")));
}

// ---- error texts ----

TEST(DeviceErrorText, EveryLibraryCodeHasItsOwnWords) {
    const uint32_t codes[] = {DEVCLIENT_LOGIN_PASSWORD, DEVCLIENT_LOGIN_NO_USER,
                              DEVCLIENT_LOGIN_TIMEOUT,  DEVCLIENT_LOGIN_ALREADY,
                              DEVCLIENT_LOGIN_LOCKED,   DEVCLIENT_LOGIN_USER_INVALID,
                              DEVCLIENT_LOGIN_BUSY,     DEVCLIENT_LOGIN_NO_DEVICE,
                              DEVCLIENT_OPEN_FAILED,    DEVCLIENT_INVALID_PARAM,
                              DEVCLIENT_INVALID_HANDLE, DEVCLIENT_NO_MEMORY,
                              DEVCLIENT_TIMEOUT,        DEVCLIENT_LINK_CONNECT,
                              DEVCLIENT_BAD_ANSWER,     0x12345678u};
    QSet<QString> texts;
    for (uint32_t code : codes) {
        const QString t = DeviceErrorText::Describe(code);
        EXPECT_FALSE(t.isEmpty());
        texts.insert(t);
    }
    EXPECT_EQ(texts.size(), static_cast<int>(std::size(codes)));
    EXPECT_TRUE(DeviceErrorText::Describe(0x12345678u).contains(QStringLiteral("12345678")));
    EXPECT_FALSE(DeviceErrorText::Retryable(DEVCLIENT_LOGIN_PASSWORD));
    EXPECT_FALSE(DeviceErrorText::Retryable(DEVCLIENT_LOGIN_NO_USER));
    EXPECT_FALSE(DeviceErrorText::Retryable(DEVCLIENT_BAD_ANSWER));
    EXPECT_TRUE(DeviceErrorText::Retryable(DEVCLIENT_LOGIN_NO_DEVICE));
    EXPECT_TRUE(DeviceErrorText::Retryable(DEVCLIENT_LOGIN_BUSY));
}

// ---- the devices file ----

class DeviceStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    // The conf folder is not there at first: Write creates it for prepared files, and in the round
    // trip Save has to do so itself.
    QString Path() const { return m_dir.path() + QStringLiteral("/conf/devices.json"); }
    void Write(const QByteArray& text) {
        QDir().mkpath(m_dir.path() + QStringLiteral("/conf"));
        QFile f(Path());
        // A failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    QByteArray Read() const {
        QFile f(Path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Must stay declared before m_sealer: members are built in this order, and the sealer's folder
    // lies inside this one.
    QTemporaryDir m_dir;
    PasswordSealer m_sealer{m_dir.path() + QStringLiteral("/data")};
};

TEST_F(DeviceStoreTest, RoundTripKeysByNameSealsPasswordsAndWritesMode0600) {
    ViewerDeviceList devices(3);
    devices[0].name = QStringLiteral("Gate");
    devices[0].host = QStringLiteral("192.168.1.20");
    devices[0].port = 34567;
    devices[0].password = QByteArray(300, 'p') + "ü";  // longer than any classic field
    devices[0].hasPassword = true;
    devices[0].stream = StreamPreference::Main;
    devices[0].channels = 16;
    devices[1].name = QStringLiteral("Gate, second port");  // the same address, another port
    devices[1].host = QStringLiteral("192.168.1.20");
    devices[1].port = 34568;
    devices[1].stream = StreamPreference::Sub;
    devices[1].continuousRecording = true;
    devices[2].name = QStringLiteral("Shed");
    devices[2].host = QStringLiteral("shed.example.net");
    devices[2].user = QStringLiteral("viewer");
    ViewerDeviceStore store(Path(), m_sealer);
    ASSERT_TRUE(store.Save(devices));

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(Path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const QByteArray text = Read();
    EXPECT_FALSE(text.contains("ppppp"));  // never in clear
    EXPECT_EQ(QDir(m_dir.path() + QStringLiteral("/conf")).entryList(QDir::Files).size(), 1);

    ViewerDeviceList back;
    ASSERT_TRUE(store.Load(back));
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(store.Skipped(), 0);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back[i].name, devices[i].name);
        EXPECT_EQ(back[i].host, devices[i].host);
        EXPECT_EQ(back[i].port, devices[i].port);
        EXPECT_EQ(back[i].user, devices[i].user);
        EXPECT_EQ(back[i].password, devices[i].password);
        EXPECT_EQ(back[i].hasPassword, devices[i].hasPassword);
        EXPECT_EQ(back[i].stream, devices[i].stream);
        EXPECT_EQ(back[i].channels, devices[i].channels);
        EXPECT_EQ(back[i].continuousRecording, devices[i].continuousRecording);
    }
}

TEST_F(DeviceStoreTest, EntriesThatFailACheckAreSkippedAndTheRestKept) {
    PasswordSealer sealer(m_dir.path() + QStringLiteral("/data"));
    const QString sealed = sealer.Seal("secret");
    ASSERT_FALSE(sealed.isEmpty());
    struct Case {
        const char* why;
        QJsonObject entry;
    };
    auto base = [] {
        QJsonObject o;
        o.insert(QStringLiteral("name"), QStringLiteral("x"));
        o.insert(QStringLiteral("host"), QStringLiteral("10.0.0.1"));
        o.insert(QStringLiteral("port"), 34567);
        return o;
    };
    auto with = [&](const char* key, const QJsonValue& v) {
        QJsonObject o = base();
        o.insert(QString::fromLatin1(key), v);
        return o;
    };
    const std::vector<Case> bad = {
        {"port zero", with("port", 0)},
        {"port too large", with("port", 65536)},
        {"port fraction", with("port", 80.5)},
        {"port as text", with("port", QStringLiteral("80"))},
        {"name missing",
         [&] {
             QJsonObject o = base();
             o.remove(QStringLiteral("name"));
             return o;
         }()},
        {"name empty", with("name", QStringLiteral("  "))},
        {"name too long", with("name", QString(65, QLatin1Char('n')))},
        {"name with a control character", with("name", QStringLiteral("a\nb"))},
        {"host with a shell character", with("host", QStringLiteral("10.0.0.1;reboot"))},
        {"host starting with a dash", with("host", QStringLiteral("-oProxy"))},
        {"host too long", with("host", QString(254, QLatin1Char('h')))},
        {"user too long", with("user", QString(65, QLatin1Char('u')))},
        {"user as a number", with("user", 7)},
        {"stream unknown", with("stream", QStringLiteral("third"))},
        {"channels negative", with("channels", -1)},
        {"channels too many", with("channels", 256)},
        {"password in clear", with("password", QStringLiteral("hunter2"))},
        {"continuous recording as text", with("continuousRecording", QStringLiteral("true"))},
        {"not an object", QJsonObject()},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.why);
        QJsonObject good = with("password", sealed);
        good.insert(QStringLiteral("name"), QStringLiteral("good"));
        QJsonArray list{c.entry, good};
        if (std::string(c.why) == "not an object") list = QJsonArray{QStringLiteral("text"), good};
        QJsonObject root;
        root.insert(QStringLiteral("devices"), list);
        Write(QJsonDocument(root).toJson());
        ViewerDeviceStore store(Path(), m_sealer);
        ViewerDeviceList devices;
        ASSERT_TRUE(store.Load(devices));
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_EQ(devices[0].name, QStringLiteral("good"));
        EXPECT_EQ(devices[0].password, QByteArray("secret"));
        EXPECT_FALSE(devices[0].continuousRecording);  // an entry without it: off
        EXPECT_EQ(store.Skipped(), 1);
    }
}

TEST_F(DeviceStoreTest, WholeFileProblemsLoadNothing) {
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"not JSON", "{devices: ["},
        {"an array", "[]"},
        {"no devices array", "{\"devices\": {}}"},
        {"larger than the limit", "{\"devices\": [], \"pad\": \"" +
                                      QByteArray(ViewerDeviceStore::kMaxFileBytes, 'x') + "\"}"},
    };
    for (const auto& [why, text] : cases) {
        SCOPED_TRACE(why);
        Write(text);
        ViewerDeviceStore store(Path(), m_sealer);
        ViewerDeviceList devices(1);
        QString reason;
        EXPECT_FALSE(store.Load(devices, &reason));
        EXPECT_TRUE(devices.empty());
        EXPECT_FALSE(reason.isEmpty());
    }
    // Duplicate names: the first is kept.
    Write(
        "{\"devices\":[{\"name\":\"a\",\"host\":\"1.2.3.4\",\"port\":1},"
        "{\"name\":\"a\",\"host\":\"1.2.3.5\",\"port\":2}]}");
    ViewerDeviceStore store(Path(), m_sealer);
    ViewerDeviceList devices;
    ASSERT_TRUE(store.Load(devices));
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].host, QStringLiteral("1.2.3.4"));
    EXPECT_EQ(store.Skipped(), 1);
}

// What stands at the list's path and is no file is refused at once: a FIFO without a writer
// never holds up the window, a directory or a device is never read.
TEST_F(DeviceStoreTest, NoFileAtThePathIsRefusedAtOnce) {
    QDir().mkpath(m_dir.path() + QStringLiteral("/conf"));
    const QByteArray path = QFile::encodeName(Path());
    struct Case {
        const char* what;
        const char* reason;
    };
    const Case cases[] = {{"fifo", "a FIFO, not a regular file"},
                          {"dir", "a directory, not a regular file"},
                          {"device", "a character device, not a regular file"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(Path());
        QDir().rmdir(Path());
        const std::string what = c.what;
        if (what == "fifo") {
            ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);
        }
        if (what == "dir") {
            ASSERT_TRUE(QDir().mkdir(Path()));
        }
        if (what == "device") {
            ASSERT_EQ(::symlink("/dev/zero", path.constData()), 0);
        }
        ViewerDeviceStore store(Path(), m_sealer);
        ViewerDeviceList devices(1);
        QString reason;
        EXPECT_FALSE(store.Load(devices, &reason));
        EXPECT_TRUE(devices.empty());
        EXPECT_TRUE(reason.contains(QString::fromUtf8(c.reason))) << reason.toStdString();
    }
    QDir().rmdir(Path());
}

// A settings file opened by name elsewhere is put aside when it is no small regular file.
TEST_F(DeviceStoreTest, SettingsFileThatIsNoFileIsPutAside) {
    const std::string dir = QFile::encodeName(m_dir.path()).toStdString();
    const std::string fifo = dir + "/viewer.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(SettingsFileUsable(fifo, 1024));
    struct stat st {};
    EXPECT_NE(::lstat(fifo.c_str(), &st), 0) << "the FIFO is no longer where settings are read";
    ASSERT_EQ(::lstat((fifo + ".refused").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    const std::string big = dir + "/big.ini";
    QFile f(QString::fromStdString(big));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(2048, 'x'));
    f.close();
    EXPECT_TRUE(SettingsFileUsable(big, 1024));
    EXPECT_EQ(::lstat((big + ".refused").c_str(), &st), 0);
    const std::string small = dir + "/small.ini";
    QFile g(QString::fromStdString(small));
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    g.write("[a]\nb=1\n");
    g.close();
    EXPECT_TRUE(SettingsFileUsable(small, 1024));
    EXPECT_EQ(::lstat(small.c_str(), &st), 0) << "a good file stays";
    EXPECT_TRUE(SettingsFileUsable(dir + "/none.ini", 1024));
}

TEST_F(DeviceStoreTest, ClassicListIsImportedByAddressAndPort) {
    const QString classic = m_dir.path() + QStringLiteral("/DeviceInfo.conf");
    QFile f(classic);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(
        "<DevIpInfo><INFO><ip>10.1.1.1</ip><port>34567</port><user>admin</user><psw>pw1</psw>"
        "</INFO><INFO><ip>10.1.1.2</ip><port>80</port><user>op</user></INFO>"
        "<INFO><ip>not an address;x</ip><port>1</port></INFO></DevIpInfo>");
    f.close();
    ViewerDeviceList devices(1);
    devices[0].name = QStringLiteral("10.1.1.2:80");  // already there: kept as it is
    devices[0].host = QStringLiteral("10.9.9.9");
    const int added =
        ViewerDeviceStore::ImportClassicList(classic, m_sealer, QStringLiteral("defpw"), devices);
    EXPECT_EQ(added, 1);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].host, QStringLiteral("10.9.9.9"));
    EXPECT_EQ(devices[1].name, QStringLiteral("10.1.1.1:34567"));
    EXPECT_EQ(devices[1].host, QStringLiteral("10.1.1.1"));
    EXPECT_EQ(devices[1].password, QByteArray("pw1"));
    EXPECT_EQ(devices[1].user, QStringLiteral("admin"));
}

}  // namespace
