#pragma once

#include <cstdint>

// Every heap allocation of the process, counted: a bench linked with AllocationCount.cpp
// replaces malloc and its kin with counting forwards to glibc's own. Not for a sanitizer build
// (the sanitizers replace malloc themselves).
namespace benchalloc {

uint64_t Allocations();
uint64_t AllocatedBytes();

}  // namespace benchalloc
