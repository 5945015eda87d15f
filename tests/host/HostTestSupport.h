#pragma once

#include "HostSession.h"

#include <gtest/gtest.h>

#include <memory>

namespace kestrel::hosttest
{

/** The built KESTREL.vst3 bundle, and the kestrel-host program. */
juce::File moduleBundle();
juce::File hostProgram();

/** One instance of the module shared by every test of a suite: loading it is the
    slow part. Each test prepares it again, which re-activates the plug-in and
    clears its engine, and may change parameters; resetToDefaults puts them back. */
class SharedModuleTest : public ::testing::Test
{
public:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

protected:
    void SetUp() override;

    /** Every parameter back to its default, bypass off. */
    static void resetToDefaults();

    static host::HostSession& session() { return *shared; }

private:
    static std::unique_ptr<host::HostSession> shared;
};

/** A fresh, loaded session of its own (for counts since load). */
std::unique_ptr<host::HostSession> loadFreshSession();

/** Seeded white noise in [-0.5, 0.5], different on every channel. */
juce::AudioBuffer<float> makeNoise (int numChannels, int numSamples, uint32_t seed);

/** Runs the input through the session in blocks and returns the output, the
    input followed by extra samples of silence so the delayed signal fits. */
juce::AudioBuffer<float> render (host::HostSession& s, const juce::AudioBuffer<float>& input, int blockSize, int extra);

/** out[t] == in[t - delay] exactly for t in [from, to), and 0 where t - delay < 0. */
::testing::AssertionResult isDelayedCopy (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& in, int delay,
                                          int from, int to);

::testing::AssertionResult identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);

/** A folder of its own under the system's temporary folder, removed at the end. */
struct TempFolder
{
    TempFolder();
    ~TempFolder();

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    /** Names of everything in the folder, sorted. */
    juce::StringArray contents() const;

    juce::File folder;
};

/** Runs kestrel-host with these arguments; env entries ("DISPLAY=:97", or
    "-DISPLAY" to unset) adjust its environment. */
struct ProgramResult
{
    int exitCode = -1;
    juce::String output; // stdout and stderr together
};

ProgramResult runHostProgram (const juce::StringArray& args, const juce::StringArray& env = {}, int timeoutMs = 30000);

} // namespace kestrel::hosttest
