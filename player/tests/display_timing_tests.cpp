#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "player/DisplayTiming.h"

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

}  // namespace
