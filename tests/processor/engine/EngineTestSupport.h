#pragma once

// Signals, an engine runner and measuring tools for the engine's tests.
// The pitch estimator here is deliberately unlike the engine's detector
// (a YIN-style difference function for a coarse period, then zero crossings
// of the band-passed fundamental), so that a fault in the detector cannot
// hide itself in the measurement.

#include "PitchEngine.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace kestrel::test
{

constexpr double twoPi = 6.283185307179586476925;

using Channels = std::vector<std::vector<float>>;

inline double noteToHz (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }
inline double hzToNote (double hz) { return 69.0 + 12.0 * std::log2 (hz / 440.0); }
inline double centsBetween (double hz, double referenceHz) { return 1200.0 * std::log2 (hz / referenceHz); }

inline std::vector<float> sine (double hz, double sampleRate, int64_t length, float amplitude = 0.5f, double phase = 0.0)
{
    std::vector<float> x ((size_t) length);
    for (int64_t i = 0; i < length; ++i)
        x[(size_t) i] = amplitude * (float) std::sin (twoPi * hz * (double) i / sampleRate + phase);
    return x;
}

/** Sum of harmonics k = 1, 2 .. below 0.45 × sampleRate with amplitudes
    envelope (k × hz) / k; a flat envelope gives a band-limited sawtooth. */
inline std::vector<float> harmonicTone (double hz, double sampleRate, int64_t length, float amplitude,
                                        const std::function<double (double)>& envelope = [] (double) { return 1.0; })
{
    std::vector<double> acc ((size_t) length, 0.0);
    for (int k = 1; k * hz < 0.45 * sampleRate; ++k)
    {
        const double a = envelope (k * hz) / k;
        if (a == 0.0)
            continue;
        const double step = twoPi * k * hz / sampleRate;
        for (int64_t i = 0; i < length; ++i)
            acc[(size_t) i] += a * std::sin (step * (double) i);
    }
    double peak = 0.0;
    for (double v : acc)
        peak = std::max (peak, std::abs (v));

    std::vector<float> x ((size_t) length);
    for (int64_t i = 0; i < length; ++i)
        x[(size_t) i] = (float) (acc[(size_t) i] / peak * amplitude);
    return x;
}

/** Gain of a single resonance at centreHz with quality q: a formant. */
inline double formantGain (double hz, double centreHz, double q)
{
    const double r = hz / centreHz;
    return 1.0 / std::sqrt ((1.0 - r * r) * (1.0 - r * r) + (r / q) * (r / q));
}

inline std::vector<float> whiteNoise (int64_t length, float amplitude, uint32_t seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> x ((size_t) length);
    for (auto& v : x)
        v = dist (rng);
    return x;
}

inline BlockParams makeParams (int32_t key, int32_t scale, float retune, float humanize, float keep, float mix)
{
    BlockParams p;
    p.key = key;
    p.scale = scale;
    p.retune = retune;
    p.humanize = humanize;
    p.keep = keep;
    p.mix = mix;
    return p;
}

/** Runs the channels through the engine in place, in blocks whose sizes
    come from nextBlockSize (called with the samples left). */
inline void runEngine (PitchEngine& engine, Channels& io, const BlockParams& params,
                       const std::function<int32_t (int64_t)>& nextBlockSize)
{
    const auto length = (int64_t) io.front().size();
    std::vector<float*> pointers (io.size());
    for (int64_t pos = 0; pos < length;)
    {
        const auto block = (int32_t) std::min<int64_t> (std::max (1, nextBlockSize (length - pos)), length - pos);
        for (size_t ch = 0; ch < io.size(); ++ch)
            pointers[ch] = io[ch].data() + pos;
        engine.process (pointers.data(), (int32_t) io.size(), block, params);
        pos += block;
    }
}

inline void runEngine (PitchEngine& engine, Channels& io, const BlockParams& params, int32_t blockSize = 512)
{
    runEngine (engine, io, params, [blockSize] (int64_t) { return blockSize; });
}

/** Prepares a fresh engine and returns the processed copy of one channel. */
inline std::vector<float> processMono (double sampleRate, const std::vector<float>& input, const BlockParams& params,
                                       int32_t blockSize = 512)
{
    PitchEngine engine;
    engine.prepare (sampleRate, 1);
    Channels io { input };
    runEngine (engine, io, params, blockSize);
    return io.front();
}

/** A periodEstimate for which the engine's note formula gives exactly `note`,
    found among the floats next to the exact period; falls back to the
    nearest one when no float hits the note exactly. */
inline float periodForNote (float note, double sampleRate)
{
    const float sr = (float) sampleRate;
    auto noteOf = [sr] (float period) { return std::log2 ((sr / period) / 440.0f) * 12.0f + 69.0f; };

    float period = (float) (sampleRate / noteToHz (note));
    float best = period;
    float bestError = std::abs (noteOf (period) - note);
    float down = period, up = period;
    for (int i = 0; i < 4096 && bestError > 0.0f; ++i)
    {
        down = std::nextafter (down, 0.0f);
        up = std::nextafter (up, 1e9f);
        for (float candidate : { down, up })
        {
            const float error = std::abs (noteOf (candidate) - note);
            if (error < bestError)
            {
                bestError = error;
                best = candidate;
            }
        }
    }
    return best;
}

/** Coarse period by the cumulative-mean-normalised difference function. */
inline double coarsePeriod (const float* x, int64_t length, double sampleRate, double minHz, double maxHz)
{
    const auto minTau = (int64_t) std::floor (sampleRate / maxHz);
    const auto maxTau = (int64_t) std::ceil (sampleRate / minHz);
    const int64_t span = length - maxTau - 1;
    if (span <= 0)
        return 0.0;

    std::vector<double> diff ((size_t) maxTau + 2, 0.0);
    for (int64_t tau = 1; tau <= maxTau + 1; ++tau)
    {
        double sum = 0.0;
        for (int64_t j = 0; j < span; ++j)
        {
            const double d = (double) x[j] - (double) x[j + tau];
            sum += d * d;
        }
        diff[(size_t) tau] = sum;
    }

    double running = 0.0;
    std::vector<double> normalised ((size_t) maxTau + 2, 1.0);
    for (int64_t tau = 1; tau <= maxTau + 1; ++tau)
    {
        running += diff[(size_t) tau];
        normalised[(size_t) tau] = running > 0.0 ? diff[(size_t) tau] * (double) tau / running : 1.0;
    }

    int64_t best = -1;
    for (int64_t tau = std::max<int64_t> (minTau, 2); tau <= maxTau; ++tau)
    {
        if (normalised[(size_t) tau] < 0.15)
        {
            while (tau + 1 <= maxTau && normalised[(size_t) tau + 1] < normalised[(size_t) tau])
                ++tau;
            best = tau;
            break;
        }
    }
    if (best < 0)
        return 0.0;

    const double a = diff[(size_t) best - 1], b = diff[(size_t) best], c = diff[(size_t) best + 1];
    const double den = a - 2.0 * b + c;
    return (double) best + (den > 0.0 ? 0.5 * (a - c) / den : 0.0);
}

/** Fundamental frequency of a steady tone: the coarse period picks the band,
    a band-pass isolates the fundamental (a linear filter keeps its frequency),
    and interpolated upward zero crossings time whole periods. Returns 0 when
    no pitch is found. */
inline double estimateFrequency (const float* x, int64_t length, double sampleRate, double minHz = 60.0,
                                 double maxHz = 1200.0)
{
    const double tau = coarsePeriod (x, std::min<int64_t> (length, (int64_t) (0.1 * sampleRate) + 4096), sampleRate,
                                     minHz, maxHz);
    if (tau <= 0.0)
        return 0.0;

    // Two passes of a resonant band-pass (RBJ, constant peak gain) at the coarse frequency.
    const double w0 = twoPi * (sampleRate / tau) / sampleRate;
    const double alpha = std::sin (w0) / (2.0 * 3.0);
    const double a0 = 1.0 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2.0 * std::cos (w0) / a0, a2 = (1.0 - alpha) / a0;

    std::vector<double> y ((size_t) length);
    for (int pass = 0; pass < 2; ++pass)
    {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (int64_t i = 0; i < length; ++i)
        {
            const double in = pass == 0 ? (double) x[i] : y[(size_t) i];
            const double out = b0 * in + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = in;
            y2 = y1;
            y1 = out;
            y[(size_t) i] = out;
        }
    }

    // Skip the filters' settling, then time the upward crossings.
    const auto settle = (int64_t) (20.0 * tau);
    double first = -1.0, last = -1.0;
    int64_t crossings = 0;
    for (int64_t i = settle + 1; i < length; ++i)
    {
        const double a = y[(size_t) i - 1], b = y[(size_t) i];
        if (a < 0.0 && b >= 0.0)
        {
            const double t = (double) (i - 1) + a / (a - b);
            if (first < 0.0)
                first = t;
            else
                ++crossings;
            last = t;
        }
    }
    if (crossings < 2)
        return 0.0;
    return sampleRate * (double) crossings / (last - first);
}

/** Power-weighted mean frequency between loHz and hiHz of a Hann-windowed
    stretch, by a plain DFT. */
inline double spectralCentroid (const float* x, int64_t length, double sampleRate, double loHz, double hiHz)
{
    std::vector<double> windowed ((size_t) length);
    for (int64_t i = 0; i < length; ++i)
        windowed[(size_t) i] = (double) x[i] * (0.5 - 0.5 * std::cos (twoPi * (double) i / (double) length));

    double weighted = 0.0, total = 0.0;
    const auto firstBin = (int64_t) std::ceil (loHz * (double) length / sampleRate);
    const auto lastBin = (int64_t) std::floor (hiHz * (double) length / sampleRate);
    for (int64_t bin = firstBin; bin <= lastBin; ++bin)
    {
        const double w = twoPi * (double) bin / (double) length;
        const double cw = std::cos (w), sw = std::sin (w);
        double c = 1.0, s = 0.0, re = 0.0, im = 0.0;
        for (int64_t i = 0; i < length; ++i)
        {
            re += windowed[(size_t) i] * c;
            im -= windowed[(size_t) i] * s;
            const double nc = c * cw - s * sw;
            s = s * cw + c * sw;
            c = nc;
        }
        const double power = re * re + im * im;
        weighted += power * (double) bin * sampleRate / (double) length;
        total += power;
    }
    return total > 0.0 ? weighted / total : 0.0;
}

inline bool allFinite (const float* x, int64_t length)
{
    for (int64_t i = 0; i < length; ++i)
        if (! std::isfinite (x[i]))
            return false;
    return true;
}

} // namespace kestrel::test
