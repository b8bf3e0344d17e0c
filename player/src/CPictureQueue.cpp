/*
 * Hands decoded pictures from the decoder to the display through a fixed set of slots. A slot goes
 * from Free to Writing in Put, to Ready once filled, to Reading in AcquireOldest and back to Free
 * in Release. The mutex covers the state changes while the pixels are copied outside it, which
 * works because the searches, Clear and Trim pass over a slot in Writing. A slot holds its picture
 * either as the decoder's own frame, taken without a copy, or as tightly packed planes in its own
 * mapped pages.
 */
#include "CPictureQueue.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Copies rows of a plane that may have a stride into a tightly packed one.
void CopyPlane(uint8_t* dst, const uint8_t* src, int32_t stride, int32_t width, int32_t rows) {
    const size_t w = static_cast<size_t>(width);
    if (stride == width) {
        std::memcpy(dst, src, w * static_cast<size_t>(rows));
        return;
    }
    for (int32_t y = 0; y < rows; ++y) {
        // The signed offset lets a negative stride walk upwards through memory from the first row.
        std::memcpy(dst + w * static_cast<size_t>(y), src + static_cast<ptrdiff_t>(stride) * y, w);
    }
}

}  // namespace

CPictureQueue::Pages& CPictureQueue::Pages::operator=(Pages&& other) noexcept {
    // Without this test a self-assignment would unmap the pages it is meant to keep.
    if (this != &other) {
        Reset();
        m_p = std::exchange(other.m_p, nullptr);
        m_nLength = std::exchange(other.m_nLength, 0);
    }
    return *this;
}

bool CPictureQueue::Pages::Map(size_t bytes) {
    // The old mapping goes first, so after a failure the object is empty and does not keep its
    // former pages.
    Reset();
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    m_p = static_cast<uint8_t*>(p);
    m_nLength = bytes;
    return true;
}

void CPictureQueue::Pages::Reset() {
    if (m_p != nullptr) munmap(m_p, m_nLength);
    m_p = nullptr;
    m_nLength = 0;
}

// There is at least one slot, even when 0 is asked for. If a frame cannot be allocated its pointer
// stays null, and Put then copies the pixels for that slot.
CPictureQueue::CPictureQueue(uint32_t slots) : m_slots(slots == 0 ? 1 : slots) {
    for (Slot& slot : m_slots) slot.frame.reset(av_frame_alloc());
}

// Called with m_mutex held. A decoder frame is given back here, but the slot's own pages stay
// mapped for the next picture.
void CPictureQueue::FreeLocked(Slot& slot) {
    slot.state = State::Free;
    if (slot.bHeld) {
        av_frame_unref(slot.frame.get());
        slot.bHeld = false;
    }
}

int CPictureQueue::OldestReadyLocked() const {
    int oldest = -1;
    for (size_t i = 0; i < m_slots.size(); ++i) {
        if (m_slots[i].state != State::Ready) continue;
        // Slots are reused in no fixed order, so age comes from the sequence number: with 7 in
        // slot 0 and 6 in slot 1, slot 1 is the oldest.
        if (oldest < 0 || m_slots[i].nSequence < m_slots[static_cast<size_t>(oldest)].nSequence) {
            oldest = static_cast<int>(i);
        }
    }
    return oldest;
}

// Claims a slot under the lock, fills it unlocked and publishes it under the lock again. The early
// Refused and Full returns leave the caller's frame untouched.
CPictureQueue::PutResult CPictureQueue::Put(const DecodedPicture& picture, uint32_t arrivalMs,
                                            bool replaceOldest) {
    const int32_t w = picture.nWidth;
    const int32_t h = picture.nHeight;
    if (picture.pY == nullptr || picture.pU == nullptr || picture.pV == nullptr || w <= 0 ||
        h <= 0 || w > kPictureQueueMaxWidth || h > kPictureQueueMaxHeight) {
        return PutResult::Refused;
    }
    // Odd sizes round the chroma up: 5 x 3 has 3 x 2 chroma planes, so 15 + 2 * 6 = 27 bytes.
    const int32_t cw = (w + 1) / 2;
    const int32_t ch = (h + 1) / 2;
    // A stride of 0 means tightly packed rows. A negative one is accepted, but its magnitude must
    // still cover a row.
    const int32_t strideY = picture.nStrideY == 0 ? w : picture.nStrideY;
    const int32_t strideUV = picture.nStrideUV == 0 ? cw : picture.nStrideUV;
    if (std::abs(strideY) < w || std::abs(strideUV) < cw) return PutResult::Refused;
    const size_t lumaBytes = static_cast<size_t>(w) * static_cast<size_t>(h);
    const size_t chromaBytes = static_cast<size_t>(cw) * static_cast<size_t>(ch);
    const size_t bytes = lumaBytes + 2 * chromaBytes;

    int index = -1;
    PutResult result = PutResult::Stored;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (size_t i = 0; i < m_slots.size() && index < 0; ++i) {
            if (m_slots[i].state == State::Free) index = static_cast<int>(i);
        }
        // Only a Ready picture can be replaced; the one being read is never taken from under the
        // display.
        if (index < 0 && replaceOldest) {
            index = OldestReadyLocked();
            result = PutResult::Replaced;
        }
        if (index < 0) return PutResult::Full;
        m_slots[static_cast<size_t>(index)].state = State::Writing;
    }

    Slot& slot = m_slots[static_cast<size_t>(index)];
    // This must come before the move below, because av_frame_move_ref overwrites its destination
    // without releasing what that holds.
    if (slot.bHeld) {
        av_frame_unref(slot.frame.get());  // the replaced picture's buffers go back
        slot.bHeld = false;
    }
    slot.nWidth = w;
    slot.nHeight = h;
    slot.nArrivalMs = arrivalMs;
    // Only a frame with reference-counted buffers can be taken over. The move leaves the caller's
    // frame empty, and AcquireOldest later hands out the planes from the slot's frame.
    if (picture.pFrame != nullptr && slot.frame && strideY > 0 && strideUV > 0 &&
        picture.pFrame->buf[0] != nullptr) {
        // The decoder's frame is taken as it is: its planes stay where they are.
        av_frame_move_ref(slot.frame.get(), picture.pFrame);
        slot.bHeld = true;
        slot.nStrideY = strideY;
        slot.nStrideUV = strideUV;
        std::lock_guard<std::mutex> lock(m_mutex);
        slot.nSequence = m_nNextSequence++;
        slot.state = State::Ready;
        return result;
    }
    if (slot.nCapacity < bytes) {
        // Only a larger picture than any before allocates; the bound above caps it.
        Pages grown;
        if (!grown.Map(bytes)) {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Left in Writing, the slot would be lost to every later search. Its earlier, smaller
            // pages are still there.
            slot.state = State::Free;
            return PutResult::Refused;
        }
        slot.data = std::move(grown);
        slot.nCapacity = bytes;
    }
    uint8_t* y = slot.data.get();
    CopyPlane(y, picture.pY, strideY, w, h);
    CopyPlane(y + lumaBytes, picture.pU, strideUV, cw, ch);
    CopyPlane(y + lumaBytes + chromaBytes, picture.pV, strideUV, cw, ch);
    slot.nStrideY = 0;
    slot.nStrideUV = 0;

    std::lock_guard<std::mutex> lock(m_mutex);
    slot.nSequence = m_nNextSequence++;
    slot.state = State::Ready;
    return result;
}

bool CPictureQueue::AcquireOldest(QueuedPicture& picture) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // One picture is read at a time: until Release, further calls fail and the plane pointers
    // handed out stay valid.
    if (m_nReading >= 0) return false;
    const int index = OldestReadyLocked();
    if (index < 0) return false;
    Slot& slot = m_slots[static_cast<size_t>(index)];
    slot.state = State::Reading;
    m_nReading = index;
    picture.nWidth = slot.nWidth;
    picture.nHeight = slot.nHeight;
    picture.nArrivalMs = slot.nArrivalMs;
    if (slot.bHeld) {
        const AVFrame* f = slot.frame.get();
        picture.pY = f->data[0];
        picture.pU = f->data[1];
        picture.pV = f->data[2];
        picture.nStrideY = slot.nStrideY;
        picture.nStrideUV = slot.nStrideUV;
        return true;
    }
    // These offsets must match the layout Put writes: Y, then U, then V, without gaps.
    const size_t lumaBytes = static_cast<size_t>(slot.nWidth) * static_cast<size_t>(slot.nHeight);
    const size_t chromaBytes =
        static_cast<size_t>((slot.nWidth + 1) / 2) * static_cast<size_t>((slot.nHeight + 1) / 2);
    picture.pY = slot.data.get();
    picture.pU = picture.pY + lumaBytes;
    picture.pV = picture.pU + chromaBytes;
    picture.nStrideY = slot.nWidth;
    picture.nStrideUV = (slot.nWidth + 1) / 2;
    return true;
}

void CPictureQueue::Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_nReading < 0) return;
    FreeLocked(m_slots[static_cast<size_t>(m_nReading)]);
    m_nReading = -1;
}

// Drops only the pictures still waiting; one being written or read runs its course. The player
// reports the returned count to the pacer as skipped.
uint32_t CPictureQueue::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    uint32_t cleared = 0;
    for (Slot& slot : m_slots) {
        if (slot.state != State::Ready) continue;
        FreeLocked(slot);
        ++cleared;
    }
    return cleared;
}

// Unmaps pages of Free slots until at most keep slots have any. Busy slots count towards the total
// but are passed over, so more than keep may remain.
size_t CPictureQueue::Trim(uint32_t keep) {
    std::lock_guard<std::mutex> lock(m_mutex);
    uint32_t holding = 0;
    for (const Slot& slot : m_slots) holding += slot.nCapacity != 0 ? 1u : 0u;
    size_t freed = 0;
    for (Slot& slot : m_slots) {
        if (holding <= keep) break;
        if (slot.state != State::Free || slot.nCapacity == 0) continue;
        freed += slot.nCapacity;
        slot.data.Reset();
        slot.nCapacity = 0;
        --holding;
    }
    return freed;
}

uint32_t CPictureQueue::Waiting() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    uint32_t n = 0;
    for (const Slot& slot : m_slots) n += slot.state == State::Ready ? 1u : 0u;
    return n;
}

// The answer can be out of date once the lock is released, so Put searches for itself.
bool CPictureQueue::HasRoom() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Slot& slot : m_slots) {
        if (slot.state == State::Free) return true;
    }
    return false;
}

// Counts the slots' own mapped pages; buffers of decoder frames held are not included.
size_t CPictureQueue::CapacityBytes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = 0;
    for (const Slot& slot : m_slots) n += slot.nCapacity;
    return n;
}

uint32_t CPictureQueue::FramesHeld() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    uint32_t n = 0;
    for (const Slot& slot : m_slots) n += slot.bHeld ? 1u : 0u;
    return n;
}
