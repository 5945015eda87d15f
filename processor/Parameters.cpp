/*
 * Builds the plug-in's six host parameters and the name lists its two choice parameters show.
 * noteNames and scaleNames return function-local statics, so each list is built once on first use
 * and the returned references stay valid for the program's life. createParameterLayout hands both
 * lists to the Key and Scale choices.
 */
#include "Parameters.h"

namespace kestrel
{

const juce::StringArray& noteNames()
{
    static const juce::StringArray names { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    return names;
}

const juce::StringArray& scaleNames()
{
    // A name's position is the Scale index that chooseNote clamps to 0..7 and uses to pick from
    // scaleMasks, so reordering these would change which scale a saved index selects.
    static const juce::StringArray names { "Chromatic",        "Major", "Minor",          "Major Pentatonic",
                                           "Minor Pentatonic", "Blues", "Harmonic Minor", "Dorian" };
    return names;
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { ParamID::key, 1 }, "Key", noteNames(), 0));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { ParamID::scale, 1 }, "Scale", scaleNames(), 0));

    // 80 ms at the middle of the control: the lower half covers the fast settings.
    juce::NormalisableRange<float> retuneRange (0.0f, 400.0f, 1.0f);
    retuneRange.setSkewForCentre (80.0f);
    // The default of 0 ms gives chooseNote a time constant below 1, where its glide factor is 1:
    // the correction jumps straight to the target note each hop.
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { ParamID::retune, 1 }, "Retune", retuneRange, 0.0f,
                                                             juce::AudioParameterFloatAttributes().withLabel ("ms")));

    const juce::NormalisableRange<float> percent (0.0f, 100.0f, 1.0f, 1.0f);
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { ParamID::humanize, 1 }, "Humanize", percent, 0.0f,
                                                             juce::AudioParameterFloatAttributes().withLabel ("%")));
    // The processor scales percentages by 0.01, so this default of 100 reaches emitGrains as 1.0.
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { ParamID::keep, 1 }, "Keep Voice", percent, 100.0f,
                                                             juce::AudioParameterFloatAttributes().withLabel ("%")));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { ParamID::mix, 1 }, "Mix", percent, 100.0f,
                                                             juce::AudioParameterFloatAttributes().withLabel ("%")));
    return layout;
}

} // namespace kestrel
