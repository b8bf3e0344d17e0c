#pragma once

#include <cstdint>

#include "player/PlayerStats.h"

class VideoWindow;

// The player's functions over one process-wide player.
//
// Calling order: Player_Init once; then any number of Player_Open ... Player_Close periods with
// Player_InputData between them; Player_Cleanup last. Input outside a period is refused once
// the first Player_Close has run; before the first Player_Open it is queued for the first
// period. All functions except Player_InputData are called from one thread (the dialog's);
// Player_InputData may be called from any one other thread (the live-data receive thread).

// Creates the MPEG-4 and H.264 decoders. Answers 0 on success, else the MPEG-4 decoder's
// create result (the player still runs; frames of that codec are then not decoded).
int Player_Init();

// Stops as Player_Close does, then destroys both decoders. Answers 0.
int Player_Cleanup();

// Starts playing into pWindow (not owned; it must outlive the period). nFrameRate 0 leaves the
// display to the stream's first I-frame that announces a rate. Answers 0, or 1 when the
// renderer could not be set up for the window (nothing is started then). Opening while a period
// runs closes that period first.
int Player_Open(VideoWindow* pWindow, int32_t nFrameRate);

// Queues nLength stream bytes (copied; any chunking). Answers 0 when taken, 1 when refused
// (null, empty, player stopped, or the input queue full). Never blocks.
int Player_InputData(const uint8_t* pData, uint32_t nLength);

// Frames per second announced by the last accepted I-frame; 0 before one. Kept after
// Player_Close until the next stream's first I-frame.
int32_t Player_GetFrameRate();

// Non-zero: pictures are drawn turned a quarter turn, from the next picture on. Answers 0.
int Player_SetFullScreen(int32_t bFullScreen);

// Zero: frames are still taken at the stream's pace but neither decoded nor drawn. Answers 0.
int Player_EnableDecode(int32_t bEnable);

// Stops playing: display timer, parse thread, queued input and frames, renderer. Answers 0.
int Player_Close();

// Fills *pStats with what became of the frames since the last Player_Open (any thread). Answers
// 0, or 1 when pStats is null.
int Player_GetStats(PlayerStats* pStats);
