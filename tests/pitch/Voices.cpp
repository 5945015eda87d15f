/*
 * Synthesises test voices from an additive source that follows a pitch curve. It has one phase per
 * harmonic and is either a sawtooth series or a train of equal cosines. The source is mixed in at
 * the timbre's direct gain and also sent, in parallel, through each formant's chain of identical
 * band-pass biquads at that formant's gain. The sum is then normalised to the requested peak, with
 * a 5 ms linear fade-in.
 */
#include "Voices.h"

#include <algorithm>
#include <cmath>

namespace kestrel::pitchtest
{

namespace
{
constexpr double twoPi = 6.283185307179586476925;

/** A band-pass biquad with 0 dB at its centre. */
struct BandPass
{
    BandPass (double hz, double q, double sampleRate)
    {
        // These are cookbook band-pass coefficients with a constant 0 dB peak: b1 is zero and b2
        // is −b0, all divided by a0.
        const double w = twoPi * hz / sampleRate, alpha = std::sin (w) / (2.0 * q), a0 = 1.0 + alpha;
        b0 = alpha / a0;
        a1 = -2.0 * std::cos (w) / a0;
        a2 = (1.0 - alpha) / a0;
    }

    double process (double x)
    {
        // With b1 = 0 and b2 = −b0, the feedforward part reduces to b0 × (x − x2).
        const double y = b0 * (x - x2) - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    double b0, a1, a2, x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
};
} // namespace

Timbre vowelAh() { return { Timbre::Source::sawtooth, { { 700.0, 5.0, 1.0 }, { 1220.0, 8.0, 0.5 }, { 2600.0, 10.0, 0.3 } }, 1, 0.05 }; }

Timbre vowelEe() { return { Timbre::Source::sawtooth, { { 300.0, 4.0, 1.0 }, { 2300.0, 10.0, 0.4 }, { 3000.0, 10.0, 0.3 } }, 1, 0.05 }; }

// Two stages in series sharpen the one formant, and with no direct path only the filtered source
// is heard.
Timbre singleFormant (double hz) { return { Timbre::Source::sawtooth, { { hz, 3.0, 1.0 } }, 2, 0.0 }; }

std::vector<float> makeVoice (double sampleRate, int length, const std::function<double (double)>& pitchHz,
                              const Timbre& timbre, float peak, double maxHz)
{
    // The source: one phase per harmonic, advanced by its instantaneous frequency.
    std::vector<double> source ((size_t) length, 0.0);
    std::vector<double> phases;
    for (int i = 0; i < length; ++i)
    {
        const double f0 = pitchHz (i / sampleRate);
        // For example, at 44100 Hz with f0 = 220 and maxHz above 19845, 19845 / 220 = 90.2, which
        // gives 90 harmonics.
        const int count = (int) std::floor (std::min (maxHz, 0.45 * sampleRate) / f0);
        // The phases only ever grow, so a harmonic dropped while the pitch is high keeps its phase
        // and resumes continuously if the pitch falls.
        if ((int) phases.size() < count)
            phases.resize ((size_t) count, 0.0);

        double v = 0.0;
        for (int k = 1; k <= count; ++k)
        {
            double& phase = phases[(size_t) k - 1];
            // A sawtooth weights harmonic k by 1 / k. The other source gives every harmonic
            // amplitude 1, as cosines.
            v += timbre.source == Timbre::Source::sawtooth ? std::sin (phase) / k : std::cos (phase);
            // Wrapping keeps the phase small, so the sine's precision holds over long signals.
            phase = std::fmod (phase + twoPi * k * f0 / sampleRate, twoPi);
        }
        source[(size_t) i] = v;
    }

    std::vector<double> sum (source.size());
    for (size_t i = 0; i < source.size(); ++i)
        sum[i] = timbre.direct * source[i];
    for (const auto& f : timbre.formants)
    {
        // Every stage starts as a copy of one prototype, with the same centre frequency, Q and
        // zeroed state.
        std::vector<BandPass> stages ((size_t) timbre.stages, BandPass (f.hz, f.q, sampleRate));
        for (size_t i = 0; i < source.size(); ++i)
        {
            double v = source[i];
            for (auto& s : stages)
                v = s.process (v);
            sum[i] += f.gain * v;
        }
    }

    double maxAbs = 0.0;
    for (double v : sum)
        maxAbs = std::max (maxAbs, std::abs (v));

    const int fade = (int) (0.005 * sampleRate);
    std::vector<float> out ((size_t) length);
    for (int i = 0; i < length; ++i)
    {
        const double gain = i < fade ? (double) i / fade : 1.0;
        // The scale comes from the peak before the fade, so the full peak is reached only after
        // the fade. An all-zero sum gives silence instead of a division by zero.
        out[(size_t) i] = maxAbs > 0.0 ? (float) (sum[(size_t) i] / maxAbs * peak * gain) : 0.0f;
    }
    return out;
}

std::vector<float> makeVoice (double sampleRate, int length, double hz, const Timbre& timbre, float peak, double maxHz)
{
    return makeVoice (sampleRate, length, [hz] (double) { return hz; }, timbre, peak, maxHz);
}

} // namespace kestrel::pitchtest
