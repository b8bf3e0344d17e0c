#pragma once

#include <cstdint>

#include "transport/CriticalSectionLock.h"

namespace transport {

// Base of reference-counted objects. The count starts at 0: whoever keeps an object calls
// AddRef once and later Release once; the Release that brings the count to 0 or below destroys
// the object. Objects are made with new (the destructor is protected for that reason).
// AddRef and Release may be called from any thread; the count is guarded by its own lock.
class AX_IAddRefAble {
public:
    AX_IAddRefAble(const AX_IAddRefAble&) = delete;
    AX_IAddRefAble& operator=(const AX_IAddRefAble&) = delete;

    // Answers the new count.
    virtual int32_t AddRef();
    // Answers the new count, or 0 when this call destroyed the object.
    virtual int32_t Release();

    // The current count, for diagnostics; it may change right after it is read.
    int32_t RefCount() const;

protected:
    AX_IAddRefAble() = default;
    virtual ~AX_IAddRefAble() = default;

    // Subtracts 1 under the count's lock and answers the new count, destroying nothing.
    int32_t DecrementCount();

private:
    mutable CriticalSectionLock m_countLock;
    int32_t m_nRefCount = 0;
};

}  // namespace transport
