#pragma once

#include <cstddef>

#include "platform/RefPtr.h"
#include "transport/CThreadMutex.h"
#include "transport/DataRow.h"

namespace transport {

// Free DataRow blocks, oldest first, guarded by a lock of its own so that a block may be
// released from any thread. Destroying the pool destroys its free blocks; every block taken
// from it must have come back by then.
class DataRowPool {
public:
    DataRowPool();
    ~DataRowPool();
    DataRowPool(const DataRowPool&) = delete;
    DataRowPool& operator=(const DataRowPool&) = delete;

    // The oldest free block, or a new one belonging to this pool (nullptr if that allocation
    // fails). Its count is 0: the taker calls AddRef.
    DataRow* Take();
    // Called by DataRow::Release when the count reached 0.
    void Put(DataRow* row);
    size_t FreeCount() const;

private:
    const platform::RefPtr<CThreadMutex> m_pLock;
    DataRowList m_free;
};

}  // namespace transport
