#pragma once

#include "KestrelLook.h"

#include "../processor/KestrelProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

/** One record of the editor's pitch history: the readings of one timer tick. */
struct PitchPoint
{
    float detectedNote = 0.0f;
    float correctedNote = 0.0f;
    bool voiced = false;   // false draws nothing and breaks both traces
};

/** The plug-in's fixed-size editor window: the KEY and SCALE boxes, the four
    knobs, and the live pitch display fed by a 20 ms timer. */
class KestrelEditor : public juce::AudioProcessorEditor,
                      private juce::Timer
{
public:
    explicit KestrelEditor (KestrelProcessor& processor);
    ~KestrelEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    static constexpr int historySize = 300;   // 6 s of 20 ms ticks

private:
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    void timerCallback() override;

    void drawPitchDisplay (juce::Graphics& g, juce::Rectangle<float> area);
    static void drawKnobCaption (juce::Graphics& g, const juce::Slider& knob,
                                 const juce::String& label, const juce::String& value);

    KestrelProcessor& processorRef;
    KestrelLook look;

    juce::ComboBox keyBox { juce::String() };
    juce::ComboBox scaleBox { juce::String() };
    juce::Slider retuneKnob;
    juce::Slider humanizeKnob;
    juce::Slider keepKnob;
    juce::Slider mixKnob;

    std::unique_ptr<ComboBoxAttachment> keyAttachment;
    std::unique_ptr<ComboBoxAttachment> scaleAttachment;
    std::unique_ptr<SliderAttachment> retuneAttachment;
    std::unique_ptr<SliderAttachment> humanizeAttachment;
    std::unique_ptr<SliderAttachment> keepAttachment;
    std::unique_ptr<SliderAttachment> mixAttachment;

    // Written only by the timer, read only by the pitch display.
    std::array<PitchPoint, historySize> pitchHistory {};
    int historyWriteIndex = 0;      // next slot to write, so the oldest record
    float viewCentreNote = 57.0f;   // note on the display's centre line (A3)
    float lastTargetNote = 57.0f;
    float centsOff = 0.0f;
    bool voicedNow = false;
    bool hasHeardVoice = false;

    // Tests drive the timer and read the display fields through this.
    friend struct KestrelEditorInspector;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestrelEditor)
};
