/*
 * Decides, from the counts and times its callers pass in, when the decoder works ahead, waits or
 * catches up, and what each display tick does. Start sets the prefill and the hold bound for a
 * rate; in adaptive mode every arrival works both out again from the measured jitter. NextDecode
 * and OnTick then compare the frames held, compressed plus decoded, with those limits. The two
 * directions share one mutex and two flags, showing and catching up, which carry a decision from
 * one call to the next.
 */
#include "CPicturePacer.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "DisplayTiming.h"
#include "player/PlayerSettings.h"

LatencyMode LatencyModeFromText(const char* text) {
    if (text == nullptr) return LatencyMode::Bounded;
    if (strcasecmp(text, "low") == 0) return LatencyMode::Low;
    if (strcasecmp(text, "unbounded") == 0) return LatencyMode::Unbounded;
    if (strcasecmp(text, "adaptive") == 0) return LatencyMode::Adaptive;
    return LatencyMode::Bounded;
}

LatencyMode LatencyModeFromSettings() {
    const std::string setting = player::PlayerSettingsInUse().latency;
    // The named copy keeps the characters alive for as long as text points at them.
    const char* text = setting.c_str();
    if (*text == '\0') return LatencyMode::Bounded;
    const LatencyMode mode = LatencyModeFromText(text);
    // Bounded is both a valid choice and the fallback, so the text itself is compared again to
    // tell the two apart. The exchange lets one caller print the message, however often the
    // setting is read.
    if (mode == LatencyMode::Bounded && strcasecmp(text, "bounded") != 0) {
        static std::atomic<bool> reported{false};
        if (!reported.exchange(true)) {
            std::fprintf(stderr,
                         "LIVEVIEW_LATENCY must be bounded, low, unbounded or adaptive; ignored\n");
        }
    }
    return mode;
}

void CPicturePacer::Start(int32_t rate, LatencyMode mode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mode = mode;
    m_nRate = BoundFrameRate(rate);
    m_nPrefill = DisplayPrefill(m_nRate);
    m_nHoldBound = DisplayHoldBound(m_nRate);
    m_bShowing = false;
    m_bCatchingUp = false;
    // The jitter measurement starts over with the new frame period, 40 ms at 25 frames/s, or 1000
    // ms when there is no rate. The counters are left as they are.
    m_jitter.Reset(m_nRate > 0 ? static_cast<uint32_t>(1000 / m_nRate) : 1000);
    if (m_mode == LatencyMode::Adaptive) AdaptLocked();
}

// Called with m_mutex held; the mutex is not recursive, so locking here would deadlock.
void CPicturePacer::AdaptLocked() {
    // Frames worth of the jitter target, rounded up, never beyond bounded's prefill.
    const uint32_t period = m_nRate > 0 ? static_cast<uint32_t>(1000 / m_nRate) : 1000;
    // At 25 frames/s a target of 100 ms gives (100 + 39) / 40 = 3 frames, and a target of 0 gives
    // 0, which the clamp raises to 1.
    uint32_t frames = (m_jitter.TargetMs() + period - 1) / (period == 0 ? 1 : period);
    frames = std::clamp(frames, 1u, DisplayPrefill(m_nRate));
    m_nPrefill = frames;
    // Room above it for the burst that follows a late frame (up to the prefill again), so that
    // jitter alone does not make the decoder skip; never more than bounded holds.
    m_nHoldBound = std::min(2 * frames + 2, DisplayHoldBound(m_nRate));
    m_counters.nHoldTargetMs = m_jitter.TargetMs();
}

void CPicturePacer::OnArrival(uint32_t nowMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_mode != LatencyMode::Adaptive) return;
    m_jitter.OnArrival(nowMs);
    AdaptLocked();
}

void CPicturePacer::ResetCounters() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_counters = PacerCounters{};
    // The hold target is a current value and not a count, so it is put back after the clearing.
    if (m_mode == LatencyMode::Adaptive) m_counters.nHoldTargetMs = m_jitter.TargetMs();
}

LatencyMode CPicturePacer::Mode() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mode;
}

uint32_t CPicturePacer::Prefill() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nPrefill;
}

uint32_t CPicturePacer::HoldBound() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nHoldBound;
}

bool CPicturePacer::IsShowing() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bShowing;
}

bool CPicturePacer::IsCatchingUp() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bCatchingUp;
}

CPicturePacer::DecodeStep CPicturePacer::NextDecode(uint32_t queued, uint32_t waiting, bool room) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (queued == 0) return DecodeStep::Wait;
    if (m_mode == LatencyMode::Low) return DecodeStep::Ahead;
    // Unbounded skips this block, so it waits whenever no slot is free.
    if (m_mode == LatencyMode::Bounded || m_mode == LatencyMode::Adaptive) {
        // Over the bound, skip back down to the prefill: the delay returns to what it was after
        // the last refill, instead of staying at the bound for as long as the source keeps pace.
        const uint64_t held = static_cast<uint64_t>(queued) + waiting;
        // Two thresholds keep this from switching back and forth. With a prefill of 3 and a bound
        // of 8, catching up starts at 9 held and goes on through 8 to 4, ending at 3.
        if (held > m_nHoldBound) m_bCatchingUp = true;
        if (m_bCatchingUp && held <= m_nPrefill) m_bCatchingUp = false;
        if (m_bCatchingUp) return room ? DecodeStep::Ahead : DecodeStep::CatchUp;
    }
    return room ? DecodeStep::Ahead : DecodeStep::Wait;
}

bool CPicturePacer::ShowDecodedNow(uint32_t queued) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (queued == 0) return true;
    ++m_counters.nSkipped;
    return false;
}

CPicturePacer::TickStep CPicturePacer::OnTick(uint32_t queued, uint32_t waiting) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_mode == LatencyMode::Low) return TickStep::Nothing;
    const uint64_t held = static_cast<uint64_t>(queued) + waiting;
    // The sum is made in 64 bits and capped, so two large counts cannot wrap to a small one.
    const uint32_t q = held > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(held);
    // Adaptive: showing starts again at its own prefill, not at half a second.
    const bool showing = m_mode == LatencyMode::Adaptive
                             ? (q != 0 && (m_bShowing || q >= m_nPrefill))
                             : NextShowingState(m_bShowing, q, m_nRate);
    // Counted only on the change from showing to not showing, so the wait for the first prefill is
    // no refill.
    if (m_bShowing && !showing) ++m_counters.nRefills;
    m_bShowing = showing;
    if (!showing) return TickStep::Nothing;
    if (waiting > 0) return TickStep::Show;
    if (queued > 0) {
        ++m_counters.nLate;
        return TickStep::Late;
    }
    return TickStep::Nothing;
}

void CPicturePacer::OnShown(uint32_t arrivalMs, uint32_t nowMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // An arrival at 0xFFFFFFF0 drawn at 0x10 gives 0x20, a delay of 32 ms.
    const uint32_t delay = nowMs - arrivalMs;  // ticks wrap: unsigned difference
    ++m_counters.nShown;
    m_counters.nDelayLastMs = delay;
    if (delay > m_counters.nDelayMaxMs) m_counters.nDelayMaxMs = delay;
}

void CPicturePacer::OnSkipped(uint32_t count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_counters.nSkipped += count;
}

PacerCounters CPicturePacer::Counters() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counters;
}
