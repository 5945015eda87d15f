#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace kestrel::test
{
namespace
{

/** Puts a window into the engine's history as the input step would leave it. */
void loadWindow (PitchEngine& engine, const std::vector<float>& window)
{
    const int32_t w = engine.windowSize;
    for (int32_t j = 0; j < w; ++j)
    {
        engine.analysisBuffer[(size_t) j] = window[(size_t) j];
        engine.analysisBuffer[(size_t) (j + w)] = window[(size_t) j];
    }
    engine.analysisWritePos = 0;
}

struct DetectorCase
{
    const char* name;
    double sampleRate;
    std::function<std::vector<float> (double sampleRate, int32_t length)> signal;
    bool voiced;
    double period; // expected periodEstimate when voiced
    double tolerance;
};

std::vector<float> withSample (std::vector<float> x, size_t index, float value)
{
    x[index] = value;
    return x;
}

const DetectorCase detectorCases[] = {
    { "Silence", 44100.0, [] (double, int32_t n) { return std::vector<float> ((size_t) n, 0.0f); }, false, 0, 0 },
    { "BelowEnergyGate", 44100.0, [] (double sr, int32_t n) { return sine (220.0, sr, n, 0.0005f); }, false, 0, 0 },
    { "JustAboveEnergyGate", 44100.0, [] (double sr, int32_t n) { return sine (220.0, sr, n, 0.002f); }, true, 44100.0 / 220.0, 0.05 },
    { "Sine220", 44100.0, [] (double sr, int32_t n) { return sine (220.0, sr, n); }, true, 200.45, 0.03 },
    { "Sine220At48k", 48000.0, [] (double sr, int32_t n) { return sine (220.0, sr, n); }, true, 48000.0 / 220.0, 0.03 },
    // The first peak, not the highest one.
    { "Sine440FirstPeak", 44100.0, [] (double sr, int32_t n) { return sine (440.0, sr, n); }, true, 100.23, 0.03 },
    // Period below minLag: the first peak is lost, one octave low.
    { "Sine1500OctaveLow", 44100.0, [] (double sr, int32_t n) { return sine (1500.0, sr, n); }, true, 58.8, 0.05 },
    // Period above maxLag: no accepted peak.
    { "Sine70TooLow", 44100.0, [] (double sr, int32_t n) { return sine (70.0, sr, n); }, false, 0, 0 },
    { "WhiteNoise", 44100.0, [] (double, int32_t n) { return whiteNoise (n, 0.5f, 1234u); }, false, 0, 0 },
    { "InfiniteSample", 44100.0, [] (double sr, int32_t n) { return withSample (sine (220.0, sr, n), 600, std::numeric_limits<float>::infinity()); }, false, 0, 0 },
    { "NaNSample", 44100.0, [] (double sr, int32_t n) { return withSample (sine (220.0, sr, n), 600, std::numeric_limits<float>::quiet_NaN()); }, false, 0, 0 },
    { "SawtoothVoice", 44100.0, [] (double sr, int32_t n) { return harmonicTone (180.0, sr, n, 0.5f); }, true, 44100.0 / 180.0, 0.05 },
};

class PitchDetectorTest : public ::testing::TestWithParam<DetectorCase> {};

TEST_P (PitchDetectorTest, VoicingAndPeriod)
{
    const auto& c = GetParam();
    PitchEngine engine;
    engine.prepare (c.sampleRate, 1);
    loadWindow (engine, c.signal (c.sampleRate, engine.windowSize));

    float periodEstimate = -1.0f;
    const bool voiced = engine.detectPitch (periodEstimate);

    ASSERT_EQ (voiced, c.voiced);
    if (c.voiced)
        EXPECT_NEAR (periodEstimate, c.period, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P (Windows, PitchDetectorTest, ::testing::ValuesIn (detectorCases),
                          [] (const auto& info) { return std::string (info.param.name); });

// The window the detector reads is the newest one the input step wrote:
// after a ring wrap of the history the oldest sample sits at analysisWritePos.
TEST (PitchDetectorHistory, ReadsTheNewestWindowAfterProcessing)
{
    PitchEngine engine;
    engine.prepare (44100.0, 1);

    // Silence for a while, then a 220 Hz tone long enough to fill one window,
    // with the cut not on a window boundary.
    std::vector<float> input ((size_t) 3000, 0.0f);
    const auto tone = sine (220.0, 44100.0, engine.windowSize + 77);
    input.insert (input.end(), tone.begin(), tone.end());
    Channels io { input };
    runEngine (engine, io, makeParams (0, 0, 0.0f, 0.0f, 1.0f, 1.0f), 333);

    float periodEstimate = 0.0f;
    ASSERT_TRUE (engine.detectPitch (periodEstimate));
    EXPECT_NEAR (periodEstimate, 200.45, 0.03);
}

// The vectorised passes must give the bits of the plain per-lag formula:
// recompute the NSDF from the autocorrelation the detector left in fftBuffer.
TEST (PitchDetectorHistory, NsdfMatchesThePlainFormulaBitForBit)
{
    for (double rate : { 44100.0, 96000.0 })
    {
        PitchEngine engine;
        engine.prepare (rate, 1);
        auto window = harmonicTone (151.0, rate, engine.windowSize, 0.6f);
        const auto noise = whiteNoise (engine.windowSize, 0.05f, 3u);
        for (size_t j = 0; j < window.size(); ++j)
            window[j] += noise[j];
        loadWindow (engine, window);

        float periodEstimate = 0.0f;
        ASSERT_TRUE (engine.detectPitch (periodEstimate));

        const int32_t w = engine.windowSize;
        double energy = 0.0;
        for (int32_t j = 0; j < w; ++j)
            energy += (double) window[(size_t) j] * (double) window[(size_t) j];
        const float invN = 1.0f / (float) engine.fft.size;
        double m = 2.0 * energy;
        for (int32_t tau = 1; tau <= engine.maxLag + 1; ++tau)
        {
            m = m - ((double) window[(size_t) (w - tau)] * (double) window[(size_t) (w - tau)]
                     + (double) window[(size_t) tau - 1] * (double) window[(size_t) tau - 1]);
            const float expected = m > 1e-9 ? (float) (((double) engine.fftBuffer[(size_t) tau].real() * 2.0 * (double) invN) / m) : 0.0f;
            ASSERT_EQ (engine.nsdf[(size_t) tau], expected) << "lag " << tau << " at " << rate;
        }
    }
}

// The energies summed as samples arrive must be bit for bit the detector's
// own sum over the window, at every hop and at any rate.
class RunningEnergyTest : public ::testing::TestWithParam<double> {};

TEST_P (RunningEnergyTest, MatchesTheWindowSumAtEveryHop)
{
    const double rate = GetParam();
    PitchEngine engine;
    engine.prepare (rate, 2);
    ASSERT_TRUE (engine.runningEnergies);

    const auto length = (int64_t) (0.5 * rate);
    Channels io { harmonicTone (190.0, rate, length, 0.7f, [] (double hz) { return hz < 5000.0 ? 1.0 : 0.0; }),
                  whiteNoise (length, 0.3f, 11u) };
    for (int64_t t = length / 3; t < length / 2; ++t)
        io[0][(size_t) t] *= 1e-3f; // a quiet stretch around the gate

    const auto params = makeParams (0, 0, 0.0f, 0.0f, 1.0f, 1.0f);
    int hops = 0;
    for (int64_t t = 0; t < length; ++t)
    {
        float* at[] = { io[0].data() + t, io[1].data() + t };
        engine.process (at, 2, 1, params);
        if (engine.hopCounter == 0)
        {
            const double running = engine.windowEnergies[(size_t) (engine.analysisCount & (PitchEngine::numWindowEnergies - 1))];
            ASSERT_EQ (running, engine.windowEnergy()) << "hop " << hops;
            ++hops;
        }
    }
    EXPECT_GT (hops, 100);
}

INSTANTIATE_TEST_SUITE_P (Rates, RunningEnergyTest, ::testing::Values (8000.0, 11025.0, 44100.0, 48000.0, 96000.0, 768000.0));

} // namespace
} // namespace kestrel::test
