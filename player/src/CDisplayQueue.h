#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/CriticalSection.h"

// Bytes of a display slot and of the frame holder as first allocated.
constexpr uint32_t kDisplaySlotBytes = 51200;
// The largest frame that passes (a 4K H.265 I-frame at 16 Mbit/s); a slot or the holder grows
// up to this.
constexpr uint32_t kLargestFrameBytes = 8u * 1024u * 1024u;
// The most memory all slots of a queue hold together. Slots grow to the frames they carry; a
// frame that would take the queue beyond this first makes the free slots give back what they
// grew, and is dropped when that is not enough.
constexpr uint64_t kDisplayQueueMaxBytes = 32ull * 1024u * 1024u;

// What the parse thread queues: the payload in the parser's memory, valid during Push only.
struct DisplayPushDesc {
    const uint8_t* pData = nullptr;
    uint32_t reserved[2] = {0, 0};
    uint32_t nLength = 0;
    uint32_t bKeyFrame = 0;
    uint32_t nArrivalMs = 0;  // GetTickCount when the frame was queued, carried to its picture
    uint32_t nCodec = 0;      // the encode type of the I-frame that began its group
};

// The frame being displayed, owned by the display side. It starts at kDisplaySlotBytes and
// grows (once, up to kLargestFrameBytes) when a longer frame comes out of the queue.
class CFrameHolder {
public:
    CFrameHolder();
    CFrameHolder(const CFrameHolder&) = delete;
    CFrameHolder& operator=(const CFrameHolder&) = delete;

    // False when n exceeds kLargestFrameBytes or memory could not be had.
    bool Reserve(uint32_t n);
    void Clear() {
        nLength = 0;
        bKeyFrame = 0;
    }
    uint8_t* Data() { return m_data.get(); }
    const uint8_t* Data() const { return m_data.get(); }
    uint32_t Capacity() const { return m_capacity; }

    uint32_t reserved[2] = {0, 0};
    uint32_t nLength = 0;
    uint32_t bKeyFrame = 0;
    uint32_t nArrivalMs = 0;
    uint32_t nCodec = 0;

private:
    std::unique_ptr<uint8_t[]> m_data;
    uint32_t m_capacity = 0;
};

// A small bounded FIFO of frames between the parse thread (Push) and the decoding side (Pop).
// Slots are allocated by Create and reused; a frame longer than its slot makes that slot grow
// to the frame's size (up to kLargestFrameBytes, all slots together up to kDisplayQueueMaxBytes),
// so after the first large I-frames nothing is allocated any more.
class CDisplayQueue {
public:
    CDisplayQueue() = default;
    ~CDisplayQueue() { Destroy(); }
    CDisplayQueue(const CDisplayQueue&) = delete;
    CDisplayQueue& operator=(const CDisplayQueue&) = delete;

    // Builds count free slots of size bytes; sets running and created. False (nothing created)
    // when already created, count < 2 (a producer keeps one slot free), size is 0 or memory
    // could not be had. Caller's thread, queue not in use.
    bool Create(uint32_t count, uint32_t size);
    // Frees every slot; does nothing when not created. No Push or Pop may run concurrently
    // with the memory going away: callers stop the timer and the producer first.
    void Destroy();

    // Parse thread. 1 when queued, 0 when dropped: the queue does not exist, is no longer
    // running while full, has no free slot, the frame is longer than kLargestFrameBytes, or it
    // does not fit the queue's memory bound.
    // Waits (1 ms sleeps, outside the lock) while at most one slot is free.
    int Push(const DisplayPushDesc& desc);
    // Decoding side (one thread at a time). 1 and the oldest frame copied into the holder, or 0
    // with underflow set.
    int Pop(CFrameHolder& holder);
    // Any thread. Drops every queued frame; answers how many.
    uint32_t Flush();

    // Clearing it makes a producer waiting for a slot give up; any thread.
    void SetRunning(bool running) { m_running.store(running); }
    bool IsRunning() const { return m_running.load(); }
    bool IsCreated() const { return m_created.load(); }
    bool Underflow() const { return m_underflow.load(); }
    uint32_t FilledCount() const { return m_filledCount.load(); }
    uint32_t FreeCount() const { return m_freeCount.load(); }
    uint32_t SlotCount() const { return m_slotCount.load(); }
    // Bytes the slots hold now (grown ones included).
    uint64_t CapacityBytes() const { return m_capacityBytes.load(); }

private:
    struct Slot {
        uint8_t* pData = nullptr;
        uint32_t nCapacity = 0;
        uint32_t nLength = 0;
        uint32_t bKeyFrame = 0;
        uint32_t nArrivalMs = 0;
        uint32_t nCodec = 0;
        uint32_t reserved[2] = {0, 0};
        std::unique_ptr<uint8_t[]> grown;  // set once the slot outgrew its share of m_block
        uint8_t* pShare = nullptr;         // its share of m_block
        uint32_t nShare = 0;
    };

    // Under the lock: free slots give back their grown buffers until need more bytes fit.
    void ShrinkFreeSlotsLocked(uint64_t need);

    mutable platform::CriticalSection m_lock;
    std::unique_ptr<uint8_t[]> m_block;  // count x size bytes, one allocation
    std::vector<Slot> m_slots;
    std::vector<uint32_t> m_free;    // stack of free slot indices, capacity = count
    std::vector<uint32_t> m_filled;  // ring of filled slot indices, oldest at m_filledTail
    uint32_t m_filledTail = 0;
    std::atomic<uint32_t> m_slotCount{0};
    std::atomic<uint64_t> m_capacityBytes{0};
    std::atomic<uint32_t> m_freeCount{0};
    std::atomic<uint32_t> m_filledCount{0};
    std::atomic<bool> m_created{false};
    std::atomic<bool> m_running{true};
    std::atomic<bool> m_underflow{false};
};
