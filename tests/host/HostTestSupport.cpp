/*
 * Loads the built module into host sessions, keeps one session shared by a test suite, and gives
 * the tests helpers for audio, temporary folders and running the host program as a child process.
 * SetUpTestSuite loads the shared session once, each SetUp asserts it exists and resets its
 * parameters, and TearDownTestSuite releases it, so the next suite loads its own. loadFreshSession
 * gives a test a separate instance, reporting a failed load as a test failure and returning null.
 * render pads its input with silence and runs it through a session, and isDelayedCopy and
 * identical compare buffers exactly, reporting the first differing sample.
 */
#include "HostTestSupport.h"

namespace kestrel::hosttest
{

juce::File moduleBundle() { return juce::File (KESTREL_TEST_MODULE); }
juce::File hostProgram() { return juce::File (KESTREL_TEST_HOST_PROGRAM); }

//==============================================================================
std::unique_ptr<host::HostSession> SharedModuleTest::shared;

void SharedModuleTest::SetUpTestSuite()
{
    if (shared == nullptr)
        shared = loadFreshSession();
}

void SharedModuleTest::TearDownTestSuite() { shared = nullptr; }

void SharedModuleTest::SetUp()
{
    // A failed assertion ends SetUp here, so resetToDefaults never dereferences a null session.
    ASSERT_NE (shared, nullptr) << "the module did not load: " << moduleBundle().getFullPathName();
    resetToDefaults();
}

void SharedModuleTest::resetToDefaults()
{
    // Sets each parameter to its default in normalised form through setValueNotifyingHost, so the
    // host learns of it as of any other change.
    for (auto& p : shared->parameters())
        p.parameter->setValueNotifyingHost (p.defaultNormalised);
}

std::unique_ptr<host::HostSession> loadFreshSession()
{
    auto s = std::make_unique<host::HostSession>();
    juce::String error;
    if (! s->load (moduleBundle(), error))
    {
        ADD_FAILURE() << error;
        return nullptr;
    }
    return s;
}

//==============================================================================
juce::AudioBuffer<float> makeNoise (int numChannels, int numSamples, uint32_t seed)
{
    // One generator serves all channels, so each channel continues the sequence and differs from
    // the others; nextFloat in [0, 1) minus 0.5 gives [-0.5, 0.5).
    juce::Random random ((juce::int64) seed);
    juce::AudioBuffer<float> b (numChannels, numSamples);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            b.setSample (ch, i, random.nextFloat() - 0.5f);
    return b;
}

juce::AudioBuffer<float> render (host::HostSession& s, const juce::AudioBuffer<float>& input, int blockSize, int extra)
{
    juce::AudioBuffer<float> buffer (input.getNumChannels(), input.getNumSamples() + extra);
    buffer.clear();
    for (int ch = 0; ch < input.getNumChannels(); ++ch)
        buffer.copyFrom (ch, 0, input, ch, 0, input.getNumSamples());

    s.process (buffer, blockSize);
    return buffer;
}

::testing::AssertionResult isDelayedCopy (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& in, int delay,
                                          int from, int to)
{
    for (int ch = 0; ch < out.getNumChannels(); ++ch)
    {
        for (int t = from; t < to; ++t)
        {
            const int source = t - delay;
            // Samples before the delay or past the input's end must be zero, and the comparison is
            // exact: with delay 100, out[150] must equal in[50] and out[50] must be 0.
            const float expected = (source >= 0 && source < in.getNumSamples()) ? in.getSample (ch, source) : 0.0f;
            const float actual = out.getSample (ch, t);
            if (actual != expected)
                return ::testing::AssertionFailure() << "channel " << ch << ", sample " << t << ": " << actual << ", expected "
                                                     << expected << " (input sample " << source << ", delay " << delay << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return ::testing::AssertionFailure() << "sizes differ";

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (ch, i) != b.getSample (ch, i))
                return ::testing::AssertionFailure()
                       << "channel " << ch << ", sample " << i << ": " << a.getSample (ch, i) << " vs " << b.getSample (ch, i);

    return ::testing::AssertionSuccess();
}

//==============================================================================
TempFolder::TempFolder()
{
    // A unique name: tests run in parallel processes.
    folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kestrel-host-test-" + juce::Uuid().toString());
    folder.createDirectory();
}

TempFolder::~TempFolder() { folder.deleteRecursively(); }

juce::StringArray TempFolder::contents() const
{
    juce::StringArray names;
    // Only direct children count and hidden files are left out; sort(false) is case-sensitive,
    // which keeps the order fixed for comparisons.
    for (auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}

ProgramResult runHostProgram (const juce::StringArray& args, const juce::StringArray& env, int timeoutMs)
{
    // env(1) adjusts the child's environment; juce::ChildProcess cannot.
    juce::StringArray command { "/usr/bin/env" };
    // An entry starting with '-' becomes "-u NAME" and any other is passed as NAME=VALUE. For
    // example, {"DISPLAY=:97", "-HOME"} gives /usr/bin/env DISPLAY=:97 -u HOME, followed by the
    // host program and its arguments.
    for (auto& e : env)
    {
        if (e.startsWith ("-"))
            command.addArray ({ "-u", e.substring (1) });
        else
            command.add (e);
    }
    command.add (hostProgram().getFullPathName());
    command.addArray (args);

    ProgramResult result;
    juce::ChildProcess child;
    if (! child.start (command))
    {
        result.output = "could not start " + hostProgram().getFullPathName();
        return result;
    }

    // The output is collected first, and the wait that follows is bounded by timeoutMs.
    result.output = child.readAllProcessOutput();
    if (! child.waitForProcessToFinish (timeoutMs))
    {
        // A timed-out run keeps exitCode at -1.
        child.kill();
        result.output << "\n(timed out)";
        return result;
    }

    result.exitCode = (int) child.getExitCode();
    return result;
}

} // namespace kestrel::hosttest
