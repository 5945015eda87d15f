// kestrel-host as a user runs it: what it reports, and how it refuses bad use.

#include "AudioFiles.h"
#include "HostTestSupport.h"

using namespace kestrel;
using namespace kestrel::hosttest;

namespace
{
// The built bundle's full path, passed as the module argument.
juce::String modulePath() { return moduleBundle().getFullPathName(); }

/** Loads a WAV written by the program. */
bool readWav (const juce::File& f, juce::AudioBuffer<float>& samples, double& rate)
{
    juce::String error;
    return host::readAudioFile (f, samples, rate, error);
}

//==============================================================================
TEST (HostCommandLine, InfoReportsTheLatencyAfterActivation)
{
    // The report states the latency found after activating at the given rate: 1267 samples at
    // 44100 Hz and 1380 at 48000 Hz.
    for (auto [rate, latency] : { std::pair { "44100", "1267" }, std::pair { "48000", "1380" } })
    {
        const auto r = runHostProgram ({ "info", modulePath(), "--rate", rate });
        ASSERT_EQ (r.exitCode, 0) << r.output;
        // The spacing after each label is part of the expected report layout.
        EXPECT_TRUE (r.output.contains (juce::String ("latency     ") + latency + " samples at " + rate + " Hz")) << r.output;
        EXPECT_TRUE (r.output.contains ("category    Fx|Pitch Shift")) << r.output;
        // 1652125811 is 0x62797073 written in decimal, the bypass parameter ID that HostSees also
        // checks.
        EXPECT_TRUE (r.output.contains ("byps  (VST3 ID 1652125811")) << r.output;
        // The info report lists the 5.1 to 5.1 layout as refused.
        EXPECT_TRUE (r.output.contains ("5.1    -> 5.1     refused")) << r.output;
    }
}

TEST (HostCommandLine, RenderOfTheDemoPhraseWritesBothFiles)
{
    TempFolder tmp;
    // No input file is given, so the demo phrase is rendered and also written beside the output as
    // out-input.wav.
    const auto r = runHostProgram ({ "render", modulePath(), tmp.file ("out.wav").getFullPathName(), "--set", "mix=0", "--set",
                                     "key=A", "--block", "300" });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_EQ (tmp.contents(), juce::StringArray ({ "out-input.wav", "out.wav" }));
    EXPECT_TRUE (r.output.contains ("block       300 samples")) << r.output;
    EXPECT_TRUE (r.output.contains ("latency     1267 samples")) << r.output;
    // key=A is reported with its index, A (9).
    EXPECT_TRUE (r.output.contains ("A (9)")) << r.output;

    juce::AudioBuffer<float> in, out;
    double inRate = 0, outRate = 0;
    ASSERT_TRUE (readWav (tmp.file ("out-input.wav"), in, inRate));
    ASSERT_TRUE (readWav (tmp.file ("out.wav"), out, outRate));
    EXPECT_EQ (inRate, 44100.0);
    EXPECT_EQ (outRate, 44100.0);
    EXPECT_EQ (in.getNumChannels(), 1);
    // The demo phrase is mono and longer than four seconds at 44100 Hz.
    EXPECT_GT (in.getNumSamples(), 4 * 44100);

    // Float WAVs carry the samples exactly: with mix 0 the output is the input
    // delayed by the dry path, and runs on by the latency.
    ASSERT_EQ (out.getNumSamples(), in.getNumSamples() + 1267);
    EXPECT_TRUE (isDelayedCopy (out, in, 1084, 0, out.getNumSamples()));
}

TEST (HostCommandLine, RenderOfAFileKeepsItsRateAndChannels)
{
    TempFolder tmp;
    const auto input = makeNoise (2, 9000, 3);
    juce::String error;
    // Written as 32-bit WAV at 48 kHz and in stereo, so the output can be checked against both.
    ASSERT_TRUE (host::writeWavFile (tmp.file ("in.wav"), input, 48000.0, 32, error)) << error;

    const auto r = runHostProgram ({ "render", modulePath(), tmp.file ("in.wav").getFullPathName(),
                                     tmp.file ("out.wav").getFullPathName(), "--bypass", "--align" });
    ASSERT_EQ (r.exitCode, 0) << r.output;

    juce::AudioBuffer<float> out;
    double rate = 0;
    ASSERT_TRUE (readWav (tmp.file ("out.wav"), out, rate));
    EXPECT_EQ (rate, 48000.0);
    EXPECT_EQ (out.getNumChannels(), 2);

    // Bypassed and aligned: the host's delay compensation gives the input back.
    ASSERT_EQ (out.getNumSamples(), input.getNumSamples());
    EXPECT_TRUE (identical (out, input));
}

TEST (HostCommandLine, StateSavedByOneRunIsLoadedByAnother)
{
    TempFolder tmp;
    const auto file = tmp.file ("project.state").getFullPathName();

    // Save and load run as separate processes, so only the file carries the settings between them.
    const auto save = runHostProgram ({ "state", "save", modulePath(), file, "--set", "key=9", "--set", "scale=Blues", "--set",
                                        "retune=20", "--set", "mix=40" });
    ASSERT_EQ (save.exitCode, 0) << save.output;

    const auto load = runHostProgram ({ "state", "load", modulePath(), file });
    ASSERT_EQ (load.exitCode, 0) << load.output;

    // key=9 comes back as A (9); keep was never set and reads its default, 100 %.
    for (auto line : { "key        Key          A (9)", "scale      Scale        Blues (5)", "retune     Retune       20 ms",
                       "mix        Mix          40 %", "keep       Keep Voice   100 %" })
        EXPECT_TRUE (load.output.contains (line)) << line << "\n" << load.output;
}

//==============================================================================
struct BadUse
{
    const char* name;
    std::vector<std::string> args; // "$MODULE" is the built module, "$TMP/x" a file in the test's folder
    const char* message;           // the part of the message that names the problem
    // Extra environment entries for the run; most cases pass none.
    std::vector<std::string> env = {};

void PrintTo (const BadUse& c, std::ostream* os) { *os << c.name; }
};

class HostCommandLineRefuses : public ::testing::TestWithParam<BadUse>
{
};

TEST_P (HostCommandLineRefuses, WithAMessageAndNoOutput)
{
    const auto& c = GetParam();
    TempFolder tmp;
    // A file with a .wav name holding text, and a .vst3 bundle whose library is text, feed the
    // not-audio and does-not-load cases.
    tmp.file ("notes.wav").replaceWithText ("these are not samples\n");
    tmp.file ("fake.vst3/Contents/x86_64-linux").createDirectory();
    tmp.file ("fake.vst3/Contents/x86_64-linux/fake.so").replaceWithText ("not a library");
    // Taken after setup so the final check sees only what the program itself left behind.
    const auto before = tmp.contents();

    juce::StringArray args, env;
    for (auto& a : c.args)
    {
        const juce::String arg (a);
        // $MODULE becomes the built bundle and a $TMP/ prefix, 5 characters, is stripped and the
        // rest placed in the test's folder; other arguments pass unchanged.
        args.add (arg == "$MODULE" ? modulePath()
                                   : arg.startsWith ("$TMP/") ? tmp.file (arg.substring (5)).getFullPathName() : arg);
    }
    for (auto& e : c.env)
        env.add (e);

    const auto r = runHostProgram (args, env);
    EXPECT_NE (r.exitCode, 0) << r.output;
    // An exit code of -1 marks a run that did not finish, which counts as a different failure from
    // a refusal.
    EXPECT_NE (r.exitCode, -1) << "did not finish: " << r.output;
    EXPECT_TRUE (r.output.contains (c.message)) << "expected \"" << c.message << "\" in:\n" << r.output;
    // A refused run must leave the folder exactly as it was set up.
    EXPECT_EQ (tmp.contents(), before) << "no output or temporary file is left behind";
}

INSTANTIATE_TEST_SUITE_P (
    Cases, HostCommandLineRefuses,
    ::testing::Values (
        BadUse { "NoCommand", {}, "no command given" },
        BadUse { "UnknownCommand", { "play", "$MODULE" }, "unknown command \"play\"" },
        BadUse { "UnknownOption", { "render", "$MODULE", "$TMP/o.wav", "--loud" }, "unknown option --loud" },
        BadUse { "MissingInput", { "render", "$MODULE", "$TMP/none.wav", "$TMP/o.wav" }, "input file not found" },
        BadUse { "InputNotAudio", { "render", "$MODULE", "$TMP/notes.wav", "$TMP/o.wav" }, "not an audio file" },
        BadUse { "MissingModule", { "render", "$TMP/none.vst3", "$TMP/o.wav" }, "module not found" },
        BadUse { "ModuleDoesNotLoad", { "render", "$TMP/fake.vst3", "$TMP/o.wav" }, "does not load" },
        BadUse { "NotAModule", { "info", "$TMP/notes.wav" }, "not a VST3 module" },
        BadUse { "UnknownParameter", { "render", "$MODULE", "$TMP/o.wav", "--set", "pitch=3" }, "unknown parameter ID \"pitch\"" },
        BadUse { "ValueAboveRange", { "render", "$MODULE", "$TMP/o.wav", "--set", "retune=401" },
                 "outside the range of parameter \"retune\" (0 to 400 ms)" },
        BadUse { "ValueBelowRange", { "render", "$MODULE", "$TMP/o.wav", "--set", "mix=-5" }, "outside the range of parameter \"mix\"" },
        BadUse { "ChoiceOutOfRange", { "render", "$MODULE", "$TMP/o.wav", "--set", "key=12" }, "outside the range of parameter \"key\"" },
        BadUse { "ValueNotANumber", { "render", "$MODULE", "$TMP/o.wav", "--set", "retune=fast" },
                 "\"fast\" is not a value of parameter \"retune\"" },
        BadUse { "SetWithoutValue", { "render", "$MODULE", "$TMP/o.wav", "--set", "mix" }, "--set needs id=value" },
        BadUse { "BlockZero", { "render", "$MODULE", "$TMP/o.wav", "--block", "0" }, "--block must be at least 1" },
        BadUse { "BlockNegative", { "render", "$MODULE", "$TMP/o.wav", "--block", "-64" }, "--block must be a positive whole number" },
        BadUse { "BlockNotANumber", { "render", "$MODULE", "$TMP/o.wav", "--block", "big" }, "--block must be a positive whole number" },
        BadUse { "OutputFolderMissing", { "render", "$MODULE", "$TMP/no/such/o.wav" }, "output folder does not exist" },
        BadUse { "InfoRateNotANumber", { "info", "$MODULE", "--rate", "fast" }, "--rate must be a sample rate" },
        BadUse { "StateWithoutVerb", { "state", "dump", "$MODULE", "$TMP/s.bin" }, "state takes save or load" },
        BadUse { "StateLoadMissingFile", { "state", "load", "$MODULE", "$TMP/none.bin" }, "state file not found" },
        BadUse { "StateSaveUnknownParameter", { "state", "save", "$MODULE", "$TMP/s.bin", "--set", "tone=1" },
                 "unknown parameter ID \"tone\"" },
        BadUse { "EditorWithoutDisplay", { "editor", "$MODULE", "$TMP/e.png" }, "no X display", { "-DISPLAY" } }),
    [] (const auto& info) { return std::string (info.param.name); });

} // namespace
