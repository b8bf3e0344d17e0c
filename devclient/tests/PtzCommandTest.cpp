/*
 * Pins down how command numbers are translated before sending, and which of them count as
 * one-shot. Neither check needs a simulator or a login.
 */
#include <gtest/gtest.h>

#include "devclient/src/PtzCommand.h"

namespace {

TEST(PtzCommand, MapsAndRefusesAsTheDeviceNumbersThem) {
    struct Case {
        uint32_t command;
        bool accepted;
        int32_t sentAs;
    };
    // Numbers 6 to 9 go out one higher, so 6 is sent as 7, and both 13 and 15 are sent as 15.
    const Case cases[] = {
        {0, true, 0},
        {5, true, 5},
        {6, true, 7},
        {7, true, 8},
        {8, true, 9},
        {9, true, 10},
        {10, true, 16},
        {11, true, 17},
        {12, true, 18},
        {13, true, 15},
        {14, true, 14},
        {15, true, 15},
        {50, true, 50},
        {51, false, 0},
        {52, true, 52},
        {127, true, 127},
        {128, false, 0},
        {200, false, 0},
        {0xFFFFFFFFu, false, 0},
    };
    for (const Case& c : cases) {
        int32_t mapped = -99;
        EXPECT_EQ(devclient::MapPtzCommand(c.command, mapped), c.accepted) << c.command;
        if (c.accepted) {
            EXPECT_EQ(mapped, c.sentAs) << c.command;
        }
    }
}

TEST(PtzCommand, MovementsRepeatUntilStoppedOthersAreOneShot) {
    // These values sit on the range edges: 9 repeats but 10 doesn't, and 35 repeats but 36
    // doesn't.
    for (uint32_t c : {0u, 9u, 32u, 35u, 112u, 127u})
        EXPECT_FALSE(devclient::IsOneShotPtzCommand(c)) << c;
    for (uint32_t c : {10u, 31u, 36u, 111u, 50u})
        EXPECT_TRUE(devclient::IsOneShotPtzCommand(c)) << c;
}

}  // namespace
