/*
 * Paints the editor's combo boxes, their pop-up menus and its rotary knobs on top of JUCE's V4
 * look, using only the kestrel palette. The constructor holds the shared font bank and sets the
 * colour IDs that inherited drawing reads. The overrides then work only from the control they are
 * handed: its size, its "gold" property and its mouse and focus state. Nothing is stored between
 * paints. Box text and menu text both come from bodyFont at size 14.
 */
#include "KestrelLook.h"

#include "Palette.h"

#include <cmath>

using namespace kestrel;

KestrelLook::KestrelLook()
{
    // Made first in the constructor, so the bank is held before JUCE can ask this look for a font.
    fonts = std::make_shared<FontBankPointer>();

    // These IDs feed drawing that the look inherits rather than overrides: the menu item text and
    // highlight, and the combo box's own label text.
    setColour (juce::PopupMenu::backgroundColourId, surfaceColour);
    setColour (juce::PopupMenu::textColourId, textColour);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, edgeColour);
    setColour (juce::PopupMenu::highlightedTextColourId, textColour);
    setColour (juce::ComboBox::textColourId, textColour);
}

KestrelLook::~KestrelLook() = default;

void KestrelLook::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (surfaceColour);
    g.setColour (edgeColour);
    g.drawRect (juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height), 1.0f);
}

juce::Font KestrelLook::getPopupMenuFont()
{
    return bodyFont (14.0f);
}

void KestrelLook::drawComboBox (juce::Graphics& g, int width, int height, bool /*isButtonDown*/,
                                int, int, int, int, juce::ComboBox& box)
{
    const auto w = (float) width;
    const auto h = (float) height;
    // The half-pixel inset keeps the 1-pixel outline inside the bounds. A corner of half the
    // height rounds both ends fully into a pill. jmax keeps a box under 1 pixel from getting a
    // negative size.
    const juce::Rectangle<float> pill (0.5f, 0.5f, juce::jmax (0.0f, w - 1.0f), juce::jmax (0.0f, h - 1.0f));
    const auto corner = h * 0.5f;

    g.setColour (surfaceColour);
    g.fillRoundedRectangle (pill, corner);

    // A box is hot when the mouse is over it or its label, or either holds the focus.
    const auto hot = box.isMouseOver (true) || box.hasKeyboardFocus (true);
    g.setColour (hot ? labelColour : edgeColour);
    g.drawRoundedRectangle (pill, corner, 1.0f);

    juce::Path chevron;
    // A V 10 wide and 5 tall, centred 22 pixels in from the right edge. For example, a 120 by 30
    // box gets the points (93, 12.5), (98, 17.5) and (103, 12.5).
    chevron.startNewSubPath (w - 27.0f, h * 0.5f - 2.5f);
    chevron.lineTo (w - 22.0f, h * 0.5f + 2.5f);
    chevron.lineTo (w - 17.0f, h * 0.5f - 2.5f);

    g.setColour (labelColour);
    g.strokePath (chevron, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::Font KestrelLook::getComboBoxFont (juce::ComboBox&)
{
    return bodyFont (14.0f);
}

// The label starts 16 pixels in and stops 32 pixels short of the right edge, so in a 120-pixel box
// it spans 16 to 88, before the chevron begins at 93. Its font comes from getComboBoxFont so the
// two stay the same size.
void KestrelLook::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // Clear of the chevron; the width is left as it comes, even when negative.
    label.setBounds (16, 0, box.getWidth() - 48, box.getHeight());
    label.setFont (getComboBoxFont (box));
}

void KestrelLook::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                    float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                                    juce::Slider& slider)
{
    // A missing "gold" property reads as false, which gives the plain knob: the thinner track and
    // the text-coloured arc.
    const bool gold = (bool) slider.getProperties() [juce::Identifier ("gold")];
    const bool hot = slider.isMouseOverOrDragging() || slider.hasKeyboardFocus (false);

    const auto track = gold ? 6.0f : 4.0f;
    // Half the stroke width plus one pixel, so even the thick gold stroke stays inside the given
    // bounds.
    const auto inset = track * 0.5f + 1.0f;
    const auto bw = juce::jmax (0.0f, (float) width - 2.0f * inset);
    const auto bh = juce::jmax (0.0f, (float) height - 2.0f * inset);
    // The smaller side sets the radius so the knob stays round. For example, a plain knob in 80 by
    // 100 gets inset 3, bw 74, bh 94 and radius 37, with its centre 40 across and 50 down from the
    // corner.
    const auto radius = juce::jmin (bw, bh) * 0.5f;
    const auto cx = (float) x + inset + bw * 0.5f;
    const auto cy = (float) y + inset + bh * 0.5f;
    const auto angle = (rotaryEndAngle - rotaryStartAngle) * sliderPos + rotaryStartAngle;

    // With radius 37 and track 4, the disc has radius 29, which leaves 6 pixels between it and the
    // inner edge of the track stroke.
    const juce::Rectangle<float> body (cx - radius + track + 4.0f, cy - radius + track + 4.0f,
                                       2.0f * (radius - track - 4.0f), 2.0f * (radius - track - 4.0f));

    g.setColour (surfaceColour);
    g.fillEllipse (body);
    g.setColour (hot ? labelColour : edgeColour);
    g.drawEllipse (body, 1.0f);

    juce::Path background;
    background.addCentredArc (cx, cy, radius, radius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    // Held to the travel: a position past the ends (never given by a slider)
    // would otherwise make an endless or overlapping arc.
    juce::Path value;
    value.addCentredArc (cx, cy, radius, radius, 0.0f, rotaryStartAngle,
                         std::isnan (angle) ? rotaryStartAngle : juce::jlimit (rotaryStartAngle, rotaryEndAngle, angle),
                         true);

    const juce::PathStrokeType stroke (track, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    g.setColour (edgeColour);
    g.strokePath (background, stroke);

    g.setColour (gold ? accentColour : textColour);

    // Strict: a position of 0, of exactly 0.001, or not a number draws no arc.
    if (sliderPos > 0.001f)
        g.strokePath (value, stroke);

    // The pointer dot sits 10 pixels inside the disc's edge, on the knob's angle measured
    // clockwise from twelve o'clock. With radius 37 and track 4 it is 19 pixels from the centre,
    // straight above it at angle 0.
    const auto d = radius - track - 14.0f;
    g.setColour (textColour);
    g.fillEllipse (juce::Rectangle<float> (cx + std::sin (angle) * d - 3.0f,
                                           cy - std::cos (angle) * d - 3.0f,
                                           6.0f, 6.0f));
}
