#include "transport/DataRowPool.h"

#include <new>

namespace transport {

DataRowPool::DataRowPool() : m_pLock(platform::RefPtr<CThreadMutex>::Share(new CThreadMutex)) {}

DataRowPool::~DataRowPool() {
    MutexGuard guard(*m_pLock);
    while (DataRow* row = m_free.PopFront()) delete row;
}

DataRow* DataRowPool::Take() {
    MutexGuard guard(*m_pLock);
    if (DataRow* row = m_free.PopFront()) return row;
    return new (std::nothrow) DataRow(this);
}

void DataRowPool::Put(DataRow* row) {
    // A recycled block holds no pointer into a buffer that may since have been freed.
    row->cursor = nullptr;
    row->remaining = 0;
    MutexGuard guard(*m_pLock);
    m_free.PushBack(row);
}

size_t DataRowPool::FreeCount() const {
    MutexGuard guard(*m_pLock);
    return m_free.Size();
}

}  // namespace transport
