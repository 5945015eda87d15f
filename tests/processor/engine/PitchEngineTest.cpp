/*
 * Checks the pitch engine from outside and through its public fields. It covers the sizes prepare
 * derives from each rate, odd channel counts, hostile rates and reset, the dry/wet mix, and exact
 * independence from how a stream is cut into blocks. It also covers retuning onto scale notes,
 * glide timing, formant keeping, and recovery from non-finite and denormal input. Every test
 * builds a fresh PitchEngine and calls prepare first, then feeds audio through process directly or
 * through the helpers runEngine and processMono. Several expectations reuse the 44.1 kHz sizes
 * from the first table: hop 128, period 221, delay 1084.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace kestrel::test
{
namespace
{

// --- Preparation ------------------------------------------------------------

struct SizeCase
{
    double rate;
    // Expected values at one rate, in the order the table rows give them; ring has to be a power
    // of two, because the test also requires ringMask to equal ring minus one.
    int32_t ring, delay, window, fftSize, hop, period, latency, minLag, maxLag;
};

// One row per common rate; at 96 kHz the ring, FFT size and hop roughly double against 48 kHz.
const SizeCase sizeCases[] = {
    { 44100.0, 4096, 1084, 1290, 2048, 128, 221, 1267, 40, 538 },
    { 48000.0, 4096, 1180, 1404, 2048, 139, 240, 1380, 43, 586 },
    { 96000.0, 8192, 2350, 2809, 4096, 279, 480, 2750, 87, 1171 },
};

class PreparedSizesTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P (PreparedSizesTest, FollowTheRate)
{
    const auto& c = GetParam();
    PitchEngine engine;
    engine.prepare (c.rate, 2);

    EXPECT_EQ (engine.ringSize, c.ring);
    EXPECT_EQ (engine.ringMask, c.ring - 1);
    EXPECT_EQ (engine.delaySamples, c.delay);
    EXPECT_EQ (engine.windowSize, c.window);
    EXPECT_EQ (engine.fft.size, c.fftSize);
    EXPECT_EQ (engine.hopSize, c.hop);
    EXPECT_EQ (engine.period, (double) c.period);
    // lastMark starts one period before zero, so the first unvoiced mark falls at time 0, as the
    // mark tests below also show.
    EXPECT_EQ (engine.lastMark, -(double) c.period);
    EXPECT_EQ (engine.latencySamples(), c.latency);
    EXPECT_EQ (engine.minLag, c.minLag);
    EXPECT_EQ (engine.maxLag, c.maxLag);
    EXPECT_EQ (engine.maxPeriod, (double) c.maxLag);
    EXPECT_EQ (engine.minPeriod, c.rate / 1100.0);
    // The NSDF holds maxLag + 2 values and the analysis buffer twice the window, while the FFT
    // buffer matches the transform size exactly.
    EXPECT_EQ (engine.nsdf.size(), (size_t) c.maxLag + 2);
    EXPECT_EQ (engine.analysisBuffer.size(), (size_t) c.window * 2);
    EXPECT_EQ (engine.fftBuffer.size(), (size_t) c.fftSize);
    // ASSERT stops the test here if there are fewer than two input rings, before outputRing[1] is
    // read.
    ASSERT_EQ (engine.inputRing.size(), 2u);
    EXPECT_EQ (engine.outputRing[1].size(), (size_t) c.ring);
}

// Instances are named by the integer rate, for example FollowTheRate/44100.
INSTANTIATE_TEST_SUITE_P (Rates, PreparedSizesTest, ::testing::ValuesIn (sizeCases),
                          [] (const auto& info) { return std::to_string ((int) info.param.rate); });

TEST (PitchEngineLifecycle, NoInputChannelStillGivesOneRing)
{
    PitchEngine engine;
    // Zero channels is raised to one, so the engine always has a ring to write into.
    engine.prepare (44100.0, 0);
    EXPECT_EQ (engine.numChannels, 1);
    EXPECT_EQ (engine.inputRing.size(), 1u);
}

TEST (PitchEngineLifecycle, ResetClearsVoicedButKeepsTheNoteReadings)
{
    PitchEngine engine;
    engine.prepare (44100.0, 1);
    // A 220 Hz sine is MIDI note 57; with key 0, scale 0 and retune 0 the corrected note equals
    // the detected one and the pitch ratio stays near 1.
    Channels io { sine (220.0, 44100.0, 8000) };
    runEngine (engine, io, makeParams (0, 0, 0.0f, 0.0f, 1.0f, 1.0f));

    ASSERT_TRUE (engine.voiced.load());
    EXPECT_NEAR (engine.detectedNote.load(), 57.0f, 0.01f);
    EXPECT_NEAR (engine.correctedNote.load(), 57.0f, 1e-4f);
    EXPECT_EQ (engine.shownTargetNote.load(), 57.0f);
    EXPECT_NEAR (engine.pitchRatio, 1.0, 1e-3);

    const float detected = engine.detectedNote.load();
    // reset drops the voiced flag and rewinds the stream but keeps detectedNote as the last
    // reading; period returns to the 44.1 kHz value 221 and unvoicedFrames to 1000.
    engine.reset();
    EXPECT_FALSE (engine.voiced.load());
    EXPECT_EQ (engine.detectedNote.load(), detected);
    EXPECT_EQ (engine.period, 221.0);
    EXPECT_EQ (engine.writePos, 0);
    EXPECT_EQ (engine.unvoicedFrames, 1000);
}

// Any rate a host may pass is mapped into the supported range: the sizes stay
// bounded and a second of audio runs through without hanging.
class SampleRateGuardTest : public ::testing::TestWithParam<double> {};

TEST_P (SampleRateGuardTest, PreparesBoundedSizesAndProcesses)
{
    PitchEngine engine;
    // Each odd rate (zero, negative, NaN, infinity, tiny or huge) must be clamped by prepare, and
    // every derived size must stay bounded, with allocations under 4 MiB.
    engine.prepare (GetParam(), 2);

    EXPECT_GE (engine.sampleRate, PitchEngine::minSupportedRate);
    EXPECT_LE (engine.sampleRate, PitchEngine::maxSupportedRate);
    EXPECT_LE (engine.ringSize, 65536);
    EXPECT_LT (engine.delaySamples, engine.ringSize);
    EXPECT_GE (engine.period, 1.0);
    EXPECT_LT (engine.allocatedBytes(), (size_t) 4 << 20);

    // One second of samples at the clamped rate, so writePos must end exactly at this count; the
    // tone keeps only partials below 3 kHz.
    const auto seconds = (int64_t) engine.sampleRate;
    const auto tone = harmonicTone (200.0, engine.sampleRate, seconds, 0.5f, [] (double hz) { return hz < 3000.0 ? 1.0 : 0.0; });
    Channels io { tone, tone };
    runEngine (engine, io, makeParams (0, 1, 20.0f, 0.0f, 0.5f, 1.0f));
    EXPECT_EQ (engine.writePos, seconds);
    EXPECT_TRUE (allFinite (io[0].data(), seconds));
}

INSTANTIATE_TEST_SUITE_P (Rates, SampleRateGuardTest,
                          ::testing::Values (0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                                             std::numeric_limits<double>::infinity(), 1.0, 300.0, 8000.0,
                                             768000.0, 1e9));

TEST (PitchEngineLifecycle, BlockWithoutChannelsStillAdvancesTheStream)
{
    PitchEngine engine;
    engine.prepare (44100.0, 2);
    // A null channel array with zero channels must still advance time: writePos reaches 1000 and
    // hopCounter 1000 % 128 = 104. Unvoiced marks fall every 221 samples up to 884, since a mark
    // at 1105 would need writePos 1107.
    engine.process (nullptr, 0, 1000, makeParams (0, 0, 0.0f, 0.0f, 1.0f, 1.0f));

    EXPECT_EQ (engine.writePos, 1000);
    EXPECT_EQ (engine.hopCounter, 1000 % 128);
    EXPECT_EQ (engine.markCount, 5); // 0, 221, 442, 663, 884
    // synthesisPos sits on the fifth mark, 4 × 221 = 884.
    EXPECT_EQ (engine.synthesisPos, 4 * 221.0);
}

// --- Dry/wet output ---------------------------------------------------------

TEST (PitchEngineOutput, MixZeroIsTheInputDelayedExactly)
{
    const auto input = harmonicTone (230.0, 44100.0, 6000, 0.6f);
    // Mix 0 gives the dry path alone: exact zeros for the first 1084 samples (delaySamples at 44.1
    // kHz), then the input shifted by 1084, compared exactly.
    const auto out = processMono (44100.0, input, makeParams (0, 0, 0.0f, 0.0f, 1.0f, 0.0f));
    for (size_t t = 0; t < input.size(); ++t)
        ASSERT_EQ (out[t], t < 1084 ? 0.0f : input[t - 1084]) << "t " << t;
}

TEST (PitchEngineOutput, MixBlendsDryAndWet)
{
    const auto voice = harmonicTone (223.0, 44100.0, 20000, 0.5f);
    auto run = [&] (float mix) { return processMono (44100.0, voice, makeParams (0, 1, 30.0f, 0.0f, 0.7f, mix)); };
    // Three runs on the same voice; the half mix must equal the average of the dry and wet runs to
    // float rounding, so the mix is a linear crossfade.
    const auto dry = run (0.0f), wet = run (1.0f), half = run (0.5f);
    for (size_t t = 0; t < voice.size(); ++t)
        ASSERT_NEAR (half[t], 0.5f * dry[t] + 0.5f * wet[t], 2e-6f) << "t " << t;

    // Unvoiced at ratio 1: half the input at 1084 plus half at 1305.
    const auto noise = whiteNoise (8000, 0.0005f, 7u);
    // The wet tap at 1305 is 1084 plus one 221-sample period; checking starts there so both taps
    // read real input rather than the leading zeros.
    const auto blended = processMono (44100.0, noise, makeParams (0, 0, 0.0f, 0.0f, 1.0f, 0.5f));
    for (size_t t = 1305; t < noise.size(); ++t)
        ASSERT_NEAR (blended[t], 0.5f * noise[t - 1084] + 0.5f * noise[t - 1305], 1e-9f) << "t " << t;
}

TEST (PitchEngineOutput, IndependentOfBlockCutting)
{
    const double rate = 48000.0;
    const int64_t length = 30000;
    Channels input (2);
    // A voice with vibrato and a gap, so every path (onset, tracking, release) runs.
    input[0].resize ((size_t) length);
    double phase = 0.0;
    for (int64_t i = 0; i < length; ++i)
    {
        // Frequency swings 0.4 semitone either side of 210 Hz at 5 Hz, about 205.2 to 214.9 Hz;
        // accumulating phase keeps the sine continuous while hz changes.
        const double hz = 210.0 * std::pow (2.0, 0.4 / 12.0 * std::sin (twoPi * 5.0 * (double) i / rate));
        phase += twoPi * hz / rate;
        // Samples 12001 to 15999 are silent, which drives a release and a fresh onset.
        const bool gap = i > 12000 && i < 16000;
        input[0][(size_t) i] = gap ? 0.0f : (float) (0.4 * std::sin (phase) + 0.2 * std::sin (2.0 * phase));
    }
    input[1] = whiteNoise (length, 0.05f, 5u);

    const auto params = makeParams (2, 2, 40.0f, 0.3f, 0.6f, 0.8f);
    // Each run gets a fresh engine and its own copy of the input, and sizes gives the length of
    // each block in turn.
    auto run = [&] (const std::function<int32_t (int64_t)>& sizes)
    {
        PitchEngine engine;
        engine.prepare (rate, 2);
        Channels io = input;
        runEngine (engine, io, params, sizes);
        return io;
    };

    std::mt19937 rng (2024u);
    std::uniform_int_distribution<int32_t> randomSize (1, 700);
    // Outputs must be equal sample for sample, not merely close. The cuttings are 512-sample
    // blocks, single samples, and random sizes from 1 to 700 drawn with a fixed seed.
    const auto reference = run ([] (int64_t) { return 512; });
    EXPECT_EQ (run ([] (int64_t) { return 1; }), reference);
    EXPECT_EQ (run ([&] (int64_t) { return randomSize (rng); }), reference);
}

// --- Correction, end to end -------------------------------------------------

struct RetuneCase
{
    const char* name;
    double rate;
    double inputNote;
    int32_t key, scale;
    double targetNote;
};

const RetuneCase retuneCases[] = {
    { "ThirtyCentsSharpToA3", 44100.0, 57.3, 0, 0, 57.0 },
    { "MajorLiftsToB3", 44100.0, 58.4, 0, 1, 59.0 },
    { "ThirtyCentsFlatAt48k", 48000.0, 56.7, 0, 0, 57.0 },
    { "PentatonicDownAt96k", 96000.0, 61.45, 0, 4, 60.0 },
    { "HighVoice", 44100.0, 76.8, 0, 0, 77.0 },
    { "LowVoice", 44100.0, 44.4, 0, 0, 44.0 },
};

class RetuneEndToEndTest : public ::testing::TestWithParam<RetuneCase> {};

TEST_P (RetuneEndToEndTest, OutputLandsOnTheScaleNote)
{
    const auto& c = GetParam();
    // Two seconds of harmonic tone; measurement starts at 0.8 s to leave out the onset and the
    // glide.
    const auto length = (int64_t) (2.0 * c.rate);
    const auto input = harmonicTone (noteToHz (c.inputNote), c.rate, length, 0.5f);
    const auto measureFrom = (int64_t) (0.8 * c.rate);

    // The estimator itself sees the detuned input.
    const double inHz = estimateFrequency (input.data() + measureFrom, length - measureFrom, c.rate);
    // Checking the input first pins any later failure on the engine rather than on
    // estimateFrequency.
    ASSERT_NEAR (centsBetween (inHz, noteToHz (c.inputNote)), 0.0, 1.0);

    PitchEngine engine;
    engine.prepare (c.rate, 1);
    Channels io { input };
    runEngine (engine, io, makeParams (c.key, c.scale, 0.0f, 0.0f, 1.0f, 1.0f));

    const double outHz = estimateFrequency (io[0].data() + measureFrom, length - measureFrom, c.rate);
    // The output must land within one cent of the scale note, detectedNote within 0.02 semitone of
    // the input, and shownTargetNote exactly on the target.
    EXPECT_NEAR (centsBetween (outHz, noteToHz (c.targetNote)), 0.0, 1.0) << outHz << " Hz";
    EXPECT_NEAR (engine.detectedNote.load(), c.inputNote, 0.02);
    EXPECT_EQ (engine.shownTargetNote.load(), (float) c.targetNote);
    EXPECT_TRUE (engine.voiced.load());
}

INSTANTIATE_TEST_SUITE_P (Voices, RetuneEndToEndTest, ::testing::ValuesIn (retuneCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (PitchEngineCorrection, RetuneHundredMillisecondsGlidesNinetyPercentInAbout230ms)
{
    PitchEngine engine;
    engine.prepare (44100.0, 1);
    const auto input = harmonicTone (noteToHz (58.4), 44100.0, 44100, 0.5f);
    // Retune 100 ms toward 59 from 58.4; exactly one 128-sample hop goes in per call, so the note
    // readings can be sampled hop by hop.
    const auto params = makeParams (0, 1, 100.0f, 0.0f, 1.0f, 1.0f);

    Channels io { input };
    int hop = 0, onsetHop = -1, coveredHop = -1;
    // The loop stops at the end of the input or at the first hop where the glide counts as
    // covered.
    for (int64_t pos = 0; pos + engine.hopSize <= (int64_t) input.size() && coveredHop < 0; pos += engine.hopSize, ++hop)
    {
        float* p = io[0].data() + pos;
        engine.process (&p, 1, engine.hopSize, params);
        if (! engine.voiced.load())
            continue;
        if (onsetHop < 0)
            onsetHop = hop;
        const float detected = engine.detectedNote.load();
        // Covered means the corrected note has moved at least 90 % of the way from the detected
        // note to 59.
        if (engine.correctedNote.load() - detected >= 0.9f * (59.0f - detected))
            coveredHop = hop;
    }
    ASSERT_GE (onsetHop, 0);
    ASSERT_GT (coveredHop, onsetHop);
    // Hops are counted inclusively from onset; for example 79 hops give 79 × 128 × 1000 / 44100 ≈
    // 229.3 ms.
    const double ms = (coveredHop - onsetHop + 1) * 128.0 * 1000.0 / 44100.0;
    EXPECT_NEAR (ms, 230.0, 10.0);
}

// KEEP VOICE: with the pitch lowered by 1.45 semitones, keep 100 % leaves the
// formant where it was and keep 0 % moves it down with the pitch.
TEST (PitchEngineCorrection, KeepVoiceHoldsOrMovesTheFormant)
{
    const double rate = 44100.0;
    const auto length = (int64_t) (1.5 * rate);
    // Partials are weighted by formantGain centred at 1500 Hz times the square root of their
    // frequency, which gives a spectral centroid that keep can hold or move.
    const auto input = harmonicTone (noteToHz (61.45), rate, length, 0.5f,
                                     [] (double hz) { return (double) formantGain (hz, 1500.0, 4.0) * std::sqrt (hz); });
    const auto params = [] (float keep) { return makeParams (0, 4, 0.0f, 0.0f, keep, 1.0f); }; // C minor pentatonic
    const auto kept = processMono (rate, input, params (1.0f));
    const auto moved = processMono (rate, input, params (0.0f));

    const int64_t from = (int64_t) (0.6 * rate), span = 16384;
    // Lowering 61.45 to 60 scales frequencies by 2^(-1.45/12) ≈ 0.92.
    const double ratio = std::pow (2.0, -1.45 / 12.0);
    // The centroid is taken between 150 and 6000 Hz over 16384 samples starting at 0.6 s.
    auto centroid = [&] (const std::vector<float>& x) { return spectralCentroid (x.data() + from, span, rate, 150.0, 6000.0); };
    const double cIn = centroid (input), cKept = centroid (kept), cMoved = centroid (moved);

    EXPECT_NEAR (cKept / cIn, 1.0, 0.01) << cIn << " " << cKept;
    EXPECT_NEAR (cMoved / cIn, ratio, 0.01) << cIn << " " << cMoved;

    // Both runs must still land on note 60, so keep changes the spectral envelope and not the
    // pitch.
    for (const auto* out : { &kept, &moved })
        EXPECT_NEAR (centsBetween (estimateFrequency (out->data() + from, length - from, rate), noteToHz (60.0)), 0.0, 1.0);
}

// --- Robustness -------------------------------------------------------------

struct BurstCase
{
    const char* name;
    double rate;
    int32_t channels;
    float value;        // written into the burst
    // When set, only channel 0 gets the burst and any other channel stays clean.
    bool firstChannelOnly;
};

// Bursts in one or two channels at 44.1 and 96 kHz, with NaN, either infinity, or a finite value
// near the float maximum.
const BurstCase burstCases[] = {
    { "NaN", 44100.0, 1, std::numeric_limits<float>::quiet_NaN(), false },
    { "PlusInfinity", 44100.0, 1, std::numeric_limits<float>::infinity(), false },
    { "MinusInfinityStereo", 44100.0, 2, -std::numeric_limits<float>::infinity(), false },
    { "NaNInOneChannel", 44100.0, 2, std::numeric_limits<float>::quiet_NaN(), true },
    { "HugeFinite", 44100.0, 2, 3e38f, false },
    { "NaNAt96k", 96000.0, 1, std::numeric_limits<float>::quiet_NaN(), false },
    { "InfinityAt96kStereo", 96000.0, 2, std::numeric_limits<float>::infinity(), false },
};

class NonFiniteBurstTest : public ::testing::TestWithParam<BurstCase> {};

// A burst of non-finite input in the middle of a voiced tone: positions stay
// finite throughout, grains keep coming, and the output is finite again
// within a ring length and a few periods of the burst's end.
TEST_P (NonFiniteBurstTest, EngineRecovers)
{
    const auto& c = GetParam();
    const auto length = (int64_t) (2.0 * c.rate);
    // The burst starts at 0.7 s and lasts 10 ms, for example samples 30870 to 31310 at 44.1 kHz.
    const auto burstStart = (int64_t) (0.7 * c.rate), burstEnd = burstStart + (int64_t) (0.01 * c.rate);

    // Every channel starts from the same tone at 57.3, which scale 0 corrects to 57.
    Channels io ((size_t) c.channels, harmonicTone (noteToHz (57.3), c.rate, length, 0.5f));
    for (int32_t ch = 0; ch < (c.firstChannelOnly ? 1 : c.channels); ++ch)
        for (int64_t t = burstStart; t < burstEnd; ++t)
            io[(size_t) ch][(size_t) t] = (t & 1) ? c.value : -c.value;

    PitchEngine engine;
    engine.prepare (c.rate, c.channels);
    const auto params = makeParams (0, 0, 10.0f, 0.2f, 0.5f, 1.0f);
    std::vector<float*> pointers ((size_t) c.channels);
    int64_t grainsAfterBurst = 0;
    for (int64_t pos = 0; pos < length; pos += 64)
    {
        const auto block = (int32_t) std::min<int64_t> (64, length - pos);
        for (int32_t ch = 0; ch < c.channels; ++ch)
            pointers[(size_t) ch] = io[(size_t) ch].data() + pos;
        // A grain is counted for each block after the burst in which synthesisPos moved forward.
        const double before = engine.synthesisPos;
        engine.process (pointers.data(), c.channels, block, params);

        // The engine's positions and ratio must stay finite during and after the burst, not only
        // its audio.
        ASSERT_TRUE (std::isfinite (engine.period) && std::isfinite (engine.pitchRatio) && std::isfinite (engine.synthesisPos)
                     && std::isfinite (engine.lastMark))
            << "at " << pos;
        if (pos > burstEnd && engine.synthesisPos > before)
            ++grainsAfterBurst;
    }

    // Non-finite samples may linger for one ring length plus four longest periods; at 44.1 kHz
    // that is 31311 + 4096 + 4 × 538 = 37559.
    const int64_t recovered = burstEnd + engine.ringSize + 4 * (int64_t) engine.maxPeriod;
    for (int32_t ch = 0; ch < c.channels; ++ch)
        EXPECT_TRUE (allFinite (io[(size_t) ch].data() + recovered, length - recovered)) << "channel " << ch;
    EXPECT_GT (grainsAfterBurst, 100);
    EXPECT_TRUE (engine.voiced.load());

    // And the voice is corrected again.
    const double hz = estimateFrequency (io[0].data() + length - (int64_t) (0.5 * c.rate), (int64_t) (0.5 * c.rate), c.rate);
    EXPECT_NEAR (centsBetween (hz, noteToHz (57.0)), 0.0, 1.0);
}

INSTANTIATE_TEST_SUITE_P (Bursts, NonFiniteBurstTest, ::testing::ValuesIn (burstCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (PitchEngineRobustness, DenormalInputStaysTinyAndFinite)
{
    // An amplitude of 1e-39 is below the smallest normal float, so every nonzero input sample is
    // subnormal.
    const auto input = harmonicTone (220.0, 44100.0, 20000, 1e-39f);
    const auto out = processMono (44100.0, input, makeParams (0, 0, 0.0f, 0.0f, 0.5f, 0.7f));
    ASSERT_TRUE (allFinite (out.data(), (int64_t) out.size()));
    for (float v : out)
        ASSERT_LT (std::abs (v), 1e-37f);
}

} // namespace
} // namespace kestrel::test
