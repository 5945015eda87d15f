/*
 * Checks the pitch engine's grain synthesis: the Catmull-Rom interpolator, the grain shape
 * computed from period, ratio, keep and delay, the choice of analysis mark for each grain's
 * centre, and the overlap-add of grains into the output ring. Most tests prepare an engine, set
 * its period, pitchRatio, synthesisPos, writePos and marks directly, call emitGrains, then inspect
 * synthesisPos, lastUsedMark, grainFractions or outputRing. The rest drive process or processMono
 * one sample at a time and watch when synthesisPos moves. The expected numbers show each grain
 * advancing synthesisPos by period / pitchRatio.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace kestrel::test
{
namespace
{

// Used as a keep value, to show that a NaN keep is treated like keep 1.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

TEST (CatmullRom, PassesThroughItsSamplesAndReproducesQuadratics)
{
    // At t = 0 the result must be the second sample exactly, so EXPECT_EQ is used; at t = 1
    // rounding allows FLOAT_EQ. Samples 1, 2, 3, 4 lie on a line, so t = 0.25 gives 2 + 0.25 =
    // 2.25.
    EXPECT_EQ (catmullRom (0.3f, -1.7f, 2.5f, 9.0f, 0.0f), -1.7f);
    EXPECT_FLOAT_EQ (catmullRom (0.3f, -1.7f, 2.5f, 9.0f, 1.0f), 2.5f);
    EXPECT_FLOAT_EQ (catmullRom (1.0f, 2.0f, 3.0f, 4.0f, 0.25f), 2.25f);
    // Samples of t² at t = -1, 0, 1, 2.
    for (float t : { 0.1f, 0.5f, 0.9f })
        EXPECT_FLOAT_EQ (catmullRom (1.0f, 0.0f, 1.0f, 4.0f, t), t * t);
}

// One grainShape call: period, ratio and keep are inputs; grainRatio, halfLen and gain are the
// expected outputs.
struct ShapeCase
{
    const char* name;
    double period, ratio;
    float keep;
    double grainRatio, halfLen, gain;
};

const ShapeCase shapeCases[] = {
    { "KeepZeroResamplesFully", 221, 1.2, 0.0f, 1.2, 221 / 1.2, 1.0 },
    { "KeepFullKeepsTheGrain", 221, 1.2, 1.0f, 1.0, 221, 1 / 1.2 },
    { "KeepHalfResamplesBySquareRoot", 221, 1.2, 0.5f, std::sqrt (1.2), 221 / std::sqrt (1.2), (221 / 1.2) / (221 / std::sqrt (1.2)) },
    { "KeepBelowZeroActsAsZero", 221, 0.8, -0.5f, 0.8, 221 / 0.8, 1.0 },
    { "KeepAboveOneActsAsOne", 221, 0.8, 1.7f, 1.0, 221, 1 / 0.8 },
    { "KeepNaNActsAsOne", 221, 0.8, nan, 1.0, 221, 1 / 0.8 },
    { "LongGrainIsLimitedByTheDelay", 538, 0.5, 0.0f, 538.0 / 541.0, 541, 1076.0 / 541.0 },
    { "ShortGrainIsNotLimited", 221, 0.5, 0.0f, 0.5, 442, 1.0 },
};

class GrainShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P (GrainShapeTest, RatioHalfLengthAndGain)
{
    const auto& c = GetParam();
    // 1084 takes the place of the delay that the other tests pass as engine.delaySamples.
    const auto shape = PitchEngine::grainShape (c.period, c.ratio, c.keep, 1084);
    EXPECT_NEAR (shape.grainRatio, c.grainRatio, 1e-12);
    EXPECT_NEAR (shape.halfLen, c.halfLen, 1e-9);
    // gain is a float, so the double expectation is narrowed before the comparison.
    EXPECT_FLOAT_EQ (shape.gain, (float) c.gain);
}

INSTANTIATE_TEST_SUITE_P (Shapes, GrainShapeTest, ::testing::ValuesIn (shapeCases),
                          [] (const auto& info) { return std::string (info.param.name); });

// Below the detector's energy gate, so every analysis is unvoiced.
std::vector<float> quietNoise (int64_t length) { return whiteNoise (length, 0.0005f, 99u); }

// Grains are centred at 0, 221, 442 and 663, each 221 apart at ratio 1. Each one is emitted when
// the write position reaches its centre plus 224. The mark number stays at 0 for the first two
// grains before it starts to advance.
TEST (GrainSynth, FirstGrainsAfterResetAndTheirMarks)
{
    PitchEngine engine;
    engine.prepare (44100.0, 1);
    const auto input = quietNoise (1200);
    const auto params = makeParams (0, 0, 0.0f, 0.0f, 1.0f, 1.0f);

    struct Grain { int64_t writePos; double centre; int64_t mark; };
    std::vector<Grain> grains;
    // A grain shows up as a change in synthesisPos during one sample, and its centre is the value
    // before the change. Two grains emitted in the same sample would be recorded as one.
    for (int64_t t = 0; t < (int64_t) input.size(); ++t)
    {
        float sample = input[(size_t) t];
        float* channel = &sample;
        const double before = engine.synthesisPos;
        engine.process (&channel, 1, 1, params);
        if (engine.synthesisPos != before)
            grains.push_back ({ t, before, engine.lastUsedMark });
    }

    ASSERT_GE (grains.size(), 4u);
    const Grain expected[] = { { 224, 0, 0 }, { 445, 221, 0 }, { 666, 442, 1 }, { 887, 663, 2 } };
    for (size_t g = 0; g < 4; ++g)
    {
        EXPECT_EQ (grains[g].writePos, expected[g].writePos) << "grain " << g;
        EXPECT_EQ (grains[g].centre, expected[g].centre) << "grain " << g;
        EXPECT_EQ (grains[g].mark, expected[g].mark) << "grain " << g;
    }
}

// The fifth makeParams argument is keep (1 for keepAll, 0 for keepNone). Both runs must equal the
// input shifted 1305 samples later.
TEST (GrainSynth, UnvoicedAtRatioOneIsTheInputDelayedBy1305)
{
    const auto input = quietNoise (12000);
    const auto keepAll = processMono (44100.0, input, makeParams (0, 0, 0.0f, 0.0f, 1.0f, 1.0f));
    const auto keepNone = processMono (44100.0, input, makeParams (0, 0, 0.0f, 0.0f, 0.0f, 1.0f));

    for (size_t t = 1305; t < input.size(); ++t)
        ASSERT_NEAR (keepAll[t], input[t - 1305], 1e-9f) << "t " << t;

    // At ratio 1 grains copy whole samples whatever keep is.
    EXPECT_EQ (keepAll, keepNone);
}

// At ratio exactly 1 the centre is moved by a fraction so that every grain
// reads whole samples, whatever keep is; any other ratio interpolates.
TEST (GrainSynth, RatioOneReadsWholeSamplesFromFractionalMarks)
{
    for (const double ratio : { 1.0, 1.01 })
    {
        for (const float keep : { 0.0f, 0.5f, 1.0f })
        {
            PitchEngine engine;
            engine.prepare (44100.0, 1);
            // State is set by hand: the centre and the marks are fractional, so only the grain
            // code decides whether the reads land on whole samples.
            engine.period = 200.37;
            engine.pitchRatio = ratio;
            engine.synthesisPos = 1000.25;
            engine.writePos = 1204;
            const double marks[] = { 650.61, 850.98, 1051.3 };
            for (size_t k = 0; k < 3; ++k)
                engine.marks[k] = marks[k];
            engine.markCount = 3;
            engine.lastUsedMark = 0;

            engine.emitGrains (1, keep);
            // The target is 1000.25 - 0.75 * 200.37 ≈ 849.97, and the nearest mark is 850.98,
            // number 1.
            ASSERT_EQ (engine.lastUsedMark, 1);

            const auto halfLen = PitchEngine::grainShape (200.37, ratio, keep, engine.delaySamples).halfLen;
            // The number of integer output positions inside [centre - halfLen, centre + halfLen];
            // grainFractions holds one fraction for each of them.
            const auto positions = (size_t) (std::floor (1000.25 + halfLen) - std::ceil (1000.25 - halfLen) + 1);
            int fractional = 0;
            for (size_t q = 0; q < positions; ++q)
                fractional += engine.grainFractions[q] != 0.0f;
            if (ratio == 1.0)
                EXPECT_EQ (fractional, 0) << "keep " << keep;
            else
                EXPECT_GT (fractional, (int) positions / 2) << "keep " << keep;
        }
    }
}

// One resampled grain on two channels against the plain per-position,
// per-channel formulas: the shared window and vectorised overlap-add must
// give the same bits.
TEST (GrainSynth, OverlapAddMatchesThePlainFormulaBitForBit)
{
    PitchEngine engine;
    engine.prepare (44100.0, 2);
    engine.period = 187.3;
    engine.pitchRatio = 1.09;
    engine.synthesisPos = 11204.4; // output times 12117 .. 12460 cross the ring's end at 12288
    engine.writePos = 11395;
    engine.markCount = 0;                     // centre at the fallback
    // Both input rings are filled with noise from different seeds, so a channel mix-up would
    // change the bits.
    Channels source { whiteNoise (engine.ringSize, 0.5f, 1u), whiteNoise (engine.ringSize, 0.5f, 2u) };
    for (int ch = 0; ch < 2; ++ch)
    {
        engine.inputRing[(size_t) ch].assign (source[(size_t) ch].begin(), source[(size_t) ch].end());
        // Nonzero earlier output makes the check catch a grain that overwrites instead of adding.
        for (size_t k = 0; k < 50; ++k)
            engine.outputRing[(size_t) ch][k * 80] = 0.25f * (float) k; // earlier grains' output
    }
    Channels expected = engine.outputRing;

    const float keep = 0.3f;
    const double P = engine.period, R = engine.pitchRatio, S = engine.synthesisPos;
    const auto shape = PitchEngine::grainShape (P, R, keep, engine.delaySamples);
    // With no marks the centre is the target S - 0.75P = 11204.4 - 140.475 = 11063.925, unless it
    // is past writePos - P - 2 = 11205.7. Here it is not.
    const double target = S - 0.75 * P, limit = ((double) engine.writePos - P) - 2.0;
    const double centre = target <= limit ? target : limit;
    // Raised-cosine window: 1 at the grain centre, 0 at ±halfLen.
    const double step = 3.14159265358979323846 / shape.halfLen;
    for (auto k = (int64_t) std::ceil (S - shape.halfLen); k <= (int64_t) std::floor (shape.halfLen + S); ++k)
    {
        // Positions whose output time k + delay is before writePos have already been sent out and
        // are not written.
        if (k + engine.delaySamples < engine.writePos)
            continue;
        const double x = (double) k - S;
        const float w = (float) (0.5 * std::cos (x * step) + 0.5) * shape.gain;
        // The output offset x is scaled by grainRatio about the centre; the integer part picks the
        // four ring samples i - 1 .. i + 2 and the fraction t interpolates between them.
        const double src = x * shape.grainRatio + centre;
        const auto i = (int64_t) std::floor (src);
        const auto t = (float) (src - std::floor (src));
        for (int ch = 0; ch < 2; ++ch)
        {
            auto at = [&] (int64_t j) { return source[(size_t) ch][(size_t) (j & engine.ringMask)]; };
            expected[(size_t) ch][(size_t) ((k + engine.delaySamples) & engine.ringMask)] += w * catmullRom (at (i - 1), at (i), at (i + 1), at (i + 2), t);
        }
    }

    engine.emitGrains (2, keep);
    // One grain advances synthesisPos by P / R = 187.3 / 1.09 ≈ 171.83. Exact equality also fixes
    // the order of the addition.
    ASSERT_EQ (engine.synthesisPos, P / R + S);
    EXPECT_EQ (engine.outputRing, expected);
}

// With target 850: equally far marks (800 and 900) go to the newer one; the successor of the last
// used mark wins at distance 50 but loses at distance 150; -1 means no mark used yet, or none
// chosen; marks past the limit 1001 are never chosen.
struct CentreCase
{
    const char* name;
    std::vector<double> marks; // mark numbers 0 .. size - 1
    int64_t lastUsedMark;
    int64_t expectedMark;
};

// period 200, ratio 1, synthesisPos 1000, writePos 1203: target 850, limit 1001.
const CentreCase centreCases[] = {
    { "EquallyFarNewerWins", { 600, 700, 800, 900, 1100 }, 3, 3 },
    { "SuccessorOfLastUsedWinsWithinReach", { 600, 700, 800, 900, 1100 }, 1, 2 },
    { "SuccessorOutOfReachLosesToNearest", { 600, 700, 800, 900, 1100 }, 0, 3 },
    { "NearestWhenNoSuccessor", { 600, 700, 830, 1100 }, -1, 2 },
    { "TooNewMarksAreNotRead", { 1002, 1100 }, -1, -1 },
};

class GrainCentreTest : public ::testing::TestWithParam<CentreCase> {};

TEST_P (GrainCentreTest, ChoosesTheAnalysisMark)
{
    const auto& c = GetParam();
    PitchEngine engine;
    engine.prepare (44100.0, 1);
    engine.period = 200.0;
    engine.synthesisPos = 1000.0;
    engine.writePos = 1203;
    for (size_t k = 0; k < c.marks.size(); ++k)
        engine.marks[k] = c.marks[k];
    engine.markCount = (int64_t) c.marks.size();
    engine.lastUsedMark = c.lastUsedMark;

    engine.emitGrains (1, 1.0f);

    // The next grain, centred at 1200, is not due until the write position reaches 1424.
    EXPECT_EQ (engine.synthesisPos, 1200.0); // exactly one grain
    EXPECT_EQ (engine.lastUsedMark, c.expectedMark);
}

INSTANTIATE_TEST_SUITE_P (Marks, GrainCentreTest, ::testing::ValuesIn (centreCases),
                          [] (const auto& info) { return std::string (info.param.name); });

// Many grains due at once (the synthesis position lagging far behind):
// all are emitted, and none writes a slot whose time has already passed.
TEST (GrainSynth, LateGrainsNeverTouchPastSlots)
{
    PitchEngine engine;
    engine.prepare (44100.0, 1);
    engine.period = 200.0;
    engine.writePos = 3000;
    for (auto& v : engine.inputRing[0])
        v = 1.0f;

    // synthesisPos starts at 0, so grains centred at 0, 200, …, 2600 are due (2600 + 224 ≤ 3000).
    // The one at 2800 is not, since 2800 + 224 > 3000.
    engine.emitGrains (1, 1.0f);
    EXPECT_EQ (engine.synthesisPos, 2800.0);

    const auto& out = engine.outputRing[0];
    // At ratio 1 and keep 1, halfLen equals the period, so the last grain reaches 2600 + 200
    // output samples, plus the delay.
    const int64_t lastTime = 2600 + 200 + engine.delaySamples;
    // The scan covers one ring length from writePos. Slots after lastTime wrap to times one ring
    // earlier, which have already passed, so they must still be zero.
    for (int64_t t = engine.writePos; t < engine.writePos + engine.ringSize; ++t)
    {
        const float v = out[(size_t) (t & engine.ringMask)];
        if (t > lastTime)
            ASSERT_EQ (v, 0.0f) << "slot of time " << t - engine.ringSize << " written";
        else if (t <= 2600 + engine.delaySamples)
            ASSERT_NEAR (v, 1.0f, 1e-6f) << "time " << t; // overlapped windows sum to one
    }
}

TEST (GrainSynth, DegenerateStateNeitherStallsNorStopsTheGrains)
{
    // Zero, negative, huge and NaN periods must each leave synthesisPos at exactly 0.
    for (double badPeriod : { 0.0, -1.0, 1e9, std::numeric_limits<double>::quiet_NaN() })
    {
        PitchEngine engine;
        engine.prepare (44100.0, 1);
        engine.period = badPeriod;
        engine.writePos = 5000;
        engine.emitGrains (1, 1.0f);
        EXPECT_EQ (engine.synthesisPos, 0.0);
    }

    // A ratio that is not a number acts as no shift.
    PitchEngine engine;
    engine.prepare (44100.0, 1);
    engine.pitchRatio = std::numeric_limits<double>::quiet_NaN();
    engine.writePos = 224;
    engine.emitGrains (1, 1.0f);
    // One grain at the 221 spacing is emitted once writePos reaches 224, as at ratio 1 in the
    // first-grains test.
    EXPECT_EQ (engine.synthesisPos, 221.0);
}

} // namespace
} // namespace kestrel::test
