#pragma once

#include <cstddef>

namespace kestrel::test
{

/** Counts the operator-new calls made on this thread while it lives. */
class ScopedAllocationCount
{
public:
    ScopedAllocationCount();
    ~ScopedAllocationCount();

    std::size_t count() const;

private:
    std::size_t start;
    bool wasCounting;
};

} // namespace kestrel::test
