// The lighter outline under the mouse or with the keyboard focus needs a real
// window: focus and mouse-over are only known to components on the desktop.

#include "EditorTestSupport.h"

namespace
{
using namespace kestrel;
using kestrel::test::colourAt;
using kestrel::test::dispatchPendingMessages;
using kestrel::test::renderWith;

// Render scale handed to renderWith and to colourAt, so colour samples are taken at sub-pixel
// positions.
constexpr float scale = 4.0f;

/** A focusable child, standing in for a control's inner component. */
struct Inner : juce::Component
{
    // Focusable, so it can take the focus away from the knob or the box.
    Inner() { setWantsKeyboardFocus (true); }
};

struct HotOutline : testing::Test
{
    // Skips without a display; otherwise builds a window holding the knob with a focusable child,
    // the combo box, and a spare focus target placed away from both.
    void SetUp() override
    {
        if (! kestrel::test::hasDisplay())
            GTEST_SKIP() << "no X display";

        window.setLookAndFeel (&look);
        window.setBounds (100, 100, 400, 200);
        window.setOpaque (true);

        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        knob.setWantsKeyboardFocus (true);
        knob.setBounds (10, 10, 68, 68);
        // A child inside the knob lets a test focus it and check that a focused child does not
        // light the knob.
        knob.addAndMakeVisible (knobChild);
        knobChild.setBounds (0, 0, 4, 4);

        box.setBounds (120, 20, 190, 40);
        box.addItem ("C", 1);
        box.setWantsKeyboardFocus (true);

        other.setBounds (350, 150, 20, 20);

        window.addAndMakeVisible (knob);
        window.addAndMakeVisible (box);
        window.addAndMakeVisible (other);
        // Only a component on the desktop can take focus or see the mouse.
        window.addToDesktop (0);
        window.setVisible (true);

        // The window must be mapped before it can take the focus.
        for (int i = 0; i < 200 && ! window.isShowing(); ++i)
            dispatchPendingMessages (10);
    }

    void TearDown() override
    {
        window.removeFromDesktop();
        // Detaches the look, so the window no longer refers to it once the fixture is torn down.
        window.setLookAndFeel (nullptr);
    }

    // Retries grabKeyboardFocus, pumping messages between tries, and returns false if focus never
    // arrives, so tests can assert on it.
    bool focus (juce::Component& c)
    {
        for (int i = 0; i < 200; ++i)
        {
            c.grabKeyboardFocus();

            // false here: only the component itself counts, not a focused child.
            if (c.hasKeyboardFocus (false))
                return true;

            dispatchPendingMessages (10);
        }

        return false;
    }

    bool moveMouseTo (juce::Component& c)
    {
        const auto screen = c.getScreenBounds().getCentre().toFloat();
        // Moves the real pointer, then sends the peer a synthetic mouse event at the same point to
        // process.
        juce::Desktop::setMousePosition (screen.roundToInt());

        for (int i = 0; i < 200; ++i)
        {
            if (auto* peer = window.getPeer())
                peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse,
                                        peer->globalToLocal (screen), {}, 0.0f, 0.0f,
                                        juce::Time::currentTimeMillis());

            // true counts the pointer over a child of the component as well.
            if (c.isMouseOver (true))
                return true;

            dispatchPendingMessages (10);
        }

        return false;
    }

    juce::Colour knobOutline()
    {
        // The bottom of the body's outline: radius 31 - 4 - 4 = 23 below the centre (34, 34).
        const auto image = renderWith (68, 68, scale, [&] (juce::Graphics& g)
        {
            // Position 0.3 with the same sweep as the look tests; passing the real knob lets the
            // look read its focus and hover state.
            look.drawRotarySlider (g, 0, 0, 68, 68, 0.3f, juce::MathConstants<float>::pi * 1.25f,
                                   juce::MathConstants<float>::pi * 2.75f, knob);
        });
        // y = 34 + 23 = 57 in component units; colourAt scales it.
        return colourAt (image, 34.0f, 57.0f, scale);
    }

    juce::Colour boxOutline()
    {
        const auto image = renderWith (190, 40, scale, [&] (juce::Graphics& g)
        {
            look.drawComboBox (g, 190, 40, false, 0, 0, 0, 0, box);
        });
        // Half a unit down at the middle of the width lands on the top edge of the outline.
        return colourAt (image, 95.0f, 0.5f, scale);
    }

    KestrelLook look;
    juce::Component window;
    juce::Slider knob;
    Inner knobChild;
    juce::ComboBox box;
    Inner other;
};

TEST_F (HotOutline, IdleControlsHaveTheEdgeColour)
{
    // Focus goes to the spare component, so neither control has it.
    ASSERT_TRUE (focus (other));
    EXPECT_COLOUR_NEAR (knobOutline(), edgeColour, 12);
    EXPECT_COLOUR_NEAR (boxOutline(), edgeColour, 8);
}

TEST_F (HotOutline, FocusLightsTheOutlineButAFocusedChildOfAKnobDoesNot)
{
    ASSERT_TRUE (focus (knob));
    EXPECT_COLOUR_NEAR (knobOutline(), labelColour, 12);

    ASSERT_TRUE (focus (knobChild));
    // Focus moves to the knob's child, so the knob's outline drops back to the edge colour.
    EXPECT_COLOUR_NEAR (knobOutline(), edgeColour, 12);

    ASSERT_TRUE (focus (box));
    EXPECT_COLOUR_NEAR (boxOutline(), labelColour, 8);
}

TEST_F (HotOutline, TheMouseOverAControlLightsItsOutline)
{
    ASSERT_TRUE (focus (other));

    // Only the control under the pointer lights up; the other keeps the edge colour.
    ASSERT_TRUE (moveMouseTo (knob));
    EXPECT_COLOUR_NEAR (knobOutline(), labelColour, 12);
    EXPECT_COLOUR_NEAR (boxOutline(), edgeColour, 8);

    ASSERT_TRUE (moveMouseTo (box));
    EXPECT_COLOUR_NEAR (boxOutline(), labelColour, 8);
    EXPECT_COLOUR_NEAR (knobOutline(), edgeColour, 12);
}
} // namespace
