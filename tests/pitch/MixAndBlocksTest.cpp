// The output is the dry path (the input delayed by 2 × ceil(sr / 82) + 8)
// blended with the wet path by MIX, and it does not depend on how the host
// cuts the stream into blocks.

#include "PitchMeter.h"
#include "PluginRig.h"
#include "Voices.h"

#include <cmath>
#include <cstdio>
#include <random>

using namespace kestrel::pitchtest;

namespace
{
struct MixCase
{
    const char* name;
    double rate;
    int channels;
};

const MixCase mixCases[] = { { "Mono", 44100.0, 1 }, { "StereoAt48k", 48000.0, 2 } };

class MixTest : public PluginTest, public ::testing::WithParamInterface<MixCase> {};

TEST_P (MixTest, HalfMixIsTheMeanOfDryAndWet)
{
    const auto& c = GetParam();
    const int length = (int) (0.8 * c.rate), delay = dryDelayAt (c.rate);

    // A voice the plug-in corrects (30 cents down to A3), so that wet and dry differ.
    Channels input { makeVoice (c.rate, length, 220.0 * std::pow (2.0, 30.0 / 1200.0), vowelAh()) };
    if (c.channels == 2)
        input.push_back (makeVoice (c.rate, length, 220.0 * std::pow (2.0, 30.0 / 1200.0), vowelEe(), 0.4f));

    auto renderAt = [&] (double mix)
    {
        Settings settings;
        settings.mix = mix;
        Channels out;
        EXPECT_NO_FATAL_FAILURE (out = render (input, c.rate, settings, delay));
        return out;
    };
    const auto dry = renderAt (0.0), wet = renderAt (100.0), half = renderAt (50.0);
    ASSERT_FALSE (dry.empty() || wet.empty() || half.empty());

    for (int ch = 0; ch < c.channels; ++ch)
    {
        SCOPED_TRACE ("channel " + std::to_string (ch));
        const auto& in = input[(size_t) ch];
        double wetDryDifference = 0.0;
        int mismatches = 0;
        for (int t = 0; t < length + delay; ++t)
        {
            // At 0 % the input delayed, exactly, and silence before it.
            const float delayedInput = t >= delay && t - delay < length ? in[(size_t) (t - delay)] : 0.0f;
            if (dry[(size_t) ch][(size_t) t] != delayedInput && ++mismatches <= 3)
                ADD_FAILURE() << "mix 0 at sample " << t << ": " << dry[(size_t) ch][(size_t) t] << ", input " << delayedInput;

            // At 50 % halfway between, up to the rounding of (wet - dry) × 0.5 + dry in floats.
            const double d = dry[(size_t) ch][(size_t) t], w = wet[(size_t) ch][(size_t) t];
            const double expected = 0.5 * d + 0.5 * w;
            const double tolerance = 2.0 * std::ldexp (std::max (std::abs (d), std::abs (w)), -24) + 1e-30;
            if (std::abs (half[(size_t) ch][(size_t) t] - expected) > tolerance && ++mismatches <= 3)
                ADD_FAILURE() << "mix 50 at sample " << t << ": " << half[(size_t) ch][(size_t) t] << ", dry " << d << ", wet " << w;

            wetDryDifference = std::max (wetDryDifference, std::abs (w - d));
        }
        EXPECT_EQ (mismatches, 0);
        EXPECT_GT (wetDryDifference, 0.1) << "wet and dry are alike: the blend shows nothing";
    }
}

INSTANTIATE_TEST_SUITE_P (Layouts, MixTest, ::testing::ValuesIn (mixCases),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// A sung line that glides and steps, corrected with a glide, HUMANIZE and half
// KEEP VOICE in D major, so that every part of the engine runs: blocks of 512,
// of 1 and of seeded random sizes give the same samples.
TEST_F (PluginTest, OutputDoesNotDependOnHowTheHostCutsBlocks)
{
    const double rate = 44100.0;
    const int length = (int) (1.5 * rate);
    auto pitch = [] (double t)
    {
        const double note = t < 0.5 ? 57.3 + 0.8 * t : (t < 1.0 ? 62.4 : 61.2 + 0.3 * std::sin (6.0 * t));
        return noteToHz (note);
    };
    const Channels input { makeVoice (rate, length, pitch, vowelAh()), makeVoice (rate, length, pitch, vowelEe(), 0.3f) };

    Settings settings;
    settings.key = 2;
    settings.scale = major;
    settings.retune = 30.0;
    settings.humanize = 50.0;
    settings.keep = 50.0;

    auto playInBlocks = [&] (const std::function<int (int)>& nextBlock)
    {
        Channels out;
        EXPECT_NO_FATAL_FAILURE (start (2, rate, settings));
        EXPECT_NO_FATAL_FAILURE (out = play (input, latencyAt (rate), nextBlock));
        return out;
    };

    const auto reference = playInBlocks ([] (int) { return 512; });
    ASSERT_FALSE (reference.empty());
    EXPECT_TRUE (reference == playInBlocks ([] (int) { return 1; })) << "blocks of 1";

    std::mt19937 rng (20240611u);
    std::uniform_int_distribution<int> size (1, 512);
    EXPECT_TRUE (reference == playInBlocks ([&] (int) { return size (rng); })) << "blocks of random sizes";

    // The line was corrected: the output is not the input delayed.
    const int from = (int) (0.85 * rate) + latencyAt (rate);
    const auto r = measurePitch (reference[0].data() + from, 4410, rate, noteToHz (57.0), noteToHz (67.0));
    EXPECT_NEAR (centsBetween (r.hz, noteToHz (62.0)), 0.0, 3.0) << "note 62.4 in D major lands on D4";
    std::printf ("  [blocks] 350 ms into the held note the output is %+.2f cents from D4\n", centsBetween (r.hz, noteToHz (62.0)));
}
} // namespace
