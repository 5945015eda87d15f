#include "PitchEngine.h"

#include <algorithm>
#include <cmath>

namespace kestrel
{

void PitchEngine::placePitchMarks (int32_t n) noexcept
{
    // Marks step by the period: one below a sample (or not a number) would
    // never let the loop catch up with the input.
    if (! (period >= 1.0))
        return;

    for (;;)
    {
        const bool isVoiced = unvoicedFrames == 0;
        const double next = lastMark + period;
        const double r = isVoiced ? (wideSearch ? 0.5 * period : 0.2 * period) : 0.0;

        // Wait until the input reaches 2 samples past the search range.
        if ((r + next) + 2.0 > (double) writePos)
            return;

        if (! std::isfinite (next))
            return;

        double mark;

        if (isVoiced)
        {
            const auto lo = (int64_t) std::ceil (next - r) - 1;
            const auto hi = (int64_t) std::floor (next + r) + 1;
            const int64_t half = std::max ((int64_t) 2, (int64_t) (period * 0.125));
            const int64_t mask = ringMask;

            // The mono value is the channel sum (not the mean), squared in double.
            auto square = [this, n, mask] (int64_t j) noexcept
            {
                float sum = 0.0f;
                for (int32_t ch = 0; ch < n; ++ch)
                    sum += inputRing[(size_t) ch][(size_t) (j & mask)];
                return (double) sum * (double) sum;
            };

            double energy = 0.0;
            for (int64_t j = lo - half; j <= lo + half; ++j)
                energy += square (j);

            // Running sum: E(k) = (entering² + E(k - 1)) - leaving².
            auto advance = [&square, half] (int64_t k, double previous) noexcept
            {
                return (square (k + half) + previous) - square (k - half - 1);
            };

            double before = energy;            // E(p - 1)
            double current = advance (lo + 1, energy); // E(p)
            double bestSoFar = -1.0;
            int64_t best = lo + 1;
            double bestBefore = before, bestEnergy = current, bestAfter = current;

            for (int64_t p = lo + 1; p <= hi - 1; ++p)
            {
                const double after = advance (p + 1, current);

                // The earliest of equal maxima wins. When no energy is above -1
                // (every one is NaN after non-finite input) the first candidate
                // stands, as it does over silence.
                if (current > bestSoFar || p == lo + 1)
                {
                    if (current > bestSoFar)
                        bestSoFar = current;
                    best = p;
                    bestBefore = before;
                    bestEnergy = current;
                    bestAfter = after;
                }

                before = current;
                current = after;
            }

            // Parabolic refinement, only on a strictly concave top.
            const double den = (bestBefore - 2.0 * bestEnergy) + bestAfter;
            double delta = 0.0;
            if (den < -1e-18)
            {
                delta = 0.5 * (bestBefore - bestAfter) / den;
                delta = delta < -0.5 ? -0.5 : (delta > 0.5 ? 0.5 : delta);
                if (std::isnan (delta))
                    delta = 0.0;
            }

            mark = (double) best + delta;
            wideSearch = false;
        }
        else
        {
            mark = std::floor (next + 0.5);
        }

        lastMark = mark;
        marks[(size_t) (markCount & 31)] = mark;
        ++markCount;
    }
}

} // namespace kestrel
