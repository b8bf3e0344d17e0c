#pragma once

#include "transport/CNewMutex.h"

namespace transport {

// No locking at all: only for an object that a single thread uses alone.
class CNullMutex : public CNewMutex {
public:
    int32_t Lock() override { return 0; }
    int32_t Unlock() override { return 0; }

protected:
    ~CNullMutex() override = default;
};

}  // namespace transport
