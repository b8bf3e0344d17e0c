#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "player/LibavOwners.h"
#include "player/VideoDecoder.h"

// The largest picture a slot holds: 4096 x 2304, I420. A slot grows to the pictures it is given
// and never beyond this, so the queue's memory is at most slots x 14.2 MB.
constexpr int32_t kPictureQueueMaxWidth = 4096;
constexpr int32_t kPictureQueueMaxHeight = 2304;

// A decoded picture waiting for the display: I420 planes with their row strides (the decoder's
// own frame, or a tightly packed copy with chroma (w + 1) / 2 wide) and the arrival time of the
// frame it came from.
struct QueuedPicture {
    const uint8_t* pY = nullptr;
    const uint8_t* pU = nullptr;
    const uint8_t* pV = nullptr;
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    int32_t nStrideY = 0;
    int32_t nStrideUV = 0;
    uint32_t nArrivalMs = 0;

    DecodedPicture Picture() const {
        DecodedPicture p;
        p.pY = pY;
        p.pU = pU;
        p.pV = pV;
        p.nWidth = nWidth;
        p.nHeight = nHeight;
        p.nStrideY = nStrideY;
        p.nStrideUV = nStrideUV;
        return p;
    }
};

// The few decoded pictures between the decode thread (Put) and the display (Acquire, Release).
// A picture in a decoder's reference-counted frame is kept by reference: the slot takes the
// frame's buffers and gives them back to the decoder's pool when it is drawn or dropped, so
// nothing is copied. Any other picture is copied into the slot's own memory, which grows on
// demand to the picture size, so nothing is allocated while the size stays the same. One
// writer and one reader at a time; the copy into a slot and the drawing from one happen outside
// the lock.
class CPictureQueue {
public:
    enum class PutResult {
        Stored,    // into a free slot
        Replaced,  // into the oldest waiting picture's slot: that picture is lost (skipped)
        Full,      // nothing free and replacing was not asked for: not stored
        Refused,   // too large, malformed, or no memory: not stored
    };

    explicit CPictureQueue(uint32_t slots);
    CPictureQueue(const CPictureQueue&) = delete;
    CPictureQueue& operator=(const CPictureQueue&) = delete;

    // Decode thread. Keeps the picture with its frame's arrival time: picture.pFrame's buffers
    // are moved into the slot (the frame is left empty), other pictures (borrowed) are copied.
    PutResult Put(const DecodedPicture& picture, uint32_t arrivalMs, bool replaceOldest);

    // Display thread. The oldest waiting picture, held for drawing until Release; false when
    // none waits (or one is already held).
    bool AcquireOldest(QueuedPicture& picture);
    void Release();

    // Any thread. Throws the waiting pictures away; answers how many. A held or half-written
    // picture is left to its thread.
    uint32_t Clear();

    // Any thread. Frees the buffers of free slots until no more than keep slots hold one (the
    // decoder works fewer pictures ahead for large pictures). Answers the bytes freed.
    size_t Trim(uint32_t keep);

    uint32_t Waiting() const;
    bool HasRoom() const;
    uint32_t SlotCount() const { return static_cast<uint32_t>(m_slots.size()); }
    // Bytes of the slots' own memory (copies) now; frames held by reference are not counted.
    size_t CapacityBytes() const;
    // Slots holding a decoder's frame by reference now.
    uint32_t FramesHeld() const;

private:
    // A slot's memory, mapped straight from the kernel: a trimmed slot's pages go back to the
    // system at once, and freeing a picture-sized block through malloc would raise its dynamic
    // mmap threshold, after which the decoder's multi-megabyte blocks come from the heap and
    // its arenas, where they fragment and keep the resident size from ever falling.
    class Pages {
    public:
        Pages() = default;
        ~Pages() { Reset(); }
        Pages(const Pages&) = delete;
        Pages& operator=(const Pages&) = delete;
        Pages(Pages&& other) noexcept : m_p(other.m_p), m_nLength(other.m_nLength) {
            other.m_p = nullptr;
            other.m_nLength = 0;
        }
        Pages& operator=(Pages&& other) noexcept;
        // Maps at least bytes; false (and empty) when the system has no memory.
        bool Map(size_t bytes);
        void Reset();
        uint8_t* get() const { return m_p; }

    private:
        uint8_t* m_p = nullptr;
        size_t m_nLength = 0;
    };

    enum class State { Free, Writing, Ready, Reading };
    struct Slot {
        AvFramePtr frame;  // allocated at construction; holds buffers while bHeld
        bool bHeld = false;
        Pages data;
        size_t nCapacity = 0;
        int32_t nWidth = 0;
        int32_t nHeight = 0;
        int32_t nStrideY = 0;  // of the held frame
        int32_t nStrideUV = 0;
        uint32_t nArrivalMs = 0;
        uint64_t nSequence = 0;  // order of arrival among the ready slots
        State state = State::Free;
    };

    // Under the lock: the ready slot with the lowest sequence, or -1.
    int OldestReadyLocked() const;
    // Under the lock: the slot becomes free and a held frame goes back to its decoder.
    static void FreeLocked(Slot& slot);

    mutable std::mutex m_mutex;
    std::vector<Slot> m_slots;
    uint64_t m_nNextSequence = 1;
    int m_nReading = -1;
};
