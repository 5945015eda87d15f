/*
 * Moves whole audio files between disk and memory, and synthesises a demo phrase. readAudioFile
 * checks the path, opens a reader from JUCE's basic formats and reads every channel into one
 * buffer. Both writers first vet the target folder, then fill a TemporaryFile beside the target
 * and swap it in only after the write has succeeded. makeDemoPhrase renders a table of notes one
 * after another through a band-limited sawtooth, a little noise and three band-pass resonators,
 * then scales the result to a fixed peak.
 */
#include "AudioFiles.h"

#include <cmath>

namespace kestrel::host
{

bool readAudioFile (const juce::File& file, juce::AudioBuffer<float>& samples, double& sampleRate, juce::String& errorMessage)
{
    const auto path = file.getFullPathName();

    // Folders are caught before existsAsFile, which is also false for a folder, so the message
    // names the real problem.
    if (file.isDirectory())
    {
        errorMessage = "input is a folder, not an audio file: " + path;
        return false;
    }

    if (! file.existsAsFile())
    {
        errorMessage = "input file not found: " + path;
        return false;
    }

    auto stream = file.createInputStream();
    if (stream == nullptr)
    {
        errorMessage = "cannot read input file: " + path;
        return false;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    // createReaderFor takes over the stream and gives null when no registered format recognises
    // the data.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));
    if (reader == nullptr)
    {
        errorMessage = "not an audio file (WAV or AIFF expected): " + path;
        return false;
    }

    if (reader->lengthInSamples <= 0 || reader->numChannels == 0)
    {
        errorMessage = "the audio file holds no samples: " + path;
        return false;
    }

    // The buffer and the read call take int sample counts, so a longer file is refused here
    // instead of being cast.
    if (reader->lengthInSamples > std::numeric_limits<int>::max() / 2)
    {
        errorMessage = "the audio file is too long: " + path;
        return false;
    }

    // Written as a negation so that a NaN rate fails too.
    if (! (reader->sampleRate > 0.0))
    {
        errorMessage = "the audio file has no valid sample rate: " + path;
        return false;
    }

    samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    if (! reader->read (&samples, 0, (int) reader->lengthInSamples, 0, true, true))
    {
        errorMessage = "cannot read the samples of " + path;
        return false;
    }

    // The rate is written only after a complete read. On any failure it keeps the caller's value,
    // although samples may already have been resized.
    sampleRate = reader->sampleRate;
    return true;
}

namespace
{
// Shared by both writers, so neither creates a temporary file when the target is a folder or its
// parent folder is missing.
bool checkTargetFolder (const juce::File& file, juce::String& errorMessage)
{
    if (file.isDirectory())
    {
        errorMessage = "output is a folder: " + file.getFullPathName();
        return false;
    }

    if (! file.getParentDirectory().isDirectory())
    {
        errorMessage = "output folder does not exist: " + file.getParentDirectory().getFullPathName();
        return false;
    }

    return true;
}
} // namespace

bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate, int bitsPerSample,
                   juce::String& errorMessage)
{
    if (! checkTargetFolder (file, errorMessage))
        return false;

    // The temporary file sits beside the target, and TemporaryFile deletes it on destruction. Each
    // early return below therefore leaves the target untouched.
    juce::TemporaryFile temp (file);

    {
        // Inner scope: the writer, and through it the stream, is destroyed at its end. That closes
        // the temporary file before it is moved over the target.
        auto out = temp.getFile().createOutputStream();
        if (out == nullptr)
        {
            errorMessage = "cannot write to " + file.getParentDirectory().getFullPathName();
            return false;
        }

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (out.get(), sampleRate, (unsigned) samples.getNumChannels(), bitsPerSample, {}, 0));

        // createWriterFor gives null for a bit depth, channel count or rate that the WAV writer
        // does not support.
        if (writer == nullptr)
        {
            errorMessage = "cannot write a " + juce::String (bitsPerSample) + "-bit WAV file with "
                           + juce::String (samples.getNumChannels()) + " channels at " + juce::String (sampleRate) + " Hz";
            return false;
        }

        out.release(); // the writer owns the stream now

        if (! writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples()) || ! writer->flush())
        {
            errorMessage = "writing " + file.getFullPathName() + " failed";
            return false;
        }
    }

    if (! temp.overwriteTargetFileWithTemporary())
    {
        errorMessage = "cannot replace " + file.getFullPathName();
        return false;
    }

    return true;
}

bool writeFileAtomically (const juce::File& file, const void* data, size_t size, juce::String& errorMessage)
{
    if (! checkTargetFolder (file, errorMessage))
        return false;

    juce::TemporaryFile temp (file);

    if (! temp.getFile().replaceWithData (data, size) && size > 0)
    {
        errorMessage = "cannot write to " + file.getParentDirectory().getFullPathName();
        return false;
    }

    if (! temp.overwriteTargetFileWithTemporary())
    {
        errorMessage = "cannot replace " + file.getFullPathName();
        return false;
    }

    return true;
}

//==============================================================================
namespace
{
/** Band-pass resonator with unit gain at its centre (RBJ constant 0 dB peak). */
struct Resonator
{
    // An RBJ band-pass with constant 0 dB peak gain. Its b1 is zero, so only b0 and b2 are kept. Q
    // is the centre over the bandwidth, so the first formant, at 730 Hz with 90 Hz bandwidth, has
    // a Q of about 8.1.
    Resonator (double rate, double centre, double bandwidth)
    {
        const double w = juce::MathConstants<double>::twoPi * centre / rate;
        const double q = centre / bandwidth;
        const double alpha = std::sin (w) / (2.0 * q);
        const double a0 = 1.0 + alpha;
        b0 = alpha / a0;
        b2 = -alpha / a0;
        a1 = -2.0 * std::cos (w) / a0;
        a2 = (1.0 - alpha) / a0;
    }

    // Direct form I: it keeps two past inputs and two past outputs, all starting at zero.
    double process (double x) noexcept
    {
        const double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    double b0, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

/** PolyBLEP correction that takes the aliasing edge off a naive sawtooth. */
double polyBlep (double t, double dt) noexcept
{
    // t is the phase in 0 to 1 and dt the phase step per sample; only the sample on each side of
    // the wrap gets a correction. Just after the wrap, t = 0 gives -1, which turns the naive saw's
    // -1 into 0, the middle of the jump. Just before the wrap the correction nears +1 and does the
    // same from above.
    if (t < dt)
    {
        t /= dt;
        return t + t - t * t - 1.0;
    }
    if (t > 1.0 - dt)
    {
        t = (t - 1.0) / dt;
        return t * t + t + t + 1.0;
    }
    return 0.0;
}

struct DemoNote
{
    double midiNote;
    double centsOff;   // how far the singer misses the note
    double seconds;
    double gapAfter;
};
} // namespace

juce::AudioBuffer<float> makeDemoPhrase (double rate)
{
    // A3 C4 D4 E4 D4 C4, sung a little sharp or flat.
    const DemoNote notes[] = {
        { 57, +18, 0.70, 0.10 }, { 60, -22, 0.60, 0.08 }, { 62, +31, 0.80, 0.12 },
        { 64, -16, 0.55, 0.09 }, { 62, +24, 0.60, 0.10 }, { 60, -28, 1.05, 0.00 },
    };

    const double lead = 0.15, tail = 0.25;
    double total = lead + tail;
    for (auto& n : notes)
        total += n.seconds + n.gapAfter;

    // With the table above, the length is 0.40 s of lead and tail, plus 4.30 s of notes and 0.49 s
    // of gaps: 5.19 s, or about 228879 samples at 44100 Hz.
    juce::AudioBuffer<float> out (1, (int) std::ceil (total * rate));
    // Cleared first because only note samples are written, so the lead, the gaps and the tail stay
    // silent.
    out.clear();
    auto* dest = out.getWritePointer (0);

    Resonator f1 (rate, 730.0, 90.0), f2 (rate, 1090.0, 110.0), f3 (rate, 2440.0, 170.0);
    juce::Random noise (0x4b535452); // fixed seed: the same phrase every run

    // Both phases run on from note to note and pause during the gaps, so each note starts where
    // the last one stopped.
    double phase = 0.0;
    double vibratoPhase = 0.0;
    int pos = (int) (lead * rate);

    for (auto& n : notes)
    {
        const int length = (int) (n.seconds * rate);
        const int attack = (int) (0.035 * rate), release = (int) (0.05 * rate);

        // The pos bound stops writing at the end of the buffer if a note would reach past it.
        for (int i = 0; i < length && pos < out.getNumSamples(); ++i, ++pos)
        {
            // t is the number of seconds since the note began. The scoop starts 45 cents flat and
            // decays with a 30 ms time constant, so 80 ms in it is about 45 x e^(-2.67), roughly 3
            // cents flat.
            const double t = i / rate;

            // Scoop up into the note over 80 ms, vibrato fading in after 200 ms.
            const double scoop = -45.0 * std::exp (-t / 0.03);
            // The vibrato depth ramps from 0 at 0.2 s to 28 cents at 0.45 s; the vibrato rate is
            // 5.4 Hz.
            const double vibratoDepth = 28.0 * juce::jlimit (0.0, 1.0, (t - 0.2) / 0.25);
            vibratoPhase += juce::MathConstants<double>::twoPi * 5.4 / rate;
            const double cents = n.centsOff + scoop + vibratoDepth * std::sin (vibratoPhase);
            // For example, the first note, 57 at +18 cents, ignoring scoop and vibrato, gives 440
            // x 2^(-11.82/12), about 222.3 Hz.
            const double freq = 440.0 * std::pow (2.0, (n.midiNote - 69.0 + cents / 100.0) / 12.0);

            const double dt = freq / rate;
            phase += dt;
            if (phase >= 1.0)
                phase -= 1.0;
            // A naive saw from -1 to 1, with the step at the wrap softened by polyBlep.
            const double saw = 2.0 * phase - 1.0 - polyBlep (phase, dt);

            const double breath = (noise.nextDouble() * 2.0 - 1.0) * 0.02;
            const double source = saw + breath;
            const double voice = 1.0 * f1.process (source) + 0.55 * f2.process (source) + 0.3 * f3.process (source);

            // A linear fade-in over the first 35 ms and a fade-out over the last 50 ms of each
            // note, so no note starts or ends on a jump.
            double envelope = 1.0;
            if (i < attack)
                envelope = (double) i / attack;
            else if (i > length - release)
                envelope = (double) (length - i) / release;

            dest[pos] = (float) (voice * envelope);
        }

        pos += (int) (n.gapAfter * rate);
    }

    // Peak at -6 dBFS.
    const auto peak = out.getMagnitude (0, 0, out.getNumSamples());
    if (peak > 0.0f)
        out.applyGain (0.5f / peak);

    return out;
}

} // namespace kestrel::host
