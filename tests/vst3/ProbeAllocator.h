#pragma once

#include <cstddef>
#include <cstdint>

// The test executable's own allocator: malloc, calloc, realloc, free and the
// C++ operators new and delete, exported dynamically so the dlopen'ed module
// calls them too. It can count allocations on one thread and place one chosen
// allocation against inaccessible pages, so a read past either end faults.
namespace kestrel::probe
{

/** Counts the allocations the calling thread makes while this object lives
    (other threads are not counted). Not nestable. */
class ScopedAllocationCount
{
public:
    /** With a limit, the allocation past it aborts the process: work that
        runs away is stopped where it happens. */
    explicit ScopedAllocationCount (int64_t abortAbove = -1);
    ~ScopedAllocationCount();
    int64_t count() const;
};

enum class GuardSide
{
    before, // the block starts right after an inaccessible region
    after   // the block ends right before an inaccessible region
};

/** The calling thread's next malloc or calloc of exactly `size` bytes gets a
    block fenced on `side`; the other side is fenced too, up to the page. */
void guardNextAllocation (std::size_t size, GuardSide side);

/** Whether the armed allocation was made since the last guardNextAllocation.
    Disarms. */
bool takeGuardedAllocationMade();

} // namespace kestrel::probe
