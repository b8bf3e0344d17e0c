/*
 * Collects input of any length into fixed blocks and hands them out in order. A block moves from
 * the spare list or the heap to m_pCurrent, joins the queue when full or flushed, and returns to
 * the spares or is freed on release. The byte count follows the copying, not the queueing, so
 * DataSize can be above 0 while HasBlock is false.
 */
#include "CInputBlockQueue.h"

#include <cstring>
#include <mutex>
#include <new>

CInputBlockQueue::CInputBlockQueue(size_t nKeepLimit, size_t nAllocLimit)
    : m_nKeepLimit(nKeepLimit), m_nAllocLimit(nAllocLimit) {}

CInputBlockQueue::~CInputBlockQueue() {
    Clear();
    FreeList(m_pSpare);
}

void CInputBlockQueue::FreeList(Block* p) {
    while (p != nullptr) {
        Block* pNext = p->pNext;
        delete p;
        p = pNext;
    }
}

CInputBlockQueue::Block* CInputBlockQueue::GetBlock() {
    Block* p = nullptr;
    // The caller holds the lock. Spares are taken without checking the limit, yet the queue cannot
    // outgrow it: a new block is made only when there is no spare, no current block and fewer than
    // m_nAllocLimit queued, so the blocks in existence never exceed that limit.
    if (m_pSpare != nullptr) {
        p = m_pSpare;
        m_pSpare = p->pNext;
        --m_nSpare;
    } else if (m_nQueued < m_nAllocLimit) {
        p = new (std::nothrow) Block;
        if (p == nullptr) return nullptr;
    } else {
        return nullptr;
    }
    p->nFill = 0;
    p->nOffset = 0;
    p->pNext = nullptr;
    return p;
}

bool CInputBlockQueue::Append(const uint8_t* pData, size_t n) {
    std::lock_guard<platform::CriticalSection> guard(m_lock);
    if (pData == nullptr) return n == 0;
    while (n > 0) {
        if (m_pCurrent == nullptr) {
            m_pCurrent = GetBlock();
            // Part of the input may already be copied here, so appending the whole of it again
            // would repeat those bytes.
            if (m_pCurrent == nullptr) return false;
        }
        const size_t room = kBlockSize - m_pCurrent->nFill;
        const size_t take = n < room ? n : room;
        std::memcpy(m_pCurrent->data + m_pCurrent->nFill, pData, take);
        m_pCurrent->nFill += static_cast<uint32_t>(take);
        // Counted as copied, so a partial append keeps the count equal to the bytes held.
        m_datasize += take;
        pData += take;
        n -= take;
        // Queueing a block the moment it fills means m_pCurrent is either null or has room, so
        // each pass of the loop copies at least one byte.
        if (m_pCurrent->nFill == kBlockSize) {
            if (m_pTail != nullptr) {
                m_pTail->pNext = m_pCurrent;
            } else {
                m_pHead = m_pCurrent;
            }
            m_pTail = m_pCurrent;
            ++m_nQueued;
            m_pCurrent = nullptr;
        }
    }
    return true;
}

bool CInputBlockQueue::HasBlock() {
    std::lock_guard<platform::CriticalSection> guard(m_lock);
    return m_pHead != nullptr;
}

const uint8_t* CInputBlockQueue::FrontBlock() {
    std::lock_guard<platform::CriticalSection> guard(m_lock);
    return m_pHead != nullptr ? m_pHead->data : nullptr;
}

size_t CInputBlockQueue::FrontSize() {
    std::lock_guard<platform::CriticalSection> guard(m_lock);
    return m_pHead != nullptr ? m_pHead->nFill : 0;
}

void CInputBlockQueue::ReleaseFront() {
    std::lock_guard<platform::CriticalSection> guard(m_lock);
    Block* p = m_pHead;
    if (p == nullptr) return;
    m_pHead = p->pNext;
    // A tail left pointing at the released block would make the next queued block link to it and
    // leave the head null.
    if (m_pHead == nullptr) m_pTail = nullptr;
    --m_nQueued;
    m_datasize -= p->nFill;
    if (m_nSpare < m_nKeepLimit) {
        p->pNext = m_pSpare;
        m_pSpare = p;
        ++m_nSpare;
    } else {
        delete p;
    }
}

void CInputBlockQueue::Clear() {
    std::lock_guard<platform::CriticalSection> guard(m_lock);
    // Queued blocks are freed here, not recycled, so a pointer from FrontBlock dies with them;
    // existing spares stay for reuse.
    FreeList(m_pHead);
    m_pHead = m_pTail = nullptr;
    m_nQueued = 0;
    delete m_pCurrent;
    m_pCurrent = nullptr;
    m_datasize = 0;
}

void CInputBlockQueue::Flush() {
    std::lock_guard<platform::CriticalSection> guard(m_lock);
    if (m_pCurrent == nullptr || m_pCurrent->nFill == 0) return;
    if (m_pTail != nullptr) {
        m_pTail->pNext = m_pCurrent;
    } else {
        m_pHead = m_pCurrent;
    }
    // The short block keeps its place in the order, and the next Append starts a fresh one. Its
    // bytes were counted when copied, so m_datasize stays as it is.
    m_pTail = m_pCurrent;
    ++m_nQueued;
    m_pCurrent = nullptr;
}

size_t CInputBlockQueue::DataSize() {
    std::lock_guard<platform::CriticalSection> guard(m_lock);
    return m_datasize;
}

size_t CInputBlockQueue::QueuedBlocks() {
    std::lock_guard<platform::CriticalSection> guard(m_lock);
    return m_nQueued;
}

size_t CInputBlockQueue::SpareBlocks() {
    std::lock_guard<platform::CriticalSection> guard(m_lock);
    return m_nSpare;
}
