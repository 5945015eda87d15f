#pragma once

#include <complex>
#include <cstdint>
#include <vector>

namespace kestrel
{

/** Smallest power of two that is >= bound (1 for any bound <= 1). */
int32_t nextPowerOfTwo (int32_t bound) noexcept;

/** In-place iterative radix-2 FFT of single-precision complex values.
    Neither direction scales: forward then inverse multiplies by size. */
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
};

} // namespace kestrel
