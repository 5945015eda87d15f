#include "SimpleFFT.h"

#include <cmath>
#include <utility>

namespace kestrel
{

int32_t nextPowerOfTwo (int32_t bound) noexcept
{
    int32_t n = 1;
    while (n < bound)
        n *= 2;
    return n;
}

void SimpleFFT::prepare (int32_t requiredLength, std::vector<Complex>& workBuffer)
{
    size = nextPowerOfTwo (requiredLength);

    int bits = 0;
    while ((1 << bits) < size)
        ++bits;

    bitReverse.assign ((size_t) size, 0);
    for (int32_t j = 0; j < size; ++j)
    {
        int32_t r = 0;
        for (int k = 0; k < bits; ++k)
            if ((j >> k) & 1)
                r |= 1 << (bits - 1 - k);
        bitReverse[(size_t) j] = r;
    }

    const double minusTwoPi = -2.0 * 3.14159265358979323846;
    twiddles.assign ((size_t) (size / 2), Complex {});
    for (int32_t j = 0; j < size / 2; ++j)
    {
        const double theta = ((double) j * minusTwoPi) / (double) size;
        twiddles[(size_t) j] = Complex ((float) std::cos (theta), (float) std::sin (theta));
    }

    workBuffer.assign ((size_t) size, Complex {});
}

void SimpleFFT::transform (Complex* data, bool inverse) const noexcept
{
    const int32_t n = size;
    if (n <= 0)
        return;

    for (int32_t i = 0; i < n; ++i)
    {
        const int32_t j = bitReverse[(size_t) i];
        if (j > i)
            std::swap (data[i], data[j]);
    }

    if (n < 2)
        return;

    for (int32_t len = 2; len <= n; len *= 2)
    {
        const int32_t half = len / 2;
        const int32_t step = n / len;
        for (int32_t s = 0; s < n; s += len)
        {
            for (int32_t k = 0; k < half; ++k)
            {
                const Complex tw = twiddles[(size_t) (k * step)];
                const float wr = tw.real();
                const float wi = inverse ? -tw.imag() : tw.imag();
                const Complex u = data[s + k];
                const Complex v = data[s + k + half];
                const float tr = v.real() * wr - wi * v.imag();
                const float ti = wi * v.real() + v.imag() * wr;
                data[s + k] = Complex (u.real() + tr, u.imag() + ti);
                data[s + k + half] = Complex (u.real() - tr, u.imag() - ti);
            }
        }
    }
}

} // namespace kestrel
