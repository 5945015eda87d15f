#include "SimpleFFT.h"

#include <cmath>
#include <cstring>
#include <utility>

// How the vector paths stay bit-identical to transformScalar():
// - Every butterfly still computes t = v * w as (v.re * w.re - w.im * v.im,
//   w.im * v.re + v.im * w.re) and then u + t, u - t, one rounding per
//   operation. Only commuted operands and exact sign changes differ:
//   a * b == b * a, a - b == a + (-b) and (-a) * b == -(a * b) hold bit for
//   bit in IEEE arithmetic. So interleaved values use v * (re, re) +
//   swap (v) * (-im, im), split ones (re and im in separate vectors) the
//   plain formulas, and the inverse (conjugated twiddle) flips the signs that
//   the conjugate flips. No product is skipped, not even v * 1, whose result
//   differs from v when the host flushes denormal results but not inputs.
// - No multiply-add is fused (the build uses -ffp-contract=off and the kernels
//   spell out separate vector * and +), nothing is re-associated.
// - Only the grouping of independent butterflies and the layout of the data
//   between them differ: the bit-reversal swap is done tile by tile together
//   with the first stages, later stages run two or three at a time while
//   their data sit in registers, on real and imaginary parts kept apart.
// Results that are NaN may differ in NaN sign or payload, as they would
// between two compilers of the scalar loop.

namespace kestrel
{

int32_t nextPowerOfTwo (int32_t bound) noexcept
{
    int32_t n = 1;
    while (n < bound)
        n *= 2;
    return n;
}

namespace
{

#define KESTREL_FFT_INLINE inline __attribute__ ((always_inline))

// GCC vector extensions rather than intrinsics: one generic kernel compiles
// to SSE2, AVX or AVX-512 code inside the target-specific entry points below.
// Wide vectors never cross a call boundary, so the ABI note does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

template <int W>
struct Simd;

template <>
struct Simd<4>
{
    typedef float V __attribute__ ((vector_size (16)));
    typedef int32_t Mask __attribute__ ((vector_size (16)));
};

template <>
struct Simd<8>
{
    typedef float V __attribute__ ((vector_size (32)));
    typedef int32_t Mask __attribute__ ((vector_size (32)));
};

template <>
struct Simd<16>
{
    typedef float V __attribute__ ((vector_size (64)));
    typedef int32_t Mask __attribute__ ((vector_size (64)));
};

template <int W>
using Vec = typename Simd<W>::V;

constexpr int log2Of (int n) noexcept
{
    int bits = 0;
    while ((1 << bits) < n)
        ++bits;
    return bits;
}

constexpr int reverseBits (int value, int bits) noexcept
{
    int r = 0;
    for (int k = 0; k < bits; ++k)
        if ((value >> k) & 1)
            r |= 1 << (bits - 1 - k);
    return r;
}

// The caller's buffer is only as aligned as std::vector makes it.
template <int W>
KESTREL_FFT_INLINE Vec<W> load (const float* p) noexcept
{
    Vec<W> v;
    std::memcpy (&v, p, sizeof (v));
    return v;
}

template <int W>
KESTREL_FFT_INLINE void store (float* p, const Vec<W>& v) noexcept
{
    std::memcpy (p, &v, sizeof (v));
}

template <int W, typename Index, int... I>
constexpr typename Simd<W>::Mask makeMask (Index index, std::integer_sequence<int, I...>) noexcept
{
    return typename Simd<W>::Mask { index (I)... };
}

template <int W, typename Index>
constexpr typename Simd<W>::Mask makeMask (Index index) noexcept
{
    return makeMask<W> (index, std::make_integer_sequence<int, W>());
}

template <int W>
KESTREL_FFT_INLINE Vec<W> swapPairs (const Vec<W>& v) noexcept
{
    constexpr auto mask = makeMask<W> ([] (int i) { return i ^ 1; });
    return __builtin_shuffle (v, mask);
}

// W / 2 butterflies at once. wr holds (re, re) per lane pair, wi (-im, im).
template <int W, bool Inverse>
KESTREL_FFT_INLINE void butterfly (Vec<W>& u, Vec<W>& v, const Vec<W>& wr, const Vec<W>& wi) noexcept
{
    const Vec<W> p = v * wr;
    const Vec<W> q = swapPairs<W> (v) * wi;
    const Vec<W> t = Inverse ? p - q : p + q;
    v = u - t;
    u = u + t;
}

// Swaps bit D between row and column index of a square matrix of complex
// values held one row per vector; running it for every bit transposes.
template <int W, int D>
KESTREL_FFT_INLINE void transposeSteps (Vec<W>* rows) noexcept
{
    constexpr auto lowMask = makeMask<W> ([] (int f)
    {
        const int j = f / 2;
        return (j & D) != 0 ? W + f - 2 * D : f;
    });
    constexpr auto highMask = makeMask<W> ([] (int f)
    {
        const int j = f / 2;
        return (j & D) != 0 ? W + f : f + 2 * D;
    });

#pragma GCC unroll 8
    for (int base = 0; base < W / 2; base += 2 * D)
    {
#pragma GCC unroll 8
        for (int i = base; i < base + D; ++i)
        {
            const Vec<W> a = rows[i];
            const Vec<W> b = rows[i + D];
            rows[i] = __builtin_shuffle (a, b, lowMask);
            rows[i + D] = __builtin_shuffle (a, b, highMask);
        }
    }

    if constexpr (D > 1)
        transposeSteps<W, D / 2> (rows);
}

// The tile stage of half-length Half and the ones after it, each butterfly
// with one twiddle across all lanes.
template <int W, bool Inverse, int Half>
KESTREL_FFT_INLINE void tileStage (Vec<W>* rows, const float* tileTwiddles) noexcept
{
#pragma GCC unroll 8
    for (int s = 0; s < W / 2; s += 2 * Half)
    {
#pragma GCC unroll 8
        for (int k = 0; k < Half; ++k)
        {
            const float* w = tileTwiddles + 32 * (Half - 1 + k);
            butterfly<W, Inverse> (rows[s + k], rows[s + k + Half], load<W> (w), load<W> (w + 16));
        }
    }

    if constexpr (4 * Half <= W / 2)
        tileStage<W, Inverse, 2 * Half> (rows, tileTwiddles);
}

// One tile of T x T complex values, T = W / 2, row r at column c holding
// position r * N / T + m * T + c. After the bit-reversal swap the column c of
// this tile is the row reverseBits (c) of the mirror tile, so the first log2 T
// stages run down the columns, lane-parallel with one twiddle per vector,
// and a transpose yields the output rows.
template <int W, bool Inverse>
KESTREL_FFT_INLINE void tileStages (const Vec<W>* in, Vec<W>* out, const float* tileTwiddles) noexcept
{
    constexpr int t = W / 2;
    constexpr int bits = log2Of (t);

#pragma GCC unroll 8
    for (int c = 0; c < t; ++c)
        out[c] = in[reverseBits (c, bits)];

    tileStage<W, Inverse, 1> (out, tileTwiddles);
    transposeSteps<W, t / 2> (out);
}

struct VectorArgs
{
    float* data;
    int n;
    int bits;
    const int32_t* bitReverse;
    const float* splitReal;
    const float* splitImag;
    const float* smallTwiddles;
};

// Bit-reversal permutation fused with the stages of half-length < W / 2: each
// tile is read together with its mirror, and each is written to the other.
template <int W, bool Inverse>
KESTREL_FFT_INLINE void tilePass (const VectorArgs& a) noexcept
{
    constexpr int t = W / 2;
    constexpr int tileBits = log2Of (t);
    float* const data = a.data;
    const int32_t* const bitReverse = a.bitReverse;
    const float* const tileTwiddles = a.smallTwiddles;
    const ptrdiff_t rowStride = (ptrdiff_t) 2 << (a.bits - tileBits);
    const int tiles = 1 << (a.bits - 2 * tileBits);

    for (int m = 0; m < tiles; ++m)
    {
        const int mirror = bitReverse[m << tileBits] >> tileBits;
        if (mirror < m)
            continue;

        float* const here = data + 2 * (m << tileBits);
        float* const there = data + 2 * (mirror << tileBits);
        Vec<W> in[t], out[t];

        if (mirror == m)
        {
#pragma GCC unroll 8
            for (int r = 0; r < t; ++r)
                in[r] = load<W> (here + r * rowStride);
            tileStages<W, Inverse> (in, out, tileTwiddles);
#pragma GCC unroll 8
            for (int c = 0; c < t; ++c)
                store<W> (here + reverseBits (c, tileBits) * rowStride, out[c]);
            continue;
        }

        // Tile m is read and transformed before the mirror tile, whose place it
        // takes, is read: fewer values are live at once.
        Vec<W> inMirror[t], outMirror[t];
#pragma GCC unroll 8
        for (int r = 0; r < t; ++r)
            in[r] = load<W> (here + r * rowStride);
        tileStages<W, Inverse> (in, out, tileTwiddles);
#pragma GCC unroll 8
        for (int r = 0; r < t; ++r)
            inMirror[r] = load<W> (there + r * rowStride);
        tileStages<W, Inverse> (inMirror, outMirror, tileTwiddles);
#pragma GCC unroll 8
        for (int c = 0; c < t; ++c)
        {
            store<W> (there + reverseBits (c, tileBits) * rowStride, out[c]);
            store<W> (here + reverseBits (c, tileBits) * rowStride, outMirror[c]);
        }
    }
}

// From the stage of half-length W on, the buffer holds blocks of W values as
// W real parts followed by W imaginary parts, so a butterfly needs no shuffle
// and a twiddle vector is W consecutive table entries.
template <int W, bool Inverse>
KESTREL_FFT_INLINE void splitButterfly (Vec<W>& ur, Vec<W>& ui, Vec<W>& vr, Vec<W>& vi, const Vec<W>& wr, const Vec<W>& wi) noexcept
{
    Vec<W> tr, ti;
    if constexpr (Inverse)
    {
        tr = vr * wr + vi * wi;
        ti = vi * wr - vr * wi;
    }
    else
    {
        tr = vr * wr - vi * wi;
        ti = vr * wi + vi * wr;
    }
    vr = ur - tr;
    vi = ui - ti;
    ur = ur + tr;
    ui = ui + ti;
}

// (low, high) interleaved -> (re, im). AVX shuffles within 128-bit lanes, so
// there the halves are regrouped first.
template <int W>
KESTREL_FFT_INLINE void splitBlock (const Vec<W>& low, const Vec<W>& high, Vec<W>& re, Vec<W>& im) noexcept
{
    if constexpr (W == 8)
    {
        const Vec<W> a = __builtin_shuffle (low, high, typename Simd<W>::Mask { 0, 1, 2, 3, 8, 9, 10, 11 });
        const Vec<W> b = __builtin_shuffle (low, high, typename Simd<W>::Mask { 4, 5, 6, 7, 12, 13, 14, 15 });
        re = __builtin_shuffle (a, b, typename Simd<W>::Mask { 0, 2, 8, 10, 4, 6, 12, 14 });
        im = __builtin_shuffle (a, b, typename Simd<W>::Mask { 1, 3, 9, 11, 5, 7, 13, 15 });
    }
    else
    {
        constexpr auto evens = makeMask<W> ([] (int f) { return 2 * f; });
        constexpr auto odds = makeMask<W> ([] (int f) { return 2 * f + 1; });
        re = __builtin_shuffle (low, high, evens);
        im = __builtin_shuffle (low, high, odds);
    }
}

// (re, im) -> (low, high) interleaved, the inverse of splitBlock.
template <int W>
KESTREL_FFT_INLINE void interleaveBlock (const Vec<W>& re, const Vec<W>& im, Vec<W>& low, Vec<W>& high) noexcept
{
    if constexpr (W == 8)
    {
        const Vec<W> a = __builtin_shuffle (re, im, typename Simd<W>::Mask { 0, 8, 1, 9, 4, 12, 5, 13 });
        const Vec<W> b = __builtin_shuffle (re, im, typename Simd<W>::Mask { 2, 10, 3, 11, 6, 14, 7, 15 });
        low = __builtin_shuffle (a, b, typename Simd<W>::Mask { 0, 1, 2, 3, 8, 9, 10, 11 });
        high = __builtin_shuffle (a, b, typename Simd<W>::Mask { 4, 5, 6, 7, 12, 13, 14, 15 });
    }
    else
    {
        constexpr auto first = makeMask<W> ([] (int f) { return (f % 2 == 0 ? 0 : W) + f / 2; });
        constexpr auto second = makeMask<W> ([] (int f) { return (f % 2 == 0 ? 0 : W) + W / 2 + f / 2; });
        low = __builtin_shuffle (re, im, first);
        high = __builtin_shuffle (re, im, second);
    }
}

// `Stages` consecutive split stages, the first of half-length `half`, in one
// sweep over the data, 2^Stages blocks staying in registers through all of
// them. Block j of a group sits at offset k + j * half and, in stage `stage`,
// pairs with block j + 2^stage under twiddle k + (j mod 2^stage) * half of
// that stage, which is entry c * half + k, c = 2^stage + (j mod 2^stage), of
// the split tables. FromInterleaved: the blocks arrive interleaved and first
// take the stage of half-length W / 2, inside each block (then half == W).
// ToInterleaved: the last pass writes the blocks back interleaved.
template <int W, bool Inverse, int Stages, bool FromInterleaved, bool ToInterleaved>
KESTREL_FFT_INLINE void splitPass (const VectorArgs& a, const int half) noexcept
{
    constexpr int count = 1 << Stages;
    float* const data = a.data;
    const int n = a.n;
    const float* const splitReal = a.splitReal;
    const float* const splitImag = a.splitImag;
    const float* const blockTwiddles = a.smallTwiddles + 32 * (7 + log2Of (W / 2) - 1);
    const ptrdiff_t stride = 2 * (ptrdiff_t) half;

    for (int s = 0; s < n; s += count * half)
    {
        for (int k = 0; k < half; k += W)
        {
            float* const base = data + 2 * (ptrdiff_t) (s + k);
            Vec<W> re[count], im[count];

#pragma GCC unroll 8
            for (int j = 0; j < count; ++j)
            {
                float* const p = base + j * stride;
                if constexpr (FromInterleaved)
                {
                    Vec<W> low = load<W> (p);
                    Vec<W> high = load<W> (p + W);
                    butterfly<W, Inverse> (low, high, load<W> (blockTwiddles), load<W> (blockTwiddles + 16));
                    splitBlock<W> (low, high, re[j], im[j]);
                }
                else
                {
                    re[j] = load<W> (p);
                    im[j] = load<W> (p + W);
                }
            }

#pragma GCC unroll 3
            for (int stage = 0; stage < Stages; ++stage)
            {
                const int span = 1 << stage;
#pragma GCC unroll 8
                for (int j = 0; j < count; ++j)
                {
                    if ((j & span) != 0)
                        continue;
                    const ptrdiff_t at = (ptrdiff_t) (span + (j & (span - 1))) * half + k;
                    splitButterfly<W, Inverse> (re[j], im[j], re[j + span], im[j + span],
                                                load<W> (splitReal + at), load<W> (splitImag + at));
                }
            }

#pragma GCC unroll 8
            for (int j = 0; j < count; ++j)
            {
                float* const p = base + j * stride;
                if constexpr (ToInterleaved)
                {
                    Vec<W> low, high;
                    interleaveBlock<W> (re[j], im[j], low, high);
                    store<W> (p, low);
                    store<W> (p + W, high);
                }
                else
                {
                    store<W> (p, re[j]);
                    store<W> (p + W, im[j]);
                }
            }
        }
    }
}

template <int W, bool Inverse, bool FromInterleaved, bool ToInterleaved>
KESTREL_FFT_INLINE void splitPass (const VectorArgs& a, int half, int stages) noexcept
{
    switch (stages)
    {
        case 0: splitPass<W, Inverse, 0, FromInterleaved, ToInterleaved> (a, half); break;
        case 1: splitPass<W, Inverse, 1, FromInterleaved, ToInterleaved> (a, half); break;
        case 2: splitPass<W, Inverse, 2, FromInterleaved, ToInterleaved> (a, half); break;
        default:
            if constexpr (W == 16)
                splitPass<W, Inverse, 3, FromInterleaved, ToInterleaved> (a, half);
            break;
    }
}

// Needs n >= (W / 2)^2, so that a whole tile pair fits. The stages after the
// tile pass go in as few sweeps as the registers allow, of near-equal length.
template <int W, bool Inverse>
KESTREL_FFT_INLINE void runVector (const VectorArgs& a) noexcept
{
    constexpr int maxStages = W == 16 ? 3 : 2; // 2^maxStages split blocks fill the registers
    tilePass<W, Inverse> (a);

    const int splitStages = a.bits - log2Of (W / 2) - 1;
    const int sweeps = splitStages == 0 ? 1 : (splitStages + maxStages - 1) / maxStages;
    int half = W;
    for (int sweep = 0; sweep < sweeps; ++sweep)
    {
        const int stages = (splitStages * (sweep + 1)) / sweeps - (splitStages * sweep) / sweeps;
        const bool first = sweep == 0;
        const bool last = sweep == sweeps - 1;
        if (first && last)
            splitPass<W, Inverse, true, true> (a, half, stages);
        else if (first)
            splitPass<W, Inverse, true, false> (a, half, stages);
        else if (last)
            splitPass<W, Inverse, false, true> (a, half, stages);
        else
            splitPass<W, Inverse, false, false> (a, half, stages);
        half <<= stages;
    }
}

// 128-bit vectors: the x86-64 baseline.
void transformSse2 (const VectorArgs& a, bool inverse) noexcept
{
    if (inverse)
        runVector<4, true> (a);
    else
        runVector<4, false> (a);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__ ((target ("avx"))) void transformAvx (const VectorArgs& a, bool inverse) noexcept
{
    if (inverse)
        runVector<8, true> (a);
    else
        runVector<8, false> (a);
}

__attribute__ ((target ("avx512f"))) void transformAvx512 (const VectorArgs& a, bool inverse) noexcept
{
    if (inverse)
        runVector<16, true> (a);
    else
        runVector<16, false> (a);
}
#endif

#undef KESTREL_FFT_INLINE

} // namespace

SimpleFFT::Kernel SimpleFFT::widestKernelFor (int32_t n) noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (n >= 64 && __builtin_cpu_supports ("avx512f"))
        return Kernel::avx512;
    if (n >= 16 && __builtin_cpu_supports ("avx"))
        return Kernel::avx;
#endif
    if (n >= 4)
        return Kernel::sse2;
    return Kernel::scalar;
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

    // Copies of the twiddles for the vector paths: per stage, split into real
    // and imaginary parts (the stage of half-length h at entries h .. 2h - 1),
    // and for the stages inside a tile or a block as whole vectors.
    const int32_t n = size;
    splitReal.assign ((size_t) n, 0.0f);
    splitImag.assign ((size_t) n, 0.0f);
    for (int32_t half = 1; half < n; half *= 2)
    {
        for (int32_t k = 0; k < half; ++k)
        {
            const Complex w = twiddles[(size_t) (k * (n / (2 * half)))];
            splitReal[(size_t) (half + k)] = w.real();
            splitImag[(size_t) (half + k)] = w.imag();
        }
    }

    // Rows of 16 (re, re) then 16 (-im, im): rows 0 .. 6 the tile stages of
    // half-lengths 1, 2, 4 (row half - 1 + k, one twiddle across all lanes),
    // rows 7 .. 9 the in-block stage of half-length 2, 4, 8 (twiddle k in
    // lanes 2k, 2k + 1).
    smallTwiddles.assign (10 * 32, 0.0f);
    const auto setPair = [this] (int row, int lane, Complex w)
    {
        float* const at = smallTwiddles.data() + 32 * row + 2 * lane;
        at[0] = w.real();
        at[1] = w.real();
        at[16] = -w.imag();
        at[17] = w.imag();
    };
    for (int32_t half = 1; half <= 4 && half < n; half *= 2)
        for (int32_t k = 0; k < half; ++k)
            for (int lane = 0; lane < 8; ++lane)
                setPair (half - 1 + k, lane, twiddles[(size_t) (k * (n / (2 * half)))]);
    for (int32_t half = 2, row = 7; half <= 8 && half < n; half *= 2, ++row)
        for (int lane = 0; lane < 8; ++lane)
            setPair (row, lane, twiddles[(size_t) ((lane % half) * (n / (2 * half)))]);

    tablesSize = n;
    kernel = widestKernelFor (n);

    workBuffer.assign ((size_t) size, Complex {});
}

void SimpleFFT::transform (Complex* data, bool inverse) const noexcept
{
    if (size <= 0)
        return;

    if (kernel == Kernel::scalar || tablesSize != size)
    {
        transformScalar (data, inverse);
        return;
    }

    int bits = 0;
    while ((1 << bits) < size)
        ++bits;

    const VectorArgs args { reinterpret_cast<float*> (data), size, bits, bitReverse.data(),
                            splitReal.data(), splitImag.data(), smallTwiddles.data() };

    switch (kernel)
    {
#if defined(__x86_64__) || defined(__i386__)
        case Kernel::avx512:
            transformAvx512 (args, inverse);
            return;
        case Kernel::avx:
            transformAvx (args, inverse);
            return;
#endif
        default:
            transformSse2 (args, inverse);
            return;
    }
}

// The plain loop: for sizes below any tile and as the definition the vector
// paths reproduce.
void SimpleFFT::transformScalar (Complex* data, bool inverse) const noexcept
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
