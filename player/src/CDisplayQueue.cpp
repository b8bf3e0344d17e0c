#include "CDisplayQueue.h"

#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "platform/Clock.h"

namespace {

// Grown buffers are rounded up so that I-frames a little larger than the last one reuse the slot.
constexpr uint32_t kGrowStep = 16384;

uint32_t GrownCapacity(uint32_t n) {
    const uint64_t rounded = (static_cast<uint64_t>(n) + kGrowStep - 1) / kGrowStep * kGrowStep;
    return rounded > kLargestFrameBytes ? kLargestFrameBytes : static_cast<uint32_t>(rounded);
}

}  // namespace

CFrameHolder::CFrameHolder() {
    m_data.reset(new (std::nothrow) uint8_t[kDisplaySlotBytes]);
    m_capacity = m_data ? kDisplaySlotBytes : 0;
}

bool CFrameHolder::Reserve(uint32_t n) {
    if (n <= m_capacity) return true;
    if (n > kLargestFrameBytes) return false;
    const uint32_t capacity = GrownCapacity(n);
    std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[capacity]);
    if (!grown) return false;
    m_data = std::move(grown);
    m_capacity = capacity;
    return true;
}

bool CDisplayQueue::Create(uint32_t count, uint32_t size) {
    std::lock_guard<platform::CriticalSection> lock(m_lock);
    if (m_created.load() || count < 2 || size == 0) return false;
    const uint64_t total = static_cast<uint64_t>(count) * size;
    if (total > kDisplayQueueMaxBytes) return false;
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[total]);
    if (!block) return false;
    m_block = std::move(block);
    m_slots.clear();
    m_slots.resize(count);
    m_free.clear();
    m_free.reserve(count);
    m_filled.assign(count, 0);
    for (uint32_t i = 0; i < count; ++i) {
        m_slots[i].pData = m_block.get() + static_cast<uint64_t>(i) * size;
        m_slots[i].nCapacity = size;
        m_slots[i].pShare = m_slots[i].pData;
        m_slots[i].nShare = size;
        m_free.push_back(count - 1 - i);
    }
    m_filledTail = 0;
    m_slotCount = count;
    m_capacityBytes.store(total);
    m_freeCount.store(count);
    m_filledCount.store(0);
    m_underflow.store(false);
    m_running.store(true);
    m_created.store(true);
    return true;
}

void CDisplayQueue::Destroy() {
    std::lock_guard<platform::CriticalSection> lock(m_lock);
    if (!m_created.load()) return;
    m_created.store(false);
    m_slots.clear();
    m_slots.shrink_to_fit();
    m_free.clear();
    m_free.shrink_to_fit();
    m_filled.clear();
    m_filled.shrink_to_fit();
    m_block.reset();
    m_filledTail = 0;
    m_slotCount = 0;
    m_capacityBytes.store(0);
    m_freeCount.store(0);
    m_filledCount.store(0);
}

void CDisplayQueue::ShrinkFreeSlotsLocked(uint64_t need) {
    uint64_t capacity = m_capacityBytes.load();
    // The slot about to be filled is the last free one: it is not among those given back.
    for (size_t i = 0; i + 1 < m_free.size() && capacity + need > kDisplayQueueMaxBytes; ++i) {
        Slot& slot = m_slots[m_free[i]];
        if (!slot.grown) continue;
        capacity -= slot.nCapacity - slot.nShare;
        slot.grown.reset();
        slot.pData = slot.pShare;
        slot.nCapacity = slot.nShare;
    }
    m_capacityBytes.store(capacity);
}

int CDisplayQueue::Push(const DisplayPushDesc& desc) {
    if (!m_created.load()) return 0;
    if (desc.nLength > kLargestFrameBytes || (desc.pData == nullptr && desc.nLength != 0)) return 0;

    // Give the consumer room before taking one of the last slots; the waits are outside the lock.
    const uint32_t count = m_slotCount;
    if (m_filledCount.load() >= 2 * count / 3) platform::Sleep(1);
    while (m_freeCount.load() <= 1) {
        if (!m_running.load() || !m_created.load()) return 0;
        platform::Sleep(1);
    }

    std::lock_guard<platform::CriticalSection> lock(m_lock);
    if (!m_created.load() || m_free.empty()) return 0;
    if (desc.nLength > m_slots[m_free.back()].nCapacity) {
        // A large frame goes to a free slot that already grew for one, so the grown slots stay
        // as few as the large frames queued at once instead of spreading, key frame by key
        // frame, over every slot in use. Only frames longer than a plain slot search.
        for (size_t i = m_free.size(); i-- > 1;) {
            if (m_slots[m_free[i - 1]].nCapacity >= desc.nLength) {
                std::swap(m_free[i - 1], m_free.back());
                break;
            }
        }
    }
    const uint32_t index = m_free.back();
    Slot& slot = m_slots[index];
    if (desc.nLength > slot.nCapacity) {
        // Rare: only the first frames larger than any before allocate.
        const uint32_t capacity = GrownCapacity(desc.nLength);
        const uint64_t extra = capacity - slot.nCapacity;
        if (m_capacityBytes.load() + extra > kDisplayQueueMaxBytes) ShrinkFreeSlotsLocked(extra);
        if (m_capacityBytes.load() + extra > kDisplayQueueMaxBytes) return 0;
        std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[capacity]);
        if (!grown) return 0;
        slot.grown = std::move(grown);
        slot.pData = slot.grown.get();
        slot.nCapacity = capacity;
        m_capacityBytes.store(m_capacityBytes.load() + extra);
    }
    m_free.pop_back();
    slot.nLength = desc.nLength;
    slot.bKeyFrame = desc.bKeyFrame;
    slot.nArrivalMs = desc.nArrivalMs;
    slot.nCodec = desc.nCodec;
    if (desc.nLength != 0) std::memcpy(slot.pData, desc.pData, desc.nLength);
    const uint32_t filled = m_filledCount.load();
    m_filled[(m_filledTail + filled) % m_slotCount] = index;
    m_filledCount.store(filled + 1);
    m_freeCount.store(static_cast<uint32_t>(m_free.size()));
    return 1;
}

int CDisplayQueue::Pop(CFrameHolder& holder) {
    std::lock_guard<platform::CriticalSection> lock(m_lock);
    const uint32_t filled = m_filledCount.load();
    if (!m_created.load() || filled == 0) {
        m_underflow.store(true);
        return 0;
    }
    const uint32_t index = m_filled[m_filledTail];
    m_filledTail = (m_filledTail + 1) % m_slotCount;
    m_filledCount.store(filled - 1);
    Slot& slot = m_slots[index];
    if (holder.Reserve(slot.nLength)) {
        holder.nLength = slot.nLength;
        holder.bKeyFrame = slot.bKeyFrame;
        holder.nArrivalMs = slot.nArrivalMs;
        holder.nCodec = slot.nCodec;
        if (slot.nLength != 0) std::memcpy(holder.Data(), slot.pData, slot.nLength);
    } else {
        holder.Clear();  // no memory for it: the frame is lost, the tick shows nothing
    }
    m_free.push_back(index);
    m_freeCount.store(static_cast<uint32_t>(m_free.size()));
    m_underflow.store(false);
    return 1;
}

uint32_t CDisplayQueue::Flush() {
    std::lock_guard<platform::CriticalSection> lock(m_lock);
    const uint32_t filled = m_filledCount.load();
    if (!m_created.load() || filled == 0) return 0;
    for (uint32_t i = 0; i < filled; ++i) {
        m_free.push_back(m_filled[(m_filledTail + i) % m_slotCount]);
    }
    m_filledTail = 0;
    m_filledCount.store(0);
    m_freeCount.store(static_cast<uint32_t>(m_free.size()));
    return filled;
}
