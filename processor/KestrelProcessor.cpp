#include "KestrelProcessor.h"

#include "KestrelEditorFactory.h"

#include <cmath>

namespace
{
/** A parameter's raw value as a whole index, truncated toward zero. A value
    that no int can hold (a corrupted automation value) counts as 0. */
int32_t truncatedIndex (float raw) noexcept
{
    if (! (std::abs (raw) < 1.0e9f))
        return 0;
    return (int32_t) raw;
}

/** A raw value that is not a number would turn every output sample into one,
    so such a value counts as the parameter's default. */
float finiteOr (float raw, float fallback) noexcept { return std::isfinite (raw) ? raw : fallback; }

/** JUCE's XML parser accepts a document cut short (a project file truncated
    inside the text), and restoring it would reset the missing parameters.
    Only a text that ends with the root element's closing counts as whole. */
bool textEndsWithClosedRoot (const void* data, int sizeInBytes, const juce::String& rootTag)
{
    if (sizeInBytes <= 8)
        return false;
    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (data) + 8, juce::jmin (sizeInBytes - 8, length))
                          .trimEnd();
    return text.endsWith ("/>") || text.endsWithIgnoreCase ("</" + rootTag + ">");
}

/** A stored value that is not a finite number marks the whole state as bad. */
bool holdsOnlyFiniteValues (const juce::ValueTree& state)
{
    for (const auto& child : state)
        if (const auto* value = child.getPropertyPointer ("value"))
            if (! std::isfinite ((double) *value))
                return false;
    return true;
}
} // namespace

KestrelProcessor::KestrelProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, juce::Identifier ("KESTREL"), kestrel::createParameterLayout())
{
    keyParam = apvts.getRawParameterValue (kestrel::ParamID::key);
    scaleParam = apvts.getRawParameterValue (kestrel::ParamID::scale);
    retuneParam = apvts.getRawParameterValue (kestrel::ParamID::retune);
    humanizeParam = apvts.getRawParameterValue (kestrel::ParamID::humanize);
    keepParam = apvts.getRawParameterValue (kestrel::ParamID::keep);
    mixParam = apvts.getRawParameterValue (kestrel::ParamID::mix);
}

KestrelProcessor::~KestrelProcessor() = default;

const juce::String KestrelProcessor::getName() const { return "KESTREL"; }

void KestrelProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    engine.prepare (sampleRate, getTotalNumInputChannels());
    const int latency = engine.latencySamples();
    bypassDelay.prepare (engine.numChannels, latency);
    // Longer blocks than announced are copied in pieces of this size.
    bypassScratch.setSize (engine.numChannels, juce::jlimit (512, 8192, maximumExpectedSamplesPerBlock));
    setLatencySamples (latency);
}

void KestrelProcessor::releaseResources() {}

kestrel::BlockParams KestrelProcessor::readBlockParams() const noexcept
{
    kestrel::BlockParams p;
    p.key = truncatedIndex (keyParam->load());
    p.scale = truncatedIndex (scaleParam->load());
    p.retune = finiteOr (retuneParam->load(), 0.0f);
    p.humanize = finiteOr (humanizeParam->load(), 0.0f) * 0.01f;
    p.keep = finiteOr (keepParam->load(), 100.0f) * 0.01f;
    p.mix = juce::jlimit (0.0f, 1.0f, finiteOr (mixParam->load(), 100.0f) * 0.01f);
    return p;
}

int KestrelProcessor::processedChannels (const juce::AudioBuffer<float>& buffer) const noexcept
{
    return std::min (engine.numChannels, std::min (getTotalNumInputChannels(), buffer.getNumChannels()));
}

void KestrelProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const auto params = readBlockParams();

    // A host that processes before preparing gets its buffer back untouched.
    if (! engine.isPrepared())
        return;

    const int n = processedChannels (buffer);
    auto* const* channels = buffer.getArrayOfWritePointers();
    bypassDelay.feed (channels, n, buffer.getNumSamples());
    engine.process (channels, n, buffer.getNumSamples(), params);
}

void KestrelProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    if (! engine.isPrepared())
        return;

    const int n = processedChannels (buffer);
    const int numSamples = buffer.getNumSamples();
    const auto params = readBlockParams();
    auto* const* scratch = bypassScratch.getArrayOfWritePointers();
    for (int start = 0; start < numSamples; start += bypassScratch.getNumSamples())
    {
        const int length = std::min (bypassScratch.getNumSamples(), numSamples - start);
        for (int ch = 0; ch < n; ++ch)
            std::copy_n (buffer.getReadPointer (ch, start), length, scratch[ch]);
        engine.process (scratch, n, length, params);
    }

    bypassDelay.process (buffer.getArrayOfWritePointers(), n, numSamples);
}

double KestrelProcessor::getTailLengthSeconds() const { return 0.0; }
bool KestrelProcessor::acceptsMidi() const { return false; }
bool KestrelProcessor::producesMidi() const { return false; }

void KestrelProcessor::reset()
{
    engine.reset();
    bypassDelay.clear();
}

juce::AudioProcessorEditor* KestrelProcessor::createEditor() { return createKestrelEditor (*this); }
bool KestrelProcessor::hasEditor() const { return true; }

int KestrelProcessor::getNumPrograms() { return 1; }
int KestrelProcessor::getCurrentProgram() { return 0; }
void KestrelProcessor::setCurrentProgram (int) {}
const juce::String KestrelProcessor::getProgramName (int) { return {}; }
void KestrelProcessor::changeProgramName (int, const juce::String&) {}

void KestrelProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void KestrelProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto xml = getXmlFromBinary (data, sizeInBytes))
        if (xml->hasTagName (apvts.state.getType()) && textEndsWithClosedRoot (data, sizeInBytes, xml->getTagName()))
            if (auto state = juce::ValueTree::fromXml (*xml); holdsOnlyFiniteValues (state))
                apvts.replaceState (state);
}

bool KestrelProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == out;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new KestrelProcessor(); }
