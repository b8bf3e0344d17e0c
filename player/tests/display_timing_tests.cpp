#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "player/src/DisplayTiming.h"

namespace {

struct RateCase {
    int64_t rate;
    uint32_t periodMs;
    uint32_t slots;
};

TEST(DisplayTiming, PeriodAndSlotsPerRate) {
    const RateCase cases[] = {
        {0, 0, 0},    {1, 500, 2},     {2, 333, 2},        {3, 250, 3},
        {4, 250, 4},  {5, 200, 5},     {12, 83, 12},       {25, 40, 25},
        {30, 33, 30}, {100, 10, 100},  {101, 10, 100},     {255, 10, 100},
        {-1, 0, 0},   {INT_MIN, 0, 0}, {INT_MAX, 10, 100}, {0x1FFFFFFFFLL, 10, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(DisplayTimerPeriodMs(c.rate), c.periodMs);
        EXPECT_EQ(DisplaySlotCount(c.rate), c.slots);
    }
}

// Feeds the rule a run of queue depths and returns the showing state after each tick.
std::string ShowingRun(int64_t rate, std::initializer_list<uint32_t> depths) {
    bool showing = false;
    std::string out;
    for (uint32_t q : depths) {
        showing = NextShowingState(showing, q, rate);
        out += showing ? '1' : '0';
    }
    return out;
}

TEST(DisplayTiming, ShowingWaitsForHalfASecondAfterRunningDry) {
    // 25 frames/s: the display starts only once 13 frames are queued, then drains to empty,
    // stops, and waits again for 13.
    EXPECT_EQ(ShowingRun(25, {0, 1, 5, 12, 13, 12, 6, 1, 0, 1, 12, 13}), "000011110001");
    // 12 frames/s: more than 6 needed.
    EXPECT_EQ(ShowingRun(12, {6, 7, 3, 0, 6, 7}), "011001");
    // Rates above 100 count as 100: more than 50 queued.
    EXPECT_EQ(ShowingRun(1000, {50, 51, 1, 0}), "0110");
}

TEST(DisplayTiming, LowRatesNeverWaitForRefilling) {
    EXPECT_EQ(ShowingRun(1, {0, 1, 0, 2, 0}), "11111");
    EXPECT_EQ(ShowingRun(2, {0, 1, 0}), "111");
    // From 3 frames/s on the display waits again: more than 1 queued.
    EXPECT_EQ(ShowingRun(3, {0, 1, 2, 1, 0, 1}), "001100");
}

TEST(DisplayTiming, PrefillAndHoldBoundPerRate) {
    const struct {
        int64_t rate;
        uint32_t prefill;
        uint32_t bound;
    } cases[] = {{0, 1, 3},    {1, 1, 3},    {2, 1, 3},     {3, 2, 4},      {12, 7, 9},
                 {25, 13, 15}, {30, 16, 18}, {100, 51, 53}, {1000, 51, 53}, {-5, 1, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(DisplayPrefill(c.rate), c.prefill);
        EXPECT_EQ(DisplayHoldBound(c.rate), c.bound);
        // The prefill is exactly what the showing rule waits for after running dry.
        if (c.rate > 2) {
            EXPECT_FALSE(NextShowingState(false, c.prefill - 1, c.rate));
            EXPECT_TRUE(NextShowingState(false, c.prefill, c.rate));
        }
    }
}

TEST(DisplayTiming, ExactPeriods) {
    const struct {
        int64_t rate;
        uint32_t num, den;
        uint64_t ns;  // period = ns / divisor nanoseconds
        uint32_t divisor;
    } cases[] = {
        {25, 0, 0, 1000000000ull, 25},               // 40 ms
        {30, 0, 0, 1000000000ull, 30},               // 33.333 ms, not 33
        {30, 30000, 1001, 1001000000000ull, 30000},  // 29.97 frames/s
        {29, 30000, 1001, 1001000000000ull, 30000},  // whatever whole rate the stream rounds to
        {24, 24000, 1001, 1001000000000ull, 24000},
        {12, 25, 2, 2000000000ull, 25},      // 12.5 frames/s
        {3, 30000, 1001, 1000000000ull, 4},  // low rates keep the rate + 1 rule
        {1, 0, 0, 1000000000ull, 2},
        {30, 30000, 0, 1000000000ull, 30},    // no denominator: the whole rate
        {30, 1000000, 1, 1000000000ull, 30},  // above 100 frames/s: the whole rate
        {30, 3, 1, 1000000000ull, 30},        // 3 frames/s against a rate of 30: whole rate
        {500, 0, 0, 1000000000ull, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " " + std::to_string(c.num) + "/" +
                     std::to_string(c.den));
        const platform::TimerPeriod p = DisplayTimerPeriod(c.rate, c.num, c.den);
        EXPECT_EQ(p.nNanoseconds, c.ns);
        EXPECT_EQ(p.nDivisor, c.divisor);
    }
    EXPECT_FALSE(DisplayTimerPeriod(0, 30000, 1001).IsValid());
    EXPECT_FALSE(DisplayTimerPeriod(-3).IsValid());
}

}  // namespace
