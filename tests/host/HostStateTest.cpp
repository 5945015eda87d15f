// The component state as a DAW saves it with a project and hands it back.

#include "HostTestSupport.h"

using namespace kestrel;
using namespace kestrel::hosttest;

namespace
{
// One host-side parameter change: the id passed to setParameter, and the value that is both set
// and later expected back from getParameter.
struct Setting
{
    const char* id;
    double value;
};

// Every parameter away from its default.
const Setting saved[] = { { "key", 9 },       { "scale", 2 }, { "retune", 20 },
                          { "humanize", 33 }, { "keep", 12 }, { "mix", 77 } };

// Sets each value through the host and records a failed set with its error text, but goes on with
// the rest. It then pumps the host environment before taking the state, so that changes still
// waiting on the message thread reach the plug-in first.
juce::MemoryBlock stateWith (host::HostSession& s, const std::vector<Setting>& settings)
{
    for (auto& setting : settings)
    {
        juce::String error;
        EXPECT_TRUE (s.setParameter (setting.id, setting.value, error)) << error;
    }
    host::HostEnvironment::pump (20);
    return s.getComponentState();
}

bool endsWith (const juce::MemoryBlock& block, const char* text)
{
    // Compares only the last strlen(text) bytes, without the text's terminator. A block shorter
    // than the text gives false instead of reading before its start: a 15-character text against a
    // 100-byte block checks bytes 85 to 99.
    const auto n = std::strlen (text);
    return block.getSize() >= n && std::memcmp (block.begin() + block.getSize() - n, text, n) == 0;
}

class HostState : public SharedModuleTest
{
};

TEST_F (HostState, AnotherInstanceRestoresEverySavedValue)
{
    const auto state = stateWith (session(), { std::begin (saved), std::end (saved) });
    ASSERT_GT (state.getSize(), 8u);
    EXPECT_EQ (std::memcmp (state.getData(), "VC2!", 4), 0) << "the processor's blob comes first";
    EXPECT_TRUE (endsWith (state, "JUCEPrivateData")) << "JUCE's private trailer follows it";

    auto other = loadFreshSession();
    ASSERT_NE (other, nullptr);
    // A separately loaded instance, not the shared one, so each restored value can only have come
    // from the bytes.
    ASSERT_TRUE (other->setComponentState (state.getData(), state.getSize()));

    // Read back from the plug-in, not from what the host cached.
    for (auto& s : saved)
        EXPECT_EQ (other->getParameter (s.id), s.value) << s.id;
    EXPECT_FALSE (other->isBypassed());
    // Saving again to equal bytes shows that the round trip neither loses nor adds anything,
    // trailer included.
    EXPECT_EQ (other->getComponentState(), state) << "the restored instance saves the same bytes";
}

TEST_F (HostState, BypassTravelsInJucesTrailer)
{
    // Bypass is not among the saved settings. It is set before the state is taken, and a fresh
    // instance starts unbypassed, so only the state can carry it across.
    session().setBypass (true);
    const auto state = stateWith (session(), { { "key", 4 } });

    auto other = loadFreshSession();
    ASSERT_NE (other, nullptr);
    ASSERT_TRUE (other->setComponentState (state.getData(), state.getSize()));
    EXPECT_TRUE (other->isBypassed());
    EXPECT_EQ (other->getParameter ("key"), 4.0);
}

//==============================================================================
/** An XML-in-binary blob as JUCE writes it: magic, text length, text, 0. */
juce::MemoryBlock blob (const juce::String& xmlText)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    // The length counts the UTF-8 bytes plus the zero written after them: the 22-byte text of
    // HeaderWithNonXml gives 23.
    out.writeInt ((int) xmlText.getNumBytesAsUTF8() + 1);
    out << xmlText;
    out.writeByte (0);
    return out.getMemoryBlock();
}

juce::MemoryBlock randomBytes (size_t n, uint32_t seed)
{
    // Seeded, so each case gives the same bytes on every run; nextInt(256) yields 0 to 255,
    // narrowed to char.
    juce::MemoryBlock m (n);
    juce::Random r ((juce::int64) seed);
    for (size_t i = 0; i < n; ++i)
        m[i] = (char) r.nextInt (256);
    return m;
}

// A named corruption. make receives the good state so a case can derive its bytes from it, and the
// name becomes both the test's name and its printed form.
struct BadState
{
    const char* name;
    std::function<juce::MemoryBlock (const juce::MemoryBlock& good)> make;
};

void PrintTo (const BadState& c, std::ostream* os) { *os << c.name; }

class HostStateIgnores : public SharedModuleTest, public ::testing::WithParamInterface<BadState>
{
};

TEST_P (HostStateIgnores, BadBytesAndKeepsEveryValue)
{
    // A known, non-default state, restored through the component as a DAW does.
    const auto good = stateWith (session(), { std::begin (saved), std::end (saved) });
    // Back to defaults first, so the values checked below come from restoring good and not from
    // the settings left by stateWith.
    resetToDefaults();
    ASSERT_TRUE (session().setComponentState (good.getData(), good.getSize()));

    const auto bad = GetParam().make (good);
    session().setComponentStateRaw (bad.getData(), bad.getSize()); // the result may be either
    // Re-reads the parameters from the plug-in, so getParameter does not answer from the host's
    // cache.
    session().refreshParametersFromPlugin();

    for (auto& s : saved)
        EXPECT_EQ (session().getParameter (s.id), s.value) << s.id;
    EXPECT_EQ (session().getComponentState(), good) << "the plug-in's own state is unchanged";
}

INSTANTIATE_TEST_SUITE_P (
    Corruptions, HostStateIgnores,
    ::testing::Values (
        BadState { "Empty", [] (auto&) { return juce::MemoryBlock(); } },
        BadState { "ThreeBytes", [] (auto&) { return juce::MemoryBlock ("VC2", 3); } },
        BadState { "MagicOnly", [] (auto&) { return juce::MemoryBlock ("VC2!", 4); } },
        BadState { "RandomShort", [] (auto&) { return randomBytes (40, 5); } },
        BadState { "RandomLong", [] (auto&) { return randomBytes (5000, 6); } },
        BadState { "HeaderWithGarbageXml", [] (auto&) { return blob ("<KESTREL><PARAM id=\"key\" value=\"3\"/><<garbage"); } },
        BadState { "HeaderWithNonXml", [] (auto&) { return blob ("this is not xml at all"); } },
        BadState { "OtherRootElement", [] (auto&) { return blob ("<OTHER><PARAM id=\"key\" value=\"3.0\"/></OTHER>"); } },
        BadState { "LengthBeyondTheData",
                   [] (auto&)
                   {
                       auto b = blob ("<KESTREL><PARAM id=\"key\" value=\"3.0\"/></KESTREL>");
                       // Drops the last 20 bytes: the zero, the closing tag and 9 characters of
                       // the attribute. The text then ends at "valu" while the header still claims
                       // the full length.
                       b.removeSection (b.getSize() - 20, 20);
                       return b;
                   } },
        BadState { "FirstHalfOfAGoodState",
                   [] (const juce::MemoryBlock& good) { return juce::MemoryBlock (good.getData(), good.getSize() / 2); } }),
    [] (const auto& info) { return std::string (info.param.name); });

} // namespace
