/*
 * Pins the editor's text helpers with table-driven Google Test cases: note names, the retune
 * readout and its character word, percentages, the status line, the big note label and the hint.
 * Each parameterised suite pairs a case struct with a PrintTo overload, and each instantiation's
 * name generator reuses the case name, so failures and generated test names both show it. The
 * tables fix rounding of halves away from zero and the readings for NaN, infinities and values far
 * outside any knob's range.
 */
#include "EditorTestSupport.h"

#include <cmath>
#include <limits>

namespace
{
using namespace kestrel;

// Shared by the tables to probe values a control never produces; std::nan ("") gives a quiet NaN.
constexpr auto inf = std::numeric_limits<double>::infinity();
const auto nan = std::nan ("");

struct NoteNameCase { const char* name; int note; const char* text; };
// Lets Google Test print only the case name when a row fails.
void PrintTo (const NoteNameCase& c, std::ostream* os) { *os << c.name; }

class NoteNameText : public testing::TestWithParam<NoteNameCase> {};

TEST_P (NoteNameText, NamesTheNoteAndItsOctave)
{
    EXPECT_EQ (noteName (GetParam().note), juce::String (GetParam().text));
}

// The rows fix octave as the truncated note / 12 minus 1, so 60 is C4 and 69, pitch class 9, is
// A4. For intMin, -2147483648 / 12 truncates to -178956970, giving octave -178956971, and the
// remainder -8 plus 12 is pitch class 4, E.
INSTANTIATE_TEST_SUITE_P (Notes, NoteNameText, testing::Values (
    NoteNameCase { "middleC", 60, "C4" },
    NoteNameCase { "sharp", 61, "C#4" },
    NoteNameCase { "A3", 57, "A3" },
    NoteNameCase { "A440", 69, "A4" },
    NoteNameCase { "lowest", 0, "C-1" },
    NoteNameCase { "firstOctaveTop", 11, "B-1" },
    NoteNameCase { "highest", 127, "G9" },
    // Truncating quotient: -1 and 11 share octave -1; the name is made non-negative first.
    NoteNameCase { "minusOne", -1, "B-1" },
    NoteNameCase { "minusTwelve", -12, "C-2" },
    NoteNameCase { "minusThirteen", -13, "B-2" },
    NoteNameCase { "intMin", std::numeric_limits<int>::min(), "E-178956971" }),
    [] (const auto& info) { return std::string (info.param.name); });

struct RetuneCase { const char* name; double ms; const char* readout; const char* word; };
void PrintTo (const RetuneCase& c, std::ostream* os) { *os << c.name; }

class RetuneText : public testing::TestWithParam<RetuneCase> {};

// Both strings must follow the same rounded value: 59.5 rounds to 60, so it reads 60 ms and SMOOTH
// rather than FAST.
TEST_P (RetuneText, ReadoutAndCharacterFollowTheRoundedValue)
{
    EXPECT_EQ (retuneReadout (GetParam().ms), juce::String (GetParam().readout));
    EXPECT_EQ (retuneCharacter (GetParam().ms), juce::String (GetParam().word));
}

// Rounded to whole milliseconds: 0 reads Hard snap, 1 to 59 FAST, 60 to 179 SMOOTH, 180 and up
// NATURAL. 2.5 becomes 3, so halves go away from zero, not to even. NaN reads as the hard snap,
// and out-of-range values clamp to 2147483647 or -2147483648, the negative one falling in FAST.
INSTANTIATE_TEST_SUITE_P (Values, RetuneText, testing::Values (
    RetuneCase { "zero", 0.0, "Hard snap", "TURN UP FOR NATURAL" },
    RetuneCase { "justUnderHalf", 0.49, "Hard snap", "TURN UP FOR NATURAL" },
    RetuneCase { "halfGoesUp", 0.5, "1 ms", "FAST" },
    RetuneCase { "one", 1.0, "1 ms", "FAST" },
    RetuneCase { "lastFast", 59.0, "59 ms", "FAST" },
    RetuneCase { "firstSmooth", 60.0, "60 ms", "SMOOTH" },
    RetuneCase { "roundsIntoSmooth", 59.5, "60 ms", "SMOOTH" },
    RetuneCase { "lastSmooth", 179.0, "179 ms", "SMOOTH" },
    RetuneCase { "firstNatural", 180.0, "180 ms", "NATURAL" },
    RetuneCase { "top", 400.0, "400 ms", "NATURAL" },
    RetuneCase { "halfAwayNotEven", 2.5, "3 ms", "FAST" },
    // Values a knob never holds must still read sanely.
    RetuneCase { "notANumber", nan, "Hard snap", "TURN UP FOR NATURAL" },
    RetuneCase { "huge", 1.0e30, "2147483647 ms", "NATURAL" },
    RetuneCase { "infinite", inf, "2147483647 ms", "NATURAL" },
    RetuneCase { "negativeHuge", -1.0e30, "-2147483648 ms", "FAST" }),
    [] (const auto& info) { return std::string (info.param.name); });

struct PercentCase { const char* name; double value; const char* text; };
void PrintTo (const PercentCase& c, std::ostream* os) { *os << c.name; }

class PercentText : public testing::TestWithParam<PercentCase> {};

TEST_P (PercentText, RoundsHalvesAwayFromZero)
{
    EXPECT_EQ (percentText (GetParam().value), juce::String (GetParam().text));
}

// 99.5 rounds up to 100 and 49.49 down to 49; NaN reads 0% and minus infinity clamps to the
// smallest int.
INSTANTIATE_TEST_SUITE_P (Values, PercentText, testing::Values (
    PercentCase { "zero", 0.0, "0%" },
    PercentCase { "half", 99.5, "100%" },
    PercentCase { "top", 100.0, "100%" },
    PercentCase { "justUnder", 49.49, "49%" },
    PercentCase { "notANumber", nan, "0%" },
    PercentCase { "minusInfinity", -inf, "-2147483648%" }),
    [] (const auto& info) { return std::string (info.param.name); });

struct StatusCase { const char* name; bool heard; float cents; const char* text; };
void PrintTo (const StatusCase& c, std::ostream* os) { *os << c.name; }

class StatusText : public testing::TestWithParam<StatusCase> {};

TEST_P (StatusText, ShowsTheRoundedCents)
{
    EXPECT_EQ (statusLine (GetParam().heard, GetParam().cents), juce::String (GetParam().text));
}

// Unheard reads WAITING whatever the cents. Heard cents round half away from zero: 0.49 reads ON
// THE NOTE, ±0.5 becomes ±1 with an explicit sign, and NaN reads like zero.
INSTANTIATE_TEST_SUITE_P (Values, StatusText, testing::Values (
    StatusCase { "waiting", false, 12.0f, "WAITING" },
    StatusCase { "onTheNote", true, 0.0f, "ON THE NOTE" },
    StatusCase { "justUnderHalf", true, 0.49f, "ON THE NOTE" },
    StatusCase { "halfSharp", true, 0.5f, "SUNG +1 CENTS" },
    StatusCase { "halfFlat", true, -0.5f, "SUNG -1 CENTS" },
    StatusCase { "sharp", true, 12.5f, "SUNG +13 CENTS" },
    StatusCase { "flat", true, -7.4f, "SUNG -7 CENTS" },
    StatusCase { "notANumber", true, std::nanf (""), "ON THE NOTE" }),
    [] (const auto& info) { return std::string (info.param.name); });

// Until a voice is heard the label is two dashes; then it names the target rounded to a note, so
// 68.5 becomes 69, A4, and NaN lands on note 0, C-1.
TEST (BigNoteText, DashesUntilAVoiceIsHeardThenTheTargetsName)
{
    EXPECT_EQ (bigNoteText (false, 60.0f), "--");
    EXPECT_EQ (bigNoteText (true, 60.0f), "C4");
    EXPECT_EQ (bigNoteText (true, 68.5f), "A4");
    EXPECT_EQ (bigNoteText (true, std::nanf ("")), "C-1");
}

TEST (HintText, IsTwoLinesJoinedByOneLineFeed)
{
    // EXPECT_STREQ compares characters, so hintText is checked as a C string with exactly one line
    // feed between its two sentences.
    EXPECT_STREQ (hintText, "Pick the song's key, then sing.\nRETUNE all the way left is the hard snap.");
}
} // namespace
