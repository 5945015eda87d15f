// Heap allocations on the processing thread, counted during each
// IAudioProcessor::process call alone. The call is made the way a DAW makes
// it, with the test's own ProcessData, buses and parameter changes (none of
// which allocate), so JUCE's hosting code is not in the count.

#include "ProbeAllocator.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace kestrel::vst3test
{
namespace
{

using namespace Steinberg;

// The saved component state is how the test checks the bypass and parameter values the process
// calls left behind.
Bytes stateOf (host::HostSession& session) { return toBytes (session.getComponentState()); }

class Vst3ProcessAllocation : public ::testing::TestWithParam<std::tuple<host::Layout, int>>
{
protected:
    // One module session is shared by every parameterised instance. The raw pointer is deleted in
    // TearDownTestSuite, and when it is null each test skips in SetUp.
    static void SetUpTestSuite() { session = loadBuiltModule().release(); }

    static void TearDownTestSuite()
    {
        delete session;
        session = nullptr;
    }

    void SetUp() override
    {
        if (session == nullptr)
            GTEST_SKIP() << "the module did not load";
    }

    static host::HostSession* session;
};

host::HostSession* Vst3ProcessAllocation::session = nullptr;

TEST (Vst3AllocationCounter, SeesTheModulesOwnAllocations)
{
    // Otherwise a zero count below could mean the module's calls bypass the
    // counting allocator.
    auto session = loadBuiltModule();
    ASSERT_NE (session, nullptr);

    ByteStream stream (1 << 16);
    int64_t count = 0;
    {
        // Only the getState call is counted, and it is expected to allocate inside the module.
        probe::ScopedAllocationCount counter;
        session->component()->getState (&stream);
        count = counter.count();
    }
    EXPECT_GT (stream.written().size(), 0u);
    EXPECT_GT (count, 0) << "the module's allocations are not seen";
}

TEST_P (Vst3ProcessAllocation, NoProcessCallAllocates)
{
    const auto [layout, blockSize] = GetParam();
    const int channels = layout == host::Layout::mono ? 1 : 2;

    ASSERT_TRUE (session->setLayout (layout));
    session->prepare (44100.0, blockSize);
    ASSERT_EQ (session->numChannels(), channels);

    FUnknownPtr<Vst::IAudioProcessor> processor (session->component());
    ASSERT_TRUE (processor);

    const auto* retune = session->findParameter ("retune");
    const auto* mix = session->findParameter ("mix");
    const auto* key = session->findParameter ("key");
    const auto* bypass = session->findParameter ("byps");
    ASSERT_TRUE (retune != nullptr && mix != nullptr && key != nullptr && bypass != nullptr);

    // All buffers and pointer arrays are built before any counting starts, so their allocations
    // stay out of the counts.
    std::vector<std::vector<float>> in ((size_t) channels, std::vector<float> ((size_t) blockSize));
    std::vector<std::vector<float>> out = in;
    std::vector<float*> inPointers, outPointers;
    for (int c = 0; c < channels; ++c)
    {
        inPointers.push_back (in[(size_t) c].data());
        outPointers.push_back (out[(size_t) c].data());
    }

    Vst::AudioBusBuffers inBus {}, outBus {};
    inBus.numChannels = outBus.numChannels = channels;
    inBus.channelBuffers32 = inPointers.data();
    outBus.channelBuffers32 = outPointers.data();

    Vst::ProcessContext context {};
    context.sampleRate = 44100.0;
    context.tempo = 120.0;
    context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid;

    ParameterChanges inChanges, outChanges;
    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = blockSize;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    data.inputParameterChanges = &inChanges;
    data.outputParameterChanges = &outChanges;
    data.processContext = &context;

    // With changes, the last point of the last call takes retune to an end of
    // its range, so the saved state shows that the changes arrived.
    struct Mode
    {
        const char* name;
        bool changes;
        bool bypassed;
        double finalRetune; // normalised
        double finalRetuneMs;
    };
    // The test expects a normalised retune of 1.0 to be saved as 400 ms. The bypassed mode with
    // changes still sends retune points but expects 0 to be saved.
    const Mode modes[] = { { "plain", false, false, 0.0, 0.0 },
                           { "parameter changes", true, false, 1.0, 400.0 },
                           { "bypassed", false, true, 0.0, 0.0 },
                           { "bypassed, parameter changes", true, true, 0.0, 0.0 } };

    // Enough audio for the latency and many analysis hops.
    const int calls = std::max (8, 3 * 4096 / blockSize);
    // The seed depends on block size and channel count, so each instance gets its own reproducible
    // noise: 512 stereo gives 2050.
    std::mt19937 rng ((unsigned) (blockSize * 4 + channels));
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    // Sized once and overwritten on each call of each mode. The number of calls is 12288 for a
    // block size of 1 but only 8 for 4096.
    std::vector<int64_t> counts ((size_t) calls);
    // Runs on across modes, so the sine stays continuous between them.
    int64_t sample = 0;

    for (const auto& mode : modes)
    {
        SCOPED_TRACE (mode.name);

        for (int call = 0; call < calls; ++call)
        {
            for (int i = 0; i < blockSize; ++i, ++sample)
            {
                // A 220 Hz sine at half amplitude plus noise within ±0.005, written identically to
                // every channel.
                const auto x = (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (double) sample / 44100.0)
                                        + 0.01 * (unit (rng) - 0.5));
                for (auto& channel : in)
                    channel[(size_t) i] = x;
            }
            // After the fill loop, sample points one past the block, so subtracting blockSize
            // gives the block's start: 0 for the first call.
            context.projectTimeSamples = context.continousTimeSamples = sample - blockSize;

            // Cleared on every call so that points from earlier calls are not delivered again.
            inChanges.clear();
            outChanges.clear();
            // Bypass turns on at the first sample of the first call and off at the last sample of
            // the last, so it covers the whole run and the next mode starts unbypassed.
            if (mode.bypassed && call == 0)
                inChanges.add (bypass->vstId, 0, 1.0);
            if (mode.bypassed && call == calls - 1)
                inChanges.add (bypass->vstId, blockSize - 1, 0.0);
            if (mode.changes)
            {
                inChanges.add (retune->vstId, 0, unit (rng));
                // The mid-block point of the last call is fixed, so the saved retune can be
                // predicted.
                inChanges.add (retune->vstId, blockSize / 2, call == calls - 1 ? mode.finalRetune : unit (rng));
                inChanges.add (mix->vstId, 0, unit (rng));
                // The key steps through 0/11 to 11/11: call 5 sends 5/11.
                inChanges.add (key->vstId, blockSize - 1, (double) (call % 12) / 11.0);
            }

            tresult result = kResultFalse;
            {
                // The count covers process alone; with no limit given, an allocation fails the
                // test instead of aborting.
                probe::ScopedAllocationCount counter;
                result = processor->process (data);
                counts[(size_t) call] = counter.count();
            }
            ASSERT_EQ (result, kResultOk);

            // Reading the state happens outside the counter, so its allocations are not counted.
            if (mode.bypassed && call == 0)
                EXPECT_EQ (decodeBypass (stateOf (*session)), std::optional<bool> (true)) << "bypass did not engage";
        }

        // On failure, the message gives the total over all calls and the index of the first call
        // that allocated.
        const auto first = std::find_if (counts.begin(), counts.end(), [] (int64_t n) { return n != 0; });
        EXPECT_TRUE (first == counts.end())
            << std::accumulate (counts.begin(), counts.end(), (int64_t) 0) << " allocations in " << calls
            << " calls, the first in call " << (first - counts.begin());

        if (mode.changes)
            EXPECT_EQ (decodeParameters (stateOf (*session)).at ("retune"), mode.finalRetuneMs) << "the parameter changes did not arrive";
    }

    session->release();
}

// 2 layouts times 4 block sizes make 8 instances, named for example mono_1 or stereo_4096.
INSTANTIATE_TEST_SUITE_P (LayoutsAndBlockSizes, Vst3ProcessAllocation,
                          ::testing::Combine (::testing::Values (host::Layout::mono, host::Layout::stereo),
                                              ::testing::Values (1, 32, 512, 4096)),
                          [] (const auto& info)
                          {
                              return std::string (std::get<0> (info.param) == host::Layout::mono ? "mono" : "stereo") + "_"
                                     + std::to_string (std::get<1> (info.param));
                          });

} // namespace
} // namespace kestrel::vst3test
