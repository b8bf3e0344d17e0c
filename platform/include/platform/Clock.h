#pragma once

#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start, unsigned 32-bit: wraps after about 49.7 days.
// Compare ticks by unsigned difference (now - then), never by order.
uint32_t GetTickCount();

// Replaces the tick source for the whole process (tests that must not wait 30 s).
// Pass nullptr to go back to the steady clock. The source must be callable from any thread.
using TickSource = uint32_t (*)(void* user);
void SetTickSource(TickSource source, void* user);
// True while a tick source replaces the steady clock; timed waits then follow that source.
bool TickSourceInstalled();

void Sleep(uint32_t ms);

// A small number identifying the calling thread, stable for the thread's life and never 0.
uint32_t CurrentThreadId();

}  // namespace platform
