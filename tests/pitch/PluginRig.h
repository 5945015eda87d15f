#pragma once

// The built module, loaded once per test program through the project's VST3
// host, and a way to play a whole signal through it with given settings.

#include "HostSession.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace kestrel::pitchtest
{

using Channels = std::vector<std::vector<float>>;

/** The six parameters in their own units (choice indices, ms, %). */
struct Settings
{
    int key = 0;   // C
    int scale = 0; // Chromatic
    double retune = 0.0, humanize = 0.0, keep = 100.0, mix = 100.0;
};

constexpr int chromatic = 0, major = 1, majorPentatonic = 3;

/** The session shared by the tests of this program (null if the module did
    not load, after reporting why). */
host::HostSession* sharedSession();
void releaseSharedSession();

/** Test base: fails at once when the module is missing. */
class PluginTest : public ::testing::Test
{
protected:
    void SetUp() override;
    host::HostSession& session() { return *sharedSession(); }

    /** Prepares the plug-in afresh for this layout and rate (which clears its
        engine), applies the settings and checks that the module holds them. */
    void start (int numChannels, double sampleRate, const Settings& settings, int maxBlock = 512);

    /** Plays the channels through the plug-in, followed by `tail` samples of
        silence, cut into blocks by nextBlock (given the samples left; results
        are clamped to 1 .. maxBlock). Returns the output. */
    Channels play (const Channels& input, int tail, const std::function<int (int)>& nextBlock);
    Channels play (const Channels& input, int tail = 0, int blockSize = 512);

    /** start() then play() in blocks of 512. */
    Channels render (const Channels& input, double sampleRate, const Settings& settings, int tail = 0);

private:
    int preparedBlock = 512;
};

/** The module's dry-path delay and reported latency at a rate: 2 × ceil(sr / 82) + 8,
    and that plus three quarters of a 180 Hz period. */
int dryDelayAt (double sampleRate);
int latencyAt (double sampleRate);

} // namespace kestrel::pitchtest
