#pragma once

#include <cstdint>

#include "transport/AX_IAddRefAble.h"

namespace transport {

class DataRowList;
class DataRowPool;

// One queued send block. The bytes are not copied: the block points into the caller's buffer,
// which must stay unchanged until the block is reported sent or dropped.
class DataRow : public AX_IAddRefAble {
public:
    // pool: where the block returns when its count reaches 0; nullptr = destroy it instead.
    explicit DataRow(DataRowPool* pool = nullptr) : pool(pool) {}

    // A count of 0 or less hands the block back to its pool (or destroys a block without one).
    int32_t Release() override;

    uint32_t remaining = 0;           // bytes still to send
    uint32_t tag = 0;                 // the caller's value, passed back in on_sent
    int socket = -1;                  // the socket it was queued for
    int32_t sendId = 0;               // 16-bit send id
    const uint8_t* cursor = nullptr;  // next byte to send
    DataRowPool* const pool;

protected:
    ~DataRow() override = default;

private:
    friend class DataRowList;
    friend class DataRowPool;
    DataRow* m_pLink = nullptr;  // next block in the one list (queue or free list) holding it
};

// A first-in-first-out list of blocks linked through the blocks themselves, so that queueing
// allocates nothing. A block is in at most one list at a time. Not thread-safe.
class DataRowList {
public:
    DataRowList() = default;
    DataRowList(const DataRowList&) = delete;
    DataRowList& operator=(const DataRowList&) = delete;

    bool Empty() const { return m_pHead == nullptr; }
    size_t Size() const { return m_nSize; }
    DataRow* Front() const { return m_pHead; }
    void PushBack(DataRow* row);
    // Unlinks and answers the oldest block, or nullptr when empty.
    DataRow* PopFront();

private:
    DataRow* m_pHead = nullptr;
    DataRow* m_pTail = nullptr;
    size_t m_nSize = 0;
};

}  // namespace transport
