#pragma once

#include "../../editor/EditorText.h"
#include "../../editor/Fonts.h"
#include "../../editor/KestrelEditor.h"
#include "../../editor/KestrelLook.h"
#include "../../editor/Palette.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

/** The editor's private state, for tests only (the editor befriends it). */
struct KestrelEditorInspector
{
    explicit KestrelEditorInspector (KestrelEditor& e) : editor (e) {}

    void tick()                         { editor.timerCallback(); }
    void stopTimer()                    { editor.stopTimer(); }
    bool isTimerRunning() const         { return editor.isTimerRunning(); }
    int timerInterval() const           { return editor.getTimerInterval(); }

    auto& history()                     { return editor.pitchHistory; }
    int& writeIndex()                   { return editor.historyWriteIndex; }
    float& viewCentreNote()             { return editor.viewCentreNote; }
    float& lastTargetNote()             { return editor.lastTargetNote; }
    float& centsOff()                   { return editor.centsOff; }
    bool& voicedNow()                   { return editor.voicedNow; }
    bool& hasHeardVoice()               { return editor.hasHeardVoice; }

    juce::ComboBox& keyBox()            { return editor.keyBox; }
    juce::ComboBox& scaleBox()          { return editor.scaleBox; }
    juce::Slider& retuneKnob()          { return editor.retuneKnob; }
    juce::Slider& humanizeKnob()        { return editor.humanizeKnob; }
    juce::Slider& keepKnob()            { return editor.keepKnob; }
    juce::Slider& mixKnob()             { return editor.mixKnob; }
    juce::LookAndFeel& look()           { return editor.look; }

    KestrelEditor& editor;
};

namespace kestrel::test
{

/** A processor with its editor, the editor's timer stopped so that only the
    test's own ticks move the display. */
struct EditorRig
{
    EditorRig();
    ~EditorRig();

    void setReadings (bool voiced, float detected, float corrected, float target);

    KestrelProcessor processor;
    std::unique_ptr<KestrelEditor> editor;
    std::unique_ptr<KestrelEditorInspector> inspect;
};

/** Paints a component (children included) into a software image, scaled, so
    that thin lines cover whole pixels. */
juce::Image render (juce::Component& component, float scale = 1.0f);

/** Draws with a function into a software image of a component-sized area. */
juce::Image renderWith (int width, int height, float scale, const std::function<void (juce::Graphics&)>& draw);

/** The pixel under a point given in component coordinates. */
juce::Colour colourAt (const juce::Image& image, float x, float y, float scale);

/** The brightest pixel (by summed channels) in an area in component coordinates. */
juce::Colour brightestIn (const juce::Image& image, juce::Rectangle<float> area, float scale);

/** Pixels within an area close to a colour. */
int countNear (const juce::Image& image, juce::Rectangle<float> area, float scale, juce::Colour colour, int tolerance = 8);

/** True when every channel lies within the tolerance. */
bool isNear (juce::Colour actual, juce::Colour expected, int tolerance = 3);

/** Lets the message loop run: attachments and async updates land. */
void dispatchPendingMessages (int milliseconds = 20);

/** True when a real (virtual) X display is available for windows. */
bool hasDisplay();

} // namespace kestrel::test

// A colour assertion that prints both colours as hex.
#define EXPECT_COLOUR_NEAR(actual, expected, tolerance)                                        \
    EXPECT_TRUE (kestrel::test::isNear ((actual), (expected), (tolerance)))                   \
        << "actual " << (actual).toDisplayString (true) << ", expected " << (expected).toDisplayString (true)
