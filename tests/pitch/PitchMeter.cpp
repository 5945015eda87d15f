#include "PitchMeter.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace kestrel::pitchtest
{

namespace
{
constexpr double twoPi = 6.283185307179586476925;

/** The stretch without its mean, Hann-windowed, with the window's sums. */
struct Windowed
{
    Windowed (const float* x, int length)
        : samples ((size_t) length)
    {
        double mean = 0.0;
        for (int i = 0; i < length; ++i)
            mean += x[i];
        mean /= length;

        for (int i = 0; i < length; ++i)
        {
            const double w = 0.5 - 0.5 * std::cos (twoPi * (i + 0.5) / length);
            samples[(size_t) i] = w * ((double) x[i] - mean);
            windowSum += w;
            windowSquares += w * w;
            power += samples[(size_t) i] * samples[(size_t) i];
        }
    }

    /** |X(hz)|^2, the transform at any frequency, by a rotating phasor. */
    double powerAt (double hz, double sampleRate) const
    {
        const double w = twoPi * hz / sampleRate, c = std::cos (w), s = -std::sin (w);
        double re = 1.0, im = 0.0, sumRe = 0.0, sumIm = 0.0;
        for (double v : samples)
        {
            sumRe += v * re;
            sumIm += v * im;
            const double nextRe = re * c - im * s;
            im = re * s + im * c;
            re = nextRe;
        }
        return sumRe * sumRe + sumIm * sumIm;
    }

    double harmonicSum (double f0, double sampleRate, int harmonics) const
    {
        double total = 0.0;
        for (int k = 1; k <= harmonics && k * f0 < 0.45 * sampleRate; ++k)
            total += powerAt (k * f0, sampleRate);
        return total;
    }

    /** A sinusoid of amplitude a gives |X| = a / 2 × windowSum at its frequency. */
    double amplitudeFromPower (double p) const { return 2.0 * std::sqrt (p) / windowSum; }

    std::vector<double> samples;
    double windowSum = 0.0, windowSquares = 0.0, power = 0.0;
};

/** |FFT|^2 of the samples zero-padded to a power of two at least `padding`
    times their length: an iterative radix-2 transform in double precision. */
std::vector<double> paddedPowerSpectrum (const std::vector<double>& samples, int padding)
{
    size_t n = 1;
    while (n < samples.size() * (size_t) padding)
        n <<= 1;

    std::vector<std::complex<double>> data (n);
    for (size_t i = 0; i < samples.size(); ++i)
        data[i] = samples[i];

    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (data[i], data[j]);
    }
    std::vector<std::complex<double>> twiddles (n / 2);
    for (size_t k = 0; k < n / 2; ++k)
        twiddles[k] = std::polar (1.0, -twoPi * (double) k / (double) n);

    for (size_t len = 2; len <= n; len <<= 1)
    {
        const size_t stride = n / len;
        for (size_t s = 0; s < n; s += len)
            for (size_t k = 0; k < len / 2; ++k)
            {
                const auto u = data[s + k], x = data[s + k + len / 2], w = twiddles[k * stride];
                const std::complex<double> v (x.real() * w.real() - x.imag() * w.imag(),
                                              x.real() * w.imag() + x.imag() * w.real());
                data[s + k] = u + v;
                data[s + k + len / 2] = u - v;
            }
    }

    std::vector<double> power (n);
    for (size_t i = 0; i < n; ++i)
        power[i] = std::norm (data[i]);
    return power;
}

} // namespace

double noteToHz (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }
double hzToNote (double hz) { return 69.0 + 12.0 * std::log2 (hz / 440.0); }
double centsBetween (double hz, double referenceHz) { return 1200.0 * std::log2 (hz / referenceHz); }

PitchReading measurePitch (const float* x, int length, double sampleRate, double loHz, double hiHz, int harmonics)
{
    const Windowed stretch (x, length);
    if (stretch.power <= 0.0)
        return {};

    // Coarse: the harmonic sum over a grid, read from the power spectrum of the
    // stretch zero-padded sixteen times, between its bins (with less padding a
    // tone whose power sits in one broad lobe is misplaced by the interpolation).
    // The step is a sixteenth of the Hann main lobe of the highest harmonic,
    // which spans ±2 × sampleRate / (length × k) in f0, so the refinement's
    // two steps either way stay inside the lobe of the full sum.
    const auto spectrum = paddedPowerSpectrum (stretch.samples, 16);
    const double binHz = sampleRate / (double) spectrum.size();
    auto interpolatedPower = [&] (double hz)
    {
        const double b = hz / binHz;
        const auto i = (size_t) b;
        const double t = b - (double) i;
        return i + 1 < spectrum.size() / 2 ? spectrum[i] + t * (spectrum[i + 1] - spectrum[i]) : 0.0;
    };

    const double step = 0.25 * sampleRate / ((double) length * harmonics);
    double bestHz = loHz, best = -1.0;
    for (double f = loHz; f <= hiHz; f += step)
    {
        double s = 0.0;
        for (int k = 1; k <= harmonics && k * f < 0.45 * sampleRate; ++k)
            s += interpolatedPower (k * f);
        if (s > best)
        {
            best = s;
            bestHz = f;
        }
    }

    // Golden-section search for the maximum of the exact harmonic sum.
    const double ratio = 0.5 * (std::sqrt (5.0) - 1.0);
    double a = bestHz - 2.0 * step, b = bestHz + 2.0 * step;
    double c = b - ratio * (b - a), d = a + ratio * (b - a);
    double sc = stretch.harmonicSum (c, sampleRate, harmonics), sd = stretch.harmonicSum (d, sampleRate, harmonics);
    while (b - a > 1e-6 * bestHz)
    {
        if (sc > sd)
        {
            b = d;
            d = c;
            sd = sc;
            c = b - ratio * (b - a);
            sc = stretch.harmonicSum (c, sampleRate, harmonics);
        }
        else
        {
            a = c;
            c = d;
            sc = sd;
            d = a + ratio * (b - a);
            sd = stretch.harmonicSum (d, sampleRate, harmonics);
        }
    }

    PitchReading reading;
    reading.hz = 0.5 * (a + b);

    // Power of each harmonic as a sinusoid (a^2 / 2) over the stretch's mean
    // power, both seen through the same window.
    double harmonicPower = 0.0;
    for (int k = 1; k * reading.hz < 0.45 * sampleRate; ++k)
    {
        const double amplitude = stretch.amplitudeFromPower (stretch.powerAt (k * reading.hz, sampleRate));
        harmonicPower += 0.5 * amplitude * amplitude;
    }
    reading.harmonicity = harmonicPower / (stretch.power / stretch.windowSquares);
    return reading;
}

std::vector<TrackPoint> trackPitch (const std::vector<float>& x, double sampleRate, int from, int to, int window, int hop,
                                    double loHz, double hiHz)
{
    std::vector<TrackPoint> track;
    to = std::min (to, (int) x.size());
    for (int start = from; start + window <= to; start += hop)
        track.push_back ({ start + 0.5 * window, measurePitch (x.data() + start, window, sampleRate, loHz, hiHz) });
    return track;
}

double firstCrossing (const std::vector<double>& times, const std::vector<double>& values, double level)
{
    for (size_t i = 1; i < values.size(); ++i)
        if (values[i - 1] < level && values[i] >= level)
            return times[i - 1] + (times[i] - times[i - 1]) * (level - values[i - 1]) / (values[i] - values[i - 1]);
    return -1.0;
}

std::vector<double> harmonicAmplitudes (const float* x, int length, double sampleRate, double f0, double maxHz)
{
    const Windowed stretch (x, length);
    std::vector<double> amplitudes;
    for (int k = 1; k * f0 < std::min (maxHz, 0.45 * sampleRate); ++k)
        amplitudes.push_back (stretch.amplitudeFromPower (stretch.powerAt (k * f0, sampleRate)));
    return amplitudes;
}

double harmonicCentroid (const float* x, int length, double sampleRate, double f0, double maxHz)
{
    const auto amplitudes = harmonicAmplitudes (x, length, sampleRate, f0, maxHz);
    double weighted = 0.0, total = 0.0;
    for (size_t k = 0; k < amplitudes.size(); ++k)
    {
        const double p = amplitudes[k] * amplitudes[k];
        weighted += p * (double) (k + 1) * f0;
        total += p;
    }
    return total > 0.0 ? weighted / total : 0.0;
}

} // namespace kestrel::pitchtest
