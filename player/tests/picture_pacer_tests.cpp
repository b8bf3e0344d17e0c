#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "player/src/DisplayTiming.h"
#include "player/src/CPicturePacer.h"
#include "player/src/CPictureQueue.h"

namespace {

// A whole display on a simulated millisecond clock: a source that sends frames at its own pace
// (with an optional stall whose frames then come in one burst), the display queue as a bounded
// FIFO of arrival times, the real pacer and picture queue, a decoder that needs decodeMs per
// frame, and display ticks at exact multiples of the period. Every decision is the pacer's; the
// clock is the loop counter, so each run is exact and takes no wall time.
struct SimSetup {
    LatencyMode mode = LatencyMode::Bounded;
    int32_t rate = 25;
    double sourceSpeed = 1.0;  // 1.04: the camera's clock runs 4 % fast
    uint32_t seconds = 60;
    uint32_t stallAtMs = 0;  // 0: no stall
    uint32_t stallMs = 0;
    uint32_t decodeMs = 0;
};

struct SimResult {
    struct Shown {
        uint32_t atMs;
        uint32_t delayMs;
    };
    std::vector<Shown> shown;
    uint32_t mostHeld = 0;  // queued + waiting, whenever the decoder waits
    uint32_t framesSent = 0;
    uint32_t framesRefused = 0;  // no slot in the display queue
    PacerCounters counters;
};

SimResult Simulate(const SimSetup& s) {
    SimResult out;
    CPicturePacer pacer;
    pacer.Start(s.rate, s.mode);
    CPictureQueue pictures(CPicturePacer::kPicturesAhead + 1);
    const uint32_t slots = DisplaySlotCount(s.rate);
    std::deque<uint32_t> queue;  // arrival times of the frames in the display queue
    uint8_t planes[16 * 16 * 3 / 2] = {};
    DecodedPicture pic;
    pic.pY = planes;
    pic.pU = planes + 256;
    pic.pV = planes + 320;
    pic.nWidth = 16;
    pic.nHeight = 16;

    const double sourcePeriodMs = 1000.0 / (s.rate * s.sourceSpeed);
    const platform::TimerPeriod period = DisplayTimerPeriod(s.rate);
    uint64_t nextTick = 1;
    uint32_t busyUntil = 0;  // the decoder works on a frame until then
    uint32_t decodingArrival = 0;
    bool decoding = false;

    // The decode thread: finishes the frame it works on, then takes frames as the pacer allows.
    const auto decodeStep = [&](uint32_t now) {
        for (;;) {
            if (decoding) {
                if (now < busyUntil) break;
                pictures.Put(pic, decodingArrival, true);
                decoding = false;
                if (s.mode == LatencyMode::Low) {
                    QueuedPicture shown;
                    if (pacer.ShowDecodedNow(static_cast<uint32_t>(queue.size()))) {
                        if (pictures.AcquireOldest(shown)) {
                            pictures.Release();
                            pacer.OnShown(shown.nArrivalMs, now);
                            out.shown.push_back({now, now - shown.nArrivalMs});
                        }
                    } else {
                        pictures.Clear();
                    }
                }
            }
            const uint32_t waiting = pictures.Waiting();
            const bool room = waiting < CPicturePacer::kPicturesAhead && pictures.HasRoom();
            const auto step = pacer.NextDecode(static_cast<uint32_t>(queue.size()), waiting, room);
            if (step == CPicturePacer::DecodeStep::Wait) {
                // What is held once the decoder has settled; a frame just queued may take it
                // one over the bound until the decoder has seen it.
                out.mostHeld =
                    std::max(out.mostHeld, static_cast<uint32_t>(queue.size()) + waiting);
                break;
            }
            if (step == CPicturePacer::DecodeStep::CatchUp && !pictures.HasRoom()) {
                pacer.OnSkipped(1);  // what the player counts when Put answers Replaced
            }
            decodingArrival = queue.front();
            queue.pop_front();
            decoding = true;
            busyUntil = now + s.decodeMs;
        }
    };

    // The input queue between the receive and the parse thread holds this many frames; beyond
    // it input is refused (lost). The parse thread blocks while the display queue has at most one
    // free slot, and stamps each frame as it queues it.
    constexpr size_t kInputFrames = 64;
    std::deque<uint32_t> network;  // frames held back by the stall
    std::deque<uint32_t> input;
    const auto parseStep = [&](uint32_t now) {
        while (!input.empty() && queue.size() + 1 < slots) {
            input.pop_front();
            queue.push_back(now);
            decodeStep(now);
        }
    };
    const auto receive = [&](uint32_t now) {
        if (input.size() >= kInputFrames) {
            ++out.framesRefused;
            return;
        }
        input.push_back(now);
        parseStep(now);
    };

    const uint32_t endMs = s.seconds * 1000;
    for (uint32_t now = 0; now < endMs; ++now) {
        const bool stalled = s.stallMs != 0 && now >= s.stallAtMs && now < s.stallAtMs + s.stallMs;
        // Frame i is sent at i * sourcePeriod; what the stall held back comes at its end at once.
        while (out.framesSent * sourcePeriodMs <= now) {
            ++out.framesSent;
            if (stalled) {
                network.push_back(now);
            } else {
                receive(now);
            }
        }
        while (!stalled && !network.empty()) {
            network.pop_front();
            receive(now);
        }
        parseStep(now);
        decodeStep(now);

        // Display tick at start + k * period.
        const uint64_t tickMs = nextTick * period.nNanoseconds / period.nDivisor / 1000000u;
        if (period.IsValid() && s.mode != LatencyMode::Low && tickMs == now) {
            ++nextTick;
            const auto step = pacer.OnTick(static_cast<uint32_t>(queue.size()) + (decoding ? 1 : 0),
                                           pictures.Waiting());
            QueuedPicture shown;
            if (step == CPicturePacer::TickStep::Show && pictures.AcquireOldest(shown)) {
                pictures.Release();
                pacer.OnShown(shown.nArrivalMs, now);
                out.shown.push_back({now, now - shown.nArrivalMs});
            }
        }
    }
    out.counters = pacer.Counters();
    return out;
}

uint32_t MostDelay(const SimResult& r, uint32_t fromMs, uint32_t toMs = UINT32_MAX) {
    uint32_t most = 0;
    for (const auto& s : r.shown) {
        if (s.atMs >= fromMs && s.atMs < toMs) most = std::max(most, s.delayMs);
    }
    return most;
}

constexpr uint32_t kPeriodMs = 40;  // 25 frames/s

TEST(PicturePacer, AFastSourceClockNeverTakesTheDelayBeyondThePrefillAndTwoFrames) {
    // Ten minutes of a camera whose clock runs 4 % fast: one frame too many every 25.
    SimSetup setup;
    setup.sourceSpeed = 1.04;
    setup.seconds = 600;
    const SimResult r = Simulate(setup);
    const uint32_t bound = DisplayHoldBound(25);  // 13 + 2
    ASSERT_EQ(bound, 15u);
    EXPECT_LE(r.mostHeld, bound);
    // A frame that comes in with the most held is drawn that many ticks later.
    EXPECT_LE(MostDelay(r, 0), bound * kPeriodMs);
    // The surplus frames are skipped, the others shown; none comes late, nothing refused.
    const double surplus = r.framesSent - 600.0 * 25;
    EXPECT_NEAR(static_cast<double>(r.counters.nSkipped), surplus, surplus * 0.1);
    EXPECT_NEAR(static_cast<double>(r.counters.nShown), 600.0 * 25, 30);
    EXPECT_EQ(r.counters.nLate, 0u);
    EXPECT_EQ(r.framesRefused, 0u);
    EXPECT_EQ(r.counters.nRefills, 0u);
    EXPECT_EQ(r.counters.nShown, r.shown.size());
    EXPECT_EQ(r.counters.nDelayMaxMs, MostDelay(r, 0));
}

TEST(PicturePacer, WithoutTheBoundTheSameSourceFillsTheQueue) {
    // The showing rule alone: the delay climbs to the whole queue and frames are refused.
    SimSetup setup;
    setup.mode = LatencyMode::Unbounded;
    setup.sourceSpeed = 1.04;
    setup.seconds = 120;
    const SimResult r = Simulate(setup);
    EXPECT_GT(MostDelay(r, 60000), DisplayHoldBound(25) * kPeriodMs + 5 * kPeriodMs);
    EXPECT_GT(r.framesRefused, 0u);
    EXPECT_EQ(r.counters.nSkipped, 0u);
}

TEST(PicturePacer, AfterAStallTheBurstIsSkippedAndTheDelayIsBackWithinTwoSeconds) {
    // 4 s without a frame at 20 s, then the 100 frames held back arrive at once.
    SimSetup setup;
    setup.seconds = 40;
    setup.stallAtMs = 20000;
    setup.stallMs = 4000;
    const SimResult r = Simulate(setup);
    const uint32_t before = MostDelay(r, 10000, 20000);
    EXPECT_LE(before, DisplayPrefill(25) * kPeriodMs);
    // The display ran dry and waited for its prefill again.
    EXPECT_EQ(r.counters.nRefills, 1u);
    EXPECT_LE(r.mostHeld, DisplayHoldBound(25));
    // The burst came through the queue: catching up skipped most of it.
    EXPECT_GE(r.counters.nSkipped, 80u);
    const uint32_t stallEnd = setup.stallAtMs + setup.stallMs;
    EXPECT_LE(MostDelay(r, stallEnd), DisplayHoldBound(25) * kPeriodMs);
    EXPECT_LE(MostDelay(r, stallEnd + 2000), before + kPeriodMs);
    // Pictures are shown again right after the burst, not once a second of frames came anew.
    ASSERT_FALSE(r.shown.empty());
    const auto after = std::find_if(r.shown.begin(), r.shown.end(),
                                    [&](const SimResult::Shown& s) { return s.atMs >= stallEnd; });
    ASSERT_NE(after, r.shown.end());
    EXPECT_LE(after->atMs, stallEnd + 2 * kPeriodMs);
}

TEST(PicturePacer, LowLatencyShowsEachPictureAsSoonAsItIsDecoded) {
    struct Case {
        double speed;
        uint32_t stallMs;
    };
    for (const Case c : {Case{1.0, 0}, Case{1.04, 0}, Case{1.0, 4000}}) {
        SCOPED_TRACE(std::to_string(c.speed) + " stall " + std::to_string(c.stallMs));
        SimSetup setup;
        setup.mode = LatencyMode::Low;
        setup.sourceSpeed = c.speed;
        setup.seconds = 30;
        setup.stallAtMs = 10000;
        setup.stallMs = c.stallMs;
        setup.decodeMs = 6;
        const SimResult r = Simulate(setup);
        ASSERT_FALSE(r.shown.empty());
        // Steady: the decode time and nothing else. A burst is decoded whole (the pictures
        // refer to each other) with only the newest drawn; two seconds on, it is over.
        EXPECT_LE(MostDelay(r, 0, setup.stallAtMs), setup.decodeMs);
        const uint32_t stallEnd = setup.stallAtMs + c.stallMs;
        EXPECT_LE(MostDelay(r, stallEnd + 2000), setup.decodeMs);
        EXPECT_LE(MostDelay(r, 0), c.stallMs == 0 ? setup.decodeMs : 25 * setup.decodeMs);
        EXPECT_EQ(r.counters.nLate, 0u);
        EXPECT_EQ(r.counters.nRefills, 0u);
        if (c.stallMs == 0) {
            EXPECT_EQ(r.counters.nSkipped, 0u);
            EXPECT_EQ(r.counters.nShown, r.framesSent);
        } else {
            EXPECT_GT(r.counters.nSkipped, 0u);
        }
    }
}

TEST(PicturePacer, ASlowDecoderMakesTicksLateInsteadOfShowingStalePictures) {
    // 50 ms per frame at 25 frames/s: the decoder cannot keep up; the display counts the ticks
    // it found nothing ready for and shows what the decoder manages.
    SimSetup setup;
    setup.seconds = 20;
    setup.decodeMs = 50;
    const SimResult r = Simulate(setup);
    EXPECT_GT(r.counters.nLate, 50u);
    EXPECT_GT(r.counters.nShown, 200u);
    EXPECT_LE(r.counters.nShown, 20u * 1000 / 50);
}

TEST(PicturePacer, CatchUpSkipsBackToThePrefillNotJustUnderTheBound) {
    CPicturePacer pacer;
    pacer.Start(25, LatencyMode::Bounded);
    using Step = CPicturePacer::DecodeStep;
    // Held (queued + waiting) up to the bound: the decoder works ahead only while there is room.
    EXPECT_EQ(pacer.NextDecode(13, 2, false), Step::Wait);
    EXPECT_EQ(pacer.NextDecode(13, 1, true), Step::Ahead);
    EXPECT_EQ(pacer.NextDecode(0, 2, true), Step::Wait);
    EXPECT_FALSE(pacer.IsCatchingUp());
    // One over: catch up, replacing the oldest picture, until no more than the prefill is held.
    EXPECT_EQ(pacer.NextDecode(14, 2, false), Step::CatchUp);
    EXPECT_TRUE(pacer.IsCatchingUp());
    EXPECT_EQ(pacer.NextDecode(12, 2, false), Step::CatchUp);
    EXPECT_EQ(pacer.NextDecode(11, 2, false), Step::Wait);  // 13 held: the prefill
    EXPECT_FALSE(pacer.IsCatchingUp());
    // A rate change starts over: refill, no catching up.
    EXPECT_EQ(pacer.NextDecode(30, 2, false), Step::CatchUp);
    pacer.Start(12, LatencyMode::Bounded);
    EXPECT_FALSE(pacer.IsCatchingUp());
    EXPECT_FALSE(pacer.IsShowing());
    EXPECT_EQ(pacer.Prefill(), 7u);
    EXPECT_EQ(pacer.HoldBound(), 9u);

    // Unbounded never catches up; low latency decodes whatever is queued.
    pacer.Start(25, LatencyMode::Unbounded);
    EXPECT_EQ(pacer.NextDecode(24, 2, false), Step::Wait);
    pacer.Start(25, LatencyMode::Low);
    EXPECT_EQ(pacer.NextDecode(1, 2, false), Step::Ahead);
    EXPECT_EQ(pacer.OnTick(5, 2), CPicturePacer::TickStep::Nothing);
}

TEST(PicturePacer, CountersAndDelays) {
    CPicturePacer pacer;
    pacer.Start(25, LatencyMode::Bounded);
    using Tick = CPicturePacer::TickStep;
    EXPECT_EQ(pacer.OnTick(12, 0), Tick::Nothing);  // waiting for more than 12
    EXPECT_EQ(pacer.OnTick(11, 2), Tick::Show);
    EXPECT_EQ(pacer.OnTick(12, 0), Tick::Late);  // due, but nothing decoded yet
    EXPECT_EQ(pacer.OnTick(0, 0), Tick::Nothing);
    EXPECT_FALSE(pacer.IsShowing());
    pacer.OnShown(1000, 1520);
    pacer.OnShown(0xFFFFFF00u, 0x40u);  // across the tick count's wrap: 0x140 ms
    pacer.OnSkipped(3);
    EXPECT_FALSE(pacer.ShowDecodedNow(1));
    EXPECT_TRUE(pacer.ShowDecodedNow(0));
    PacerCounters c = pacer.Counters();
    EXPECT_EQ(c.nShown, 2u);
    EXPECT_EQ(c.nLate, 1u);
    EXPECT_EQ(c.nRefills, 1u);
    EXPECT_EQ(c.nSkipped, 4u);
    EXPECT_EQ(c.nDelayLastMs, 0x140u);
    EXPECT_EQ(c.nDelayMaxMs, 520u);
    pacer.Start(25, LatencyMode::Bounded);  // kept over a rebuild
    EXPECT_EQ(pacer.Counters().nShown, 2u);
    pacer.ResetCounters();
    c = pacer.Counters();
    EXPECT_EQ(c.nShown + c.nSkipped + c.nLate + c.nRefills + c.nDelayMaxMs, 0u);
}

TEST(PicturePacer, FewerPicturesAheadForLargePictures) {
    EXPECT_EQ(CPicturePacer::PicturesAhead(352 * 288), 2u);
    EXPECT_EQ(CPicturePacer::PicturesAhead(1920 * 1088), 2u);
    EXPECT_EQ(CPicturePacer::PicturesAhead(2560 * 1440), 1u);
    EXPECT_EQ(CPicturePacer::PicturesAhead(3840 * 2160), 1u);
    EXPECT_EQ(CPicturePacer::PicturesAhead(0), 2u);
}

TEST(PicturePacer, LatencySettingText) {
    const struct {
        const char* text;
        LatencyMode mode;
    } cases[] = {
        {"low", LatencyMode::Low},
        {"LOW", LatencyMode::Low},
        {"unbounded", LatencyMode::Unbounded},
        {"bounded", LatencyMode::Bounded},
        {"", LatencyMode::Bounded},
        {"lowest", LatencyMode::Bounded},
        {nullptr, LatencyMode::Bounded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(LatencyModeFromText(c.text), c.mode);
    }
}

}  // namespace
