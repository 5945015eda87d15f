// KEEP VOICE: at 100 % the grains are not resampled and the voice's formant
// stays where it was; at 0 % they are resampled by the whole pitch ratio and
// the formant moves with the pitch; between, by the ratio to the power
// (1 - keep). The voice is a pulse train through one resonance at 1 kHz; the
// formant's position is the power centroid of the output's harmonics.

#include "PitchMeter.h"
#include "PluginRig.h"
#include "Voices.h"

#include <cmath>
#include <cstdio>

using namespace kestrel::pitchtest;

namespace
{
constexpr double rate = 44100.0;

struct KeepCase
{
    const char* name;
    double sungNote, targetNote; // in C major pentatonic
    double keep;
};

const KeepCase keepCases[] = {
    { "DownKeep100", 46.3, 45.0, 100.0 }, { "DownKeep50", 46.3, 45.0, 50.0 }, { "DownKeep0", 46.3, 45.0, 0.0 },
    { "UpKeep100", 46.7, 48.0, 100.0 },   { "UpKeep50", 46.7, 48.0, 50.0 },   { "UpKeep0", 46.7, 48.0, 0.0 },
};

class KeepVoiceTest : public PluginTest, public ::testing::WithParamInterface<KeepCase> {};

TEST_P (KeepVoiceTest, FormantMovesByTheShareOfThePitchRatioNotKept)
{
    const auto& c = GetParam();
    const int length = (int) (1.2 * rate), span = 16384;
    const auto voice = makeVoice (rate, length, noteToHz (c.sungNote), singleFormant());

    Settings settings;
    settings.scale = majorPentatonic;
    settings.keep = c.keep;
    Channels out;
    ASSERT_NO_FATAL_FAILURE (out = render ({ voice }, rate, settings));

    // A steady stretch of the output, and the input it came from.
    const int outFrom = (int) (0.5 * rate) + latencyAt (rate), inFrom = outFrom - latencyAt (rate);
    const double targetHz = noteToHz (c.targetNote), sungHz = noteToHz (c.sungNote);
    const auto reading = measurePitch (out[0].data() + outFrom, span, rate, targetHz / 1.4, targetHz * 1.4);
    ASSERT_NEAR (centsBetween (reading.hz, targetHz), 0.0, 2.0);

    const double ratio = targetHz / sungHz;
    const double inputCentre = harmonicCentroid (voice.data() + inFrom, span, rate, sungHz, 5000.0);
    const double outputCentre = harmonicCentroid (out[0].data() + outFrom, span, rate, reading.hz, 5000.0);
    // The envelope is read at the output's harmonics, which lie elsewhere than the
    // input's: that alone moves the centroid by some tenths of a percent.
    const double expected = std::pow (ratio, 1.0 - c.keep / 100.0);
    EXPECT_NEAR (outputCentre / inputCentre, expected, 0.015)
        << "input centroid " << inputCentre << " Hz, output " << outputCentre << " Hz, pitch ratio " << ratio;

    std::printf ("  [%s] pitch ratio %.4f, formant centroid %.1f -> %.1f Hz: ratio %.4f (expected %.4f)\n", c.name, ratio,
                 inputCentre, outputCentre, outputCentre / inputCentre, expected);
}

INSTANTIATE_TEST_SUITE_P (Corrections, KeepVoiceTest, ::testing::ValuesIn (keepCases),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
