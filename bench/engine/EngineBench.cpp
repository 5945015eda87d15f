#include "PitchEngine.h"

#include <benchmark/benchmark.h>

#include <xmmintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace
{

using kestrel::BlockParams;
using kestrel::PitchEngine;

// The shell runs every block with denormals flushed (ScopedNoDenormals sets
// MXCSR's FTZ and DAZ bits); so does every benchmark here.
struct FlushDenormals
{
    FlushDenormals() : saved (_mm_getcsr()) { _mm_setcsr (saved | 0x8040); }
    ~FlushDenormals() { _mm_setcsr (saved); }
    unsigned int saved;
};

/** A voice-like test tone: a 220 Hz sawtooth with 5.5 Hz vibrato of
    ±40 cents and a little breath noise, `seconds` long. */
std::vector<float> voice (double sampleRate, double seconds, uint32_t seed)
{
    const auto length = (size_t) (seconds * sampleRate);
    std::vector<float> x (length);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> noise (-0.01f, 0.01f);
    double phase = 0.0;
    for (size_t i = 0; i < length; ++i)
    {
        const double hz = 220.0 * std::pow (2.0, 0.4 / 12.0 * std::sin (6.283185307179586 * 5.5 * (double) i / sampleRate));
        phase += hz / sampleRate;
        phase -= std::floor (phase);
        x[i] = (float) (0.5 * (2.0 * phase - 1.0)) + noise (rng);
    }
    return x;
}

BlockParams benchParams()
{
    BlockParams p;
    p.key = 0;
    p.scale = 1;       // C major
    p.retune = 20.0f;
    p.humanize = 0.3f;
    p.keep = 0.5f;     // grains both resampled and interpolated
    p.mix = 1.0f;
    return p;
}

/** An engine fed with a looping voice, one block at a time. */
struct VoiceStream
{
    VoiceStream (double sampleRate, int32_t channels, int32_t blockSize)
        : rate (sampleRate), block (blockSize)
    {
        engine.prepare (sampleRate, channels);
        for (int32_t ch = 0; ch < channels; ++ch)
            source.push_back (voice (sampleRate, 4.0, 17u + (uint32_t) ch));
        work.assign ((size_t) channels, std::vector<float> ((size_t) blockSize));
        for (auto& w : work)
            pointers.push_back (w.data());

        // Get past the onset so the engine is tracking.
        for (int i = 0; i < (int) (sampleRate / blockSize); ++i)
            next();
    }

    void next()
    {
        const size_t length = source.front().size();
        if (pos + (size_t) block > length)
            pos = 0;
        for (size_t ch = 0; ch < work.size(); ++ch)
            std::copy_n (source[ch].data() + pos, block, work[ch].data());
        engine.process (pointers.data(), (int32_t) work.size(), block, params);
        pos += (size_t) block;
    }

    double rate;
    int32_t block;
    PitchEngine engine;
    BlockParams params = benchParams();
    std::vector<std::vector<float>> source, work;
    std::vector<float*> pointers;
    size_t pos = 0;
};

// Real-time factor: seconds of audio processed per second of CPU time.
void BM_Process (benchmark::State& state)
{
    FlushDenormals flush;
    const double rate = (double) state.range (0);
    const auto channels = (int32_t) state.range (1);
    const auto block = (int32_t) state.range (2);
    VoiceStream stream (rate, channels, block);

    for (auto _ : state)
    {
        stream.next();
        benchmark::DoNotOptimize (stream.work.front().data());
    }

    const double audioSeconds = (double) state.iterations() * block / rate;
    state.counters["realtime_x"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    state.counters["ns_per_sample"] = benchmark::Counter ((double) state.iterations() * block * 1e-9,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed (state.iterations() * block);
}

BENCHMARK (BM_Process)
    ->ArgNames ({ "rate", "ch", "block" })
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 1, 2 }, { 32, 512, 4096 } });

// The slowest single block of 32 samples over 5 s of voice, as a fraction of
// the block's real-time duration. Every pass replays the same stream from a
// fresh engine, so block b does the same work in each pass: worst_fraction is
// the slowest block seen (wall clock, so preemption and the host's noise
// show up in it), peak_fraction the slowest block after taking each block's
// fastest pass, which leaves the engine's own peak (an analysis hop and a
// grain falling into the same block).
void BM_WorstBlock (benchmark::State& state)
{
    FlushDenormals flush;
    const double rate = (double) state.range (0);
    const auto channels = (int32_t) state.range (1);
    const int32_t block = 32;
    const auto blocks = (size_t) (5.0 * rate / block);

    std::vector<double> fastest (blocks, 1e30), times (blocks);
    double worst = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        VoiceStream stream (rate, channels, block);
        state.ResumeTiming();

        for (size_t b = 0; b < blocks; ++b)
        {
            const auto start = std::chrono::steady_clock::now();
            stream.next();
            const auto end = std::chrono::steady_clock::now();
            times[b] = std::chrono::duration<double> (end - start).count();
            fastest[b] = std::min (fastest[b], times[b]);
        }
        worst = std::max (worst, *std::max_element (times.begin(), times.end()));
    }

    const double blockSeconds = block / rate;
    std::sort (times.begin(), times.end());
    state.counters["worst_fraction"] = worst / blockSeconds;
    state.counters["peak_fraction"] = *std::max_element (fastest.begin(), fastest.end()) / blockSeconds;
    state.counters["median_fraction"] = times[times.size() / 2] / blockSeconds;
}

BENCHMARK (BM_WorstBlock)
    ->ArgNames ({ "rate", "ch" })
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 1, 2 } })
    ->Iterations (7)
    ->Unit (benchmark::kMillisecond);

// One analysis hop (detector, note choice) on a voiced window.
void BM_AnalyseHop (benchmark::State& state)
{
    FlushDenormals flush;
    const double rate = (double) state.range (0);
    VoiceStream stream (rate, 1, 512);
    const auto params = benchParams();

    for (auto _ : state)
    {
        stream.engine.analyseHop (params);
        benchmark::ClobberMemory();
    }
    state.counters["voiced"] = stream.engine.voiced.load() ? 1.0 : 0.0;
}

BENCHMARK (BM_AnalyseHop)->ArgName ("rate")->Arg (44100)->Arg (96000);

// Bytes of every buffer after preparation.
void BM_PreparedMemory (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const auto channels = (int32_t) state.range (1);
    PitchEngine engine;
    for (auto _ : state)
    {
        engine.prepare (rate, channels);
        benchmark::DoNotOptimize (engine.ringSize);
    }
    state.counters["bytes"] = (double) engine.allocatedBytes();
}

BENCHMARK (BM_PreparedMemory)
    ->ArgNames ({ "rate", "ch" })
    ->ArgsProduct ({ { 44100, 48000, 96000, 192000 }, { 1, 2 } })
    ->Iterations (1);

} // namespace
