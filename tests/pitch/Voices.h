#pragma once

// Voice-like test tones: a band-limited source at a pitch that may follow any
// curve over time, through formant resonators (band-pass filters run over the
// samples, so each period rings after its excitation as in a voice).

#include <functional>
#include <vector>

namespace kestrel::pitchtest
{

struct Formant
{
    double hz, q, gain;
};

struct Timbre
{
    enum class Source
    {
        sawtooth, // harmonics 1 / k: a glottal-like buzz
        pulse     // flat harmonics: a pulse train
    };

    Source source = Source::sawtooth;
    std::vector<Formant> formants; // in parallel
    int stages = 1;                // each formant's band-pass applied this many times
    double direct = 0.0;           // the source added unfiltered, for low harmonics
};

/** An open "ah" (formants 700, 1220, 2600 Hz), a closed "ee" (300, 2300, 3000 Hz). */
Timbre vowelAh();
Timbre vowelEe();

/** A buzz through two resonators at hz (default 1 kHz), Q 3: one formant
    whose skirts fall steeply enough that a band limit hardly matters. (A flat
    pulse train through them has so little below the formant that the energy
    peak of each period, where the plug-in sets its pitch marks, is a ripple of
    the formant's carrier, and the marks flip between neighbouring ripples.) */
Timbre singleFormant (double hz = 1000.0);

/** Harmonics of the instantaneous pitch pitchHz(t) (t in seconds) up to maxHz,
    through the timbre's formants, normalised to the peak `peak` and faded in
    over 5 ms. */
std::vector<float> makeVoice (double sampleRate, int length, const std::function<double (double)>& pitchHz,
                              const Timbre& timbre, float peak = 0.5f, double maxHz = 8000.0);

/** The same with a steady pitch. */
std::vector<float> makeVoice (double sampleRate, int length, double hz, const Timbre& timbre, float peak = 0.5f,
                              double maxHz = 8000.0);

} // namespace kestrel::pitchtest
