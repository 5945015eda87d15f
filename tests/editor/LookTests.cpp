/*
 * Renders the look's drawing methods into images and samples colours at worked positions: the
 * rotary knob in its small and gold forms, the combo box pill and chevron, the placement and font
 * of the combo text, the popup menu background, and the colours the look sets. LookFixture holds
 * one look and draws knobs with a fixed start and end angle; renderWith and colourAt come from the
 * shared test support and take a scale, so samples land at fractional component positions.
 */
#include "EditorTestSupport.h"

#include <cmath>
#include <limits>

namespace
{
using namespace kestrel;
using kestrel::test::colourAt;
using kestrel::test::renderWith;

// With angles measured clockwise from straight up, as onArc does with sin for x and −cos for y,
// 1.25π lies at lower left and 2.75π at lower right: a 270° sweep with its gap at the bottom.
constexpr float startAngle = juce::MathConstants<float>::pi * 1.25f;
constexpr float endAngle = juce::MathConstants<float>::pi * 2.75f;
constexpr float scale = 4.0f;   // lines of one pixel cover whole image pixels

struct LookFixture : testing::Test
{
    juce::Image drawKnob (juce::Slider& knob, int size, float position)
    {
        return renderWith (size, size, scale, [&] (juce::Graphics& g)
        {
            look.drawRotarySlider (g, 0, 0, size, size, position, startAngle, endAngle, knob);
        });
    }

    KestrelLook look;
};

struct KnobCase
{
    const char* name;
    bool gold;
    float position;
    // The dot lies 42 units from the centre on the gold knob and 13 on the small one: at the
    // start, 66 − 42 · 0.7071 = 36.30, and 34 − 13 · 0.7071 = 24.81.
    juce::Point<float> dot;   // worked dot centres
};
void PrintTo (const KnobCase& c, std::ostream* os) { *os << c.name; }

// The smallest float above 0.001, to test both sides of the value-arc threshold.
const auto nextAboveThreshold = std::nextafter (0.001f, 1.0f);

class KnobDrawing : public LookFixture, public testing::WithParamInterface<KnobCase> {};

TEST_P (KnobDrawing, ArcsBodyAndDotStandWhereTheGeometrySays)
{
    const auto& c = GetParam();
    juce::Slider knob;

    if (c.gold)
        knob.getProperties().set ("gold", true);

    // The gold knob is drawn at 132 with a 6-wide track and radius 62; the small one at 68 with a
    // 4-wide track and radius 31.
    const int size = c.gold ? 132 : 68;
    const float track = c.gold ? 6.0f : 4.0f;
    const float radius = c.gold ? 62.0f : 31.0f;
    const float centre = (float) size * 0.5f;
    const auto valueColour = c.gold ? accentColour : textColour;
    const auto image = drawKnob (knob, size, c.position);

    const auto onArc = [&] (float t)
    {
        const auto a = startAngle + t * (endAngle - startAngle);
        // The point at fraction t along the sweep, on the arc's radius.
        return colourAt (image, centre + std::sin (a) * radius, centre - std::cos (a) * radius, scale);
    };

    for (const float t : { 0.0f, 0.25f, 0.75f, 1.0f })
    {
        SCOPED_TRACE (t);
        // Value colour only when the position exceeds 0.001 and t lies at or before it: at 0.5, t
        // = 0 and 0.25 show the value colour, and 0.75 and 1 the edge colour.
        const bool valueHere = c.position > 0.001f && t <= c.position;
        EXPECT_COLOUR_NEAR (onArc (t), valueHere ? valueColour : edgeColour, 12);
    }

    // The body disc and its idle outline, seen through the gap at the bottom.
    const auto bodyRadius = radius - track - 4.0f;
    EXPECT_COLOUR_NEAR (colourAt (image, centre, centre, scale), surfaceColour, 0);
    EXPECT_COLOUR_NEAR (colourAt (image, centre, centre + bodyRadius, scale), edgeColour, 12);
    // Straight down at the arc's radius lies in the bottom gap, where nothing is drawn.
    EXPECT_COLOUR_NEAR (colourAt (image, centre, centre + radius, scale), juce::Colours::transparentBlack, 0);

    EXPECT_COLOUR_NEAR (colourAt (image, c.dot.x, c.dot.y, scale), textColour, 2);
}

// At 0.5 the dot points straight up: (66, 66 − 42) for gold and (34, 34 − 13) for small. At the
// threshold and just above it the dot still sits at the start.
INSTANTIATE_TEST_SUITE_P (Positions, KnobDrawing, testing::Values (
    KnobCase { "retuneStart", true, 0.0f, { 36.30f, 95.70f } },
    KnobCase { "retuneMiddle", true, 0.5f, { 66.0f, 24.0f } },
    KnobCase { "retuneEnd", true, 1.0f, { 95.70f, 95.70f } },
    KnobCase { "retuneAtThreshold", true, 0.001f, { 36.30f, 95.70f } },
    KnobCase { "retuneAboveThreshold", true, nextAboveThreshold, { 36.30f, 95.70f } },
    KnobCase { "smallStart", false, 0.0f, { 24.81f, 43.19f } },
    KnobCase { "smallMiddle", false, 0.5f, { 34.0f, 21.0f } },
    KnobCase { "smallEnd", false, 1.0f, { 43.19f, 43.19f } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (LookFixture, AGoldPropertyThatReadsFalseIsAnOrdinaryKnob)
{
    juce::Slider plain, goldFalse;
    goldFalse.getProperties().set ("gold", false);
    const auto a = drawKnob (plain, 68, 0.7f);
    const auto b = drawKnob (goldFalse, 68, 0.7f);

    // Samples every third pixel in both directions.
    for (int y = 0; y < a.getHeight(); y += 3)
        for (int x = 0; x < a.getWidth(); x += 3)
            ASSERT_EQ (a.getPixelAt (x, y), b.getPixelAt (x, y));
}

TEST_F (LookFixture, OddPositionsAndSizesDrawWithoutHarm)
{
    juce::Slider knob;
    knob.getProperties().set ("gold", true);
    const auto inf = std::numeric_limits<float>::infinity();

    // NaN, both infinities, values outside 0 to 1 and a huge value, each at zero, tiny, odd and
    // full sizes; the image is kept at least 1 pixel wide.
    for (const float p : { std::nanf (""), inf, -inf, -1.0f, 2.0f, 1.0e30f })
        for (const int size : { 0, 1, 21, 132 })
            renderWith (juce::jmax (1, size), juce::jmax (1, size), 1.0f, [&] (juce::Graphics& g)
            {
                look.drawRotarySlider (g, 0, 0, size, size, p, startAngle, endAngle, knob);
            });

    // Not a number: no value arc at all.
    const auto image = drawKnob (knob, 132, std::nanf (""));
    // Counts pixels within 40 of the accent colour across the whole knob.
    EXPECT_EQ (kestrel::test::countNear (image, { 0, 0, 132, 132 }, scale, accentColour, 40), 0);
}

TEST_F (LookFixture, ComboBoxIsAPillWithAChevronAndIgnoresTheButtonFlag)
{
    juce::ComboBox box;
    box.setBounds (0, 0, 190, 40);

    const auto draw = [&] (bool down)
    {
        return renderWith (190, 40, scale, [&] (juce::Graphics& g)
        {
            // Only the pressed flag varies; the button area is the rightmost 40 × 40.
            look.drawComboBox (g, 190, 40, down, 150, 0, 40, 40, box);
        });
    };

    const auto image = draw (false);
    EXPECT_COLOUR_NEAR (colourAt (image, 150.0f, 20.0f, scale), surfaceColour, 0);
    EXPECT_COLOUR_NEAR (colourAt (image, 95.0f, 0.5f, scale), edgeColour, 8);     // top of the outline
    EXPECT_COLOUR_NEAR (colourAt (image, 95.0f, 39.4f, scale), edgeColour, 8);    // bottom
    EXPECT_COLOUR_NEAR (colourAt (image, 165.5f, 20.0f, scale), labelColour, 8);  // chevron, left stroke
    EXPECT_COLOUR_NEAR (colourAt (image, 170.5f, 20.0f, scale), labelColour, 8);  // right stroke
    EXPECT_COLOUR_NEAR (colourAt (image, 168.0f, 18.0f, scale), surfaceColour, 8); // inside the V
    // Just inside the corner lies outside the rounded pill, so it stays transparent.
    EXPECT_COLOUR_NEAR (colourAt (image, 0.6f, 0.6f, scale), juce::Colours::transparentBlack, 0); // rounded corner

    const auto pressed = draw (true);

    // Every pixel of the pressed drawing must match the unpressed one.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ASSERT_EQ (image.getPixelAt (x, y), pressed.getPixelAt (x, y));

    // Degenerate boxes draw without harm.
    for (const int s : { 0, 1 })
        renderWith (1, 1, 1.0f, [&] (juce::Graphics& g) { look.drawComboBox (g, s, s, false, 0, 0, 0, 0, box); });
}

TEST_F (LookFixture, ComboBoxTextSitsClearOfTheChevronInBodyFont)
{
    juce::ComboBox box;
    box.setBounds (0, 0, 190, 40);
    juce::Label label;
    look.positionComboBoxText (box, label);

    // From x = 16, 142 wide, the text ends at 158, left of the chevron strokes sampled at 165.5
    // and 170.5.
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (16, 0, 142, 40));

    const FontBankPointer bank;
    const auto font = label.getFont();
    EXPECT_EQ (font.getTypefacePtr(), bank->bodyTypeface);
    // The label's height is 14 × bodyHeightPerEm, so its em is 14.
    EXPECT_FLOAT_EQ (font.getHeight(), 14.0f * bank->bodyHeightPerEm);
    EXPECT_FLOAT_EQ (look.getPopupMenuFont().getHeight(), 14.0f * bank->bodyHeightPerEm);
    EXPECT_EQ (look.getPopupMenuFont().getTypefacePtr(), bank->bodyTypeface);
}

TEST_F (LookFixture, PopupMenuHasASurfaceAndAOnePixelEdge)
{
    // Drawn at scale 1, so each sample reads a whole pixel.
    const auto image = renderWith (100, 60, 1.0f, [&] (juce::Graphics& g) { look.drawPopupMenuBackground (g, 100, 60); });

    EXPECT_COLOUR_NEAR (image.getPixelAt (50, 30), surfaceColour, 0);
    EXPECT_COLOUR_NEAR (image.getPixelAt (1, 30), surfaceColour, 0);

    // The middles of all four borders must show the edge colour exactly.
    for (const auto p : { juce::Point<int> (0, 30), { 99, 30 }, { 50, 0 }, { 50, 59 } })
        EXPECT_COLOUR_NEAR (image.getPixelAt (p.x, p.y), edgeColour, 0) << p.toString();
}

TEST_F (LookFixture, SetsFiveColoursAndLeavesTheRest)
{
    // A plain look serves as the reference for the colour ids this look leaves unchanged.
    const juce::LookAndFeel_V4 plain;
    const std::pair<int, juce::Colour> set[] {
        { juce::PopupMenu::backgroundColourId, surfaceColour },
        { juce::PopupMenu::textColourId, textColour },
        { juce::PopupMenu::highlightedBackgroundColourId, edgeColour },
        { juce::PopupMenu::highlightedTextColourId, textColour },
        { juce::ComboBox::textColourId, textColour },
    };

    for (const auto& [id, colour] : set)
        EXPECT_EQ (look.findColour (id), colour) << std::hex << id;

    for (const int id : { (int) juce::ComboBox::backgroundColourId, (int) juce::ComboBox::outlineColourId,
                          (int) juce::Slider::thumbColourId, (int) juce::Slider::rotarySliderFillColourId })
        EXPECT_EQ (look.findColour (id), plain.findColour (id)) << std::hex << id;
}
} // namespace
