#pragma once

#include "Fonts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The editor's look: flat pill-shaped boxes with a chevron, knobs of a dark
    disc, a track and a value arc, one gold knob, and an outline that lights
    up under the mouse or with the keyboard focus. */
class KestrelLook : public juce::LookAndFeel_V4
{
public:
    KestrelLook();
    ~KestrelLook() override;

    void drawPopupMenuBackground (juce::Graphics& g, int width, int height) override;
    juce::Font getPopupMenuFont() override;

    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH,
                       juce::ComboBox& box) override;
    juce::Font getComboBoxFont (juce::ComboBox& box) override;
    void positionComboBoxText (juce::ComboBox& box, juce::Label& label) override;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                           float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider& slider) override;

private:
    // Keeps the shared typefaces alive while the look lives; the font roles
    // find the bank through their own short-lived holders.
    std::shared_ptr<kestrel::FontBankPointer> fonts;

    JUCE_DECLARE_NON_COPYABLE (KestrelLook)
};
