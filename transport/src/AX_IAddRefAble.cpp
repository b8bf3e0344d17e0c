#include "transport/AX_IAddRefAble.h"

#include <mutex>

namespace transport {

int32_t AX_IAddRefAble::AddRef() {
    std::lock_guard<CriticalSectionLock> lock(m_countLock);
    return ++m_nRefCount;
}

int32_t AX_IAddRefAble::DecrementCount() {
    std::lock_guard<CriticalSectionLock> lock(m_countLock);
    return --m_nRefCount;
}

int32_t AX_IAddRefAble::Release() {
    // The decision uses the value computed under the lock, so two releases cannot both destroy.
    const int32_t count = DecrementCount();
    if (count > 0) return count;
    delete this;
    return 0;
}

int32_t AX_IAddRefAble::RefCount() const {
    std::lock_guard<CriticalSectionLock> lock(m_countLock);
    return m_nRefCount;
}

}  // namespace transport
