#pragma once

#include <cstdint>

/** Counts heap allocations made on the calling thread while a scope lives.
    The executable replaces the global allocation functions to do so. */
class ScopedAllocationCount
{
public:
    ScopedAllocationCount();
    ~ScopedAllocationCount();
    int64_t count() const;
};
