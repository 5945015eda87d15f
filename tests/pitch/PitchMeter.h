#pragma once

// Measuring what comes out of the plug-in: the fundamental of a stretch of
// audio, and the centre of its spectral envelope.
//
// The fundamental is the frequency f that maximises the harmonic sum
// |X(f)|^2 + |X(2f)|^2 + ... + |X(Kf)|^2 of the Hann-windowed stretch, where
// X is its Fourier transform. A grid over a zero-padded spectrum finds the
// peak; a golden-section search refines it with X evaluated exactly at each
// harmonic (no bins). This works in the frequency domain on purpose: the
// plug-in's own detector is a lag-domain method, and a measuring tool built
// the same way could share its blind spots.

#include <vector>

namespace kestrel::pitchtest
{

double noteToHz (double note);
double hzToNote (double hz);
double centsBetween (double hz, double referenceHz);

struct PitchReading
{
    double hz = 0.0;

    /** Share of the stretch's power found in the harmonics of hz: about 1 for
        a clean periodic tone, small for noise. */
    double harmonicity = 0.0;
};

/** The fundamental of x[0 .. length), searched in [loHz, hiHz] (keep this
    within an octave, so that f / 2 and 2 f cannot compete), with up to
    `harmonics` harmonics below 0.45 × sampleRate. */
PitchReading measurePitch (const float* x, int length, double sampleRate, double loHz, double hiHz, int harmonics = 12);

/** Readings of successive stretches of `window` samples, `hop` apart, from
    sample `from` while the stretch ends by sample `to`; time is each
    stretch's centre, in samples. */
struct TrackPoint
{
    double time = 0.0;
    PitchReading reading;
};

std::vector<TrackPoint> trackPitch (const std::vector<float>& x, double sampleRate, int from, int to, int window, int hop,
                                    double loHz, double hiHz);

/** The first time at which a curve sampled at `times` reaches `level` from
    below, interpolated linearly between samples; -1 when it never does. */
double firstCrossing (const std::vector<double>& times, const std::vector<double>& values, double level);

/** Amplitudes of harmonics 1, 2 .. of f0 below maxHz, as sine amplitudes. */
std::vector<double> harmonicAmplitudes (const float* x, int length, double sampleRate, double f0, double maxHz);

/** Power-weighted mean frequency of the harmonics of f0 below maxHz: where
    the spectral envelope has its weight. It moves by the factor r when the
    whole spectrum is stretched by r, and stays where it is when only the
    harmonics move under a fixed envelope. */
double harmonicCentroid (const float* x, int length, double sampleRate, double f0, double maxHz);

} // namespace kestrel::pitchtest
