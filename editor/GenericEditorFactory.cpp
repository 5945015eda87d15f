/*
 * Supplies createKestrelEditor as JUCE's generic parameter editor for the processor.
 */
#include "../processor/KestrelEditorFactory.h"
#include "../processor/KestrelProcessor.h"

juce::AudioProcessorEditor* createKestrelEditor (KestrelProcessor& processor)
{
    return new juce::GenericAudioProcessorEditor (processor);
}
