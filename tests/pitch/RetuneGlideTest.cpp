// RETUNE sets the glide from the sung pitch to the chosen note: a one-pole
// approach with that time constant, stepped at every analysis. Seen in the
// output, a correction covers 50 % of its way in ln 2 time constants, 63 % in
// one, 90 % in ln 10 (230 ms at RETUNE 100 ms), timed from the analysis that
// starts it.
//
// The voice, in C major pentatonic, holds note 58.3 (target A3, 1.3 semitones
// down) until the correction has settled, then jumps to 59.7 (target C4): the
// correction glides from -1.3 to +0.3 semitones. The analysis that changes the
// target is found in a run at RETUNE 0, where the output snaps at that moment.

#include "PitchMeter.h"
#include "PluginRig.h"
#include "Voices.h"

#include <cmath>
#include <cstdio>

using namespace kestrel::pitchtest;

namespace
{
constexpr double rate = 44100.0;
constexpr double firstNote = 58.3, secondNote = 59.7, firstTarget = 57.0, secondTarget = 60.0;

/** A curve over output time, in seconds. */
struct Curve
{
    std::vector<double> times, values;

    double crossing (double level, double after) const
    {
        Curve later;
        for (size_t i = 0; i < times.size(); ++i)
            if (times[i] > after)
            {
                later.times.push_back (times[i]);
                later.values.push_back (values[i]);
            }
        return firstCrossing (later.times, later.values, level);
    }

    double at (double t) const
    {
        for (size_t i = 1; i < times.size(); ++i)
            if (times[i] >= t)
                return values[i - 1] + (values[i] - values[i - 1]) * (t - times[i - 1]) / (times[i] - times[i - 1]);
        return values.empty() ? 0.0 : values.back();
    }
};

class RetuneGlideTest : public PluginTest, public ::testing::WithParamInterface<double>
{
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        tau = GetParam() * 0.001;
        jumpAt = 6.0 * tau + 0.15;
        length = (int) ((jumpAt + 6.0 * tau + 0.15) * rate);
    }

    /** The output's note, in 20 ms stretches every 5 ms, from the first output
        of the voice on; stretches that are not clearly one tone are left out. */
    Curve outputNotes (double retune)
    {
        Settings settings;
        settings.scale = majorPentatonic;
        settings.retune = retune;
        // A closed "ee": an open "ah" comes out rough for a while after a note
        // change (see the disabled test beside the in-tune ones).
        const auto voice = makeVoice (rate, length, [this] (double t) { return noteToHz (t < jumpAt ? firstNote : secondNote); },
                                      vowelEe());
        Channels out;
        EXPECT_NO_FATAL_FAILURE (out = render ({ voice }, rate, settings));

        Curve notes;
        if (out.empty())
            return notes;
        for (const auto& p : trackPitch (out[0], rate, dryDelayAt (rate), length, 882, 220, noteToHz (55.0), noteToHz (62.0)))
        {
            // A stretch across the jump holds two pitches and reads as neither.
            if (p.reading.harmonicity < 0.9)
                continue;
            notes.times.push_back (p.time / rate);
            notes.values.push_back (hzToNote (p.reading.hz));
        }
        return notes;
    }

    /** The share of a correction covered, from `from` to `to` semitones of
        correction, given the output's note over a stretch sung at `sung`. */
    static Curve covered (const Curve& notes, double sung, double from, double to)
    {
        Curve c { notes.times, {} };
        for (double n : notes.values)
            c.values.push_back (((n - sung) - from) / (to - from));
        return c;
    }

    double tau = 0.0, jumpAt = 0.0;
    int length = 0;
};

TEST_P (RetuneGlideTest, CorrectionGlidesWithTheRetuneTime)
{
    const double firstShift = firstTarget - firstNote, secondShift = secondTarget - secondNote;
    const double slack = 0.05 * tau + 0.003; // 5 % of the time constant, and the 5 ms reading step
    const double voiceStart = (double) dryDelayAt (rate) / rate;

    const auto notes = outputNotes (GetParam());

    // From the voice's start the correction glides from 0 to -1.3 semitones.
    // The first stretches read straddle the start, so the time constant comes
    // from the 50 % and 90 % points, and the glide's start from the 50 % point.
    const auto start = covered (notes, firstNote, 0.0, firstShift);
    const double s50 = start.crossing (0.5, 0.0), s90 = start.crossing (0.9, 0.0);
    ASSERT_GT (s50, 0.0);
    ASSERT_GT (s90, 0.0);
    EXPECT_NEAR (s90 - s50, tau * std::log (5.0), slack);
    const double glideStart = s50 - tau * std::log (2.0);
    // It starts once the detector has the voice, within one analysis window.
    EXPECT_GE (glideStart, voiceStart) << "the glide starts before the voice comes out";
    EXPECT_LE (glideStart, voiceStart + std::trunc (rate / 82.0 * 2.4) / rate) << "the glide starts late";

    // Settled on A3 before the jump.
    EXPECT_NEAR (notes.at (jumpAt), firstTarget, 0.02);

    // At RETUNE 0 the output snaps to C4 at the analysis that chooses it.
    const auto snap = covered (outputNotes (0.0), secondNote, firstShift, secondShift);
    const double change = snap.crossing (0.5, jumpAt);
    ASSERT_GT (change, jumpAt) << "the snapped output never reached C4";
    EXPECT_NEAR (snap.at (change + 0.02), 1.0, 0.02);

    // After the change the glide aims at C4 minus the detected note; for the
    // first analyses the detector's window still holds some of the old note, so
    // the early part runs up to 10 ms ahead. From 80 % on it is the plain glide.
    const auto glide = covered (notes, secondNote, firstShift, secondShift);
    const double t80 = glide.crossing (0.8, change - 0.02), t90 = glide.crossing (0.9, change - 0.02),
                 t95 = glide.crossing (0.95, change - 0.02);
    ASSERT_GT (t80, 0.0);
    ASSERT_GT (t95, 0.0);
    EXPECT_NEAR (t95 - t80, tau * std::log (4.0), slack);
    EXPECT_NEAR (t90 - change, tau * std::log (10.0) - 0.007, slack + 0.006);
    EXPECT_NEAR (notes.at (change + 5.5 * tau), secondTarget, 0.02);

    std::printf ("  [RETUNE %.0f ms] from the voice's start: glide starts %.1f ms after the voice, 90 %% after %.1f ms; "
                 "after a target change: 90 %% after %.1f ms (one pole: %.1f ms)\n",
                 GetParam(), 1000.0 * (glideStart - voiceStart), 1000.0 * (s90 - glideStart), 1000.0 * (t90 - change),
                 1000.0 * tau * std::log (10.0));
}

INSTANTIATE_TEST_SUITE_P (Times, RetuneGlideTest, ::testing::Values (50.0, 100.0, 200.0),
                          [] (const auto& info) { return "Retune" + std::to_string ((int) info.param) + "ms"; });
} // namespace
