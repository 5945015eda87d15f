// kestrel-host: a small VST3 host for the command line. It loads a module
// through JUCE's VST3 hosting, as a DAW does, and reports what a host learns.

#include "AudioFiles.h"
#include "HostSession.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <unistd.h>

using namespace kestrel::host;

namespace
{
// Exit status of a Failure: main returns 2 for usage errors and 1 for runtime errors, and prints
// the usage text only after a usage error.
constexpr int usageError = 2;
constexpr int runtimeError = 1;

const char* const usageText =
    "usage:\n"
    "  kestrel-host info MODULE [--rate R]\n"
    "  kestrel-host render MODULE [IN.wav] OUT.wav [--set id=value ...] [--block N] [--bypass]\n"
    "                      [--bits 32|24] [--align]\n"
    "  kestrel-host state save MODULE FILE [--set id=value ...]\n"
    "  kestrel-host state load MODULE FILE\n"
    "  kestrel-host editor MODULE OUT.png\n"
    "\n"
    "MODULE is a .vst3 bundle. Parameters are set by ID in their own units\n"
    "(--set retune=20 --set key=9, or key=A). Without IN.wav, render makes a\n"
    "short demo phrase and writes it next to OUT as OUT-input.wav.\n";

// Thrown by fail from any depth and caught only in main, which prints the message after
// "kestrel-host: " and returns the code.
struct Failure
{
    int code;
    juce::String message;
};

// Never returns, so a function may end in fail where a return value is due, as run does.
[[noreturn]] void fail (int code, const juce::String& message) { throw Failure { code, message }; }

struct ParameterSetting
{
    juce::String id, value;
};

/** The command line, split into words and options. */
struct Arguments
{
    juce::StringArray positional;
    std::vector<ParameterSetting> settings;
    juce::String rate, block, bits;
    bool bypass = false, align = false;
};

// Words not starting with "--", and the bare "--" itself, become positional in their order. An
// option splits at its first '=', and its name is checked against allowedOptions before anything
// else, so each command rejects options not its own. Flags ignore any inline value ("--bypass=x"
// still sets bypass). Value options take the inline value or consume the next word, so
// "--block=256" and "--block 256" agree; a repeated value option keeps its last value, while --set
// accumulates.
Arguments parseArguments (const juce::StringArray& words, const juce::StringArray& allowedOptions)
{
    Arguments a;

    for (int i = 0; i < words.size(); ++i)
    {
        const auto& w = words[i];

        if (! w.startsWith ("--") || w == "--")
        {
            a.positional.add (w);
            continue;
        }

        auto name = w.upToFirstOccurrenceOf ("=", false, false);
        auto inlineValue = w.containsChar ('=') ? w.fromFirstOccurrenceOf ("=", false, false) : juce::String();
        const bool hasInline = w.containsChar ('=');

        if (! allowedOptions.contains (name))
            fail (usageError, "unknown option " + name + " for this command");

        // Advancing i here keeps the value word from being seen as positional; a value option as
        // the last word fails.
        auto takeValue = [&]() -> juce::String
        {
            if (hasInline)
                return inlineValue;
            if (i + 1 >= words.size())
                fail (usageError, "option " + name + " needs a value");
            return words[++i];
        };

        if (name == "--bypass")
            a.bypass = true;
        else if (name == "--align")
            a.align = true;
        else if (name == "--rate")
            a.rate = takeValue();
        else if (name == "--block")
            a.block = takeValue();
        else if (name == "--bits")
            a.bits = takeValue();
        else if (name == "--set")
        {
            // --set id=value (the option's own '=' was consumed above if inline)
            const auto setting = hasInline ? inlineValue : takeValue();
            // The setting splits at its first '=', so "--set=key=A" and "--set key=A" both give id
            // "key" and value "A". The id must be non-empty after trimming; the value may be empty
            // and is checked later by the session.
            if (! setting.containsChar ('=') || setting.upToFirstOccurrenceOf ("=", false, false).trim().isEmpty())
                fail (usageError, "--set needs id=value, got \"" + setting + "\"");
            a.settings.push_back ({ setting.upToFirstOccurrenceOf ("=", false, false).trim(),
                                    setting.fromFirstOccurrenceOf ("=", false, false).trim() });
        }
    }

    return a;
}

/** A whole positive number, or a usage error naming the option. */
int parsePositiveInt (const juce::String& text, const juce::String& what, int maximum)
{
    // The digit-only test rejects signs, decimals and inner spaces; the nine-digit cap keeps
    // getIntValue inside int range, since 999999999 is below 2^31. "0" or "000" passes this test
    // and is caught by the next one.
    const auto t = text.trim();
    if (t.isEmpty() || ! t.containsOnly ("0123456789") || t.length() > 9)
        fail (usageError, what + " must be a positive whole number, got \"" + text + "\"");

    const int value = t.getIntValue();
    if (value <= 0)
        fail (usageError, what + " must be at least 1, got " + text);
    if (value > maximum)
        fail (usageError, what + " must be at most " + juce::String (maximum) + ", got " + text);
    return value;
}

// strtod must consume the whole trimmed text: "48000Hz" stops at 'H' and fails, while "4.8e4" is
// accepted as 48000. The emptiness test is needed because strtod on "" leaves end on the
// terminator. NaN and infinity are rejected before the range check.
double parseRate (const juce::String& text)
{
    const auto t = text.trim();
    char* end = nullptr;
    const auto utf8 = t.toStdString();
    const double value = std::strtod (utf8.c_str(), &end);
    if (t.isEmpty() || *end != '\0' || ! std::isfinite (value) || value < 1000.0 || value > 768000.0)
        fail (usageError, "--rate must be a sample rate in Hz between 1000 and 768000, got \"" + text + "\"");
    return value;
}

// The path is resolved against the working directory; the session's error text becomes the runtime
// failure.
void loadModule (HostSession& session, const juce::String& path)
{
    juce::String error;
    if (! session.load (juce::File::getCurrentWorkingDirectory().getChildFile (path), error))
        fail (runtimeError, error);
}

// Settings go in command-line order, so a repeated id ends with its last value, and the first
// rejected setting stops the command.
void applySettings (HostSession& session, const std::vector<ParameterSetting>& settings)
{
    for (auto& s : settings)
    {
        juce::String error;
        if (! session.setParameterFromText (s.id, s.value, error))
            fail (runtimeError, error);
    }
}

// Joins the plug-in's text and the unit label; for a stepped parameter with step names it also
// prints getParameter's value truncated to int, as in "A (9)", matching the numeric form --set
// accepts.
juce::String describeValue (const HostSession& session, const HostParameter& p)
{
    const auto text = session.getParameterText (p.id);
    juce::String result = text + (p.label.isNotEmpty() ? " " + p.label : juce::String());
    if (p.isStepped() && ! p.stepTexts.isEmpty())
        result << " (" << juce::String ((int) session.getParameter (p.id)) << ")";
    return result;
}

// One line per parameter: id padded to 10 characters, name to 12, then the described value.
void printParameterValues (const HostSession& session)
{
    for (auto& p : session.parameters())
        std::cout << "  " << p.id.paddedRight (' ', 10) << " " << p.name.paddedRight (' ', 12) << " "
                  << describeValue (session, p) << "\n";
}

// Used for input paths as well as outputs, so every path on the command line is resolved the same
// way.
juce::File outputFile (const juce::String& path) { return juce::File::getCurrentWorkingDirectory().getChildFile (path); }

//==============================================================================
juce::String layoutName (const juce::AudioChannelSet& set)
{
    if (set == juce::AudioChannelSet::mono())
        return "mono";
    if (set == juce::AudioChannelSet::stereo())
        return "stereo";
    return set.getDescription();
}

/** A class ID as four groups of eight hex digits, as VST3 tools print them. */
juce::String groupedCid (const juce::String& hex)
{
    juce::String result;
    for (int i = 0; i < hex.length(); i += 8)
        result << (i > 0 ? " " : "") << hex.substring (i, i + 8);
    return result;
}

// Reports the description, factory classes, buses, a fixed set of layout probes and every
// parameter from the loaded module, then activates it to read latency. --rate only affects that
// final activation.
int commandInfo (const juce::StringArray& words)
{
    const auto a = parseArguments (words, { "--rate" });
    if (a.positional.size() != 1)
        fail (usageError, "info takes one MODULE");

    const double rate = a.rate.isNotEmpty() ? parseRate (a.rate) : 44100.0;

    HostSession session;
    loadModule (session, a.positional[0]);

    auto& d = session.description();
    auto& inst = session.instance();

    std::cout << "module      " << juce::File (d.fileOrIdentifier).getFullPathName() << "\n"
              << "name        " << d.name << "\n"
              << "vendor      " << d.manufacturerName << "\n"
              << "version     " << d.version << "\n"
              << "format      " << d.pluginFormatName << "\n"
              << "category    " << d.category << "\n"
              << "kind        " << (d.isInstrument ? "instrument" : "effect") << "\n"
              << "unique ID   " << juce::String::toHexString (d.uniqueId).paddedLeft ('0', 8) << " (deprecated "
              << juce::String::toHexString (d.deprecatedUid).paddedLeft ('0', 8) << ")\n"
              << "identifier  " << d.createIdentifierString() << "\n"
              << "MIDI        in " << (inst.acceptsMidi() ? "yes" : "no") << ", out " << (inst.producesMidi() ? "yes" : "no")
              << "\n"
              << "editor      " << (inst.hasEditor() ? "yes" : "no") << "\n"
              << "tail        " << inst.getTailLengthSeconds() << " s\n"
              << "programs    " << inst.getNumPrograms() << "\n";

    // Factory details appear only when the session could read them.
    const auto factory = session.factoryInfo();
    if (factory.valid)
    {
        std::cout << "\nfactory     vendor \"" << factory.vendor << "\", url \"" << factory.url << "\", e-mail \"" << factory.email
                  << "\", flags " << factory.flags << "\n";
        // A cardinality of 0x7fffffff is the VST3 value for any number of instances and is printed
        // as words.
        for (auto& c : factory.classes)
            std::cout << "  class     " << groupedCid (c.cid) << "  \"" << c.category << "\"\n"
                      << "            name \"" << c.name << "\", vendor \"" << c.vendor << "\", version \"" << c.version
                      << "\", sub-categories \"" << c.subCategories << "\"\n"
                      << "            SDK \"" << c.sdkVersion << "\", class flags " << (int) c.classFlags << ", cardinality "
                      << (c.cardinality == 0x7fffffff ? juce::String ("many instances") : juce::String (c.cardinality)) << "\n";
    }

    std::cout << "\nbuses\n";
    // Pass 0 lists input buses and pass 1 output buses.
    for (int dir = 0; dir < 2; ++dir)
    {
        const bool isInput = dir == 0;
        for (int i = 0; i < inst.getBusCount (isInput); ++i)
        {
            auto* bus = inst.getBus (isInput, i);
            std::cout << "  " << (isInput ? "input  " : "output ") << i << "  \"" << bus->getName() << "\"  default "
                      << layoutName (bus->getDefaultLayout()) << (bus->isEnabledByDefault() ? ", on" : ", off") << "\n";
        }
    }

    std::cout << "\nlayouts (main input -> main output)\n";
    const std::pair<const char*, juce::AudioChannelSet> sets[] = {
        { "mono", juce::AudioChannelSet::mono() },
        { "stereo", juce::AudioChannelSet::stereo() },
        { "LCR", juce::AudioChannelSet::createLCR() },
        { "quad", juce::AudioChannelSet::quadraphonic() },
        { "5.1", juce::AudioChannelSet::create5point1() },
    };
    // Each pair indexes sets as main input, main output: { 0, 1 } probes mono to stereo and { 4, 1
    // } probes 5.1 to stereo.
    const std::pair<int, int> tried[] = { { 0, 0 }, { 1, 1 }, { 0, 1 }, { 1, 0 }, { 2, 2 }, { 3, 3 }, { 4, 4 }, { 4, 1 } };
    for (auto [i, o] : tried)
        std::cout << "  " << juce::String (sets[i].first).paddedRight (' ', 6) << " -> " << juce::String (sets[o].first).paddedRight (' ', 6)
                  << "  " << (session.supportsLayout (sets[i].second, sets[o].second) ? "accepted" : "refused") << "\n";

    std::cout << "\nparameters\n";
    for (auto& p : session.parameters())
    {
        std::cout << "  " << p.id << "  (VST3 ID " << juce::String (p.vstId) << " = 0x"
                  << juce::String::toHexString ((juce::int64) p.vstId).paddedLeft ('0', 8) << ")" << (p.isBypass ? "  bypass" : "")
                  << "\n"
                  << "      name     \"" << p.name << "\"\n"
                  << "      label    \"" << p.label << "\"\n";

        // stepCount counts intervals, so a parameter with 3 steps has 4 values, each named from
        // stepTexts.
        if (p.isStepped() && ! p.stepTexts.isEmpty())
            std::cout << "      values   " << p.stepCount + 1 << " steps: " << p.stepTexts.joinIntoString (", ") << "\n";
        else if (p.isStepped())
            std::cout << "      range    " << p.minPlain << " to " << p.maxPlain << " in " << p.stepCount << " steps\n";
        else
            std::cout << "      range    " << p.minPlain << " to " << p.maxPlain << " (continuous)\n";

        // The default is shown as the plug-in's text for the normalised default, then texts for
        // five normalised points from 0 to 1.
        std::cout << "      default  " << p.parameter->getText (p.defaultNormalised, 64) << " (normalised "
                  << p.defaultNormalised << ")\n"
                  << "      texts    ";
        const float points[] = { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f };
        for (auto v : points)
            std::cout << v << " -> \"" << p.parameter->getText (v, 64) << "\"" << (v < 1.0f ? ", " : "\n");
        std::cout << "      automatable " << (p.parameter->isAutomatable() ? "yes" : "no") << "\n";
    }

    // Latency is read before layout and activation and again after, and both print, so a change on
    // activation shows; the plug-in's own report is printed beside them.
    const auto latencyBefore = session.latencySamples();
    session.setLayout (Layout::stereo);
    session.prepare (rate, 512);
    std::cout << "\nlatency     " << session.latencySamples() << " samples at " << rate << " Hz after activation ("
              << latencyBefore << " before; the plug-in reports " << session.pluginLatencySamples() << ")\n";
    return 0;
}

//==============================================================================
/** Progress on stderr, for renders long enough to wait for. */
struct Progress
{
    // Progress prints only for renders longer than 20 seconds of audio at the rate: at 44100 Hz,
    // more than 882000 samples. On a terminal one line is rewritten with carriage returns;
    // otherwise each report is its own line.
    explicit Progress (int64_t totalSamples, double rate)
        : enabled (totalSamples > (int64_t) (rate * 20.0)), tty (isatty (STDERR_FILENO) != 0)
    {
    }

    void operator() (int64_t done, int64_t total)
    {
        if (! enabled)
            return;

        // jmax keeps a zero total from dividing by zero. A report prints only when the tenth
        // changes: lastTenth starts at -1 so 0% prints, and 100% always passes so the terminal
        // line is ended.
        const int percent = (int) (100 * done / juce::jmax ((int64_t) 1, total));
        if (percent / 10 == lastTenth && percent != 100)
            return;
        lastTenth = percent / 10;

        if (tty)
            std::cerr << "\rrendering " << percent << "%" << (percent == 100 ? "\n" : "") << std::flush;
        else
            std::cerr << "rendering " << percent << "%\n";
    }

    bool enabled, tty;
    int lastTenth = -1;
};

// Reads or builds the input, loads the module in a layout matching the input's channels, applies
// settings and bypass, processes with a latency tail, then writes the output and prints a summary.
int commandRender (const juce::StringArray& words)
{
    const auto a = parseArguments (words, { "--set", "--block", "--bypass", "--bits", "--align" });
    if (a.positional.size() < 2 || a.positional.size() > 3)
        fail (usageError, "render takes MODULE [IN.wav] OUT.wav");

    // --block defaults to 512 with an upper limit of 1 << 20, 1048576. --bits parses up to 64 and
    // then only 32 or 24 pass, so "16" is refused by the second check.
    const int blockSize = a.block.isNotEmpty() ? parsePositiveInt (a.block, "--block", 1 << 20) : 512;
    const int bits = a.bits.isNotEmpty() ? parsePositiveInt (a.bits, "--bits", 64) : 32;
    if (bits != 32 && bits != 24)
        fail (usageError, "--bits must be 32 (float) or 24, got " + a.bits);

    // With two positional words there is no input file, and the second word is OUT.
    const bool demo = a.positional.size() == 2;
    const auto outFile = outputFile (a.positional[demo ? 1 : 2]);
    // The demo input is written beside the output: "mix.wav" gives "mix-input.wav".
    const auto demoFile = outFile.getSiblingFile (outFile.getFileNameWithoutExtension() + "-input.wav");

    if (! outFile.getParentDirectory().isDirectory())
        fail (runtimeError, "output folder does not exist: " + outFile.getParentDirectory().getFullPathName());

    juce::AudioBuffer<float> input;
    // 44100 Hz is the demo phrase's rate; readAudioFile replaces it with the file's rate.
    double rate = 44100.0;
    juce::String error;

    if (demo)
        input = makeDemoPhrase (rate);
    else if (! readAudioFile (outputFile (a.positional[1]), input, rate, error))
        fail (runtimeError, error);

    // Checked after reading, but before anything is written, so the input is never overwritten.
    if (! demo && outputFile (a.positional[1]) == outFile)
        fail (usageError, "input and output are the same file");

    // More than two channels are refused; one channel selects mono and any other count stereo.
    if (input.getNumChannels() > 2)
        fail (runtimeError, "the input has " + juce::String (input.getNumChannels()) + " channels; render takes mono or stereo files");

    HostSession session;
    loadModule (session, a.positional[0]);

    const auto layout = input.getNumChannels() == 1 ? Layout::mono : Layout::stereo;
    if (! session.setLayout (layout))
        fail (runtimeError, "the module refuses the " + juce::String (layout == Layout::mono ? "mono" : "stereo") + " layout");

    // Latency is read after prepare, settings and bypass, so a setting that changes latency is
    // reflected in the padding.
    session.prepare (rate, blockSize);
    applySettings (session, a.settings);
    session.setBypass (a.bypass);

    const int latency = session.latencySamples();
    const int inputLength = input.getNumSamples();

    // The output runs on by the latency, so that nothing of the input is cut;
    // --align drops the first latency samples instead, as a DAW compensates.
    juce::AudioBuffer<float> buffer (input.getNumChannels(), inputLength + latency);
    // Cleared so the tail past the input is silence: 44100 input samples with latency 1024 make a
    // 45124-sample buffer.
    buffer.clear();
    for (int ch = 0; ch < input.getNumChannels(); ++ch)
        buffer.copyFrom (ch, 0, input, ch, 0, inputLength);

    // Progress is sized on the padded length that process actually runs over.
    Progress progress (buffer.getNumSamples(), rate);
    session.process (buffer, blockSize, [&] (int64_t done, int64_t total) { progress (done, total); });

    juce::AudioBuffer<float> output;
    // Skipping the first latency samples keeps the output as long as the input, with the padded
    // tail supplying its end.
    if (a.align)
    {
        output.setSize (buffer.getNumChannels(), inputLength);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            output.copyFrom (ch, 0, buffer, ch, latency, inputLength);
    }
    else
    {
        // Without --align the whole padded buffer is written, latency samples longer than the
        // input.
        output = std::move (buffer);
    }

    // Recorded before writing, so when the main output then fails only a demo file created by this
    // run is deleted; an existing one, already overwritten, stays.
    const bool demoFileExisted = demoFile.exists();
    if (demo && ! writeWavFile (demoFile, input, rate, bits, error))
        fail (runtimeError, error);

    if (! writeWavFile (outFile, output, rate, bits, error))
    {
        if (demo && ! demoFileExisted)
            demoFile.deleteFile();
        fail (runtimeError, error);
    }

    // The latency in milliseconds has two decimals: 441 samples at 44100 Hz print as 10.00 ms.
    std::cout << "module      " << session.description().name << " " << session.description().version << "\n"
              << "input       " << (demo ? "built-in demo phrase, written to " + demoFile.getFullPathName() : outputFile (a.positional[1]).getFullPathName())
              << "\n"
              << "rate        " << rate << " Hz\n"
              << "channels    " << input.getNumChannels() << " (" << (layout == Layout::mono ? "mono" : "stereo") << ")\n"
              << "block       " << blockSize << " samples\n"
              << "latency     " << latency << " samples (" << juce::String (1000.0 * latency / rate, 2) << " ms)"
              << (a.align ? ", compensated" : ", not compensated: the output runs on by it") << "\n"
              << "bypass      " << (session.isBypassed() ? "on" : "off") << "\n"
              << "parameters\n";
    printParameterValues (session);
    std::cout << "output      " << outFile.getFullPathName() << ", " << output.getNumSamples() << " samples ("
              << juce::String (output.getNumSamples() / rate, 3) << " s), " << (bits == 32 ? "32-bit float" : "24-bit") << " WAV\n";
    return 0;
}

//==============================================================================
int commandState (const juce::StringArray& words)
{
    // The first word picks save or load; the rest is parsed like other commands.
    if (words.isEmpty() || (words[0] != "save" && words[0] != "load"))
        fail (usageError, "state takes save or load");

    const bool save = words[0] == "save";
    juce::StringArray rest (words);
    rest.remove (0);

    // Only save accepts --set; load takes no options at all.
    const auto a = parseArguments (rest, save ? juce::StringArray { "--set" } : juce::StringArray {});
    if (a.positional.size() != 2)
        fail (usageError, juce::String ("state ") + (save ? "save" : "load") + " takes MODULE FILE");

    const auto file = outputFile (a.positional[1]);
    juce::MemoryBlock loaded;

    // Paths are checked before the module loads, so a bad path fails without loading the plug-in.
    if (save)
    {
        if (file.isDirectory())
            fail (runtimeError, "state file is a folder: " + file.getFullPathName());
        if (! file.getParentDirectory().isDirectory())
            fail (runtimeError, "output folder does not exist: " + file.getParentDirectory().getFullPathName());
    }
    else
    {
        if (! file.existsAsFile())
            fail (runtimeError, "state file not found: " + file.getFullPathName());
        if (! file.loadFileAsData (loaded))
            fail (runtimeError, "cannot read state file: " + file.getFullPathName());
        if (loaded.isEmpty())
            fail (runtimeError, "state file is empty: " + file.getFullPathName());
    }

    HostSession session;
    loadModule (session, a.positional[0]);

    if (save)
    {
        applySettings (session, a.settings);
        HostEnvironment::pump (20);

        // An empty state counts as failure, so no empty file is written.
        const auto state = session.getComponentState();
        if (state.isEmpty())
            fail (runtimeError, "the module gave no component state");

        juce::String error;
        if (! writeFileAtomically (file, state.getData(), state.getSize(), error))
            fail (runtimeError, error);

        std::cout << "saved " << state.getSize() << " bytes of component state to " << file.getFullPathName() << "\n"
                  << "parameters\n";
        printParameterValues (session);
        return 0;
    }

    // Any non-zero result from the plug-in is a refusal, and its raw value is included in the
    // message.
    const auto result = session.setComponentStateRaw (loaded.getData(), loaded.getSize());
    if (result != 0)
        fail (runtimeError, "the module refused the state in " + file.getFullPathName() + " (IComponent::setState gave "
                                + juce::String (result) + ")");

    // Values are then read back from the plug-in, so the listing shows what the loaded state set
    // rather than the host's earlier values.
    session.refreshParametersFromPlugin();

    std::cout << "loaded " << loaded.getSize() << " bytes of component state from " << file.getFullPathName() << "\n"
              << "parameters (read back from the plug-in)\n";
    printParameterValues (session);
    return 0;
}

//==============================================================================
bool sameImage (const juce::Image& a, const juce::Image& b)
{
    if (! a.isValid() || ! b.isValid() || a.getBounds() != b.getBounds())
        return false;

    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), (size_t) (a.getWidth() * da.pixelStride)) != 0)
            return false;
    return true;
}

// Needs a display, a prepared module and an open editor; captures it once two successive captures
// agree, or after the last try, and writes a PNG.
int commandEditor (const juce::StringArray& words)
{
    const auto a = parseArguments (words, {});
    if (a.positional.size() != 2)
        fail (usageError, "editor takes MODULE OUT.png");

    const auto outFile = outputFile (a.positional[1]);
    if (! outFile.getParentDirectory().isDirectory())
        fail (runtimeError, "output folder does not exist: " + outFile.getParentDirectory().getFullPathName());

    // The display is checked before the module loads, so a missing display fails fast with a hint
    // on starting one.
    if (! HostEnvironment::hasDisplay())
        fail (runtimeError, "no X display to open the editor on ("
                                + (HostEnvironment::displayName().isEmpty() ? juce::String ("DISPLAY is not set")
                                                                            : "cannot connect to DISPLAY " + HostEnvironment::displayName())
                                + "); start one, e.g. Xvfb :99, and set DISPLAY=:99");

    HostSession session;
    loadModule (session, a.positional[0]);
    // Prepared at a fixed 44100 Hz and 512 samples before the editor opens.
    session.prepare (44100.0, 512);

    juce::String error;
    if (session.openEditor (error) == nullptr)
        fail (runtimeError, error);

    // Wait until two captures in a row agree: the view has painted.
    HostEnvironment::pump (400);
    auto image = session.captureEditor();
    // At most 20 further captures, each after pump (150); when none match, the last capture is
    // used.
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        HostEnvironment::pump (150);
        auto next = session.captureEditor();
        const bool settled = sameImage (image, next);
        image = next;
        if (settled)
            break;
    }

    // Only the final capture is checked, since an earlier invalid one may have been replaced.
    if (! image.isValid())
        fail (runtimeError, "could not read the editor's pixels from the display");

    juce::MemoryOutputStream png;
    juce::PNGImageFormat format;
    if (! format.writeImageToStream (image, png))
        fail (runtimeError, "could not encode the PNG");

    if (! writeFileAtomically (outFile, png.getData(), png.getDataSize(), error))
        fail (runtimeError, error);

    // The editor's bounds and the image size are printed separately, as they may differ.
    const auto bounds = session.editorBounds();
    std::cout << "editor      " << bounds.getWidth() << " x " << bounds.getHeight() << "\n"
              << "screenshot  " << outFile.getFullPathName() << " (" << image.getWidth() << " x " << image.getHeight() << ")\n";

    session.closeEditor();
    HostEnvironment::pump (50);
    return 0;
}

// The first word is the command and the rest go to its handler; help, -h and --help print usage to
// stdout and return 0, while a missing or unknown command is a usage error.
int run (const juce::StringArray& args)
{
    if (args.isEmpty())
        fail (usageError, "no command given");

    const auto command = args[0];
    juce::StringArray rest (args);
    rest.remove (0);

    if (command == "--help" || command == "-h" || command == "help")
    {
        std::cout << usageText;
        return 0;
    }

    if (command == "info")
        return commandInfo (rest);
    if (command == "render")
        return commandRender (rest);
    if (command == "state")
        return commandState (rest);
    if (command == "editor")
        return commandEditor (rest);

    fail (usageError, "unknown command \"" + command + "\"");
}
} // namespace

// Arguments are read as UTF-8, skipping the program name. Only Failure is caught; any other
// exception leaves main.
int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    int code = 0;
    {
        // The environment lives in this inner scope, so it is destroyed after any Failure is
        // reported and before main returns.
        HostEnvironment environment;

        try
        {
            code = run (args);
        }
        catch (const Failure& f)
        {
            std::cerr << "kestrel-host: " << f.message << "\n";
            // After a usage error the usage text follows the message, on stderr, unlike help,
            // which prints to stdout.
            if (f.code == usageError)
                std::cerr << "\n" << usageText;
            code = f.code;
        }
    }

    return code;
}
