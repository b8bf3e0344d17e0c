/*
 * Offers the player as free functions, each forwarding to the one shared CLivePlayer instance, so
 * all callers act on the same player and its state. Results pass through unchanged; only
 * Player_GetStats adds a check of its own.
 */
#include "player/Player.h"

#include "CLivePlayer.h"

int Player_Init() { return CLivePlayer::Instance().Init(); }

int Player_Cleanup() { return CLivePlayer::Instance().Cleanup(); }

int Player_Open(VideoWindow* pWindow, int32_t nFrameRate) {
    return CLivePlayer::Instance().Open(pWindow, nFrameRate);
}

int Player_InputData(const uint8_t* pData, uint32_t nLength) {
    return CLivePlayer::Instance().InputData(pData, nLength);
}

int32_t Player_GetFrameRate() { return CLivePlayer::Instance().GetFrameRate(); }

int Player_SetFullScreen(int32_t bFullScreen) {
    return CLivePlayer::Instance().SetFullScreen(bFullScreen);
}

int Player_EnableDecode(int32_t bEnable) { return CLivePlayer::Instance().EnableDecode(bEnable); }

int Player_Close() { return CLivePlayer::Instance().Close(); }

int Player_GetStats(PlayerStats* pStats) {
    // A null target gives 1 before the player is asked; otherwise the result is 0.
    if (pStats == nullptr) return 1;
    *pStats = CLivePlayer::Instance().Stats();
    return 0;
}
