/*
 * Tests SimpleFFT, which transforms a power-of-two complex buffer in place through one of several
 * kernels chosen with SimpleFFTTestAccess::useKernel. PlainFft rebuilds the bit-reversal and
 * twiddle tables and runs radix-2 butterflies in float. Every available kernel must match it bit
 * for bit for all sizes up to 8192, five input families, both directions and each floating-point
 * mode. Other tests check accuracy against a double-precision DFT, the unnormalised round trip,
 * impulses, the unprepared and size-1 no-op, and the sizes and tables prepare builds.
 */
#include "SimpleFFT.h"
#include "SimpleFFTTestAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE__)
 #include <xmmintrin.h>
#endif

namespace
{

using kestrel::SimpleFFT;
using Complex = SimpleFFT::Complex;

constexpr double pi = 3.14159265358979323846;

// The transform's paths, with the smallest size each one takes.
struct KernelCase
{
    const char* name;
    int id;
    int32_t minSize;
    bool available;
};

std::vector<KernelCase> kernelCases()
{
    // __builtin_cpu_init runs before __builtin_cpu_supports; scalar and SSE2 are always tried, AVX
    // and AVX-512 only when the CPU reports them, and minSize is the smallest N each kernel is
    // tested at.
    __builtin_cpu_init();
    return {
        { "scalar", 0, 1, true },
        { "sse2", 1, 4, true },
        { "avx", 2, 16, __builtin_cpu_supports ("avx") != 0 },
        { "avx512", 3, 64, __builtin_cpu_supports ("avx512f") != 0 },
    };
}

// Tables and butterflies transcribed from the definition, kept apart from
// the class so that a change to either side shows.
struct PlainFft
{
    explicit PlainFft (int32_t n) : n (n)
    {
        // bits is the smallest count with 2^bits ≥ n, and 0 for n = 1; for n = 8, index 1 (001)
        // maps to 4 (100) and 3 (011) to 6 (110).
        int bits = 0;
        while ((1 << bits) < n)
            ++bits;
        for (int32_t j = 0; j < n; ++j)
        {
            int32_t r = 0;
            for (int k = 0; k < bits; ++k)
                if (((j >> k) & 1) != 0)
                    r |= 1 << (bits - 1 - k);
            bitReverse.push_back (r);
        }
        // n/2 twiddles e^(-2πij/n), computed in double and rounded once to float, so they can be
        // compared exactly with the class's table.
        for (int32_t j = 0; j < n / 2; ++j)
        {
            const double theta = ((double) j * (-2.0 * pi)) / (double) n;
            twiddles.emplace_back ((float) std::cos (theta), (float) std::sin (theta));
        }
    }

    void run (std::vector<Complex>& data, bool inverse) const
    {
        // Swapping only when the partner index is larger swaps each pair once.
        for (int32_t i = 0; i < n; ++i)
            if (bitReverse[(size_t) i] > i)
                std::swap (data[(size_t) i], data[(size_t) bitReverse[(size_t) i]]);

        for (int32_t len = 2; len <= n; len *= 2)
        {
            const int32_t half = len / 2;
            for (int32_t s = 0; s < n; s += len)
            {
                for (int32_t k = 0; k < half; ++k)
                {
                    // Stage len uses every (n/len)-th entry of the n/2 table; the inverse
                    // conjugates it and applies no 1/n scaling.
                    const Complex w = twiddles[(size_t) (k * (n / len))];
                    const float wr = w.real();
                    const float wi = inverse ? -w.imag() : w.imag();
                    Complex& a = data[(size_t) (s + k)];
                    Complex& b = data[(size_t) (s + k + half)];
                    // Products and sums are written out in this order, which fixes every float
                    // rounding; a kernel matches bit for bit only if its results round the same
                    // way.
                    const float tr = b.real() * wr - wi * b.imag();
                    const float ti = wi * b.real() + b.imag() * wr;
                    const Complex u = a;
                    a = Complex (u.real() + tr, u.imag() + ti);
                    b = Complex (u.real() - tr, u.imag() - ti);
                }
            }
        }
    }

    int32_t n;
    std::vector<int32_t> bitReverse;
    std::vector<Complex> twiddles;
};

std::vector<Complex> randomComplex (int32_t n, uint32_t seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<Complex> values ((size_t) n);
    for (auto& c : values)
        c = Complex (dist (rng), dist (rng));
    return values;
}

// The detector's input: a real window followed by zeros.
std::vector<Complex> zeroPaddedWindow (int32_t n, uint32_t seed)
{
    auto values = randomComplex (n, seed);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = i < values.size() * 5 / 8 ? Complex (values[i].real(), 0.0f) : Complex();
    return values;
}

// Signed zeros, denormals and wide exponents, where a shortcut would show.
std::vector<Complex> awkwardValues (int32_t n, uint32_t seed)
{
    std::mt19937 rng (seed);
    std::uniform_int_distribution<int> pick (0, 5);
    std::uniform_real_distribution<float> mantissa (-1.0f, 1.0f);
    // Exponents down to -140 give subnormal floats, and exponents up to 40 give large ones.
    std::uniform_int_distribution<int> exponent (-140, 40);
    const auto one = [&]
    {
        switch (pick (rng))
        {
            case 0: return 0.0f;
            case 1: return -0.0f;
            case 2: return 1.0f;
            default: return std::ldexp (mantissa (rng), exponent (rng));
        }
    };
    std::vector<Complex> values ((size_t) n);
    for (auto& c : values)
    {
        // The real part is drawn in its own statement because constructor argument order is
        // unspecified, and drawing it inline could change the random sequence.
        const float re = one();
        c = Complex (re, one());
    }
    return values;
}

// Negative zeros with a few denormals: the sign of a zero then reaches the
// output, so every rounding and flush of a tiny product shows.
std::vector<Complex> sparseDenormals (int32_t n, uint32_t seed)
{
    std::mt19937 rng (seed);
    std::uniform_int_distribution<int> pick (0, 15);
    const auto one = [&]
    {
        const int p = pick (rng);
        // One in sixteen is -1e-40, one in sixteen 3e-41, and the rest -0.0.
        return p == 0 ? -1.0e-40f : p == 1 ? 3.0e-41f : -0.0f;
    };
    std::vector<Complex> values ((size_t) n);
    for (auto& c : values)
    {
        const float re = one();
        c = Complex (re, one());
    }
    return values;
}

std::vector<Complex> withInfinities (int32_t n, uint32_t seed)
{
    auto values = randomComplex (n, seed);
    // An infinite real part goes at seed % n and an infinite imaginary part at seed × 7 % n; for n
    // = 1 both hit index 0 and the second overwrites the first.
    values[(size_t) (seed % (uint32_t) n)] = Complex (INFINITY, 0.0f);
    values[(size_t) ((seed * 7u) % (uint32_t) n)] = Complex (0.5f, -INFINITY);
    return values;
}

// Bit patterns agree, except that any two NaNs count as equal: the sign and
// payload of a NaN depend on operand order, which the definition leaves open.
bool sameBits (float a, float b)
{
    if (std::isnan (a) || std::isnan (b))
        return std::isnan (a) && std::isnan (b);
    // memcmp tells +0 from -0, which an == comparison would not.
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

std::vector<int32_t> powersOfTwo (int32_t upTo)
{
    std::vector<int32_t> sizes;
    for (int32_t n = 1; n <= upTo; n *= 2)
        sizes.push_back (n);
    return sizes;
}

// The audio thread may run with denormal results, or inputs too, flushed to
// zero; the paths must agree bit for bit under each mode.
struct FloatMode
{
    const char* name;
    unsigned int flags;
};

std::vector<FloatMode> floatModes()
{
#if defined(__SSE__)
    // 0x0040 sets the MXCSR denormals-are-zero bit on top of flush-to-zero, matching the third
    // mode's name.
    return { { "IEEE", 0 }, { "flush to zero", _MM_FLUSH_ZERO_ON }, { "flush and denormals are zero", _MM_FLUSH_ZERO_ON | 0x0040 } };
#else
    return { { "IEEE", 0 } };
#endif
}

struct ScopedFloatMode
{
    explicit ScopedFloatMode (unsigned int flags)
    {
#if defined(__SSE__)
        // saved is initialised before this body runs, so it holds the caller's mode before the
        // flags are ORed in, and the destructor restores it.
        _mm_setcsr (saved | flags);
#else
        (void) flags;
#endif
    }

    ~ScopedFloatMode()
    {
#if defined(__SSE__)
        _mm_setcsr (saved);
#endif
    }

#if defined(__SSE__)
    const unsigned int saved = _mm_getcsr();
#endif
};

TEST (SimpleFFT, EveryPathMatchesThePlainButterfliesBitForBit)
{
    using Input = std::vector<Complex> (*) (int32_t, uint32_t);
    const struct
    {
        const char* name;
        Input make;
        bool mayHoldNaN;
    } inputs[] = {
        { "random complex", randomComplex, false },
        { "zero-padded real window", zeroPaddedWindow, false },
        { "signed zeros, denormals, wide exponents", awkwardValues, false },
        { "negative zeros and sparse denormals", sparseDenormals, false },
        { "infinities", withInfinities, true },
    };

    for (const auto& mode : floatModes())
    for (const auto& kernel : kernelCases())
    {
        if (! kernel.available)
            continue;

        // The mode is set for each kernel's pass and restored when that pass ends.
        const ScopedFloatMode floatMode (mode.flags);
        SimpleFFT fft;
        std::vector<Complex> buffer;
        for (const int32_t n : powersOfTwo (8192))
        {
            if (n < kernel.minSize)
                continue;

            // prepare sizes the shared buffer to n, and the same buffer is reused across sizes.
            fft.prepare (n, buffer);
            kestrel::SimpleFFTTestAccess::useKernel (fft, kernel.id);
            const PlainFft plain (n);

            for (const auto& input : inputs)
            {
                for (const bool inverse : { false, true })
                {
                    SCOPED_TRACE (std::string (kernel.name) + ", " + mode.name + ", N = " + std::to_string (n) + ", "
                                  + input.name + (inverse ? ", inverse" : ", forward"));
                    // The seed depends on n and direction, so forward and inverse see different
                    // data.
                    auto expected = input.make (n, (uint32_t) n * 31u + (inverse ? 1u : 0u));
                    // The buffer gets its copy before plain.run overwrites expected in place.
                    std::copy (expected.begin(), expected.end(), buffer.begin());
                    plain.run (expected, inverse);
                    fft.transform (buffer.data(), inverse);

                    if (! input.mayHoldNaN)
                    {
                        // Without NaNs possible, the whole array must match byte for byte.
                        ASSERT_EQ (std::memcmp (buffer.data(), expected.data(), sizeof (Complex) * (size_t) n), 0);
                        continue;
                    }
                    // Infinity arithmetic can produce NaN, so each component is compared with
                    // sameBits.
                    for (int32_t i = 0; i < n; ++i)
                    {
                        ASSERT_TRUE (sameBits (buffer[(size_t) i].real(), expected[(size_t) i].real())) << "index " << i;
                        ASSERT_TRUE (sameBits (buffer[(size_t) i].imag(), expected[(size_t) i].imag())) << "index " << i;
                    }
                }
            }
        }
    }
}

TEST (SimpleFFT, AgreesWithADirectDft)
{
    // Accuracy against a direct DFT in double, with a negative exponent forward and a positive one
    // inverse, both unscaled.
    for (const int32_t n : { 1, 2, 4, 8, 64, 2048, 4096 })
    {
        SimpleFFT fft;
        std::vector<Complex> buffer;
        fft.prepare (n, buffer);
        const auto input = randomComplex (n, 1234u + (uint32_t) n);

        double inputNorm = 0.0;
        for (const auto& c : input)
            inputNorm += std::norm (std::complex<double> (c));

        for (const bool inverse : { false, true })
        {
            SCOPED_TRACE ("N = " + std::to_string (n) + (inverse ? ", inverse" : ", forward"));
            std::copy (input.begin(), input.end(), buffer.begin());
            fft.transform (buffer.data(), inverse);

            const double sign = inverse ? 1.0 : -1.0;
            std::vector<std::complex<double>> roots ((size_t) n);
            for (int32_t j = 0; j < n; ++j)
                roots[(size_t) j] = std::polar (1.0, sign * 2.0 * pi * (double) j / (double) n);

            // Rounding error of a radix-2 FFT grows with log2 N times the signal's norm.
            const double tolerance = 4.0e-7 * (std::log2 ((double) n) + 1.0) * std::sqrt (inputNorm);
            for (int32_t f = 0; f < n; ++f)
            {
                std::complex<double> sum;
                for (int32_t j = 0; j < n; ++j)
                    sum += std::complex<double> (input[(size_t) j]) * roots[(size_t) (((int64_t) f * j) % n)];
                ASSERT_LT (std::abs (std::complex<double> (buffer[(size_t) f]) - sum), tolerance) << "bin " << f;
            }
        }
    }
}

TEST (SimpleFFT, ForwardThenInverseScalesByN)
{
    for (const int32_t n : { 1, 2, 16, 2048, 8192 })
    {
        SCOPED_TRACE ("N = " + std::to_string (n));
        SimpleFFT fft;
        std::vector<Complex> buffer;
        fft.prepare (n, buffer);
        const auto input = randomComplex (n, 99u);
        std::copy (input.begin(), input.end(), buffer.begin());

        fft.transform (buffer.data(), false);
        // The inverse is unnormalised, so the round trip returns n times the input.
        fft.transform (buffer.data(), true);

        // For n = 8192 the tolerance is 1e-6 × 8192 × 14 ≈ 0.115.
        const float tolerance = 1.0e-6f * (float) n * (std::log2 ((float) n) + 1.0f);
        for (int32_t i = 0; i < n; ++i)
        {
            ASSERT_NEAR (buffer[(size_t) i].real(), input[(size_t) i].real() * (float) n, tolerance) << "index " << i;
            ASSERT_NEAR (buffer[(size_t) i].imag(), input[(size_t) i].imag() * (float) n, tolerance) << "index " << i;
        }
    }
}

TEST (SimpleFFT, Impulses)
{
    const int32_t n = 2048;
    SimpleFFT fft;
    std::vector<Complex> buffer;
    fft.prepare (n, buffer);

    // An impulse at index 0 must transform to exactly 1 in every bin.
    buffer[0] = Complex (1.0f, 0.0f);
    fft.transform (buffer.data(), false);
    for (int32_t f = 0; f < n; ++f)
        ASSERT_EQ (buffer[(size_t) f], Complex (1.0f, 0.0f)) << "bin " << f;

    std::fill (buffer.begin(), buffer.end(), Complex());
    // An impulse at index 1 gives e^(-2πif/n), which pins the forward sign.
    buffer[1] = Complex (1.0f, 0.0f);
    fft.transform (buffer.data(), false);
    for (int32_t f = 0; f < n; ++f)
    {
        const double angle = -2.0 * pi * f / n;
        ASSERT_NEAR (buffer[(size_t) f].real(), std::cos (angle), 1.0e-6) << "bin " << f;
        ASSERT_NEAR (buffer[(size_t) f].imag(), std::sin (angle), 1.0e-6) << "bin " << f;
    }
}

TEST (SimpleFFT, UnpreparedOrSinglePointLeavesDataAlone)
{
    std::vector<Complex> data { { 3.5f, -2.0f }, { 1.0f, 7.0f } };
    const auto original = data;

    // A default-constructed, unprepared transform must leave data untouched in both directions,
    // and transform can be called on a const object.
    const SimpleFFT unprepared;
    unprepared.transform (data.data(), false);
    unprepared.transform (data.data(), true);
    EXPECT_EQ (data, original);

    SimpleFFT single;
    std::vector<Complex> buffer;
    // Size 1 is a no-op too, so each round trip returns the value unchanged.
    single.prepare (1, buffer);
    ASSERT_EQ (single.size, 1);
    buffer[0] = original[0];
    single.transform (buffer.data(), false);
    single.transform (buffer.data(), true);
    EXPECT_EQ (buffer[0], original[0]);
}

TEST (SimpleFFT, SizesAndTables)
{
    const struct
    {
        int32_t required;
        int32_t expected;
    } cases[] = { { -5, 1 }, { 0, 1 }, { 1, 1 }, { 2, 2 }, { 3, 4 }, { 1024, 1024 }, { 1025, 2048 },
                  { 1830, 2048 }, { 2048, 2048 }, { 2049, 4096 }, { 3982, 4096 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("L = " + std::to_string (c.required));
        EXPECT_EQ (kestrel::nextPowerOfTwo (c.required), c.expected);

        // A reused, larger and dirty buffer comes back with exactly N zeros.
        std::vector<Complex> buffer (5000, Complex (1.0f, 1.0f));
        SimpleFFT fft;
        // prepare shrinks the 5000-element buffer of (1, 1) to exactly N zeros.
        fft.prepare (c.required, buffer);
        EXPECT_EQ (fft.size, c.expected);
        EXPECT_EQ (buffer, std::vector<Complex> ((size_t) c.expected));

        const PlainFft plain (c.expected);
        // Both tables must equal PlainFft's exactly, float twiddles included.
        EXPECT_EQ (fft.bitReverse, plain.bitReverse);
        EXPECT_EQ (fft.twiddles, plain.twiddles);
    }
}

} // namespace
