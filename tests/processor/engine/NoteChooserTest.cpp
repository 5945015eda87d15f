/*
 * Checks how the engine turns each analysis hop into a target note and a pitch ratio. chooseNote
 * takes a measured period and snaps the note to the key and scale, with hysteresis and a guard
 * against unconfirmed jumps. It glides shiftSemitones toward the target using the retune time and
 * humanize, then sets pitchRatio. handleUnvoiced bridges short gaps and releases the voice after
 * longer ones. The fixture prepares a 44100 Hz mono engine, and hop() feeds it one voiced hop at
 * an exact note or one unvoiced hop. The first four makeParams arguments are key, scale, retune
 * time in ms and humanize.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace kestrel::test
{
namespace
{

constexpr double rate = 44100.0;
// 128 samples at 44100 Hz ≈ 2.9025 ms; noteTimeMs advances by this much per voiced hop.
const float hopMs = (128.0f * 1000.0f) / 44100.0f;
// A NaN note stands for an unvoiced hop, because a real measured note is never NaN.
const float unvoicedHop = std::numeric_limits<float>::quiet_NaN();

class NoteChooserTest : public ::testing::Test
{
protected:
    void SetUp() override { engine.prepare (rate, 1); }

    /** One voiced analysis hop measuring exactly `note`, or an unvoiced one for unvoicedHop. */
    void hop (float note, const BlockParams& params)
    {
        if (std::isnan (note))
            engine.handleUnvoiced();
        else
            engine.chooseNote (periodForNote (note, rate), params);
    }

    PitchEngine engine;
    // Chromatic, with a retune time of 0, so each hop snaps straight to the nearest semitone.
    BlockParams snap = makeParams (0, 0, 0.0f, 0.0f, 1.0f, 1.0f);
};

struct SnapCase
{
    const char* name;
    int32_t key;
    int32_t scale;
    float note;
    int32_t target;
};

// Keys wrap modulo 12 even at the int32 limits (14 and -10 both give 2, INT_MIN gives 4, INT_MAX
// gives 7). Scale numbers clamp to 0..7. A tie goes to the lower note, as 58 does between 57 and
// 59. For C minor pentatonic, 61.45 is 1.45 from 60 and 1.55 from 63.
const SnapCase snapCases[] = {
    { "ChromaticNearest", 0, 0, 57.3f, 57 },
    { "MajorNearestScaleNote", 0, 1, 58.4f, 59 },
    { "MajorTieGoesLow", 0, 1, 58.0f, 57 },
    { "MajorAboveOctave", 0, 1, 70.0f, 69 },
    { "KeyAboveElevenWraps", 14, 1, 61.0f, 61 },   // D major holds C#
    { "NegativeKeyWraps", -10, 1, 61.0f, 61 },
    { "LowestKeyIsE", std::numeric_limits<int32_t>::min(), 1, 61.0f, 61 },  // E major holds C#
    { "HighestKeyIsG", std::numeric_limits<int32_t>::max(), 1, 61.0f, 60 }, // G major: C and D tie
    { "DorianHoldsMinorSeventh", 0, 7, 70.0f, 70 },
    { "ScaleAboveSevenIsDorian", 0, 9, 70.0f, 70 },
    { "ScaleBelowZeroIsChromatic", 0, -1, 61.0f, 61 },
    { "MinorPentatonicWideGap", 0, 4, 61.45f, 60 },
    { "BluesKeyA", 9, 5, 61.0f, 60 },              // A blues: A C D D# E G
};

class NoteSnapTest : public NoteChooserTest, public ::testing::WithParamInterface<SnapCase> {};

TEST_P (NoteSnapTest, ChoosesNearestScaleNoteAndSnapsAtRetuneZero)
{
    const auto& c = GetParam();
    hop (c.note, makeParams (c.key, c.scale, 0.0f, 0.0f, 1.0f, 1.0f));

    EXPECT_EQ (engine.targetNote, c.target);
    EXPECT_EQ (engine.shownTargetNote.load(), (float) c.target);
    EXPECT_FLOAT_EQ (engine.detectedNote.load(), c.note);
    EXPECT_NEAR (engine.correctedNote.load(), (float) c.target, 1e-5f);
    // For example, 58.4 snapped to 59 gives 2^(0.6 / 12) ≈ 1.0353.
    EXPECT_NEAR (engine.pitchRatio, std::pow (2.0, ((double) c.target - c.note) / 12.0), 1e-6);
    EXPECT_TRUE (engine.voiced.load());
}

INSTANTIATE_TEST_SUITE_P (Scales, NoteSnapTest, ::testing::ValuesIn (snapCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (NoteChooserTest, HysteresisNeedsMoreThanFifteenCentsGain)
{
    const auto major = makeParams (0, 1, 0.0f, 0.0f, 1.0f, 1.0f);
    hop (57.0f, major);
    ASSERT_EQ (engine.targetNote, 57);
    hop (57.0f, major);
    const float heldTime = engine.noteTimeMs;

    // 58.05 is 1.05 from 57 and 0.95 from 59, a gain of only 0.10. At 58.1 the gain is 0.20, which
    // switches the note.
    hop (58.05f, major); // 59 is nearer, but not by more than 0.15
    EXPECT_EQ (engine.targetNote, 57);
    EXPECT_FLOAT_EQ (engine.noteTimeMs, heldTime + hopMs);

    hop (58.1f, major);
    EXPECT_EQ (engine.targetNote, 59);
    EXPECT_FLOAT_EQ (engine.noteTimeMs, hopMs); // restarted at the change, then one hop
}

// A reading 7 or 10 semitones away is held, and detectedNote keeps the last accepted value. It is
// taken only if the next reading lands near the pending note (66.5 against 67). A far reading
// replaces the pending one, and a near reading is accepted and clears the hold. A 4-semitone step
// and the first reading after an unvoiced hop pass straight through.
struct JumpCase
{
    const char* name;
    std::vector<float> notes;     // unvoicedHop marks an unvoiced hop
    std::vector<float> detected;  // detectedNote after each hop
    float pendingNote;            // after the last hop
    bool jumpPending;
};

const JumpCase jumpCases[] = {
    { "ConfirmedJumpIsTaken", { 60, 60, 67, 66.5f }, { 60, 60, 60, 66.5f }, 67, false },
    { "NewFarValueIsHeldAgain", { 60, 60, 67, 70 }, { 60, 60, 60, 60 }, 70, true },
    { "NearValueAfterHoldIsAccepted", { 60, 60, 67, 70, 62 }, { 60, 60, 60, 60, 62 }, 70, false },
    { "AfterUnvoicedAnyNoteIsTaken", { 60, 60, unvoicedHop, 67 }, { 60, 60, 60, 67 }, 0, false },
    { "FourSemitonesIsNoJump", { 60, 64 }, { 60, 64 }, 0, false },
};

class JumpGuardTest : public NoteChooserTest, public ::testing::WithParamInterface<JumpCase> {};

TEST_P (JumpGuardTest, HoldsUnconfirmedJumps)
{
    const auto& c = GetParam();
    for (size_t i = 0; i < c.notes.size(); ++i)
    {
        const double periodBefore = engine.period;
        hop (c.notes[i], snap);
        EXPECT_FLOAT_EQ (engine.detectedNote.load(), c.detected[i]) << "hop " << i;

        // A held measurement keeps the period of the last accepted one.
        if (! std::isnan (c.notes[i]) && c.detected[i] != c.notes[i])
            EXPECT_EQ (engine.period, (double) (float) periodBefore) << "hop " << i;
    }
    EXPECT_FLOAT_EQ (engine.pendingNote, c.pendingNote);
    EXPECT_EQ (engine.jumpPending, c.jumpPending);
}

INSTANTIATE_TEST_SUITE_P (Sequences, JumpGuardTest, ::testing::ValuesIn (jumpCases),
                          [] (const auto& info) { return std::string (info.param.name); });

class GapTest : public NoteChooserTest, public ::testing::WithParamInterface<int> {};

// Up to eight unvoiced hops bridge the gap; the ninth releases the voice.
TEST_P (GapTest, ShortGapsKeepTheGlideLongOnesRestartIt)
{
    const int gap = GetParam();
    const auto glide = makeParams (0, 0, 100.0f, 0.0f, 1.0f, 1.0f);
    hop (60.3f, glide);
    hop (60.3f, glide);
    const float shiftBefore = engine.shiftSemitones;
    const float timeBefore = engine.noteTimeMs;
    const double ratioBefore = engine.pitchRatio;
    const float correctedBefore = engine.correctedNote.load();
    // The half is there to show how the period is rounded on release: 200.5 becomes 201.
    engine.period = 200.5;

    for (int i = 0; i < gap; ++i)
        hop (unvoicedHop, glide);

    const bool released = gap > 8;
    EXPECT_EQ (engine.voiced.load(), ! released);
    EXPECT_EQ (engine.pitchRatio, released ? 1.0 : ratioBefore);
    EXPECT_EQ (engine.shiftSemitones, released ? 0.0f : shiftBefore);
    EXPECT_EQ (engine.period, released ? 201.0 : 200.5); // a half rounds up
    EXPECT_EQ (engine.correctedNote.load(), correctedBefore); // readings keep their values
    EXPECT_EQ (engine.targetNote, 60);                        // cleared only when the voice returns

    // Cleared here, so the test can see the next voiced hop set it again.
    engine.wideSearch = false;
    hop (60.3f, glide);
    EXPECT_TRUE (engine.wideSearch);
    EXPECT_EQ (engine.targetNote, 60);

    // One-pole glide: alpha = 1 - exp(-2.9025 / 100) ≈ 0.0286 toward the shift target of 60 - 60.3
    // = -0.3.
    const float alpha = 1.0f - std::exp (-hopMs / 100.0f);
    const float from = released ? 0.0f : shiftBefore;
    EXPECT_NEAR (engine.shiftSemitones, from + (-0.3f - from) * alpha, 1e-5f);
    EXPECT_FLOAT_EQ (engine.noteTimeMs, (released ? 0.0f : timeBefore) + hopMs);
}

INSTANTIATE_TEST_SUITE_P (Hops, GapTest, ::testing::Values (1, 8, 9, 20));

TEST_F (NoteChooserTest, PeriodRoundsOnReleaseAndIsClamped)
{
    engine.period = 200.45;
    for (int i = 0; i < 9; ++i)
        engine.handleUnvoiced();
    EXPECT_EQ (engine.period, 200.0);

    // A measured period is clamped into minPeriod .. maxPeriod.
    engine.chooseNote (20.0f, snap);
    // A period of 20 is below the allowed range and must come out as minPeriod.
    EXPECT_EQ (engine.period, engine.minPeriod);
}

TEST_F (NoteChooserTest, RetuneHundredMillisecondsCoversNinetyPercentInAbout230ms)
{
    const auto glide = makeParams (0, 1, 100.0f, 0.0f, 1.0f, 1.0f);
    const float note = 58.4f; // C major: target 59, a step of 0.6
    hop (note, glide);
    // The glide closes about 2.86% of the remaining gap each hop. Reaching 90% needs n with
    // 0.9714^n ≤ 0.1, so n ≈ 80 hops, or about 232 ms.
    EXPECT_NEAR (engine.shiftSemitones / (59.0f - note), 0.0286f, 0.0002f);

    int hops = 1;
    while (engine.correctedNote.load() < note + 0.9f * (59.0f - note) && hops < 1000)
    {
        hop (note, glide);
        ++hops;
    }
    EXPECT_GE (hops, 78);
    EXPECT_LE (hops, 81);
    EXPECT_NEAR (hops * hopMs, 230.0f, 8.0f);
}

// With humanize 0.5 and retune 0, a note held under 80 ms snaps. The time constant is 50 ms at 205
// ms and 100 ms from 330 ms on.
struct HumanizeCase
{
    const char* name;
    float noteTimeMs;
    float timeConstantMs; // 0 means a snap
};

const HumanizeCase humanizeCases[] = {
    { "SnapsRightAfterChange", 0.0f, 0.0f },
    { "SnapsUntil80ms", 79.0f, 0.0f },
    { "HalfwayUpTheRamp", 205.0f, 50.0f },
    { "FullFrom330ms", 330.0f, 100.0f },
    { "StaysFullLater", 5000.0f, 100.0f },
};

class HumanizeTest : public NoteChooserTest, public ::testing::WithParamInterface<HumanizeCase> {};

TEST_P (HumanizeTest, LengthensTheGlideOnHeldNotes)
{
    const auto& c = GetParam();
    const auto humanize = makeParams (0, 0, 0.0f, 0.5f, 1.0f, 1.0f);
    hop (57.4f, humanize);
    ASSERT_EQ (engine.targetNote, 57);

    engine.noteTimeMs = c.noteTimeMs;
    engine.shiftSemitones = 0.0f;
    hop (57.4f, humanize);

    // shiftSemitones was zeroed before the hop, so dividing by the step of -0.4 gives that hop's
    // glide fraction.
    const float alpha = engine.shiftSemitones / (57.0f - 57.4f);
    const float expected = c.timeConstantMs == 0.0f ? 1.0f : 1.0f - std::exp (-hopMs / c.timeConstantMs);
    EXPECT_NEAR (alpha, expected, 1e-4f);
}

INSTANTIATE_TEST_SUITE_P (NoteTimes, HumanizeTest, ::testing::ValuesIn (humanizeCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (NoteChooserTest, NonFiniteGlideSettingsLeaveAFiniteCorrection)
{
    // NaN and ±infinity are fed in turn as retune time and as humanize. The shift must stay finite
    // and pitchRatio within 0.5..2.
    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity() })
    {
        for (int i = 0; i < 3; ++i)
        {
            hop (57.4f, makeParams (0, 0, bad, 0.0f, 1.0f, 1.0f));
            hop (57.4f, makeParams (0, 0, 10.0f, bad, 1.0f, 1.0f));
        }
        EXPECT_TRUE (std::isfinite (engine.shiftSemitones));
        EXPECT_TRUE (engine.pitchRatio >= 0.5 && engine.pitchRatio <= 2.0);
    }
}

} // namespace
} // namespace kestrel::test
