#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/CriticalSection.h"

// First-in first-out store of fixed 4096-byte blocks between the receive thread (Append) and
// the parse thread (HasBlock, FrontBlock, ReleaseFront). One lock guards each operation; the
// parse thread reads the front block's bytes outside it, which is safe because the block stays
// queued until ReleaseFront.
class CInputBlockQueue {
public:
    static constexpr size_t kBlockSize = 4096;

    // nKeepLimit: spare blocks kept for reuse; nAllocLimit: a new block is allocated only while
    // fewer than that many blocks are queued.
    explicit CInputBlockQueue(size_t nKeepLimit = 32, size_t nAllocLimit = 64);
    CInputBlockQueue(const CInputBlockQueue&) = delete;
    CInputBlockQueue& operator=(const CInputBlockQueue&) = delete;
    ~CInputBlockQueue();

    // Receive thread: copies n bytes in; false when a block was needed and none could be had
    // (the bytes copied before that stay queued). Never blocks.
    bool Append(const uint8_t* pData, size_t n);

    // Parse thread: whether at least one block is queued.
    bool HasBlock();

    // Parse thread: the front block's bytes (kBlockSize of them unless Flush queued a shorter
    // one), nullptr when empty; valid until ReleaseFront or Clear.
    const uint8_t* FrontBlock();

    // Parse thread: the number of bytes in the front block (0 when empty).
    size_t FrontSize();

    // Parse thread: removes the front block; keeps it as a spare or frees it.
    void ReleaseFront();

    // Any thread, when nothing reads a block: frees every block, the partial one included.
    void Clear();

    // End of a finite input (files): queues the partly filled block as a short block.
    void Flush();

    // Bytes appended and not yet released, the partial block included.
    size_t DataSize();
    size_t QueuedBlocks();
    size_t SpareBlocks();

private:
    struct Block {
        uint8_t data[kBlockSize];
        uint32_t nFill;
        uint32_t nOffset;  // always 0: blocks are consumed whole
        Block* pNext;
    };

    Block* GetBlock();  // a spare one, else a new one within the limit, else nullptr
    static void FreeList(Block* p);

    platform::CriticalSection m_lock;
    const size_t m_nKeepLimit;
    const size_t m_nAllocLimit;
    Block* m_pHead = nullptr;  // queued blocks, oldest first
    Block* m_pTail = nullptr;
    size_t m_nQueued = 0;
    Block* m_pSpare = nullptr;
    size_t m_nSpare = 0;
    Block* m_pCurrent = nullptr;  // being filled, not yet queued
    size_t m_datasize = 0;
};
