#include "SimpleFFT.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace kestrel
{

// Runs a chosen vector path regardless of what prepare() picked for this CPU.
struct SimpleFFTTestAccess
{
    static void useKernel (SimpleFFT& fft, int kernel) { fft.kernel = static_cast<SimpleFFT::Kernel> (kernel); }
};

} // namespace kestrel

namespace
{

using kestrel::SimpleFFT;
using Complex = SimpleFFT::Complex;

// The plain loop the fast transform must match bit for bit, kept here as the
// yardstick for the speed-up.
void plainTransform (const SimpleFFT& fft, Complex* data, bool inverse)
{
    const int32_t n = fft.size;
    for (int32_t i = 0; i < n; ++i)
    {
        const int32_t j = fft.bitReverse[(size_t) i];
        if (j > i)
            std::swap (data[i], data[j]);
    }

    for (int32_t len = 2; len <= n; len *= 2)
    {
        const int32_t half = len / 2;
        const int32_t step = n / len;
        for (int32_t s = 0; s < n; s += len)
            for (int32_t k = 0; k < half; ++k)
            {
                const Complex tw = fft.twiddles[(size_t) (k * step)];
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

std::vector<Complex> randomInput (int32_t n)
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<Complex> values ((size_t) n);
    for (auto& c : values)
        c = Complex (dist (rng), dist (rng));
    return values;
}

// Every iteration restores the input first, so repeated transforms never run
// into overflow; BM_RestoreOnly measures that copy alone.
enum class Direction { forward, inverse, forwardThenInverse };

template <bool Plain>
void runTransform (benchmark::State& state, Direction direction, int kernel = -1)
{
    SimpleFFT fft;
    std::vector<Complex> buffer;
    fft.prepare ((int32_t) state.range (0), buffer);
    if (kernel >= 0)
        kestrel::SimpleFFTTestAccess::useKernel (fft, kernel);
    const auto input = randomInput (fft.size);

    const auto run = [&] (bool inverse)
    {
        if constexpr (Plain)
            plainTransform (fft, buffer.data(), inverse);
        else
            fft.transform (buffer.data(), inverse);
    };

    for (auto _ : state)
    {
        std::copy (input.begin(), input.end(), buffer.begin());
        if (direction != Direction::inverse)
            run (false);
        if (direction != Direction::forward)
            run (true);
        benchmark::DoNotOptimize (buffer.data());
        benchmark::ClobberMemory();
    }

    // Wide vector accesses cost more when the buffer starts off a cache line.
    state.counters["offset64"] = (double) (reinterpret_cast<uintptr_t> (buffer.data()) % 64);
}

void BM_RestoreOnly (benchmark::State& state)
{
    std::vector<Complex> buffer ((size_t) state.range (0));
    const auto input = randomInput ((int32_t) state.range (0));
    for (auto _ : state)
    {
        std::copy (input.begin(), input.end(), buffer.begin());
        benchmark::DoNotOptimize (buffer.data());
        benchmark::ClobberMemory();
    }
}

void BM_FftForward (benchmark::State& state)        { runTransform<false> (state, Direction::forward); }
void BM_FftInverse (benchmark::State& state)        { runTransform<false> (state, Direction::inverse); }
void BM_FftHopPair (benchmark::State& state)        { runTransform<false> (state, Direction::forwardThenInverse); }
// One hop on each vector path, for machines without the widest one.
void BM_FftHopPairSse2 (benchmark::State& state)    { runTransform<false> (state, Direction::forwardThenInverse, 1); }
void BM_FftHopPairAvx (benchmark::State& state)
{
    if (__builtin_cpu_supports ("avx") == 0)
        return state.SkipWithError ("no AVX");
    runTransform<false> (state, Direction::forwardThenInverse, 2);
}
void BM_FftHopPairAvx512 (benchmark::State& state)
{
    if (__builtin_cpu_supports ("avx512f") == 0)
        return state.SkipWithError ("no AVX-512");
    runTransform<false> (state, Direction::forwardThenInverse, 3);
}
void BM_PlainFftForward (benchmark::State& state)   { runTransform<true> (state, Direction::forward); }
void BM_PlainFftInverse (benchmark::State& state)   { runTransform<true> (state, Direction::inverse); }
void BM_PlainFftHopPair (benchmark::State& state)   { runTransform<true> (state, Direction::forwardThenInverse); }

} // namespace

BENCHMARK (BM_RestoreOnly)->RangeMultiplier (2)->Range (1024, 8192);
BENCHMARK (BM_FftForward)->RangeMultiplier (2)->Range (1024, 8192);
BENCHMARK (BM_FftInverse)->RangeMultiplier (2)->Range (1024, 8192);
BENCHMARK (BM_FftHopPair)->Arg (2048);
BENCHMARK (BM_FftHopPairSse2)->Arg (2048);
BENCHMARK (BM_FftHopPairAvx)->Arg (2048);
BENCHMARK (BM_FftHopPairAvx512)->Arg (2048);
BENCHMARK (BM_PlainFftForward)->RangeMultiplier (2)->Range (1024, 8192);
BENCHMARK (BM_PlainFftInverse)->RangeMultiplier (2)->Range (1024, 8192);
BENCHMARK (BM_PlainFftHopPair)->Arg (2048);
