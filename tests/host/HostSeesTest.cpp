// What a host learns from the module: identity, parameters, layouts, latency.

#include "HostTestSupport.h"

using namespace kestrel;
using namespace kestrel::hosttest;

namespace
{
class HostSees : public SharedModuleTest
{
};

// Identity as a host reads it from the loaded module's description and instance.
TEST_F (HostSees, IdentityOfAnEffectByQuendal)
{
    const auto& d = session().description();
    EXPECT_EQ (d.name, "KESTREL");
    EXPECT_EQ (d.manufacturerName, "QUENDAL");
    EXPECT_EQ (d.version, "1.0.0");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_EQ (d.category, "Fx|Pitch Shift");
    EXPECT_FALSE (d.isInstrument);

    auto& inst = session().instance();
    EXPECT_FALSE (inst.acceptsMidi());
    EXPECT_FALSE (inst.producesMidi());
    EXPECT_TRUE (inst.hasEditor());
    // A zero tail means nothing rings on after the input stops.
    EXPECT_EQ (inst.getTailLengthSeconds(), 0.0);

    // Exactly one input and one output bus, both stereo unless a layout is negotiated.
    ASSERT_EQ (inst.getBusCount (true), 1);
    ASSERT_EQ (inst.getBusCount (false), 1);
    EXPECT_EQ (inst.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (inst.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (inst.getBus (true, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (inst.getBus (false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
}

TEST_F (HostSees, FactoryWithAComponentAndAController)
{
    // The factory must report a valid info block, its vendor and empty URL and email.
    const auto f = session().factoryInfo();
    ASSERT_TRUE (f.valid);
    EXPECT_EQ (f.vendor, "QUENDAL");
    EXPECT_EQ (f.url, "");
    EXPECT_EQ (f.email, "");
    EXPECT_EQ (f.flags, 16) << "Unicode only";

    struct Expected
    {
        const char* category;
        const char* cid;
    };
    const Expected expected[] = { { "Audio Module Class", "ABCDEF019182FAEB516E646C4B73746C" },
                                  { "Component Controller Class", "ABCDEF011234ABCD516E646C4B73746C" } };

    // Two classes, in this order: the audio component first, then its controller, both with the
    // same name, vendor, version and subcategory.
    ASSERT_EQ (f.classes.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (expected[i].category);
        const auto& c = f.classes[i];
        EXPECT_EQ (c.category, expected[i].category);
        EXPECT_EQ (c.cid, expected[i].cid);
        EXPECT_EQ (c.name, "KESTREL");
        EXPECT_EQ (c.vendor, "QUENDAL");
        EXPECT_EQ (c.version, "1.0.0");
        EXPECT_EQ (c.subCategories, "Fx|Pitch Shift");
        EXPECT_EQ (c.classFlags, 0u);
        EXPECT_EQ (c.cardinality, 0x7fffffff) << "any number of instances";
    }
}

TEST_F (HostSees, SixParametersThenJucesBypass)
{
    struct Expected
    {
        const char* id;
        const char* name;
        const char* label;
        int stepCount;
        const char* defaultText;
    };
    // stepCount is the number of steps between discrete values: 11 gives key 12 choices, 7 gives
    // scale 8, bypass 1 gives two states; 0 marks a continuous range.
    const Expected expected[] = {
        { "key", "Key", "", 11, "C" },
        { "scale", "Scale", "", 7, "Chromatic" },
        { "retune", "Retune", "ms", 0, "0" },
        { "humanize", "Humanize", "%", 0, "0" },
        { "keep", "Keep Voice", "%", 0, "100" },
        { "mix", "Mix", "%", 0, "100" },
        { "byps", "Bypass", "", 1, "Off" },
    };

    const auto& params = session().parameters();
    // Exactly seven, in this order, so the loop's indices line up with the table.
    ASSERT_EQ (params.size(), std::size (expected));

    for (size_t i = 0; i < params.size(); ++i)
    {
        const auto& e = expected[i];
        const auto& p = params[i];
        SCOPED_TRACE (e.id);

        EXPECT_EQ (p.id, e.id) << "a JUCE-made module's VST3 ID is the hash of its textual ID";
        EXPECT_EQ (p.name, e.name);
        EXPECT_EQ (p.label, e.label);
        EXPECT_EQ (p.stepCount, e.stepCount);
        // Default texts are read at each parameter's default normalised value, at most 64
        // characters.
        EXPECT_EQ (p.parameter->getText (p.defaultNormalised, 64), e.defaultText);
        // Only the last entry, the bypass, is flagged as the bypass.
        EXPECT_EQ (p.isBypass, i == params.size() - 1);
        EXPECT_TRUE (p.parameter->isAutomatable());
    }

    EXPECT_EQ (params.back().vstId, 0x62797073u) << "JUCE's bypass keeps the ID 'byps'";
}

TEST_F (HostSees, ValueTextsAtNormalisedPositions)
{
    struct Row
    {
        const char* id;
        float normalised;
        const char* text;
    };
    // Retune is not linear: 0.25 gives 16 ms where a straight line would give 100, and 0.5 gives
    // 80. Key at 9/11 is index 9, A; scale and bypass at 1.0 read their last choice.
    const Row rows[] = {
        { "retune", 0.0f, "0" },    { "retune", 0.25f, "16" }, { "retune", 0.5f, "80" },   { "retune", 0.75f, "205" },
        { "retune", 1.0f, "400" },  { "humanize", 0.5f, "50" }, { "keep", 0.5f, "50" },    { "mix", 0.5f, "50" },
        { "key", 9.0f / 11.0f, "A" }, { "scale", 1.0f, "Dorian" }, { "byps", 1.0f, "On" },
    };

    for (const auto& r : rows)
        EXPECT_EQ (session().getParameterTextAt (r.id, r.normalised), r.text) << r.id << " at " << r.normalised;

    EXPECT_EQ (session().findParameter ("retune")->label, "ms");

    const juce::StringArray noteNames { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    const juce::StringArray scaleNames { "Chromatic",        "Major", "Minor",          "Major Pentatonic",
                                         "Minor Pentatonic", "Blues", "Harmonic Minor", "Dorian" };
    // Step texts list every choice in index order, so index 9 is A and index 7 is Dorian.
    EXPECT_EQ (session().findParameter ("key")->stepTexts, noteNames);
    EXPECT_EQ (session().findParameter ("scale")->stepTexts, scaleNames);
}

TEST_F (HostSees, ParametersSetInTheirOwnUnits)
{
    struct Row
    {
        const char* id;
        const char* value;
        double plain;
        const char* text;
    };
    // Numbers are taken in the parameter's own units; choices accept a name or an index, and
    // "minor" in lower case selects Minor, index 2. "Keep Voice" is the parameter's name and still
    // finds keep.
    const Row rows[] = {
        { "retune", "20", 20.0, "20" },  { "retune", "400", 400.0, "400" }, { "key", "9", 9.0, "A" },
        { "key", "A#", 10.0, "A#" },     { "scale", "minor", 2.0, "Minor" }, { "humanize", "33", 33.0, "33" },
        { "Keep Voice", "12", 12.0, "12" }, { "mix", "0", 0.0, "0" },        { "byps", "On", 1.0, "On" },
    };

    for (const auto& r : rows)
    {
        juce::String error;
        ASSERT_TRUE (session().setParameterFromText (r.id, r.value, error)) << r.id << "=" << r.value << ": " << error;
        EXPECT_EQ (session().getParameter (r.id), r.plain) << r.id << "=" << r.value;
        EXPECT_EQ (session().getParameterText (r.id), r.text) << r.id << "=" << r.value;
    }
}

TEST_F (HostSees, ValuesOutsideTheRangeAreRefused)
{
    // Each value is outside a range, not a whole index, not a note name (H) or not a number.
    const std::pair<const char*, const char*> rows[] = {
        { "retune", "401" }, { "retune", "-1" }, { "mix", "100.5" }, { "key", "12" },
        { "key", "2.5" },    { "key", "H" },     { "retune", "fast" }, { "scale", "-1" },
    };

    for (auto [id, value] : rows)
    {
        // Taken before each attempt to prove a refused value leaves the parameter unmoved.
        const auto before = session().getNormalised (id);
        juce::String error;
        EXPECT_FALSE (session().setParameterFromText (id, value, error)) << id << "=" << value;
        EXPECT_TRUE (error.contains (id)) << error;
        EXPECT_EQ (session().getNormalised (id), before) << id << "=" << value;
    }

    juce::String error;
    // An unknown ID is refused with a message that quotes it.
    EXPECT_FALSE (session().setParameter ("nope", 1.0, error));
    EXPECT_TRUE (error.contains ("unknown parameter ID \"nope\"")) << error;
}

//==============================================================================
struct LayoutCase
{
    const char* name;
    juce::AudioChannelSet in, out;
    bool accepted;
};

void PrintTo (const LayoutCase& c, std::ostream* os) { *os << c.name; }

class HostNegotiatesLayout : public SharedModuleTest, public ::testing::WithParamInterface<LayoutCase>
{
};

// Only matching mono in and out or stereo in and out are accepted; a mismatch or any surround
// layout is refused.
TEST_P (HostNegotiatesLayout, OnlyEqualMonoOrStereo)
{
    const auto& c = GetParam();
    // The instance is released before the layout question is asked.
    session().release();
    EXPECT_EQ (session().supportsLayout (c.in, c.out), c.accepted);

    // The question leaves the negotiated layout as it was.
    EXPECT_EQ (session().instance().getMainBusNumInputChannels(), session().instance().getMainBusNumOutputChannels());
}

INSTANTIATE_TEST_SUITE_P (
    Layouts, HostNegotiatesLayout,
    ::testing::Values (LayoutCase { "MonoMono", juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono(), true },
                       LayoutCase { "StereoStereo", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), true },
                       LayoutCase { "MonoStereo", juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), false },
                       LayoutCase { "StereoMono", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(), false },
                       LayoutCase { "Quad", juce::AudioChannelSet::quadraphonic(), juce::AudioChannelSet::quadraphonic(), false },
                       LayoutCase { "FivePointOne", juce::AudioChannelSet::create5point1(),
                                    juce::AudioChannelSet::create5point1(), false },
                       LayoutCase { "FivePointOneToStereo", juce::AudioChannelSet::create5point1(),
                                    juce::AudioChannelSet::stereo(), false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (HostSees, MonoAndStereoLayoutsAreApplied)
{
    for (auto layout : { host::Layout::mono, host::Layout::stereo })
    {
        // Each layout is applied and then prepared, and the prepared channel count must follow it:
        // 1 for mono, 2 for stereo.
        ASSERT_TRUE (session().setLayout (layout));
        session().prepare (44100.0, 256);
        EXPECT_EQ (session().numChannels(), layout == host::Layout::mono ? 1 : 2);
    }
}

//==============================================================================
TEST (HostSeesLatency, ReportedAfterActivationAndOnlyWhenItChanges)
{
    // A fresh session instead of the shared one, so the latency and notification counts start at
    // zero.
    auto s = loadFreshSession();
    ASSERT_NE (s, nullptr);
    ASSERT_TRUE (s->setLayout (host::Layout::stereo));
    EXPECT_EQ (s->latencySamples(), 0) << "nothing reported before the first activation";

    struct Step
    {
        double rate;
        int latency;
        int notificationsSoFar;
    };
    // Re-activating at the same rate reports the same latency, and nothing is sent.
    const Step steps[] = { { 44100.0, 1267, 1 }, { 44100.0, 1267, 1 }, { 48000.0, 1380, 2 },
                           { 48000.0, 1380, 2 }, { 96000.0, 2750, 3 }, { 44100.0, 1267, 4 } };

    for (const auto& step : steps)
    {
        s->prepare (step.rate, 512, 1000, 150);
        EXPECT_EQ (s->latencySamples(), step.latency) << step.rate << " Hz";
        EXPECT_EQ (s->pluginLatencySamples(), step.latency) << step.rate << " Hz";
        // Every latency change must go out both as a latency notification and as a component
        // restart.
        EXPECT_EQ (s->latencyChangeCount(), step.notificationsSoFar) << step.rate << " Hz";
        EXPECT_EQ (s->restartCount(), step.notificationsSoFar) << "component restarts at " << step.rate << " Hz";
    }
}

} // namespace
