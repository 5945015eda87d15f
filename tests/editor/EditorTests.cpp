/*
 * Checks the editor's fixed layout, its control setup and its painted pixels at scale 2. The
 * fixture writes display state through the inspector while the rig's timer stays stopped, so each
 * render shows exactly what a test wrote. Pixel positions come from the plot geometry: rowY maps a
 * note to a y at 192/13 pixels per semitone around a centre note, and recordX spreads the 300
 * history slots across the plot's width.
 */
#include "EditorTestSupport.h"

#include <cmath>

namespace
{
using namespace kestrel;
using kestrel::test::brightestIn;
using kestrel::test::colourAt;
using kestrel::test::countNear;
using kestrel::test::render;

constexpr float scale = 2.0f;   // the display's 1-pixel lines cover whole image pixels

// The plot at the fixed size: P = (80, 84, 580, 192), centre line y 180.
constexpr float plotX = 80.0f, plotW = 580.0f;
// Thirteen semitones span the 192-pixel plot, centred on y 180; note 57 gives 180 and note 59
// gives 180 - 2 * 192 / 13 ≈ 150.46.
float rowY (float note, float centre = 57.0f) { return 180.0f - (note - centre) * 192.0f / 13.0f; }
// A y whose image pixel lies wholly inside a 1-pixel row line centred on y.
float onRow (float y) { return (std::ceil (y * scale - scale * 0.5f) + 0.5f) / scale; }
// Slot 0 lands on the plot's left edge at 80, slot 299 on its right edge at 660, and slot 100 at
// about 273.98.
float recordX (int j) { return ((float) j * plotW) / 299.0f + plotX; }

struct EditorPaint : testing::Test
{
    void clearHistory()
    {
        for (auto& r : inspect.history())
            r = {};
    }

    // Selecting without notification changes only the box, not the parameter; the two flags and
    // the target then pick the display state.
    void setState (bool heard, bool voiced, float target = 57.0f)
    {
        inspect.scaleBox().setSelectedItemIndex (1, juce::dontSendNotification);   // C major
        inspect.hasHeardVoice() = heard;
        inspect.voicedNow() = voiced;
        inspect.lastTargetNote() = target;
    }

    kestrel::test::EditorRig rig;
    KestrelEditorInspector& inspect = *rig.inspect;
};

TEST_F (EditorPaint, WindowIsFixedAndChildrenKeepTheirRectangles)
{
    auto& e = *rig.editor;
    EXPECT_EQ (e.getWidth(), 860);
    EXPECT_EQ (e.getHeight(), 490);
    EXPECT_FALSE (e.isResizable());
    // The rig stops the timer, so an interval of zero is accepted alongside a running timer.
    EXPECT_TRUE (inspect.isTimerRunning() || inspect.timerInterval() == 0);

    const std::pair<juce::Component*, juce::Rectangle<int>> layout[] {
        { &inspect.keyBox(), { 24, 334, 190, 40 } },
        { &inspect.scaleBox(), { 24, 410, 190, 40 } },
        { &inspect.retuneKnob(), { 262, 318, 132, 132 } },
        { &inspect.humanizeKnob(), { 576, 326, 68, 68 } },
        { &inspect.keepKnob(), { 671, 326, 68, 68 } },
        { &inspect.mixKnob(), { 766, 326, 68, 68 } },
    };

    // Children are checked in order. Child i must be the i-th control in the table, sit at its
    // exact rectangle and share the editor's look-and-feel.
    ASSERT_EQ (e.getNumChildComponents(), 6);

    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (e.getChildComponent (i), layout[i].first) << i;
        EXPECT_EQ (layout[i].first->getBounds(), layout[i].second) << i;
        EXPECT_EQ (&layout[i].first->getLookAndFeel(), &inspect.look()) << i;
    }
}

TEST_F (EditorPaint, BoxesHoldTheChoicesAndKnobsTheirRangesAndDefaults)
{
    auto& key = inspect.keyBox();
    auto& scaleBox = inspect.scaleBox();
    ASSERT_EQ (key.getNumItems(), 12);
    ASSERT_EQ (scaleBox.getNumItems(), 8);
    EXPECT_EQ (key.getItemText (0), "C");
    // Item IDs start at 1, one above the item index.
    EXPECT_EQ (key.getItemId (0), 1);
    EXPECT_EQ (key.getSelectedItemIndex(), 0);
    EXPECT_EQ (scaleBox.getItemText (7), "Dorian");
    EXPECT_EQ (scaleBox.getItemId (7), 8);
    EXPECT_TRUE (key.getWantsKeyboardFocus());

    struct KnobCase { juce::Slider& knob; double max, value, reset; bool gold; };
    const KnobCase knobs[] {
        { inspect.retuneKnob(), 400.0, 0.0, 0.0, true },
        { inspect.humanizeKnob(), 100.0, 0.0, 0.0, false },
        { inspect.keepKnob(), 100.0, 100.0, 100.0, false },
        { inspect.mixKnob(), 100.0, 100.0, 100.0, false },
    };

    for (const auto& k : knobs)
    {
        SCOPED_TRACE (k.max);
        EXPECT_EQ (k.knob.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (k.knob.getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_EQ (k.knob.getMaximum(), k.max);
        EXPECT_EQ (k.knob.getValue(), k.value);
        EXPECT_EQ (k.knob.getDoubleClickReturnValue(), k.reset);
        EXPECT_TRUE (k.knob.isDoubleClickReturnEnabled());
        // Only the retune knob carries the gold property.
        EXPECT_EQ ((bool) k.knob.getProperties()["gold"], k.gold);

        const auto rotary = k.knob.getRotaryParameters();
        EXPECT_FLOAT_EQ (rotary.startAngleRadians, 3.9269910f);
        EXPECT_FLOAT_EQ (rotary.endAngleRadians, 8.6393805f);
        EXPECT_TRUE (rotary.stopAtEnd);
    }
}

TEST_F (EditorPaint, FillPanelAndBorderFollowTheGeometry)
{
    const auto image = render (*rig.editor, scale);

    EXPECT_COLOUR_NEAR (colourAt (image, 5.0f, 5.0f, scale), backgroundColour, 0);
    EXPECT_COLOUR_NEAR (colourAt (image, 850.0f, 480.0f, scale), backgroundColour, 0);
    EXPECT_COLOUR_NEAR (colourAt (image, 240.0f, 300.0f, scale), backgroundColour, 0);   // between panel and controls

    EXPECT_COLOUR_NEAR (colourAt (image, 30.0f, 180.0f, scale), panelColour, 0);         // left of the labels
    EXPECT_COLOUR_NEAR (colourAt (image, 668.0f, 100.0f, scale), panelColour, 0);        // between plot and status

    // The 1-pixel border lies on the area's edges: x 24 and 836, y 70 and 290.
    EXPECT_COLOUR_NEAR (colourAt (image, 24.1f, 180.0f, scale), lineColour, 2);
    EXPECT_COLOUR_NEAR (colourAt (image, 835.6f, 180.0f, scale), lineColour, 2);
    EXPECT_COLOUR_NEAR (colourAt (image, 400.0f, 70.1f, scale), lineColour, 2);
    EXPECT_COLOUR_NEAR (colourAt (image, 400.0f, 289.6f, scale), lineColour, 2);
    EXPECT_COLOUR_NEAR (colourAt (image, 24.5f, 70.5f, scale), backgroundColour, 2);     // outside the rounded corner

    // The status separator at x 675.5, y 90 to 270.
    EXPECT_COLOUR_NEAR (colourAt (image, 675.6f, 180.0f, scale), lineColour, 0);

    // Legend marks: sung (700, 268, 14, 2), tuned (762, 267.5, 14, 3).
    EXPECT_COLOUR_NEAR (colourAt (image, 707.0f, 269.0f, scale), dimTextColour, 0);
    EXPECT_COLOUR_NEAR (colourAt (image, 769.0f, 269.0f, scale), accentColour, 0);
}

TEST_F (EditorPaint, ScaleRowsForCMajorAroundA3)
{
    setState (false, false);
    const auto image = render (*rig.editor, scale);

    // Scale notes in 50..64; 50 and 64 lie more than 2 pixels outside the plot.
    for (int n = 48; n <= 66; ++n)
    {
        SCOPED_TRACE (n);
        // The mask is indexed by pitch class (n mod 12), and a set bit means the note belongs to
        // the selected scale. Of those notes, only 52 to 62 count as drawn.
        const bool inScale = (0xAB5 >> (n % 12)) & 1;
        const bool drawn = inScale && n >= 52 && n <= 62;
        const auto y = rowY ((float) n);

        // Notes 48, 49, 65 and 66 fall outside 76..284 and are skipped. Notes 50 and 64 fall at
        // about 283.4 and 76.6, outside the plot, so they must show the panel colour.
        if (y < 76.0f || y > 284.0f)
            continue;   // outside the clip

        // onRow keeps the sample inside the row line: y 180 at scale 2 becomes 179.75, which is
        // pixel 359, and a 1-pixel line centred on 180 covers that pixel.
        EXPECT_COLOUR_NEAR (colourAt (image, 600.0f, onRow (y), scale), drawn ? lineColour : panelColour, 0);
    }
}

TEST_F (EditorPaint, TargetRowIsHighlightedOnlyWhileVoiced)
{
    const auto labelArea = juce::Rectangle<float> (40.0f, rowY (57.0f) - 8.0f, 36.0f, 16.0f);
    const auto otherLabel = juce::Rectangle<float> (40.0f, rowY (59.0f) - 8.0f, 36.0f, 16.0f);

    struct StateCase { const char* name; bool heard, voiced; float target; bool highlighted; };
    const StateCase cases[] {
        { "waiting", false, false, 57.0f, false },
        { "live", true, true, 57.0f, true },
        { "hold", true, false, 57.0f, false },
        { "liveTargetOutsideScale", true, true, 58.0f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setState (c.heard, c.voiced, c.target);
        const auto image = render (*rig.editor, scale);

        // Row 57 turns edge-coloured and its label brightens only in the live case with target 57.
        // Target 58 lies on no drawn row, so row 57 stays a plain line and row 58 stays
        // panel-coloured.
        EXPECT_COLOUR_NEAR (colourAt (image, 600.0f, onRow (rowY (57.0f)), scale), c.highlighted ? edgeColour : lineColour, 0);
        EXPECT_COLOUR_NEAR (colourAt (image, 600.0f, onRow (rowY (58.0f)), scale), panelColour, 0);
        EXPECT_COLOUR_NEAR (brightestIn (image, labelArea, scale), c.highlighted ? textColour : dimTextColour, 6);
        EXPECT_COLOUR_NEAR (brightestIn (image, otherLabel, scale), dimTextColour, 6);
    }
}

TEST_F (EditorPaint, HintAndBigNoteFollowTheDisplayState)
{
    const auto hintArea = juce::Rectangle<float> (200.0f, 150.0f, 340.0f, 60.0f);
    const auto bigNote = juce::Rectangle<float> (698.0f, 124.0f, 138.0f, 76.0f);

    struct StateCase { const char* name; bool heard, voiced; bool hint; juce::Colour note; };
    const StateCase cases[] {
        { "waiting", false, false, true, edgeColour },
        { "live", true, true, false, textColour },
        { "hold", true, false, false, dimTextColour },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setState (c.heard, c.voiced);
        const auto image = render (*rig.editor, scale);

        // More than 100 label-coloured pixels in the middle of the plot count as the hint being
        // shown, which only the waiting state should produce.
        const auto hintPixels = countNear (image, hintArea, scale, labelColour, 6);
        EXPECT_EQ (hintPixels > 100, c.hint) << hintPixels;
        // The big note's brightest pixel gives its colour in each state: edge while waiting, text
        // while live, dim text while holding.
        EXPECT_COLOUR_NEAR (brightestIn (image, bigNote, scale), c.note, 6);
    }
}

TEST_F (EditorPaint, TunedTraceLiesOverTheSungTraceAndGapsBreakBoth)
{
    clearHistory();
    setState (true, true, 59.0f);

    auto& history = inspect.history();
    // With the write index at 0, slot j is drawn at recordX(j).
    inspect.writeIndex() = 0;   // slot j is the j-th oldest

    for (int j = 0; j < 300; ++j)
        history[(size_t) j] = { j < 150 ? 59.0f : 60.5f, 59.0f, j != 100 };

    const auto image = render (*rig.editor, scale);

    // Where both traces run together, the tuned one is on top.
    EXPECT_COLOUR_NEAR (colourAt (image, recordX (60), rowY (59.0f), scale), accentColour, 2);
    // Apart: each in its own colour.
    EXPECT_COLOUR_NEAR (colourAt (image, recordX (225), rowY (60.5f), scale), dimTextColour, 2);
    EXPECT_COLOUR_NEAR (colourAt (image, recordX (225), rowY (59.0f), scale), accentColour, 2);
    // The unvoiced record at j = 100 leaves the same gap in both.
    EXPECT_FALSE (kestrel::test::isNear (colourAt (image, recordX (100), rowY (59.0f), scale), accentColour, 60));
    // The one-pixel offsets step away from the gap, onto the segments that lead into slot 99 and
    // out of slot 101.
    EXPECT_COLOUR_NEAR (colourAt (image, recordX (99) - 1.0f, rowY (59.0f), scale), accentColour, 2);
    EXPECT_COLOUR_NEAR (colourAt (image, recordX (101) + 1.0f, rowY (59.0f), scale), accentColour, 2);
    // Oldest at the plot's left edge, newest at its right edge, nothing beyond.
    EXPECT_COLOUR_NEAR (colourAt (image, plotX + 0.2f, rowY (59.0f), scale), accentColour, 2);
    EXPECT_COLOUR_NEAR (colourAt (image, plotX + plotW - 0.2f, rowY (59.0f), scale), accentColour, 2);
    EXPECT_FALSE (kestrel::test::isNear (colourAt (image, plotX + plotW + 3.0f, rowY (59.0f), scale), accentColour, 60));
}

TEST_F (EditorPaint, RetuneKnobInTheEditorDrawsItsDotAndNoArcAtZero)
{
    const auto image = render (*rig.editor, scale);
    // At value 0 the dot sits at (36.3, 95.7) within the knob, and no pixel within 30 of the
    // accent colour appears, so no arc is drawn.
    EXPECT_COLOUR_NEAR (colourAt (image, 262.0f + 36.30f, 318.0f + 95.70f, scale), textColour, 2);
    EXPECT_EQ (countNear (image, { 262, 318, 132, 132 }, scale, accentColour, 30), 0);

    inspect.retuneKnob().setValue (400.0, juce::sendNotificationSync);
    const auto full = render (*rig.editor, scale);
    // At 400 the dot moves to the mirror point (95.7, 95.7), and the arc passes the knob's left
    // side at (4, 66).
    EXPECT_COLOUR_NEAR (colourAt (full, 262.0f + 95.70f, 318.0f + 95.70f, scale), textColour, 2);
    EXPECT_COLOUR_NEAR (colourAt (full, 262.0f + 4.0f, 318.0f + 66.0f, scale), accentColour, 2);   // 9 o'clock on the arc
}
} // namespace
