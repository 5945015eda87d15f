/*
 * Tests pitch-mark placement in two ways: through process with one sample per call, and by setting
 * engine state by hand and calling placePitchMarks directly. The hand-set tests write period,
 * lastMark, markCount, unvoicedFrames, wideSearch and writePos, and fill the input rings with
 * fillInput, so placement sees exactly the input they choose. New marks are read from the marks
 * ring at index k & 31, for k between markCount before and after a call.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace kestrel::test
{
namespace
{

/** Writes value (t) into input time t of every channel ring, for t in [from, to). */
void fillInput (PitchEngine& engine, int64_t from, int64_t to, const std::function<float (int64_t)>& value)
{
    // Ring index t & ringMask wraps any t into the ring, and every channel gets the same value.
    for (auto& ring : engine.inputRing)
        for (int64_t t = from; t < to; ++t)
            ring[(size_t) (t & engine.ringMask)] = value (t);
}

TEST (PitchMarks, UnvoicedMarksFollowThePeriodFromZero)
{
    PitchEngine engine;
    engine.prepare (44100.0, 1);
    const auto params = makeParams (0, 0, 0.0f, 0.0f, 1.0f, 1.0f);

    std::vector<std::pair<int64_t, double>> placed; // (writePos at placement, mark)
    float sample = 0.0f;
    float* channel = &sample;
    // 2213 silent one-sample calls, so t ends at 2212.
    for (int64_t t = 0; t < 221 * 10 + 3; ++t)
    {
        sample = 0.0f;
        const int64_t before = engine.markCount;
        engine.process (&channel, 1, 1, params);
        for (int64_t k = before; k < engine.markCount; ++k)
            placed.emplace_back (t, engine.marks[(size_t) (k & 31)]);
    }

    // Eleven marks at 0, 221, …, 2210, each placed once the input reaches two samples past it, at
    // t = 221k + 2; the last one lands in the final call.
    ASSERT_EQ (placed.size(), 11u);
    for (size_t k = 0; k < placed.size(); ++k)
    {
        EXPECT_EQ (placed[k].first, 221 * (int64_t) k + 2) << "mark " << k;
        EXPECT_EQ (placed[k].second, 221.0 * (double) k) << "mark " << k;
    }
}

struct SearchCase
{
    const char* name;
    std::function<float (int64_t)> input;
    double mark;
    // Allowed distance from the expected mark; zero means exact.
    double tolerance;
};

// Unit-height bell centred on centre.
float gaussian (int64_t t, double centre, double width)
{
    const double u = ((double) t - centre) / width;
    return (float) std::exp (-0.5 * u * u);
}

// One on the inclusive range from .. to, zero elsewhere.
float ones (int64_t t, int64_t from, int64_t to) { return t >= from && t <= to ? 1.0f : 0.0f; }

// period 200 and lastMark 442 at voice onset: next 642, radius 100,
// search lo 541 .. hi 743, candidates 542 .. 742, half 25.
const SearchCase searchCases[] = {
    { "EnergyPeakInsideRange", [] (int64_t t) { return gaussian (t, 700.3, 30.0); }, 700.3, 0.1 },
    { "PeakBeforeRangeGivesFirstCandidate", [] (int64_t t) { return gaussian (t, 450.0, 30.0); }, 542.0, 0.5 },
    { "PeakAfterRangeGivesLastCandidate", [] (int64_t t) { return gaussian (t, 850.0, 30.0); }, 742.0, 0.5 },
    { "EqualMaximaEarliestWins", [] (int64_t t) { return ones (t, 590, 640) + ones (t, 660, 710); }, 615.0, 0.0 },
    { "PlateauOfTwoGivesItsMiddle", [] (int64_t t) { return ones (t, 600, 649); }, 624.5, 0.0 },
    { "SilenceGivesFirstCandidate", [] (int64_t) { return 0.0f; }, 542.0, 0.0 },
    { "AllNaNGivesFirstCandidate", [] (int64_t) { return std::numeric_limits<float>::quiet_NaN(); }, 542.0, 0.0 },
    { "InfinityStaysInRange", [] (int64_t t) { return t == 650 ? std::numeric_limits<float>::infinity() : 0.1f; }, 642.0, 100.0 },
    { "HugeValuesStayInRange", [] (int64_t t) { return (t & 1) ? 3e38f : -3e38f; }, 642.0, 100.0 },
};

class MarkSearchTest : public ::testing::TestWithParam<std::tuple<SearchCase, int>> {};

TEST_P (MarkSearchTest, FirstVoicedMarkAfterOnset)
{
    // Sets up a voice onset with three marks already placed and the wide search armed, then fills
    // the first 1000 samples of every ring.
    const auto& [c, channels] = GetParam();
    PitchEngine engine;
    engine.prepare (44100.0, channels);
    engine.period = 200.0;
    engine.lastMark = 442.0;
    engine.markCount = 3;
    engine.unvoicedFrames = 0;
    engine.wideSearch = true;
    fillInput (engine, 0, 1000, c.input);

    // Not before the input reaches 2 samples past the search range.
    engine.writePos = 743;
    engine.placePitchMarks (channels);
    EXPECT_EQ (engine.markCount, 3);

    engine.writePos = 744;
    engine.placePitchMarks (channels);
    ASSERT_EQ (engine.markCount, 4);

    const double mark = engine.marks[3];
    // In the equal-maxima case the blocks 590..640 and 660..710 tie, and the first centre, 615,
    // wins. The 50-sample plateau 600..649 fills a ±25 window at both 624 and 625, which gives
    // 624.5.
    EXPECT_NEAR (mark, c.mark, c.tolerance);
    EXPECT_GE (mark, 541.5);
    EXPECT_LE (mark, 742.5);
    EXPECT_EQ (engine.lastMark, mark);
    EXPECT_FALSE (engine.wideSearch);
}

// Every input runs with one and two channels, with names such as SilenceGivesFirstCandidate_2ch.
INSTANTIATE_TEST_SUITE_P (Inputs, MarkSearchTest,
                          ::testing::Combine (::testing::ValuesIn (searchCases), ::testing::Values (1, 2)),
                          [] (const auto& info)
                          {
                              return std::string (std::get<0> (info.param).name) + "_"
                                     + std::to_string (std::get<1> (info.param)) + "ch";
                          });

// Identical channels quadruple every energy, which moves no mark.
TEST (PitchMarks, TwoIdenticalChannelsGiveTheSameMarksAsOne)
{
    const auto tone = harmonicTone (207.0, 44100.0, 20000, 0.4f);
    std::vector<double> marksOf[2];
    for (int channels = 1; channels <= 2; ++channels)
    {
        PitchEngine engine;
        engine.prepare (44100.0, channels);
        Channels io ((size_t) channels, tone);
        std::vector<float*> pointers;
        for (auto& ch : io)
            pointers.push_back (ch.data());

        const auto params = makeParams (0, 0, 0.0f, 0.0f, 1.0f, 1.0f);
        // One sample per call, recording each new mark as soon as it is placed.
        for (int64_t pos = 0; pos < (int64_t) tone.size(); ++pos)
        {
            const int64_t before = engine.markCount;
            std::vector<float*> at;
            for (auto* p : pointers)
                at.push_back (p + pos);
            engine.process (at.data(), channels, 1, params);
            for (int64_t k = before; k < engine.markCount; ++k)
                marksOf[channels - 1].push_back (engine.marks[(size_t) (k & 31)]);
        }
    }
    ASSERT_GT (marksOf[0].size(), 50u);
    // More than 50 marks, and those from one and two channels must be equal.
    EXPECT_EQ (marksOf[0], marksOf[1]);
}

TEST (PitchMarks, VoicedTrackingOverSilenceSpacesMarksAtFourFifthsOfAPeriod)
{
    PitchEngine engine;
    engine.prepare (44100.0, 1);
    engine.period = 100.0;
    engine.lastMark = 0.0;
    engine.unvoicedFrames = 0;

    // Voiced tracking over silent rings gives marks at 80, 160, 240 and 320; a mark at 400 would
    // need writePos 402, past the loop's end.
    for (engine.writePos = 0; engine.writePos <= 400; ++engine.writePos)
        engine.placePitchMarks (1);

    ASSERT_EQ (engine.markCount, 4);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ (engine.marks[(size_t) k], 80.0 * (k + 1));
}

TEST (PitchMarks, SeveralMarksAtOneSampleWhenBehind)
{
    PitchEngine engine;
    engine.prepare (44100.0, 1);
    engine.period = 100.0;
    engine.lastMark = 0.0;
    engine.writePos = 1000;
    // One call made far behind the input places every mark that is due at once.
    engine.placePitchMarks (1);

    EXPECT_EQ (engine.markCount, 9); // 100 .. 900; 1000 needs writePos 1002
    EXPECT_EQ (engine.lastMark, 900.0);
}

TEST (PitchMarks, DegeneratePeriodPlacesNothingAndReturns)
{
    // Periods of zero, negative, below one and NaN, both voiced and unvoiced: the call must place
    // no mark and return.
    for (double bad : { 0.0, -5.0, 0.25, std::numeric_limits<double>::quiet_NaN() })
    {
        for (int32_t unvoiced : { 0, 1000 })
        {
            PitchEngine engine;
            engine.prepare (44100.0, 1);
            engine.period = bad;
            engine.unvoicedFrames = unvoiced;
            engine.writePos = 5000;
            engine.placePitchMarks (1);
            EXPECT_EQ (engine.markCount, 0) << bad;
        }
    }
}

} // namespace
} // namespace kestrel::test
