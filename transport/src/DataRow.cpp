/*
 * The last release of a send block returns it to its pool, if it has one, and the list chains
 * blocks through their own link, so a block must leave one list before entering another.
 */
#include "transport/DataRow.h"

#include "transport/DataRowPool.h"

namespace transport {

int32_t DataRow::Release() {
    const int32_t count = DecrementCount();
    if (count > 0) return count;
    if (pool != nullptr) {
        pool->Put(this);
    } else {
        delete this;
    }
    return 0;
}

void DataRowList::PushBack(DataRow* row) {
    row->m_pLink = nullptr;
    if (m_pTail != nullptr) {
        m_pTail->m_pLink = row;
    } else {
        m_pHead = row;
    }
    m_pTail = row;
    ++m_nSize;
}

DataRow* DataRowList::PopFront() {
    DataRow* row = m_pHead;
    if (row == nullptr) return nullptr;
    m_pHead = row->m_pLink;
    // Otherwise the next PushBack would link behind the removed block.
    if (m_pHead == nullptr) m_pTail = nullptr;
    row->m_pLink = nullptr;
    --m_nSize;
    return row;
}

}  // namespace transport
