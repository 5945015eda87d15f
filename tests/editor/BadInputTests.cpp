/*
 * Feeds the editor non-finite, huge and out-of-range note readings, and also writes such values
 * straight into its display fields and history. It checks that the shown fields stay finite and
 * within ±1000, that painting still completes, and that good readings restore the display. A third
 * test compares crops of the panel to show that an empty key or scale selection draws like a
 * particular selection.
 */
#include "EditorTestSupport.h"

#include <cmath>
#include <limits>

namespace
{
using namespace kestrel;
using kestrel::test::render;

constexpr auto inf = std::numeric_limits<float>::infinity();
const auto nan = std::nanf ("");

// A note counts as sane when it is finite and within ±1000; the 5000 case fails this, while every
// MIDI note from 0 to 127 passes.
bool isSaneNote (float v) { return std::isfinite (v) && v >= -1000.0f && v <= 1000.0f; }

struct ReadingCase { const char* name; float value; };
void PrintTo (const ReadingCase& c, std::ostream* os) { *os << c.name; }

class BadReading : public testing::TestWithParam<ReadingCase> {};

// Whatever the engine publishes, the display fields stay finite and bounded,
// the display stays drawable, and good readings bring it back.
TEST_P (BadReading, NeverPoisonsTheDisplay)
{
    const auto bad = GetParam().value;
    kestrel::test::EditorRig rig;
    auto& inspect = *rig.inspect;

    struct Mix { bool voiced; float detected, corrected, target; };
    // Each mix puts the bad value in one reading or in all three, the last mix while unvoiced. The
    // mixes run one after another on the same rig, so each starts from whatever state the previous
    // one left.
    const Mix mixes[] {
        { true, bad, 60.0f, 60.0f },
        { true, 60.0f, bad, 60.0f },
        { true, 60.0f, 60.0f, bad },
        { true, bad, bad, bad },
        { false, bad, bad, bad },
    };

    for (const auto& m : mixes)
    {
        // Each reading is held for 40 ticks, so effects that build up over several ticks, not only
        // the first, reach the fields before they are checked.
        for (int i = 0; i < 40; ++i)
        {
            rig.setReadings (m.voiced, m.detected, m.corrected, m.target);
            inspect.tick();
        }

        ASSERT_TRUE (isSaneNote (inspect.viewCentreNote())) << inspect.viewCentreNote();
        ASSERT_TRUE (isSaneNote (inspect.lastTargetNote())) << inspect.lastTargetNote();
        ASSERT_TRUE (std::isfinite (inspect.centsOff()));

        for (const auto& r : inspect.history())
            ASSERT_TRUE (! r.voiced || (isSaneNote (r.detectedNote) && isSaneNote (r.correctedNote)));

        render (*rig.editor);
    }

    // 200 good ticks must undo what the bad mixes left. The centre settles within 0.01 of 64, the
    // target becomes exactly 64, and the 0.1-semitone gap between 64.1 and 64.0 reads as 10 cents.
    for (int i = 0; i < 200; ++i)
    {
        rig.setReadings (true, 64.1f, 64.0f, 64.0f);
        inspect.tick();
    }

    EXPECT_NEAR (inspect.viewCentreNote(), 64.0f, 0.01f);
    EXPECT_EQ (inspect.lastTargetNote(), 64.0f);
    EXPECT_NEAR (inspect.centsOff(), 10.0f, 0.01f);
}

INSTANTIATE_TEST_SUITE_P (Values, BadReading, testing::Values (
    ReadingCase { "notANumber", nan },
    ReadingCase { "plusInfinity", inf },
    ReadingCase { "minusInfinity", -inf },
    ReadingCase { "plusHuge", 1.0e30f },
    ReadingCase { "minusHuge", -1.0e30f },
    ReadingCase { "farAboveMidi", 5000.0f }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (BadDisplayFields, PoisonedFieldsStillDraw)
{
    kestrel::test::EditorRig rig;
    auto& inspect = *rig.inspect;
    inspect.hasHeardVoice() = true;
    inspect.voicedNow() = true;

    for (const float v : { nan, inf, -inf, 1.0e30f, -1.0e30f, 2.0e9f })
    {
        SCOPED_TRACE (v);
        inspect.viewCentreNote() = v;
        inspect.lastTargetNote() = v;
        inspect.centsOff() = v;

        for (auto& r : inspect.history())
            r = { v, -v, true };

        // Each poisoned value is painted with write indices 0, 299, 300, a negative one and the
        // most negative int. The index goes back to 0 before the next value.
        for (const int index : { 0, 299, 300, -7, std::numeric_limits<int>::min() })
        {
            inspect.writeIndex() = index;
            render (*rig.editor);
        }

        inspect.writeIndex() = 0;
    }

    // A centre made non-finite is mended by the next voiced tick.
    inspect.viewCentreNote() = nan;
    rig.setReadings (true, 60.0f, 60.0f, 60.0f);
    inspect.tick();
    EXPECT_TRUE (isSaneNote (inspect.viewCentreNote()));
}

TEST (BadSelections, NoKeyDrawsLikeBAndNoScaleLikeChromatic)
{
    kestrel::test::EditorRig rig;
    auto& inspect = *rig.inspect;

    const auto rowsOf = [&] (int keyIndex, int scaleIndex)
    {
        // A selected ID of 0 clears the box, leaving its selected index at -1.
        // dontSendNotification changes only the box and sends nothing on to the parameter.
        if (keyIndex < 0)
            inspect.keyBox().setSelectedId (0, juce::dontSendNotification);
        else
            inspect.keyBox().setSelectedItemIndex (keyIndex, juce::dontSendNotification);

        if (scaleIndex < 0)
            inspect.scaleBox().setSelectedId (0, juce::dontSendNotification);
        else
            inspect.scaleBox().setSelectedItemIndex (scaleIndex, juce::dontSendNotification);

        // Only the panel area (24, 70, 640, 220) is compared, and it is copied so that the crop
        // owns its pixels.
        return render (*rig.editor).getClippedImage ({ 24, 70, 640, 220 }).createCopy();
    };

    const auto same = [] (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;

        return true;
    };

    // The cleared key must draw like key item 11 and unlike item 0, both with scale item 1
    // selected.
    const auto noKey = rowsOf (-1, 1);
    ASSERT_EQ (inspect.keyBox().getSelectedItemIndex(), -1);
    EXPECT_TRUE (same (noKey, rowsOf (11, 1)));
    EXPECT_FALSE (same (noKey, rowsOf (0, 1)));

    const auto noScale = rowsOf (0, -1);
    ASSERT_EQ (inspect.scaleBox().getSelectedItemIndex(), -1);
    EXPECT_TRUE (same (noScale, rowsOf (0, 0)));
}
} // namespace
