#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace kestrel
{

/** Smallest power of two that is >= bound (1 for any bound <= 1). */
int32_t nextPowerOfTwo (int32_t bound) noexcept;

/** In-place iterative radix-2 FFT of single-precision complex values.
    Neither direction scales: forward then inverse multiplies by size.

    prepare() picks the widest vector path this CPU runs (SSE2, AVX or
    AVX-512). Each performs exactly the butterflies of the plain loop in
    transformScalar(), with the same operands and operations, so its results
    are bit-identical to it (a NaN stays a NaN, its sign and payload aside);
    only memory traffic, data layout between stages and the grouping of
    independent butterflies differ. */
class SimpleFFT
{
public:
    using Complex = std::complex<float>;

    /** Builds the tables for the smallest power of two >= requiredLength and
        resizes workBuffer to that many zeroed entries. Allocates. */
    void prepare (int32_t requiredLength, std::vector<Complex>& workBuffer);

    /** Transforms `size` complex values at data in place; allocates nothing. */
    void transform (Complex* data, bool inverse) const noexcept;

    int32_t size = 0;
    std::vector<int32_t> bitReverse;
    std::vector<Complex> twiddles;

private:
    // Cache-line aligned, so that vector loads of the tables never straddle lines.
    template <typename T>
    struct AlignedAllocator
    {
        using value_type = T;
        static constexpr std::align_val_t alignment { 64 };

        AlignedAllocator() = default;
        template <typename U>
        AlignedAllocator (const AlignedAllocator<U>&) noexcept {}

        T* allocate (size_t n) { return static_cast<T*> (::operator new (n * sizeof (T), alignment)); }
        void deallocate (T* p, size_t) noexcept { ::operator delete (p, alignment); }

        template <typename U>
        bool operator== (const AlignedAllocator<U>&) const noexcept { return true; }
        template <typename U>
        bool operator!= (const AlignedAllocator<U>&) const noexcept { return false; }
    };

    using FloatTable = std::vector<float, AlignedAllocator<float>>;

    enum class Kernel : int8_t
    {
        scalar,
        sse2,
        avx,
        avx512
    };

    void transformScalar (Complex* data, bool inverse) const noexcept;
    static Kernel widestKernelFor (int32_t n) noexcept;

    // Twiddles rearranged for the vector paths (see prepare()).
    FloatTable splitReal, splitImag, smallTwiddles;

    int32_t tablesSize = 0;
    Kernel kernel = Kernel::scalar;

    // Lets the tests and benchmarks run every vector path on one machine.
    friend struct SimpleFFTTestAccess;
};

} // namespace kestrel
