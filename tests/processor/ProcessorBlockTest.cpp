// Block processing through the shell: the dry path's delay, channel handling,
// block-size independence, bypass, bad hosts and the real-time rule.

#include "AllocationCounter.h"
#include "KestrelProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using Set = juce::AudioChannelSet;

// Uniform noise in [-1, 1) from a seeded juce::Random, so a given seed yields the same sequence on
// every run and the tests stay repeatable.
std::vector<float> noise (int length, juce::int64 seed)
{
    juce::Random random (seed);
    std::vector<float> v ((size_t) length);
    for (auto& x : v)
        x = random.nextFloat() * 2.0f - 1.0f;
    return v;
}

// Sets a parameter from its plain value by converting it to the normalised 0..1 form the host
// interface takes; e.g. mix 50 passes through convertTo0to1 before setValueNotifyingHost. The id
// must exist, since getParameter's result is dereferenced.
void setPlain (KestrelProcessor& p, const char* id, float value)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

/** Runs one channel of input through the processor in blocks of the given
    sizes (cycled), the same signal on every processed channel. */
std::vector<std::vector<float>> run (KestrelProcessor& p, const std::vector<float>& input, int channels,
                                     const std::vector<int>& blockSizes, bool bypassed = false)
{
    // One output vector per channel, each as long as the input. Channel ch receives the input
    // scaled by ch + 1, so a swapped or mixed channel shows up as a wrong gain.
    std::vector<std::vector<float>> out ((size_t) channels, std::vector<float> (input.size()));
    juce::MidiBuffer midi;
    size_t pos = 0, next = 0;
    while (pos < input.size())
    {
        // Block sizes cycle through the list, and the last block is clipped to what remains; e.g.
        // sizes {300, 4096} over 5000 samples give 300, 4096, 300, 304. A 0 in the list makes an
        // empty block that still reaches the processor: pos stays put while next moves on to the
        // following size.
        const int size = (int) std::min<size_t> ((size_t) blockSizes[next++ % blockSizes.size()], input.size() - pos);
        juce::AudioBuffer<float> buffer (channels, size);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < size; ++i)
                buffer.setSample (ch, i, input[pos + (size_t) i] * (float) (ch + 1));
        if (bypassed)
            p.processBlockBypassed (buffer, midi);
        else
            p.processBlock (buffer, midi);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < size; ++i)
                out[(size_t) ch][pos + (size_t) i] = buffer.getSample (ch, i);
        pos += (size_t) size;
    }
    return out;
}

// True only if out is exactly `in` shifted by `delay` samples and scaled by `gain`, with zeros
// before the delay. The comparison is exact, so any filtering or rounding on the dry path fails
// it; e.g. delay 1084 requires out[1084] == in[0] * gain.
bool isDelayedCopy (const std::vector<float>& out, const std::vector<float>& in, int delay, float gain = 1.0f)
{
    for (size_t i = 0; i < out.size(); ++i)
    {
        const float expected = (int) i < delay ? 0.0f : in[i - (size_t) delay] * gain;
        if (out[i] != expected)
            return false;
    }
    return true;
}
} // namespace

// With mix 0 the output is the dry path alone: the input delayed by a rate-dependent sample count,
// listed per rate in the table. Channel 1 is checked against the doubled copy that run feeds it.
TEST (ProcessorBlock, MixZeroIsTheInputDelayedByTheDryDelay)
{
    const struct
    {
        double rate;
        int delay;
    } rates[] = { { 44100.0, 1084 }, { 48000.0, 1180 }, { 96000.0, 2350 } };

    for (const auto& r : rates)
    {
        KestrelProcessor p;
        setPlain (p, "mix", 0.0f);
        p.prepareToPlay (r.rate, 512);
        // 8000 samples in blocks of 512 gives 15 full blocks and a final block of 320.
        const auto input = noise (8000, 1);
        const auto out = run (p, input, 2, { 512 });
        EXPECT_TRUE (isDelayedCopy (out[0], input, r.delay)) << r.rate;
        EXPECT_TRUE (isDelayedCopy (out[1], input, r.delay, 2.0f)) << r.rate;
    }
}

// The first cut's output becomes the reference, and every later cut must match it sample for
// sample. The cuts include one-sample blocks and an irregular list with a zero-size block and a
// 4096 block, larger than the 512 passed to prepareToPlay.
TEST (ProcessorBlock, OutputDoesNotDependOnHowTheStreamIsCut)
{
    const auto input = noise (20000, 2);
    std::vector<std::vector<float>> reference;
    const struct
    {
        const char* name;
        std::vector<int> sizes;
    } cuts[] = { { "512", { 512 } }, { "1", { 1 } }, { "irregular", { 1, 7, 0, 300, 4096, 13, 64, 1000 } } };

    for (const auto& cut : cuts)
    {
        KestrelProcessor p;
        setPlain (p, "mix", 50.0f);
        p.prepareToPlay (44100.0, 512);
        const auto out = run (p, input, 2, cut.sizes);
        if (reference.empty())
            reference = out;
        else
            EXPECT_EQ (out, reference) << cut.name;
    }
}

// The processor is laid out mono but handed a two-channel buffer. Only channel 0 goes through the
// engine; channel 1 must keep its 0.5 and the MIDI event must remain in the buffer.
TEST (ProcessorBlock, ChannelsBeyondThePreparedCountAreUntouched)
{
    KestrelProcessor p;
    ASSERT_TRUE (p.setBusesLayout ({ { Set::mono() }, { Set::mono() } }));
    setPlain (p, "mix", 0.0f);
    p.prepareToPlay (44100.0, 512);

    juce::AudioBuffer<float> buffer (2, 256);
    for (int i = 0; i < 256; ++i)
    {
        buffer.setSample (0, i, 0.25f);
        buffer.setSample (1, i, 0.5f);
    }
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 3);
    p.processBlock (buffer, midi);

    for (int i = 0; i < 256; ++i)
    {
        EXPECT_EQ (buffer.getSample (0, i), 0.0f); // still inside the dry delay
        EXPECT_EQ (buffer.getSample (1, i), 0.5f);
    }
    EXPECT_EQ (midi.getNumEvents(), 1);
}

// Stores raw values straight into the mix atomic, skipping the parameter's own range, to check how
// processing reads it: below 0 behaves as 0 (the pure delayed dry signal), above 100 behaves as
// 100, and NaN also behaves as 100.
TEST (ProcessorBlock, MixOutsideItsRangeActsAsItsEnds)
{
    const auto input = noise (6000, 3);
    const auto runWithRawMix = [&] (float rawMix)
    {
        KestrelProcessor p;
        p.prepareToPlay (44100.0, 512);
        p.mixParam->store (rawMix); // as a misbehaving automation source might
        return run (p, input, 1, { 512 })[0];
    };

    // 1084 is the 44.1 kHz dry delay from the table in the first test.
    EXPECT_TRUE (isDelayedCopy (runWithRawMix (-50.0f), input, 1084));
    EXPECT_EQ (runWithRawMix (250.0f), runWithRawMix (100.0f));
    EXPECT_EQ (runWithRawMix (std::numeric_limits<float>::quiet_NaN()), runWithRawMix (100.0f)) << "NaN counts as the default";
}

// An unprepared processor must leave the buffer as it was on both the normal and the bypassed
// path. After preparation, a zero-length block leaves writePos at 0, while a 100-sample block with
// no channels still advances it by 100: the engine counts samples even when no channel is written.
TEST (ProcessorBlock, EmptyBlocksAndBlocksBeforePreparationChangeNothing)
{
    KestrelProcessor unprepared;
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    buffer.setSample (0, 5, 0.75f);
    juce::MidiBuffer midi;
    unprepared.processBlock (buffer, midi);
    unprepared.processBlockBypassed (buffer, midi);
    EXPECT_EQ (buffer.getSample (0, 5), 0.75f);
    EXPECT_EQ (buffer.getSample (1, 5), 0.0f);

    KestrelProcessor p;
    p.prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> empty (2, 0);
    p.processBlock (empty, midi);
    EXPECT_EQ (p.engine.writePos, 0);
    juce::AudioBuffer<float> noChannels (0, 100);
    p.processBlock (noChannels, midi);
    EXPECT_EQ (p.engine.writePos, 100);
}

// Samples 10000 to 10099 cycle through NaN, +inf and -inf, and samples 20000 to 20099 sit at
// denormal level. The output only has to be finite on both channels from `settled` onward.
TEST (ProcessorBlock, NonFiniteInputLeavesTheOutputFiniteOnceTheInputIs)
{
    KestrelProcessor p;
    setPlain (p, "mix", 50.0f);
    p.prepareToPlay (44100.0, 512);

    auto input = noise (60000, 4);
    for (int i = 10000; i < 10100; ++i)
        input[(size_t) i] = (i % 3 == 0) ? std::numeric_limits<float>::quiet_NaN()
                                         : (i % 3 == 1 ? INFINITY : -INFINITY);
    for (int i = 20000; i < 20100; ++i)
        input[(size_t) i] = 1.0e-41f; // denormal level

    const auto out = run (p, input, 2, { 512 });
    // The rings forget the bad samples within one ring length plus a grain.
    const size_t settled = 10100 + 4096 + 2000;
    // ASSERT stops at the first non-finite sample and reports its index.
    for (size_t i = settled; i < out[0].size(); ++i)
        ASSERT_TRUE (std::isfinite (out[0][i]) && std::isfinite (out[1][i])) << i;
}

// The bypassed path must delay the input by exactly the latency the processor reports, on both
// channels. Blocks of 480, not the prepared 512, make block boundaries fall at other places in
// that delay.
TEST (ProcessorBlock, BypassDelaysTheInputByTheReportedLatency)
{
    KestrelProcessor p;
    p.prepareToPlay (44100.0, 512);
    const int latency = p.getLatencySamples();
    const auto input = noise (10000, 5);
    const auto out = run (p, input, 2, { 480 }, true);
    EXPECT_TRUE (isDelayedCopy (out[0], input, latency));
    EXPECT_TRUE (isDelayedCopy (out[1], input, latency, 2.0f));
}

// Twelve blocks of 512 on one channel, with blocks 4 to 7 bypassed. While bypassed, each output
// sample must equal the input exactly `latency` samples earlier. Back in processing, the dry path
// must equal the input 1084 samples earlier, so both paths stay fed with the live input across the
// switches.
TEST (ProcessorBlock, SwitchingBypassReleasesTheRecentInputNotStaleAudio)
{
    KestrelProcessor p;
    setPlain (p, "mix", 0.0f);
    p.prepareToPlay (44100.0, 512);
    const int latency = p.getLatencySamples();
    const auto input = noise (12 * 512, 6);

    std::vector<float> out (input.size());
    juce::MidiBuffer midi;
    for (int block = 0; block < 12; ++block)
    {
        juce::AudioBuffer<float> buffer (1, 512);
        buffer.copyFrom (0, 0, input.data() + block * 512, 512);
        // Bypass covers samples 2048 to 4095 of the stream.
        const bool bypassed = block >= 4 && block < 8;
        if (bypassed)
            p.processBlockBypassed (buffer, midi);
        else
            p.processBlock (buffer, midi);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + 512, out.begin() + block * 512);
    }

    // While bypassed every sample is the input of exactly `latency` samples earlier.
    for (int i = 4 * 512; i < 8 * 512; ++i)
        ASSERT_EQ (out[(size_t) i], input[(size_t) (i - latency)]) << i;
    // Back in processing, the dry path continues from the live input.
    for (int i = 8 * 512; i < 12 * 512; ++i)
        ASSERT_EQ (out[(size_t) i], input[(size_t) (i - 1084)]) << i;
}

// For each rate and block size, sums the allocations on this thread over every processing call;
// every fifth block (b % 5 == 3) goes through the bypassed path, and retune changes halfway. The
// total must be zero.
TEST (ProcessorBlock, ProcessingAllocatesNothing)
{
    const double rates[] = { 44100.0, 48000.0, 96000.0, 192000.0 };
    const int blockSizes[] = { 1, 32, 512, 4096 };
    for (double rate : rates)
        for (int blockSize : blockSizes)
        {
            KestrelProcessor p;
            p.prepareToPlay (rate, blockSize);
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            const auto input = noise (blockSize, 8);
            int64_t allocations = 0;
            // At least 8 blocks and about 16384 samples in all; e.g. block size 4096 gives max(8,
            // 4) = 8 blocks, and block size 1 gives 16384.
            const int blocks = std::max (8, 16384 / blockSize);
            for (int b = 0; b < blocks; ++b)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        buffer.setSample (ch, i, 0.5f * std::sin (0.0314f * (float) (b * blockSize + i)) + 0.01f * input[(size_t) i]);
                if (b == blocks / 2)
                    setPlain (p, "retune", 50.0f);
                // The counter is scoped to this iteration, so filling the buffer and setting the
                // parameter are outside it.
                kestrel::test::ScopedAllocationCount count;
                if (b % 5 == 3)
                    p.processBlockBypassed (buffer, midi);
                else
                    p.processBlock (buffer, midi);
                allocations += count.count();
            }
            EXPECT_EQ (allocations, 0) << rate << " Hz, block " << blockSize;
        }
}

// Checks that the counter registers allocations at all, so a zero in the test above means
// something: a std::vector and a juce::HeapBlock must each count at least one.
TEST (ProcessorBlock, AllocationCounterSeesAllocations)
{
    int64_t viaNew = 0, viaMalloc = 0;
    {
        kestrel::test::ScopedAllocationCount count;
        std::vector<float> v (100);
        // The empty asm takes the data pointer as an input and clobbers memory, so the compiler
        // cannot drop the allocation as unused.
        asm volatile ("" : : "r"(v.data()) : "memory");
        viaNew = count.count();
    }
    {
        kestrel::test::ScopedAllocationCount count;
        juce::HeapBlock<float> heap (100);
        asm volatile ("" : : "r"(heap.get()) : "memory");
        viaMalloc = count.count();
    }
    EXPECT_GE (viaNew, 1);
    EXPECT_GE (viaMalloc, 1);
}
