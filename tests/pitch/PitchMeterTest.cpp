// The measuring tools on signals whose answer is known, so that a reading of
// the plug-in's output can be trusted to a fraction of a cent.

#include "PitchMeter.h"
#include "Voices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace kestrel::pitchtest;

namespace
{
struct MeterCase
{
    const char* name;
    double rate, hz, windowMs;
    Timbre timbre;
    float noise;        // peak of added white noise, the tone's peak being 0.5
    double toleranceCents;
};

const MeterCase meterCases[] = {
    { "VowelIn20ms", 44100.0, 221.27, 20.0, vowelAh(), 0.0f, 0.5 },
    { "VowelIn100ms", 44100.0, 246.94, 100.0, vowelAh(), 0.0f, 0.05 },
    { "ClosedVowelAt48k", 48000.0, 329.63, 20.0, vowelEe(), 0.0f, 0.5 },
    { "ClosedVowelNearlyASine", 44100.0, 253.4, 20.0, vowelEe(), 0.0f, 1.0 }, // five periods, most power in one lobe
    { "LowPulseThroughOneFormant", 44100.0, 113.4, 50.0, singleFormant(), 0.0f, 0.1 },
    { "HighVowel", 44100.0, 659.26, 20.0, vowelAh(), 0.0f, 0.5 },
    { "NoisyVowel", 44100.0, 218.0, 20.0, vowelAh(), 0.02f, 1.0 },
};

class PitchMeterTest : public ::testing::TestWithParam<MeterCase> {};

TEST_P (PitchMeterTest, ReadsTheFundamentalOfAHarmonicTone)
{
    const auto& c = GetParam();
    const int window = (int) (c.windowMs * 0.001 * c.rate);
    auto x = makeVoice (c.rate, 3 * window, c.hz, c.timbre);

    std::mt19937 rng (7);
    std::uniform_real_distribution<float> noise (-c.noise, c.noise);
    if (c.noise > 0.0f)
        for (auto& v : x)
            v += noise (rng);

    // Several stretches, so the phase of the window does not matter, and
    // several search ranges, so neither does the search grid's.
    for (int start : { window / 2, window + 13, 2 * window - 1 })
        for (double below : { 1.4, 1.25, 1.1 })
    {
        {
            const auto r = measurePitch (x.data() + start, window, c.rate, c.hz / below, c.hz * 1.4);
            EXPECT_NEAR (centsBetween (r.hz, c.hz), 0.0, c.toleranceCents) << "from sample " << start << ", range " << below;
            EXPECT_GT (r.harmonicity, c.noise > 0.0f ? 0.9 : 0.95) << "from sample " << start;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Tones, PitchMeterTest, ::testing::ValuesIn (meterCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (PitchMeter, NoiseHasLittleHarmonicity)
{
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    std::vector<float> x (4410);
    for (auto& v : x)
        v = noise (rng);
    EXPECT_LT (measurePitch (x.data(), (int) x.size(), 44100.0, 160.0, 320.0).harmonicity, 0.3);
}

// A glide of known shape, read in 20 ms windows: every reading is the pitch at
// the window's centre, and the crossing times give back the time constant.
TEST (PitchMeter, FollowsAnExponentialGlide)
{
    const double rate = 44100.0, start = 0.1, tau = 0.1, depth = -145.0, baseHz = 240.2;
    auto cents = [=] (double t) { return t < start ? 0.0 : depth * (1.0 - std::exp (-(t - start) / tau)); };
    // A bare sawtooth: a resonator's delay would shift the curve in time.
    const Timbre buzz { Timbre::Source::sawtooth, {}, 1, 1.0 };
    const auto x = makeVoice (rate, (int) (0.8 * rate), [&] (double t) { return baseHz * std::pow (2.0, cents (t) / 1200.0); },
                              buzz);

    const auto track = trackPitch (x, rate, 0, (int) x.size(), 882, 441, baseHz / 1.4, baseHz * 1.4);
    std::vector<double> times, covered;
    for (const auto& p : track)
    {
        const double t = p.time / rate;
        // Away from the corner at the start, where a window straddles it.
        if (std::abs (t - start) > 0.011)
        {
            EXPECT_NEAR (centsBetween (p.reading.hz, baseHz), cents (t), 0.5) << "at " << t << " s";
        }
        times.push_back (t);
        covered.push_back (centsBetween (p.reading.hz, baseHz) / depth);
    }

    const double t10 = firstCrossing (times, covered, 0.1), t90 = firstCrossing (times, covered, 0.9);
    EXPECT_NEAR (t90 - t10, tau * std::log (9.0), 0.003);
    EXPECT_NEAR (t90 - start, tau * std::log (10.0), 0.003);
}

// The envelope's centre: kept when only the harmonics move under it, moved by
// r when the whole spectrum is stretched by r.
TEST (PitchMeter, HarmonicCentroidFollowsTheEnvelopeNotTheHarmonics)
{
    const double rate = 44100.0, hz = 116.7, length = 16384;
    for (double r : { std::pow (2.0, -1.45 / 12.0), std::pow (2.0, 1.45 / 12.0) })
    {
        SCOPED_TRACE ("ratio " + std::to_string (r));
        const auto source = makeVoice (rate, length, hz, singleFormant());
        const auto kept = makeVoice (rate, length, hz * r, singleFormant());
        const auto moved = makeVoice (rate, length, hz * r, singleFormant (1000.0 * r));

        const double c = harmonicCentroid (source.data(), length, rate, hz, 5000.0);
        EXPECT_NEAR (c, 1000.0, 150.0);
        EXPECT_NEAR (harmonicCentroid (kept.data(), length, rate, hz * r, 5000.0) / c, 1.0, 0.01);
        EXPECT_NEAR (harmonicCentroid (moved.data(), length, rate, hz * r, 5000.0) / c, r, 0.005);
    }
}
} // namespace
