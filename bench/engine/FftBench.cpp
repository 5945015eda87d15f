/*
 * Times the FFT on 1024 to 8192 complex values: forward, inverse and a forward-then-inverse pair,
 * on the kernel prepare() picks or on a forced one, plus the bare input copy. Each iteration of
 * runTransform copies the same random input into the prepared buffer before transforming it, so
 * every transform figure includes that copy. The AVX and AVX-512 pairs check the CPU first.
 */
#include "SimpleFFT.h"
#include "SimpleFFTTestAccess.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace
{

using kestrel::SimpleFFT;
using Complex = SimpleFFT::Complex;

// The fixed seed gives the same values on every run for a given n, both parts drawn from -1 to 1.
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

// kernel -1 runs the path prepare() chose; 0 is the plain loop, the yardstick
// the vector paths reproduce bit for bit.
void runTransform (benchmark::State& state, Direction direction, int kernel = -1)
{
    SimpleFFT fft;
    std::vector<Complex> buffer;
    // The buffer goes to prepare with the size; the copy below then writes fft.size values into
    // it.
    fft.prepare ((int32_t) state.range (0), buffer);
    // Set after prepare, so the forced kernel overrides the one prepare chose.
    if (kernel >= 0)
        kestrel::SimpleFFTTestAccess::useKernel (fft, kernel);
    const auto input = randomInput (fft.size);

    const auto run = [&] (bool inverse) { fft.transform (buffer.data(), inverse); };

    for (auto _ : state)
    {
        std::copy (input.begin(), input.end(), buffer.begin());
        // forward runs only the forward pass, inverse only the inverse, and the pair both, forward
        // first.
        if (direction != Direction::inverse)
            run (false);
        if (direction != Direction::forward)
            run (true);
        // Marking the buffer used and memory touched keeps the compiler from dropping transforms
        // whose result is never read.
        benchmark::DoNotOptimize (buffer.data());
        benchmark::ClobberMemory();
    }

    // Wide vector accesses cost more when the buffer starts off a cache line.
    state.counters["offset64"] = (double) (reinterpret_cast<uintptr_t> (buffer.data()) % 64);
}

void BM_RestoreOnly (benchmark::State& state)
{
    // Same sizes and the same copy as runTransform's loop, with no transform.
    std::vector<Complex> buffer ((size_t) state.range (0));
    const auto input = randomInput ((int32_t) state.range (0));
    for (auto _ : state)
    {
        std::copy (input.begin(), input.end(), buffer.begin());
        benchmark::DoNotOptimize (buffer.data());
        benchmark::ClobberMemory();
    }
}

void BM_FftForward (benchmark::State& state)        { runTransform (state, Direction::forward); }
void BM_FftInverse (benchmark::State& state)        { runTransform (state, Direction::inverse); }
void BM_FftHopPair (benchmark::State& state)        { runTransform (state, Direction::forwardThenInverse); }
// One hop on each vector path, for machines without the widest one.
void BM_FftHopPairSse2 (benchmark::State& state)    { runTransform (state, Direction::forwardThenInverse, 1); }
void BM_FftHopPairAvx (benchmark::State& state)
{
    // The check comes before any transform, so a CPU without the instruction set records an error
    // instead of running it.
    if (__builtin_cpu_supports ("avx") == 0)
        return state.SkipWithError ("no AVX");
    runTransform (state, Direction::forwardThenInverse, 2);
}
void BM_FftHopPairAvx512 (benchmark::State& state)
{
    if (__builtin_cpu_supports ("avx512f") == 0)
        return state.SkipWithError ("no AVX-512");
    runTransform (state, Direction::forwardThenInverse, 3);
}
void BM_PlainFftForward (benchmark::State& state)   { runTransform (state, Direction::forward, 0); }
void BM_PlainFftInverse (benchmark::State& state)   { runTransform (state, Direction::inverse, 0); }
void BM_PlainFftHopPair (benchmark::State& state)   { runTransform (state, Direction::forwardThenInverse, 0); }

} // namespace

// Multiplier 2 over 1024..8192 registers 1024, 2048, 4096 and 8192.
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
