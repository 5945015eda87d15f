#include "PitchEngine.h"

#include <algorithm>
#include <cmath>

namespace kestrel
{

namespace
{
    /** Window weight, ring slot and fraction of every position of a grain.
        Cloned so that floor becomes one instruction where the processor has
        it (plain x86-64 calls the library); the cosine is the library's. */
    __attribute__ ((target_clones ("avx512f", "avx2", "default")))
    void grainPositions (int64_t firstK, int64_t count, double S, double phaseStep, float gain, double grainRatio,
                         double centre, int64_t ringMask, float* __restrict weights, int32_t* __restrict indices,
                         float* __restrict fractions) noexcept
    {
        for (int64_t q = 0; q < count; ++q)
        {
            const double x = (double) (firstK + q) - S;
            weights[q] = (float) (0.5 * std::cos (x * phaseStep) + 0.5) * gain;

            const double src = x * grainRatio + centre;
            const double whole = std::floor (src);
            indices[q] = (int32_t) ((int64_t) whole & ringMask); // ring slot of the sample
            fractions[q] = (float) (src - whole);
        }
    }

    /** Adds a run of grain positions to one channel: out[q] += weights[q] x
        the cubic through the four ring samples around indices[q]. The run
        does not wrap the output ring. Cloned for wider vectors (gathers);
        each lane does the scalar operations, so the results are the same. */
    __attribute__ ((target_clones ("avx512f", "avx2", "default")))
    void addGrain (const float* __restrict in, float* __restrict out, const float* __restrict weights,
                   const int32_t* __restrict indices, const float* __restrict fractions, int32_t count,
                   int32_t mask) noexcept
    {
        for (int32_t q = 0; q < count; ++q)
        {
            const int32_t i = indices[q];
            const float value = catmullRom (in[(i - 1) & mask], in[i & mask], in[(i + 1) & mask], in[(i + 2) & mask],
                                            fractions[q]);
            out[q] += weights[q] * value;
        }
    }
}

GrainShape PitchEngine::grainShape (double P, double R, float keep, int32_t delaySamples) noexcept
{
    // Out-of-range keep acts as 0 or 1; a keep that is not a number as 1.
    const float keepC = keep >= 0.0f ? std::min (keep, 1.0f) : (keep < 0.0f ? 0.0f : 1.0f);

    GrainShape shape;
    shape.grainRatio = std::pow (R, 1.0 - (double) keepC);
    shape.halfLen = P / shape.grainRatio;

    // The grain must fit the delay line, so it is read faster instead of
    // growing longer; either way it reads P samples on each side.
    const double maxHalf = ((double) delaySamples - P) - 5.0;
    if (shape.halfLen > maxHalf)
    {
        shape.grainRatio = P / maxHalf;
        shape.halfLen = maxHalf;
    }

    shape.gain = (float) ((P / R) / shape.halfLen);
    return shape;
}

void PitchEngine::emitGrains (int32_t n, float keep) noexcept
{
    constexpr double pi = 3.14159265358979323846;

    for (;;)
    {
        const double P = period;

        // A period out of the prepared range (or not a number) would leave
        // no room for a grain in the delay line, or stall the loop.
        if (! (P >= 1.0 && P <= maxPeriod))
            return;

        if (! ((double) writePos >= (synthesisPos + P) + 3.0))
            return;

        // The ratio is kept in 0.5 .. 2 by the note chooser; one that is not
        // a number counts as no shift rather than stopping the grains.
        const double R = pitchRatio >= 0.5 ? std::min (pitchRatio, 2.0) : (pitchRatio < 0.5 ? 0.5 : 1.0);
        const double S = synthesisPos;

        const GrainShape shape = grainShape (P, R, keep, delaySamples);
        const double grainRatio = shape.grainRatio;
        const double halfLen = shape.halfLen;

        // The analysis mark: near three quarters of a period before the
        // centre, preferring the successor of the last mark used, and never
        // one too new to be read whole.
        const double target = S - 0.75 * P;
        const double limit = ((double) writePos - P) - 2.0;
        double centre = target <= limit ? target : limit;

        int64_t chosen = -1;
        double bestDistance = 1e30;
        for (int64_t j = markCount - 1; j >= std::max ((int64_t) 0, markCount - 32); --j)
        {
            const double m = marks[(size_t) (j & 31)];
            if (m > limit)
                continue;

            const double distance = std::abs (m - target);
            if (j == lastUsedMark + 1 && distance < 0.55 * P)
            {
                chosen = j;
                break;
            }
            if (distance < bestDistance)
            {
                bestDistance = distance;
                chosen = j;
            }
            if (m < target - P)
                break;
        }

        if (chosen >= 0)
        {
            centre = marks[(size_t) (chosen & 31)];
            lastUsedMark = chosen;
        }

        // Without any shift a grain copies whole samples.
        if (R == 1.0 && grainRatio == 1.0)
            centre = centre + (std::floor (centre - S + 0.5) - (centre - S));

        const float gain = shape.gain;

        // Output times before writePos have been produced already.
        const auto firstK = std::max ((int64_t) std::ceil (S - halfLen), writePos - (int64_t) delaySamples);
        const auto lastK = (int64_t) std::floor (halfLen + S);
        const int64_t count = std::min (lastK - firstK + 1, (int64_t) grainWeights.size());

        if (count > 0)
        {
            float* const weights = grainWeights.data();
            int32_t* const indices = grainIndices.data();
            float* const fractions = grainFractions.data();

            // Window and source position once per position, for all channels.
            grainPositions (firstK, count, S, pi / halfLen, gain, grainRatio, centre, ringMask, weights, indices, fractions);

            const auto mask = (int32_t) ringMask;

            // Split where the output run wraps the ring.
            const auto firstSlot = (int32_t) ((firstK + delaySamples) & ringMask);
            const auto total = (int32_t) count;
            const int32_t head = std::min (total, ringSize - firstSlot);

            for (int32_t ch = 0; ch < n; ++ch)
            {
                const float* const in = inputRing[(size_t) ch].data();
                float* const out = outputRing[(size_t) ch].data();
                addGrain (in, out + firstSlot, weights, indices, fractions, head, mask);
                if (head < total)
                    addGrain (in, out, weights + head, indices + head, fractions + head, total - head, mask);
            }
        }

        synthesisPos = P / R + S;
    }
}

} // namespace kestrel
