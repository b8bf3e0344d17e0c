#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "player/src/CArrivalJitter.h"
#include "player/src/CPicturePacer.h"
#include "player/src/CPictureQueue.h"
#include "player/src/DisplayTiming.h"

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
    // Network delay of each frame, mean +- spread ms (uniform, seeded); frames stay in order.
    uint32_t jitterMeanMs = 0;
    uint32_t jitterSpreadMs = 0;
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
            pacer.OnArrival(now);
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

    std::mt19937 rng(11);
    std::uniform_int_distribution<int> spread(-static_cast<int>(s.jitterSpreadMs),
                                              static_cast<int>(s.jitterSpreadMs));
    std::deque<uint32_t> delayed;  // when each frame on the jittery link arrives, in order
    uint32_t lastDelayed = 0;
    const uint32_t endMs = s.seconds * 1000;
    for (uint32_t now = 0; now < endMs; ++now) {
        const bool stalled = s.stallMs != 0 && now >= s.stallAtMs && now < s.stallAtMs + s.stallMs;
        // Frame i is sent at i * sourcePeriod; what the stall held back comes at its end at once.
        while (out.framesSent * sourcePeriodMs <= now) {
            ++out.framesSent;
            if (s.jitterMeanMs != 0) {
                const int at = static_cast<int>(now + s.jitterMeanMs) + spread(rng);
                lastDelayed = std::max(lastDelayed, static_cast<uint32_t>(std::max(at, 0)));
                delayed.push_back(lastDelayed);
            } else if (stalled) {
                network.push_back(now);
            } else {
                receive(now);
            }
        }
        while (!delayed.empty() && delayed.front() <= now) {
            delayed.pop_front();
            receive(now);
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

// Median of the delays shown from fromMs on.
uint32_t MedianDelay(const SimResult& r, uint32_t fromMs) {
    std::vector<uint32_t> d;
    for (const auto& s : r.shown) {
        if (s.atMs >= fromMs) d.push_back(s.delayMs);
    }
    if (d.empty()) return UINT32_MAX;
    std::nth_element(d.begin(), d.begin() + d.size() / 2, d.end());
    return d[d.size() / 2];
}

// Ticks that did not show the picture due: late, skipped, or waiting for a refill.
uint64_t Stutter(const SimResult& r) {
    return r.counters.nLate + r.counters.nSkipped + r.counters.nRefills;
}

TEST(PicturePacer, AdaptiveHoldsOneFrameOnACleanLinkAndFollowsJitterWithoutMoreStutter) {
    const struct {
        const char* name;
        uint32_t mean, spread;
        double speed;
        bool moreThanAPeriod;  // whether the jitter needs more than one frame held
    } links[] = {{"clean", 0, 0, 1.0, false},
                 {"50 +- 30 ms", 50, 30, 1.0, true},
                 {"20 +- 15 ms", 20, 15, 1.0, false},
                 {"50 +- 30 ms, source 4 % fast", 50, 30, 1.04, true}};
    for (const auto& link : links) {
        SCOPED_TRACE(link.name);
        SimSetup setup;
        setup.seconds = 120;
        setup.jitterMeanMs = link.mean;
        setup.jitterSpreadMs = link.spread;
        setup.sourceSpeed = link.speed;
        setup.decodeMs = 5;
        setup.mode = LatencyMode::Bounded;
        const SimResult bounded = Simulate(setup);
        setup.mode = LatencyMode::Adaptive;
        const SimResult adaptive = Simulate(setup);
        // Never more stutter than bounded on the same link, and a shorter delay.
        EXPECT_LE(Stutter(adaptive), Stutter(bounded) + 2)
            << "adaptive late " << adaptive.counters.nLate << " skipped "
            << adaptive.counters.nSkipped << " refills " << adaptive.counters.nRefills;
        EXPECT_LT(MedianDelay(adaptive, 10000), MedianDelay(bounded, 10000));
        // The hold: one period on a clean link, more with jitter, never beyond half a second.
        const uint32_t target = adaptive.counters.nHoldTargetMs;
        if (link.spread == 0) {
            EXPECT_EQ(target, kPeriodMs);
            EXPECT_LE(MedianDelay(adaptive, 10000), 2 * kPeriodMs);
            EXPECT_EQ(adaptive.counters.nLate, 0u);
            EXPECT_LE(adaptive.counters.nRefills, 1u);
        } else {
            EXPECT_EQ(target > kPeriodMs, link.moreThanAPeriod) << target;
            EXPECT_LE(target, CArrivalJitter::kMaxHoldMs);
        }
        EXPECT_LE(adaptive.mostHeld, DisplayHoldBound(25));
    }
}

TEST(ArrivalJitter, GrowsAtOnceOnALateFrameAndShrinksSlowly) {
    CArrivalJitter j;
    j.Reset(40);
    uint32_t t = 1000;
    for (int i = 0; i < 200; ++i) j.OnArrival(t += 40);
    EXPECT_EQ(j.TargetMs(), 40u);  // one period on a steady link
    // One frame 150 ms late, the next ones on time (a burst): the target takes it at once.
    j.OnArrival(t += 190);
    EXPECT_EQ(j.LastLatenessMs(), 150u);
    EXPECT_EQ(j.TargetMs(), 150u + CArrivalJitter::kMarginMs);
    j.OnArrival(t += 0);
    j.OnArrival(t += 0);
    j.OnArrival(t += 0);
    EXPECT_EQ(j.LastLatenessMs(), 30u);
    // Then down, slowly: about a sixty-fourth of the excess (at least 1 ms) per frame.
    for (int i = 0; i < 20; ++i) j.OnArrival(t += 40);
    EXPECT_LT(j.TargetMs(), 160u);
    EXPECT_GT(j.TargetMs(), 110u);
    for (int i = 0; i < 200; ++i) j.OnArrival(t += 40);
    EXPECT_EQ(j.TargetMs(), 40u);
    // Jitter that keeps coming keeps the target at its high percentile: every tenth frame
    // 100 ms late.
    uint32_t arrival = t;
    for (uint32_t i = 1; i <= 400; ++i) {
        arrival = std::max(arrival, t + 40 * i + (i % 10 == 0 ? 100 : 0));  // in order
        j.OnArrival(arrival);
    }
    EXPECT_GE(j.TargetMs(), 100u);
    EXPECT_LE(j.TargetMs(), 100u + CArrivalJitter::kMarginMs);
    t = arrival;
    // Lateness beyond the longest hold is capped; a stall longer than it is not jitter.
    j.OnArrival(t += 40 + 400);
    j.OnArrival(t += 40 + 400);
    EXPECT_EQ(j.TargetMs(), CArrivalJitter::kMaxHoldMs);
    j.Reset(40);
    j.OnArrival(t);
    j.OnArrival(t += 5000);
    EXPECT_EQ(j.LastLatenessMs(), 0u);
    EXPECT_EQ(j.TargetMs(), 40u);
    // A source clock 0.5 % slow, for ten minutes, or the network's delay stepping up by 200 ms
    // for good: no jitter, one period held.
    j.Reset(40);
    double slow = t;
    for (int i = 0; i < 25 * 600; ++i) j.OnArrival(static_cast<uint32_t>(slow += 40.2));
    EXPECT_EQ(j.TargetMs(), 40u);
    t = static_cast<uint32_t>(slow);
    j.OnArrival(t += 240);
    for (uint32_t i = 0; i < 2 * CArrivalJitter::kWindow + 200; ++i) j.OnArrival(t += 40);
    EXPECT_EQ(j.LastLatenessMs(), 0u);
    EXPECT_EQ(j.TargetMs(), 40u);
    // The tick count wraps without a false lateness.
    j.Reset(40);
    uint32_t w = 0xFFFFFFFFu - 100;
    for (int i = 0; i < 10; ++i) j.OnArrival(w += 40);
    EXPECT_EQ(j.LastLatenessMs(), 0u);
    EXPECT_EQ(j.TargetMs(), 40u);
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
        {"Adaptive", LatencyMode::Adaptive},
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
