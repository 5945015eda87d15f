#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kestrel
{

/** Parameter IDs: they name the parameters for the host, the editor's
    attachments and the saved state, so they never change. */
namespace ParamID
{
    inline constexpr const char* key = "key";
    inline constexpr const char* scale = "scale";
    inline constexpr const char* retune = "retune";
    inline constexpr const char* humanize = "humanize";
    inline constexpr const char* keep = "keep";
    inline constexpr const char* mix = "mix";
} // namespace ParamID

/** The twelve sharp pitch-class names, C first. */
const juce::StringArray& noteNames();

/** The eight scale names, in the order of scaleMasks. */
const juce::StringArray& scaleNames();

/** The six parameters, in the order the host lists them. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

} // namespace kestrel
