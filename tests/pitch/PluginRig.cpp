/*
 * Keeps one plug-in session for the whole test program and drives it for tests derived from
 * PluginTest. The session is loaded on the first call to sharedSession, and SetUp fails each test
 * at once when that load failed. start sets layout, bypass, rate and parameters and checks the
 * reported latency. play copies the input and a silent tail into one buffer and processes it in
 * place, block by block. render runs start and then play, and stops if start failed.
 */
#include "PluginRig.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace kestrel::pitchtest
{

namespace
{
std::unique_ptr<host::HostSession> shared;
// A failed load is never retried: later calls return null at once, and loadError keeps the first
// reason.
bool loadTried = false;
juce::String loadError;
} // namespace

host::HostSession* sharedSession()
{
    if (! loadTried)
    {
        loadTried = true;
        auto s = std::make_unique<host::HostSession>();
        // shared is set only on success, so a session that failed to load is destroyed here and
        // sharedSession returns null.
        if (s->load (juce::File (KESTREL_TEST_MODULE), loadError))
            shared = std::move (s);
    }
    return shared.get();
}

void releaseSharedSession() { shared = nullptr; }

// At 44100 Hz, ceil (537.8) is 538, so the delay is 2 × 538 + 8 = 1084 samples. The latency adds
// (int) 183.75 = 183, giving 1267.
int dryDelayAt (double sampleRate) { return 2 * (int) std::ceil (sampleRate / 82.0) + 8; }
int latencyAt (double sampleRate) { return dryDelayAt (sampleRate) + (int) (0.75 * sampleRate / 180.0); }

//==============================================================================
void PluginTest::SetUp()
{
    ASSERT_NE (sharedSession(), nullptr) << "the module " << KESTREL_TEST_MODULE << " did not load: " << loadError;
}

void PluginTest::start (int numChannels, double sampleRate, const Settings& settings, int maxBlock)
{
    auto& s = session();
    ASSERT_TRUE (s.setLayout (numChannels == 1 ? host::Layout::mono : host::Layout::stereo));
    s.setBypass (false);
    s.prepare (sampleRate, maxBlock);
    preparedBlock = maxBlock;
    ASSERT_EQ (s.numChannels(), numChannels);
    ASSERT_EQ (s.latencySamples(), latencyAt (sampleRate));

    const std::pair<const char*, double> values[] = {
        { "key", settings.key },           { "scale", settings.scale }, { "retune", settings.retune },
        { "humanize", settings.humanize }, { "keep", settings.keep },   { "mix", settings.mix },
    };
    for (const auto& [id, value] : values)
    {
        juce::String error;
        ASSERT_TRUE (s.setParameter (id, value, error)) << id << ": " << error;
        // Compared exactly, so a value that the module rounds or clamps fails here.
        ASSERT_EQ (s.getParameter (id), value) << id;
    }
}

Channels PluginTest::play (const Channels& input, int tail, const std::function<int (int)>& nextBlock)
{
    const int numChannels = (int) input.size();
    const int length = (int) input.front().size() + tail;

    juce::AudioBuffer<float> buffer (numChannels, length);
    buffer.clear();
    for (int ch = 0; ch < numChannels; ++ch)
        buffer.copyFrom (ch, 0, input[(size_t) ch].data(), (int) input[(size_t) ch].size());

    for (int pos = 0; pos < length;)
    {
        // The block is at least 1 sample, so the loop always advances. It is also never longer
        // than the prepared block or the samples left.
        const int n = std::clamp (nextBlock (length - pos), 1, std::min (preparedBlock, length - pos));
        // This buffer refers to the big buffer's channels from pos for n samples without copying,
        // so the output overwrites the input in place.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), numChannels, pos, n);
        session().processBlock (block);
        pos += n;
    }

    Channels out ((size_t) numChannels);
    for (int ch = 0; ch < numChannels; ++ch)
        out[(size_t) ch].assign (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + length);
    return out;
}

Channels PluginTest::play (const Channels& input, int tail, int blockSize)
{
    return play (input, tail, [blockSize] (int) { return blockSize; });
}

Channels PluginTest::render (const Channels& input, double sampleRate, const Settings& settings, int tail)
{
    start ((int) input.size(), sampleRate, settings);
    // An ASSERT failure returns only from start itself, so render checks for it and returns empty
    // Channels.
    if (::testing::Test::HasFatalFailure())
        return {};
    return play (input, tail);
}

} // namespace kestrel::pitchtest
