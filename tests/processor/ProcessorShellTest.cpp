// The processor as JUCE's client sees it: identity answers, the layout rule,
// the parameters, preparation and latency.

#include "KestrelProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Set = juce::AudioChannelSet;

// Builds a layout with at most one bus per side. A disabled set adds no bus, which is how the "no
// input" and "no output" cases are expressed.
juce::AudioProcessor::BusesLayout layoutOf (Set in, Set out)
{
    juce::AudioProcessor::BusesLayout layout;
    if (! in.isDisabled())
        layout.inputBuses.add (in);
    if (! out.isDisabled())
        layout.outputBuses.add (out);
    return layout;
}

// Counts only change notifications whose details set latencyChanged; parameter changes are
// ignored.
struct LatencyListener : juce::AudioProcessorListener
{
    int latencyChanges = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            ++latencyChanges;
    }
};
} // namespace

// There is only one program, so setCurrentProgram(3) leaves program 0, and names read empty for
// any index, even after a rename. Latency is 0 before prepareToPlay. There is one input bus,
// stereo by default, and one output bus.
TEST (ProcessorShell, AnswersTheHostsFixedQuestions)
{
    KestrelProcessor p;
    EXPECT_EQ (p.getName(), "KESTREL");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());

    p.setCurrentProgram (3);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    p.changeProgramName (0, "renamed");
    EXPECT_EQ (p.getProgramName (0), "");
    EXPECT_EQ (p.getProgramName (7), "");

    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (p.getBusCount (true), 1);
    EXPECT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (true, 0)->getDefaultLayout(), Set::stereo());
}

// Only mono/mono and stereo/stereo are accepted. Mismatched widths, a missing side and wider sets
// such as quad or 5.1 are all refused.
TEST (ProcessorShell, AcceptsOnlyMonoAndStereoWithEqualInputAndOutput)
{
    const struct
    {
        const char* name;
        Set in, out;
        bool accepted;
    } cases[] = {
        { "mono/mono", Set::mono(), Set::mono(), true },
        { "stereo/stereo", Set::stereo(), Set::stereo(), true },
        { "mono/stereo", Set::mono(), Set::stereo(), false },
        { "stereo/mono", Set::stereo(), Set::mono(), false },
        { "no input/mono", Set::disabled(), Set::mono(), false },
        { "no input/stereo", Set::disabled(), Set::stereo(), false },
        { "stereo/no output", Set::stereo(), Set::disabled(), false },
        { "quad/quad", Set::quadraphonic(), Set::quadraphonic(), false },
        { "5.1/5.1", Set::create5point1(), Set::create5point1(), false },
    };

    KestrelProcessor p;
    for (const auto& c : cases)
        EXPECT_EQ (p.isBusesLayoutSupported (layoutOf (c.in, c.out)), c.accepted) << c.name;
}

// Six parameters in a fixed order. Each raw atomic must be non-null and hold its plain default,
// and each parameter's index must follow this table's order, e.g. mix is index 5.
TEST (ProcessorShell, ParametersStartAtTheirDefaults)
{
    KestrelProcessor p;
    const struct
    {
        const char* id;
        std::atomic<float>* raw;
        float plainDefault;
        const char* name;
        const char* label;
    } params[] = {
        { "key", p.keyParam, 0.0f, "Key", "" },         { "scale", p.scaleParam, 0.0f, "Scale", "" },
        { "retune", p.retuneParam, 0.0f, "Retune", "ms" }, { "humanize", p.humanizeParam, 0.0f, "Humanize", "%" },
        { "keep", p.keepParam, 100.0f, "Keep Voice", "%" }, { "mix", p.mixParam, 100.0f, "Mix", "%" },
    };

    ASSERT_EQ (p.getParameters().size(), 6);
    int index = 0;
    for (const auto& param : params)
    {
        ASSERT_NE (param.raw, nullptr) << param.id;
        EXPECT_EQ (param.raw->load(), param.plainDefault) << param.id;
        auto* ranged = p.apvts.getParameter (param.id);
        ASSERT_NE (ranged, nullptr) << param.id;
        EXPECT_EQ (ranged->getParameterIndex(), index++) << param.id;
        EXPECT_EQ (ranged->getName (64), param.name);
        EXPECT_EQ (ranged->getLabel(), param.label);
        EXPECT_TRUE (ranged->isAutomatable());
    }
}

// Retune runs from 0 to 400 ms with 80 ms at the normalised midpoint; the quarter points map to 16
// and 205. Humanize, keep and mix map linearly to 0..100 and snap to whole numbers, so 0.503,
// which would be 50.3, still reads 50.
TEST (ProcessorShell, RetuneIsSkewedAroundEightyMillisecondsAndOthersAreLinear)
{
    KestrelProcessor p;
    auto* retune = p.apvts.getParameter ("retune");
    const struct
    {
        float normalised, plain;
    } retuneCases[] = { { 0.0f, 0.0f }, { 0.25f, 16.0f }, { 0.5f, 80.0f }, { 0.75f, 205.0f }, { 1.0f, 400.0f } };
    for (const auto& c : retuneCases)
        EXPECT_EQ (retune->convertFrom0to1 (c.normalised), c.plain) << c.normalised;
    EXPECT_NEAR (retune->convertTo0to1 (80.0f), 0.5f, 1.0e-6f);
    EXPECT_EQ (retune->getText (0.75f, 16), "205");

    for (auto* id : { "humanize", "keep", "mix" })
    {
        EXPECT_EQ (p.apvts.getParameter (id)->convertFrom0to1 (0.5f), 50.0f) << id;
        EXPECT_EQ (p.apvts.getParameter (id)->convertFrom0to1 (0.503f), 50.0f) << id << ": whole numbers only";
    }

    auto* key = p.apvts.getParameter ("key");
    auto* scale = p.apvts.getParameter ("scale");
    // Key 9 reads as "A"; scale index 1 reads "Major" and index 7 "Dorian". The masks for those
    // two indices are pinned to fixed values.
    EXPECT_EQ (key->getText (key->convertTo0to1 (9.0f), 16), "A");
    EXPECT_EQ (scale->getText (scale->convertTo0to1 (1.0f), 32), "Major");
    EXPECT_EQ (scale->getText (scale->convertTo0to1 (7.0f), 32), "Dorian");
    EXPECT_EQ (kestrel::scaleMasks[1], 0xAB5);
    EXPECT_EQ (kestrel::scaleMasks[7], 0x6AD);
}

// The expected engine sizes per rate after prepareToPlay. The ring is a power of two whose mask is
// one less, the analysis buffer is twice the window, and nsdf holds maxLag + 2 values. After the
// reset, period and lastMark hold the same value with opposite signs. At 96 kHz the ring and FFT
// sizes are twice those at 44.1 and 48 kHz.
TEST (ProcessorShell, PreparationSizesTheEngineAndReportsLatency)
{
    const struct
    {
        double rate;
        int ring, delay, window, fftSize, hop, periodAfterReset, latency;
    } rates[] = {
        { 44100.0, 4096, 1084, 1290, 2048, 128, 221, 1267 },
        { 48000.0, 4096, 1180, 1404, 2048, 139, 240, 1380 },
        { 96000.0, 8192, 2350, 2809, 4096, 279, 480, 2750 },
    };

    for (const auto& r : rates)
    {
        KestrelProcessor p;
        p.prepareToPlay (r.rate, 512);
        const auto& e = p.engine;
        EXPECT_EQ (e.ringSize, r.ring) << r.rate;
        EXPECT_EQ (e.ringMask, r.ring - 1) << r.rate;
        EXPECT_EQ (e.delaySamples, r.delay) << r.rate;
        EXPECT_EQ (e.windowSize, r.window) << r.rate;
        EXPECT_EQ (e.fft.size, r.fftSize) << r.rate;
        EXPECT_EQ ((int) e.fftBuffer.size(), r.fftSize) << r.rate;
        EXPECT_EQ ((int) e.analysisBuffer.size(), 2 * r.window) << r.rate;
        EXPECT_EQ ((int) e.nsdf.size(), e.maxLag + 2) << r.rate;
        EXPECT_EQ (e.maxLag, (int) e.maxPeriod) << r.rate;
        EXPECT_EQ (e.hopSize, r.hop) << r.rate;
        EXPECT_EQ (e.period, r.periodAfterReset) << r.rate;
        EXPECT_EQ (e.lastMark, -r.periodAfterReset) << r.rate;
        EXPECT_EQ (e.numChannels, 2) << r.rate;
        EXPECT_EQ (p.getLatencySamples(), r.latency) << r.rate;
    }
}

// Two prepares at the same rate with different block sizes must notify once. Changing the rate
// moves the latency from 1267 to 1380 and must notify a second time.
TEST (ProcessorShell, LatencyIsNotifiedOnlyWhenItChanges)
{
    KestrelProcessor p;
    LatencyListener listener;
    p.addListener (&listener);

    p.prepareToPlay (44100.0, 512);
    p.prepareToPlay (44100.0, 64); // the block size changes nothing
    EXPECT_EQ (listener.latencyChanges, 1);
    EXPECT_EQ (p.getLatencySamples(), 1267);

    p.prepareToPlay (48000.0, 512);
    EXPECT_EQ (listener.latencyChanges, 2);
    EXPECT_EQ (p.getLatencySamples(), 1380);
    p.removeListener (&listener);
}

// A mono layout must leave the engine with one channel and one input ring.
TEST (ProcessorShell, MonoLayoutPreparesOneChannelRing)
{
    KestrelProcessor p;
    ASSERT_TRUE (p.setBusesLayout (layoutOf (Set::mono(), Set::mono())));
    p.prepareToPlay (44100.0, 512);
    EXPECT_EQ (p.engine.numChannels, 1);
    EXPECT_EQ (p.engine.inputRing.size(), 1u);
}

// reset clears voiced and writePos and returns period and lastMark to their prepared values (240
// at 48 kHz, as in the preparation table). The detected, corrected and shown target notes keep the
// values set before the call.
TEST (ProcessorShell, ResetClearsVoicedButKeepsTheReadings)
{
    KestrelProcessor p;
    p.prepareToPlay (48000.0, 512);
    p.engine.detectedNote = 57.2f;
    p.engine.correctedNote = 57.0f;
    p.engine.shownTargetNote = 57.0f;
    p.engine.voiced = true;
    p.engine.writePos = 999;
    p.reset();
    EXPECT_FALSE (p.engine.voiced.load());
    EXPECT_EQ (p.engine.detectedNote.load(), 57.2f);
    EXPECT_EQ (p.engine.correctedNote.load(), 57.0f);
    EXPECT_EQ (p.engine.shownTargetNote.load(), 57.0f);
    EXPECT_EQ (p.engine.writePos, 0);
    EXPECT_EQ (p.engine.period, 240.0);
    EXPECT_EQ (p.engine.lastMark, -240.0);
}

// Whatever rate the host passes (0, negative, NaN, infinity, tiny or huge), the engine's rate
// lands between the supported bounds. The ring stays at most 65536, period and latency stay
// positive, and eight 2048-sample blocks advance writePos by exactly 16384.
TEST (ProcessorShell, AnyRateAHostMayPassGivesBoundedSizes)
{
    const double rates[] = { 0.0, -44100.0, std::nan (""), INFINITY, 1.0, 550.0, 7999.0, 8000.0, 768000.0, 1.0e9 };
    for (double rate : rates)
    {
        KestrelProcessor p;
        p.prepareToPlay (rate, 512);
        const auto& e = p.engine;
        EXPECT_GE (e.sampleRate, kestrel::PitchEngine::minSupportedRate) << rate;
        EXPECT_LE (e.sampleRate, kestrel::PitchEngine::maxSupportedRate) << rate;
        EXPECT_LE (e.ringSize, 65536) << rate;
        EXPECT_GT (e.period, 0.0) << rate;
        EXPECT_GT (p.getLatencySamples(), 0) << rate;

        juce::AudioBuffer<float> buffer (2, 2048);
        juce::Random random (7);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, random.nextFloat() - 0.5f);
        juce::MidiBuffer midi;
        for (int block = 0; block < 8; ++block)
            p.processBlock (buffer, midi);
        EXPECT_EQ (e.writePos, 8 * 2048) << rate;
    }
}
