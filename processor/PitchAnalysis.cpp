#include "PitchEngine.h"

#include <algorithm>
#include <cmath>

namespace kestrel
{

// The detector's element-wise passes, compiled for wider vectors where the
// processor has them. Each lane does the same IEEE operations as the scalar
// code, so every width gives the same bits.
#define KESTREL_VECTOR_CLONES __attribute__ ((target_clones ("avx512f", "avx2", "default")))

namespace
{
    /** The window as complex values (x, 0), then zeros up to N. */
    KESTREL_VECTOR_CLONES void loadWindow (const float* __restrict x, float* __restrict spectrum, int32_t w, int32_t n) noexcept
    {
        for (int32_t j = 0; j < w; ++j)
        {
            spectrum[2 * j] = x[j];
            spectrum[2 * j + 1] = 0.0f;
        }
        for (int32_t j = 2 * w; j < 2 * n; ++j)
            spectrum[j] = 0.0f;
    }

    /** Every bin (re, im) becomes (re² + im², 0). */
    KESTREL_VECTOR_CLONES void powerSpectrum (float* spectrum, int32_t n) noexcept
    {
        for (int32_t j = 0; j < 2 * n; j += 2)
        {
            const float re = spectrum[j];
            const float im = spectrum[j + 1];
            spectrum[j] = re * re + im * im;
            spectrum[j + 1] = 0.0f;
        }
    }

    /** nsdf[tau] = 2 r(tau) / m(tau) for tau = 1 .. last, 0 where m is ~0.
        Two branch-free passes so that both vectorise; where m is ~0 the
        quotient (by at least 1e-9, so no division by zero) is replaced. */
    KESTREL_VECTOR_CLONES void normalise (const float* __restrict spectrum, const double* __restrict norm, float* __restrict d, int32_t last, double invN) noexcept
    {
        for (int32_t tau = 1; tau <= last; ++tau)
            d[tau] = (float) (((double) spectrum[2 * tau] * 2.0 * invN) / std::max (norm[tau], 1e-9));
        for (int32_t tau = 1; tau <= last; ++tau)
            d[tau] = norm[tau] > 1e-9 ? d[tau] : 0.0f;
    }
}

void PitchEngine::analyseHop (const BlockParams& params) noexcept
{
    analyseHop (params, windowEnergy());
}

void PitchEngine::analyseHop (const BlockParams& params, double energy) noexcept
{
    float periodEstimate = 0.0f;

    if (detectPitch (periodEstimate, energy))
        chooseNote (periodEstimate, params);
    else
        handleUnvoiced();
}

double PitchEngine::windowEnergy() const noexcept
{
    if (windowSize <= 0 || analysisBuffer.size() < (size_t) windowSize * 2)
        return 0.0;

    const float* const x = analysisBuffer.data() + analysisWritePos;
    double energy = 0.0;
    for (int32_t j = 0; j < windowSize; ++j)
        energy += (double) x[j] * (double) x[j];
    return energy;
}

bool PitchEngine::detectPitch (float& periodEstimate) noexcept
{
    return detectPitch (periodEstimate, windowEnergy());
}

// Normalised square difference function (McLeod): the autocorrelation of the
// window comes from the FFT, each lag is normalised by the energy of the
// overlapping parts, and the first maximum within 90 % of the highest one is
// the period.
bool PitchEngine::detectPitch (float& periodEstimate, double energy) noexcept
{
    const int32_t W = windowSize;
    const int32_t N = fft.size;

    // Not prepared (or prepared inconsistently): nothing to measure.
    if (W <= 0 || N < W + maxLag + 2 || (int32_t) fftBuffer.size() < N || (int32_t) nsdf.size() < maxLag + 2
        || (int32_t) nsdfNormaliser.size() < maxLag + 2)
        return false;

    const float* const x = analysisBuffer.data() + analysisWritePos;
    SimpleFFT::Complex* const buffer = fftBuffer.data();
    float* const spectrum = reinterpret_cast<float*> (buffer);

    loadWindow (x, spectrum, W, N);

    // -60 dB full scale: too quiet to measure.
    if (energy / (double) W < 1e-6)
        return false;

    fft.transform (buffer, false);

    powerSpectrum (spectrum, N);

    fft.transform (buffer, true);

    // m(tau) = sum of x[j]² + x[j + tau]² over the overlap, updated lag by
    // lag; the serial chain runs first so that the divisions can vectorise.
    double* const norm = nsdfNormaliser.data();
    double m = 2.0 * energy;
    for (int32_t tau = 1; tau <= maxLag + 1; ++tau)
    {
        const double leaving = (double) x[W - tau];
        const double entering = (double) x[tau - 1];
        m = m - (leaving * leaving + entering * entering);
        norm[tau] = m;
    }

    float* const d = nsdf.data();
    d[0] = 1.0f;
    normalise (spectrum, norm, d, maxLag + 1, (double) (1.0f / (float) N));

    // Leave the lobe around lag 0.
    int32_t tau = 1;
    while (tau <= maxLag && d[tau] > 0.0f)
        ++tau;
    if (tau > maxLag)
        return false;

    constexpr int32_t maxPeaks = 64;
    int32_t peaks[maxPeaks];
    int32_t numPeaks = 0;
    float maxPeak = 0.0f;

    while (tau <= maxLag)
    {
        // NaN compares as not positive, so both scans always advance.
        while (tau <= maxLag && ! (d[tau] > 0.0f))
            ++tau;

        int32_t best = -1;
        float bestValue = 0.0f;
        while (tau <= maxLag && d[tau] > 0.0f)
        {
            if (best < 0 || d[tau] > bestValue)
            {
                best = tau;
                bestValue = d[tau];
            }
            ++tau;
        }

        if (best >= minLag && best <= maxLag
            && d[best] >= d[best + 1] && d[best] >= d[best - 1]
            && numPeaks < maxPeaks)
        {
            peaks[numPeaks++] = best;
            if (d[best] > maxPeak)
                maxPeak = d[best];
        }
    }

    if (numPeaks == 0)
        return false;

    // The first peak close to the highest avoids picking a multiple of the period.
    const float threshold = maxPeak * 0.9f;
    int32_t p = -1;
    for (int32_t k = 0; k < numPeaks; ++k)
    {
        if (d[peaks[k]] >= threshold)
        {
            p = peaks[k];
            break;
        }
    }
    if (p < 0)
        return false;

    const float a = d[p - 1];
    const float b = d[p];
    const float c = d[p + 1];
    const float den = (a - 2.0f * b) + c;
    const float delta = std::abs (den) > 1e-12f ? ((a - c) * 0.5f) / den : 0.0f;
    const float clarity = b - ((a - c) * 0.25f) * delta;

    periodEstimate = (float) p + delta;
    return clarity > 0.6f;
}

} // namespace kestrel
