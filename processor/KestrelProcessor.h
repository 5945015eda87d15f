#pragma once

#include "BypassDelay.h"
#include "Parameters.h"
#include "PitchEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** The plug-in's audio processor: a thin shell that owns the parameter store
    and the pitch engine and hands each block to the engine. */
class KestrelProcessor : public juce::AudioProcessor
{
public:
    KestrelProcessor();
    ~KestrelProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    void reset() override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState apvts;
    kestrel::PitchEngine engine;

    std::atomic<float>* keyParam = nullptr;
    std::atomic<float>* scaleParam = nullptr;
    std::atomic<float>* retuneParam = nullptr;
    std::atomic<float>* humanizeParam = nullptr;
    std::atomic<float>* keepParam = nullptr;
    std::atomic<float>* mixParam = nullptr;

private:
    /** The block's parameter values, read once each in a fixed order. */
    kestrel::BlockParams readBlockParams() const noexcept;

    /** Channels a block may touch: never more than the engine was sized for. */
    int processedChannels (const juce::AudioBuffer<float>& buffer) const noexcept;

    kestrel::BypassDelay bypassDelay;

    // While bypassed the engine still runs on a copy of the input, so that a
    // switch back to processing continues from the live signal.
    juce::AudioBuffer<float> bypassScratch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestrelProcessor)
};
