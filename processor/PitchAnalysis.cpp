#include "PitchEngine.h"

#include <cmath>

namespace kestrel
{

void PitchEngine::analyseHop (const BlockParams& params) noexcept
{
    float periodEstimate = 0.0f;

    if (detectPitch (periodEstimate))
        chooseNote (periodEstimate, params);
    else
        handleUnvoiced();
}

// Normalised square difference function (McLeod): the autocorrelation of the
// window comes from the FFT, each lag is normalised by the energy of the
// overlapping parts, and the first maximum within 90 % of the highest one is
// the period.
bool PitchEngine::detectPitch (float& periodEstimate) noexcept
{
    const int32_t W = windowSize;
    const int32_t N = fft.size;

    // Not prepared (or prepared inconsistently): nothing to measure.
    if (W <= 0 || N < W + maxLag + 2 || (int32_t) fftBuffer.size() < N || (int32_t) nsdf.size() < maxLag + 2)
        return false;

    const float* const x = analysisBuffer.data() + analysisWritePos;
    SimpleFFT::Complex* const buffer = fftBuffer.data();
    float* const spectrum = reinterpret_cast<float*> (buffer);

    // Copy the window and sum its energy; the sum is sequential in double,
    // so the copy runs as a separate, vectorisable pass.
    for (int32_t j = 0; j < W; ++j)
    {
        spectrum[2 * j] = x[j];
        spectrum[2 * j + 1] = 0.0f;
    }
    for (int32_t j = 2 * W; j < 2 * N; ++j)
        spectrum[j] = 0.0f;

    double energy = 0.0;
    for (int32_t j = 0; j < W; ++j)
        energy += (double) x[j] * (double) x[j];

    // -60 dB full scale: too quiet to measure.
    if (energy / (double) W < 1e-6)
        return false;

    fft.transform (buffer, false);

    for (int32_t j = 0; j < 2 * N; j += 2)
    {
        const float re = spectrum[j];
        const float im = spectrum[j + 1];
        spectrum[j] = re * re + im * im;
        spectrum[j + 1] = 0.0f;
    }

    fft.transform (buffer, true);

    float* const d = nsdf.data();
    d[0] = 1.0f;
    const float invN = 1.0f / (float) N;
    double m = 2.0 * energy;

    for (int32_t tau = 1; tau <= maxLag + 1; ++tau)
    {
        const double leaving = (double) x[W - tau];
        const double entering = (double) x[tau - 1];
        m = m - (leaving * leaving + entering * entering);
        d[tau] = m > 1e-9 ? (float) (((double) spectrum[2 * tau] * 2.0 * (double) invN) / m) : 0.0f;
    }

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
        while (tau <= maxLag && d[tau] > 0.0f)
        {
            if (best < 0 || d[tau] > d[best])
                best = tau;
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
