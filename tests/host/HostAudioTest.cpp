// Audio through the module as a host pushes it: the dry delay, block-size
// independence and the bypass that keeps the latency.

#include "AudioFiles.h"
#include "HostTestSupport.h"

using namespace kestrel;
using namespace kestrel::hosttest;

namespace
{
// Both figures hold only at 44.1 kHz, the rate prepare uses; the full latency is 183 samples
// longer than the dry path.
constexpr int dryDelay = 1084; // at 44.1 kHz
constexpr int latency = 1267;  // at 44.1 kHz

class HostAudio : public SharedModuleTest
{
protected:
    // Helpers use ASSERT, which on failure returns only from the helper, not from the calling
    // test.
    void prepare (host::Layout layout, int maxBlock = 512)
    {
        ASSERT_TRUE (session().setLayout (layout));
        session().prepare (44100.0, maxBlock);
        ASSERT_EQ (session().latencySamples(), latency);
    }

    void set (const char* id, double value)
    {
        juce::String error;
        // The error text filled in by the session is streamed into the failure message.
        ASSERT_TRUE (session().setParameter (id, value, error)) << error;
    }
};

TEST_F (HostAudio, MixZeroIsTheInputDelayedByTheDryDelay)
{
    for (auto layout : { host::Layout::mono, host::Layout::stereo })
    {
        SCOPED_TRACE (layout == host::Layout::mono ? "mono" : "stereo");
        prepare (layout);
        set ("mix", 0.0);

        // A fixed seed keeps the noise the same on every run and for both layouts.
        const auto input = makeNoise (session().numChannels(), 6000, 11);
        const auto out = render (session(), input, 512, dryDelay);

        // The first dryDelay samples are silence, then the input, sample for sample.
        EXPECT_TRUE (isDelayedCopy (out, input, dryDelay, 0, out.getNumSamples()));
        EXPECT_EQ (out.getMagnitude (0, 0, dryDelay), 0.0f);
    }
}

TEST_F (HostAudio, OutputDoesNotDependOnHowTheHostCutsBlocks)
{
    // A voiced phrase at the default settings, so the whole engine runs.
    auto phrase = host::makeDemoPhrase (44100.0);
    juce::AudioBuffer<float> input (2, 50000);
    for (int ch = 0; ch < 2; ++ch)
        input.copyFrom (ch, 0, phrase, 0, 0, input.getNumSamples());
    // Halving the right channel makes the channels differ, so a swapped or copied channel would
    // change the output.
    input.applyGain (1, 0, input.getNumSamples(), 0.5f);

    juce::AudioBuffer<float> reference;
    // The first render, in 512-sample blocks, is the reference; single samples and 97, which does
    // not divide 512, must match it exactly.
    for (int blockSize : { 512, 1, 97 })
    {
        SCOPED_TRACE ("blocks of " + std::to_string (blockSize));
        prepare (host::Layout::stereo);
        auto out = render (session(), input, blockSize, latency);

        if (reference.getNumSamples() == 0)
            reference = out;
        else
            EXPECT_TRUE (identical (out, reference));
    }
}

//==============================================================================
TEST_F (HostAudio, BypassedOutputIsTheInputDelayedByTheLatency)
{
    for (auto layout : { host::Layout::mono, host::Layout::stereo })
    {
        SCOPED_TRACE (layout == host::Layout::mono ? "mono" : "stereo");
        prepare (layout);
        session().setBypass (true);

        const auto input = makeNoise (session().numChannels(), 5000, 23);
        const auto out = render (session(), input, 256, latency);
        // Bypass keeps the full latency, not the shorter dry delay, so the host's compensation
        // stays right.
        EXPECT_TRUE (isDelayedCopy (out, input, latency, 0, out.getNumSamples()));
    }
}

struct BypassSwitchCase
{
    const char* name;
    double mix;
    bool processedPartIsKnown; // with mix 0 the processed output is the dry delay
};

void PrintTo (const BypassSwitchCase& c, std::ostream* os) { *os << c.name; }

class HostBypassSwitch : public HostAudio, public ::testing::WithParamInterface<BypassSwitchCase>
{
};

TEST_P (HostBypassSwitch, NeverReleasesStaleOrSilentAudio)
{
    const auto& c = GetParam();
    prepare (host::Layout::stereo);
    set ("mix", c.mix);

    // Processed, bypassed, processed, bypassed: each segment long enough that
    // every sample it outputs was fed during an earlier segment of the other kind.
    constexpr int block = 128;
    // 3072, 2048, 2560 and 1536 samples, 9216 in all; even the shortest is longer than the
    // 1267-sample latency.
    const int segments[] = { 24 * block, 16 * block, 20 * block, 12 * block };
    int total = 0;
    for (int n : segments)
        total += n;

    const auto input = makeNoise (2, total, 37);
    // Starts as a copy of the input and is processed in place, one segment at a time.
    juce::AudioBuffer<float> out (input);

    int start = 0;
    bool bypassed = false;
    for (int n : segments)
    {
        session().setBypass (bypassed);
        // Refers to out's own samples from start for n samples, so processing this part writes
        // straight into out.
        juce::AudioBuffer<float> part (out.getArrayOfWritePointers(), 2, start, n);
        session().process (part, block);

        SCOPED_TRACE (juce::String (bypassed ? "bypassed" : "processed") + " from sample " + juce::String (start));
        // Bypassed parts must be the input delayed by the latency; processed parts are checked
        // only when mix 0 makes them known.
        if (bypassed)
        {
            EXPECT_TRUE (isDelayedCopy (out, input, latency, start, start + n));
        }
        else if (c.processedPartIsKnown)
        {
            EXPECT_TRUE (isDelayedCopy (out, input, dryDelay, start, start + n));
        }

        start += n;
        bypassed = ! bypassed;
    }
}

INSTANTIATE_TEST_SUITE_P (Mixes, HostBypassSwitch,
                          ::testing::Values (BypassSwitchCase { "DryOnly", 0.0, true }, BypassSwitchCase { "FullyWet", 100.0, false },
                                             BypassSwitchCase { "HalfWet", 50.0, false }),
                          [] (const auto& info) { return std::string (info.param.name); });

} // namespace
