#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class KestrelProcessor;

/** Makes the plug-in's editor for a processor; the caller owns it. */
juce::AudioProcessorEditor* createKestrelEditor (KestrelProcessor& processor);
