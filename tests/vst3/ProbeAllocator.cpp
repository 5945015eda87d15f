/*
 * Replaces the malloc family, the aligned allocators and every global new and delete form in the
 * test executable, routing them to glibc's __libc_ functions. Two per-thread features share this
 * path. The first is a counter with an optional limit that aborts the process when it is passed.
 * The second is a one-shot arm that makes the next malloc or calloc of exactly the armed size come
 * from an mmap'ed region fenced by PROT_NONE pages. Guarded blocks are recorded in an eight-slot
 * table, so free, delete and realloc can recognise and unmap them. The calls run in this order:
 * guardNextAllocation arms, the matching allocation uses up the arm, and takeGuardedAllocationMade
 * reports the result and disarms.
 */
#include "ProbeAllocator.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);
}

namespace
{
// Only plain thread-locals: these run before and inside every allocation.
thread_local bool counting = false;
thread_local int64_t allocations = 0;
// -1 means no limit.
thread_local int64_t allocationLimit = -1;
// 0 means disarmed, so a zero-byte allocation is never guarded.
thread_local std::size_t armedSize = 0;
thread_local kestrel::probe::GuardSide armedSide = kestrel::probe::GuardSide::after;
thread_local bool guardedMade = false;

// Enough that a pointer wrapped a little below or above the block faults.
constexpr std::size_t fenceBytes = 1 << 20;

struct GuardedBlock
{
    // Marks whether the slot is in use (null means free). It is atomic because a thread other than
    // the one that made the block may free it.
    std::atomic<void*> user { nullptr };
    void* base = nullptr;
    std::size_t mapped = 0;
    std::size_t size = 0;
};

// Every free() looks its pointer up here.
GuardedBlock guarded[8];

void* makeGuarded (std::size_t size, kestrel::probe::GuardSide side)
{
    const auto page = (std::size_t) sysconf (_SC_PAGESIZE);
    // The data area is rounded up to whole pages: size 37 with 4096-byte pages gives 4096, so the
    // mapping is 1 MiB + 4096 + 1 MiB.
    const auto dataBytes = (size + page - 1) / page * page;
    const auto mapped = fenceBytes + dataBytes + fenceBytes;

    // The whole range starts inaccessible; MAP_NORESERVE keeps the large fences from being charged
    // as committed memory.
    void* base = mmap (nullptr, mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED)
        return nullptr;

    auto* data = static_cast<char*> (base) + fenceBytes;
    // Only the data pages are opened for reading and writing; both fences stay PROT_NONE.
    if (dataBytes > 0 && mprotect (data, dataBytes, PROT_READ | PROT_WRITE) != 0)
    {
        munmap (base, mapped);
        return nullptr;
    }

    // Byte-aligned at the far end: the stream's bytes need no alignment, and a
    // read of one byte too many must fault.
    void* user = side == kestrel::probe::GuardSide::before ? data : data + dataBytes - size;

    // Only the armed thread makes these, one at a time; any thread may free them.
    for (auto& slot : guarded)
    {
        // base, mapped and size are written before the release store of user, so a thread that
        // acquire-loads a matching user also sees them.
        if (slot.user.load (std::memory_order_acquire) == nullptr)
        {
            slot.base = base;
            slot.mapped = mapped;
            slot.size = size;
            slot.user.store (user, std::memory_order_release);
            return user;
        }
    }

    // With all eight slots taken, the mapping is dropped and null is returned; plainAllocate then
    // falls back to glibc and guardedMade stays false.
    munmap (base, mapped);
    return nullptr;
}

GuardedBlock* findGuarded (void* p) noexcept
{
    if (p == nullptr)
        return nullptr;
    for (auto& slot : guarded)
        if (slot.user.load (std::memory_order_acquire) == p)
            return &slot;
    return nullptr;
}

void releaseGuarded (GuardedBlock& slot) noexcept
{
    munmap (slot.base, slot.mapped);
    // Unmapping before the slot is marked free stops a new guarded allocation from overwriting
    // base and mapped while munmap still needs them.
    slot.user.store (nullptr, std::memory_order_release);
}

bool takeArmed (std::size_t size) noexcept
{
    // Only an exact size match fires: armed at 37, a malloc(36) leaves the arm in place for a
    // later call.
    if (armedSize == 0 || armedSize != size)
        return false;
    // One-shot: the arm is spent by the first match.
    armedSize = 0;
    return true;
}

void count() noexcept
{
    if (! counting)
        return;
    // With a limit of 5, the sixth counted allocation aborts. The message goes through write
    // rather than stdio so that reporting does not allocate inside the allocator.
    if (++allocations > allocationLimit && allocationLimit >= 0)
    {
        static const char message[] = "\nallocation limit exceeded: runaway work\n";
        (void) ::write (STDERR_FILENO, message, sizeof (message) - 1);
        std::abort();
    }
}

void* plainAllocate (std::size_t size)
{
    // Counted before the arm is checked, so a guarded allocation also counts toward the limit.
    count();

    if (takeArmed (size))
    {
        if (void* p = makeGuarded (size, armedSide))
        {
            guardedMade = true;
            return p;
        }
    }

    return __libc_malloc (size);
}

void* newAllocate (std::size_t size)
{
    if (void* p = plainAllocate (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* alignedAllocate (std::size_t alignment, std::size_t size)
{
    count();
    // Aligned allocations are counted but never guarded.
    return __libc_memalign (alignment, size);
}

void* newAlignedAllocate (std::size_t size, std::align_val_t align)
{
    if (void* p = alignedAllocate ((std::size_t) align, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void release (void* p) noexcept
{
    // A pointer not found in the guarded table is assumed to belong to glibc.
    if (auto* slot = findGuarded (p))
        releaseGuarded (*slot);
    else
        __libc_free (p);
}
} // namespace

namespace kestrel::probe
{
ScopedAllocationCount::ScopedAllocationCount (int64_t abortAbove)
{
    // The count is reset rather than recorded, so a second scope would wipe the first one's count.
    allocations = 0;
    allocationLimit = abortAbove;
    counting = true;
}

ScopedAllocationCount::~ScopedAllocationCount()
{
    counting = false;
    allocationLimit = -1;
}

int64_t ScopedAllocationCount::count() const { return allocations; }

void guardNextAllocation (std::size_t size, GuardSide side)
{
    armedSize = size;
    armedSide = side;
    // Clearing guardedMade makes the next report refer only to this arm.
    guardedMade = false;
}

bool takeGuardedAllocationMade()
{
    const bool made = guardedMade;
    guardedMade = false;
    // Also drops an arm that was never used, so it cannot catch a later, unrelated allocation.
    armedSize = 0;
    return made;
}
} // namespace kestrel::probe

//==============================================================================
extern "C" void* malloc (std::size_t size) { return plainAllocate (size); }

extern "C" void* calloc (std::size_t n, std::size_t size)
{
    // Refuses any n * size that would overflow size_t, reporting ENOMEM as calloc does.
    if (size != 0 && n > (std::size_t) -1 / size)
    {
        errno = ENOMEM;
        return nullptr;
    }

    const auto total = n * size;
    count();

    if (takeArmed (total))
    {
        if (void* p = makeGuarded (total, armedSide))
        {
            guardedMade = true;
            std::memset (p, 0, total);
            return p;
        }
    }

    return __libc_calloc (n, size);
}

extern "C" void* realloc (void* p, std::size_t size)
{
    count();

    if (auto* slot = findGuarded (p))
    {
        // A guarded block cannot grow in place, so its contents move to an ordinary glibc block,
        // copying the smaller of the two sizes (37 bytes reallocated to 16 copies 16). If that
        // allocation fails, the guarded block stays valid.
        void* moved = __libc_malloc (size);
        if (moved != nullptr)
        {
            std::memcpy (moved, p, size < slot->size ? size : slot->size);
            releaseGuarded (*slot);
        }
        return moved;
    }

    return __libc_realloc (p, size);
}

extern "C" void free (void* p) { release (p); }

extern "C" void* aligned_alloc (std::size_t alignment, std::size_t size) { return alignedAllocate (alignment, size); }
extern "C" void* memalign (std::size_t alignment, std::size_t size) { return alignedAllocate (alignment, size); }

extern "C" int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    // The alignment must be a power of two and at least pointer-sized: 24 fails because 24 & 23 =
    // 16.
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = alignedAllocate (alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *result = p;
    return 0;
}

void* operator new (std::size_t size) { return newAllocate (size); }
void* operator new[] (std::size_t size) { return newAllocate (size); }
// Nothrow new goes straight to plainAllocate and returns its null instead of throwing.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return plainAllocate (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return plainAllocate (size == 0 ? 1 : size); }
void* operator new (std::size_t size, std::align_val_t align) { return newAlignedAllocate (size, align); }
void* operator new[] (std::size_t size, std::align_val_t align) { return newAlignedAllocate (size, align); }
void* operator new (std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    return alignedAllocate ((std::size_t) align, size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept
{
    return alignedAllocate ((std::size_t) align, size == 0 ? 1 : size);
}

// Every delete form goes through release, so a guarded block passed to delete is unmapped.
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
