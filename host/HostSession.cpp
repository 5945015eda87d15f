/*
 * Hosts one VST3 plug-in in-process through JUCE on Linux and X11. HostEnvironment sets up X and
 * JUCE's GUI runtime for the process, and its pump runs the message loop. A HostSession loads one
 * bundle, and its other calls work on the instance that load made. After load, the parameters are
 * gathered once into HostParameter records. These map numeric VST3 IDs back to text IDs and cache
 * the plain ranges and step texts used by the value conversions. Layout queries release a running
 * instance, so prepare follows them. Latency and parameter updates arrive through the message
 * loop, which prepare and state restores pump.
 */
#include "HostSession.h"

#include <optional>

// Brings in the VST3 SDK interfaces and helpers used below, such as MemoryStream, FUnknownPtr and
// the factory and class info structs.
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

#include <dlfcn.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <set>
#include <tuple>
#include <stdexcept>

namespace kestrel::host
{

//==============================================================================
namespace
{
// Counts every X error, repeats included, for xErrorCount.
std::atomic<int> xErrors { 0 };

// An X error in a console host would otherwise end the process (Xlib's default
// handler exits); a DAW logs it and carries on. Each kind is logged once: a bare
// X server without a window manager repeats the same few errors many times.
int logXError (Display* display, XErrorEvent* event)
{
    // Every call of the handler shares the set of seen kinds, so a mutex guards it.
    static std::mutex lock;
    static std::set<std::tuple<int, int, int>> seen;

    ++xErrors;
    const std::lock_guard<std::mutex> guard (lock);
    // A kind is its error, request and minor code. A kind already seen is counted above but not
    // printed again.
    if (! seen.insert ({ event->error_code, event->request_code, event->minor_code }).second)
        return 0;

    char text[128] = {};
    XGetErrorText (display, event->error_code, text, (int) sizeof (text));
    std::cerr << "X error (ignored): " << text << ", request " << (int) event->request_code << "."
              << (int) event->minor_code << " (repeats not shown)" << std::endl;
    return 0;
}

bool parseNumber (const juce::String& text, double& result)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return false;

    const auto utf8 = trimmed.toStdString();
    char* end = nullptr;
    const double value = std::strtod (utf8.c_str(), &end);
    if (end == utf8.c_str() || *end != '\0' || ! std::isfinite (value))
        return false;

    result = value;
    return true;
}

uint32_t fourCC (const char* c) noexcept
{
    // Packs four bytes with the first in the top byte, the way VST3 four-character codes are
    // built. The caller must pass at least four characters.
    return ((uint32_t) (uint8_t) c[0] << 24) | ((uint32_t) (uint8_t) c[1] << 16) | ((uint32_t) (uint8_t) c[2] << 8)
           | (uint32_t) (uint8_t) c[3];
}

/** True when a module made with JUCE would give this textual ID the VST3 ID:
    the string hash, with or without the top bit (JUCE clears it by default). */
bool textMatchesVstId (const juce::String& text, uint32_t vstId)
{
    if (text.isEmpty())
        return false;

    // JUCE's String hash, cast to 32 bits, is compared both whole and with its top bit cleared.
    const auto hash = (uint32_t) text.hashCode();
    if (hash == vstId || (hash & 0x7fffffffu) == vstId)
        return true;

    // A four-character text can also be the packed character code itself, as with "byps".
    return text.length() == 4 && fourCC (text.toRawUTF8()) == vstId;
}

/** A host knows only numeric VST3 IDs. For a JUCE-made module the textual ID
    can be recovered by trying the spellings a developer would give it. */
juce::String recogniseTextId (uint32_t vstId, const juce::String& name)
{
    // Tries the spellings in order and returns the first that matches. For the name "Retune Speed"
    // they are retunespeed, retune, retune_speed, retuneSpeed, Retune Speed and byps. With no
    // match, the decimal numeric ID becomes the text ID, so every parameter still gets one.
    juce::StringArray candidates;
    const auto words = juce::StringArray::fromTokens (name.trim(), " _-", {});
    const auto lower = name.trim().toLowerCase();

    candidates.add (lower.removeCharacters (" _-"));
    if (! words.isEmpty())
        candidates.add (words[0].toLowerCase());
    candidates.add (lower.replaceCharacter (' ', '_'));

    juce::String camel;
    for (int i = 0; i < words.size(); ++i)
        camel << (i == 0 ? words[i].toLowerCase() : words[i].substring (0, 1).toUpperCase() + words[i].substring (1).toLowerCase());
    candidates.add (camel);
    candidates.add (name);
    candidates.add ("byps");

    for (auto& c : candidates)
        if (textMatchesVstId (c, vstId))
            return c;

    return juce::String (vstId);
}

/** One 8-bit colour channel of an X pixel, by its mask. */
uint8_t channel (unsigned long pixel, unsigned long mask) noexcept
{
    // Scales one masked field to 0 to 255. An 8-bit field at 0xFF0000 shifts down 16 and is kept
    // as it is. A 5-bit field at 0xF800 shifts down 11, so 31 becomes 31 x 255 / 31 = 255. Fields
    // wider than 8 bits keep their top 8.
    if (mask == 0)
        return 0;
    int shift = 0;
    // The loop ends because the mask is non-zero: the shift stops at its lowest set bit.
    while (((mask >> shift) & 1u) == 0)
        ++shift;
    const auto bits = (unsigned long) __builtin_popcountl (mask);
    const auto value = (pixel & mask) >> shift;
    return (uint8_t) (bits >= 8 ? value >> (bits - 8) : (value * 255u) / ((1ul << bits) - 1u));
}

/** A memory stream holding a copy of the bytes, positioned at the start, as
    a DAW hands a saved state back. */
Steinberg::IPtr<Steinberg::MemoryStream> makeStream (const void* data, size_t size)
{
    // owned adopts the new object's initial reference, so the IPtr alone keeps it alive.
    auto stream = Steinberg::owned (new Steinberg::MemoryStream());
    stream->setSize ((Steinberg::TSize) size);
    // Skips the copy for an empty state, which leaves a zero-length stream.
    if (size > 0)
        std::memcpy (stream->getData(), data, size);
    return stream;
}
} // namespace

//==============================================================================
namespace
{
// The DISPLAY value as found at construction, before any fallback is set; displayName reports it.
juce::String givenDisplay;
}

HostEnvironment::HostEnvironment()
{
    // Without DISPLAY, JUCE (the host's copy and the plug-in's) falls back to
    // ":0.0" and would use whatever server happens to run there, and die with
    // it. A console host without a display stays headless instead.
    givenDisplay = juce::String::fromUTF8 (std::getenv ("DISPLAY"));
    if (givenDisplay.isEmpty())
        setenv ("DISPLAY", "unix:64999", 1);

    // Both JUCE copies in the process (the host's and the plug-in's) share one
    // libX11, so this one call, before any other X call, covers both.
    XInitThreads();
    XSetErrorHandler (logXError);
    // The initialiser lives as long as this object, and its destruction shuts JUCE's GUI side
    // down.
    juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
}

HostEnvironment::~HostEnvironment() = default;

void HostEnvironment::pump (int milliseconds)
{
    // Runs queued messages on the calling thread for up to the given number of milliseconds.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

bool HostEnvironment::hasDisplay()
{
    // Opens and closes a fresh connection on each call. With the fallback name set by the
    // constructor, this fails unless a server answers on that name.
    if (auto* display = XOpenDisplay (nullptr))
    {
        XCloseDisplay (display);
        return true;
    }
    return false;
}

int HostEnvironment::xErrorCount() { return xErrors.load(); }

juce::String HostEnvironment::displayName() { return givenDisplay; }

juce::AudioChannelSet channelSetFor (Layout layout)
{
    // Any layout other than mono maps to stereo.
    return layout == Layout::mono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
}

//==============================================================================
struct HostSession::Listener final : public juce::AudioProcessorListener
{
    // Counts two kinds of change notification from the instance; parameter value changes are
    // ignored.
    explicit Listener (HostSession& s) : session (s) {}

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // latencyChanges counts every notification that carries a latency change. restarts counts
        // those with program and parameter-info changes but no latency change.
        if (details.latencyChanged)
            ++session.latencyChanges;

        // JUCE's host ends every restartComponent with exactly these two flags.
        if (details.programChanged && details.parameterInfoChanged && ! details.latencyChanged)
            ++session.restarts;
    }

    HostSession& session;
};

struct HostSession::EditorHolder
{
    // The editor is held as non-owned content, so the window lets go of it first; then the window
    // is deleted, then the editor.
    ~EditorHolder()
    {
        if (window != nullptr)
            window->clearContentComponent();
        window = nullptr;
        editor = nullptr;
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;
};

//==============================================================================
HostSession::HostSession() = default;

HostSession::~HostSession()
{
    // The editor goes first, while the instance it belongs to still exists. The instance is then
    // released and unhooked from the listener before the last line deletes it.
    closeEditor();
    if (plugin != nullptr)
    {
        release();
        plugin->removeListener (listener.get());
    }
    plugin = nullptr;
}

bool HostSession::load (const juce::File& bundleOrLibrary, juce::String& errorMessage)
{
    // A session holds one module, so a second load is refused rather than replacing the first.
    if (plugin != nullptr)
    {
        errorMessage = "this session holds a module already";
        return false;
    }

    // A path to the library itself is walked up three levels, so X.vst3/Contents/arch/X.so becomes
    // X.vst3.
    auto bundle = bundleOrLibrary;

    // The shared library inside a bundle: Contents/<arch>/NAME.so
    if (bundle.hasFileExtension (".so"))
        bundle = bundle.getParentDirectory().getParentDirectory().getParentDirectory();

    if (! bundle.exists())
    {
        errorMessage = "module not found: " + bundleOrLibrary.getFullPathName();
        return false;
    }

    if (! bundle.hasFileExtension (".vst3"))
    {
        errorMessage = "not a VST3 module (expected a .vst3 bundle): " + bundleOrLibrary.getFullPathName();
        return false;
    }

    juce::OwnedArray<juce::PluginDescription> found;
    // Scanning loads the module. Only the first description found is used.
    format.findAllTypesForFile (found, bundle.getFullPathName());

    if (found.isEmpty())
    {
        errorMessage = "the module does not load or holds no plug-in: " + bundle.getFullPathName();
        return false;
    }

    pluginDescription = *found[0];
    bundleFile = bundle;

    juce::String error;
    // 44100 Hz and 512 samples are only the values used at creation; prepare supplies the real
    // rate and block size.
    plugin = format.createInstanceFromDescription (pluginDescription, 44100.0, 512, error);

    if (plugin == nullptr)
    {
        errorMessage = "could not create an instance of " + pluginDescription.name + " from "
                       + bundle.getFullPathName() + (error.isNotEmpty() ? ": " + error : juce::String());
        return false;
    }

    // The listener is attached before the parameters are read, so every later latency and restart
    // notification is counted.
    listener = std::make_unique<Listener> (*this);
    plugin->addListener (listener.get());
    collectParameters();
    return true;
}

ModuleFactoryInfo HostSession::factoryInfo() const
{
    // Returned as constructed when no matching library lies under Contents or when that library is
    // not already loaded.
    ModuleFactoryInfo info;

    // JUCE's host has the library open already; this only takes another
    // reference to it, and the factory is the module's single instance.
    const auto libraries = bundleFile.getChildFile ("Contents").findChildFiles (juce::File::findFiles, true,
                                                                                  bundleFile.getFileNameWithoutExtension() + ".so");
    if (libraries.isEmpty())
        return info;

    const auto library = libraries.getFirst();
    // RTLD_NOLOAD gives null instead of loading a library that is not yet in the process.
    auto* handle = dlopen (library.getFullPathName().toRawUTF8(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr)
        return info;

    using GetFactory = Steinberg::IPluginFactory* (*) ();
    if (auto getFactory = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory")))
    {
        if (auto* factory = getFactory())
        {
            Steinberg::PFactoryInfo fi {};
            if (factory->getFactoryInfo (&fi) == Steinberg::kResultOk)
            {
                info.valid = true;
                info.vendor = juce::String::fromUTF8 (fi.vendor);
                info.url = juce::String::fromUTF8 (fi.url);
                info.email = juce::String::fromUTF8 (fi.email);
                info.flags = fi.flags;
            }

            // Null when the factory lacks IPluginFactory2. Each class then falls back to
            // PClassInfo, which carries no vendor, version, SDK version, subcategories or flags.
            Steinberg::FUnknownPtr<Steinberg::IPluginFactory2> factory2 (factory);

            for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
            {
                ModuleClassInfo c;
                Steinberg::PClassInfo2 ci2 {};
                Steinberg::PClassInfo ci {};

                const Steinberg::TUID* cid = nullptr;
                if (factory2 != nullptr && factory2->getClassInfo2 (i, &ci2) == Steinberg::kResultOk)
                {
                    cid = &ci2.cid;
                    c.cardinality = ci2.cardinality;
                    c.category = juce::String::fromUTF8 (ci2.category);
                    c.name = juce::String::fromUTF8 (ci2.name);
                    c.vendor = juce::String::fromUTF8 (ci2.vendor);
                    c.version = juce::String::fromUTF8 (ci2.version);
                    c.sdkVersion = juce::String::fromUTF8 (ci2.sdkVersion);
                    c.subCategories = juce::String::fromUTF8 (ci2.subCategories);
                    c.classFlags = ci2.classFlags;
                }
                else if (factory->getClassInfo (i, &ci) == Steinberg::kResultOk)
                {
                    cid = &ci.cid;
                    c.cardinality = ci.cardinality;
                    c.category = juce::String::fromUTF8 (ci.category);
                    c.name = juce::String::fromUTF8 (ci.name);
                }

                if (cid != nullptr)
                    c.cid = juce::String::toHexString (reinterpret_cast<const uint8_t*> (*cid), 16, 0).toUpperCase();

                // A class whose info cannot be read is still listed, with its fields left empty.
                info.classes.push_back (c);
            }

            // Drops the reference that GetPluginFactory handed out.
            factory->release();
        }
    }

    // Balances only this dlopen; the library stays loaded under the host's own handle.
    dlclose (handle);
    return info;
}

juce::AudioPluginInstance& HostSession::instance() const
{
    jassert (plugin != nullptr);
    return *plugin;
}

Steinberg::Vst::IComponent* HostSession::component() const
{
    // Only a VST3 instance calls visitVST3Client, so another kind of instance, or no instance,
    // gives null.
    struct Visitor final : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { result = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* result = nullptr;
    };

    Visitor visitor;
    if (plugin != nullptr)
        plugin->getExtensions (visitor);
    return visitor.result;
}

//==============================================================================
std::optional<juce::AudioProcessor::BusesLayout> HostSession::mainBusLayout (const juce::AudioChannelSet& in,
                                                                          const juce::AudioChannelSet& out)
{
    // A running instance cannot change (or be asked about) its layout.
    if (prepared)
        release();

    // Only the first input and output buses are replaced; any others keep their current sets. A
    // plug-in without an input or an output bus gets no layout. Because of the release above, a
    // query leaves the instance unprepared.
    auto layout = plugin->getBusesLayout();
    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        return std::nullopt;

    layout.inputBuses.getReference (0) = in;
    layout.outputBuses.getReference (0) = out;
    return layout;
}

bool HostSession::supportsLayout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    const auto layout = mainBusLayout (in, out);
    // supportsLayout only asks and setLayout applies, but both release a prepared instance first.
    return layout.has_value() && plugin->checkBusesLayoutSupported (*layout);
}

bool HostSession::setLayout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    const auto layout = mainBusLayout (in, out);
    return layout.has_value() && plugin->setBusesLayout (*layout);
}

bool HostSession::setLayout (Layout layout)
{
    const auto set = channelSetFor (layout);
    return setLayout (set, set);
}

int HostSession::numChannels() const
{
    // The larger side counts, so mono in with stereo out gives 2.
    return juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
}

//==============================================================================
void HostSession::prepare (double rate, int blockSize, int settleMs, int minPumpMs)
{
    // Re-preparing releases first, so two prepareToPlay calls made here always have a
    // releaseResources between them.
    if (prepared)
        release();

    // Marks processing as real-time.
    plugin->setNonRealtime (false);
    plugin->prepareToPlay (rate, blockSize);
    prepared = true;
    preparedRate = rate;
    // This block size bounds every plug-in call made by processBlock and process.
    preparedBlockSize = blockSize;

    // Enough room for the largest block without allocating while processing.
    midi.ensureSize (256);
    pumpUntilLatencySettles (settleMs, minPumpMs);
}

void HostSession::pumpUntilLatencySettles (int settleMs, int minPumpMs)
{
    // The host read the latency before activating; the new value arrives as a
    // restartComponent through the message loop.
    const auto start = juce::Time::getMillisecondCounter();
    // Pumps in 5 ms slices. It stops at settleMs at the latest, or once minPumpMs has passed and
    // the host's latency equals the one the processor reports. For example, with settleMs 500 and
    // minPumpMs 50, values that agree at 60 ms end the wait there. At least one slice is always
    // run.
    for (;;)
    {
        HostEnvironment::pump (5);
        const auto elapsed = (int) (juce::Time::getMillisecondCounter() - start);
        if (elapsed >= settleMs)
            break;
        if (elapsed >= minPumpMs && latencySamples() == pluginLatencySamples())
            break;
    }
}

void HostSession::release()
{
    // Only a prepared instance is released, so repeated calls reach releaseResources once and
    // later ones only clear the flag.
    if (plugin != nullptr && prepared)
        plugin->releaseResources();
    prepared = false;
}

// The latency as the host's instance holds it. pluginLatencySamples asks the VST3 processor
// directly, and the two differ until a restart has been handled.
int HostSession::latencySamples() const { return plugin->getLatencySamples(); }

int HostSession::pluginLatencySamples() const
{
    Steinberg::FUnknownPtr<Steinberg::Vst::IAudioProcessor> processor (component());
    // No component, or one without IAudioProcessor, counts as zero latency.
    return processor != nullptr ? (int) processor->getLatencySamples() : 0;
}

//==============================================================================
void HostSession::collectParameters()
{
    // Rebuilds params from scratch, one record per parameter, in the instance's order.
    params.clear();
    auto* bypass = plugin->getBypassParameter();

    for (auto* p : plugin->getParameters())
    {
        HostParameter hp;
        hp.parameter = p;
        // A hosted parameter's ID is the decimal VST3 ID as text; other parameters keep the
        // record's default ID.
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            hp.vstId = (uint32_t) hosted->getParameterID().getLargeIntValue();
        hp.name = p->getName (128);
        hp.label = p->getLabel();
        hp.isBypass = (p == bypass);
        hp.defaultNormalised = p->getDefaultValue();

        const int steps = p->getNumSteps();
        // stepCount is the number of intervals, one less than the number of positions. For
        // example, a discrete parameter with 3 steps gets 2, at 0, 0.5 and 1. JUCE's default step
        // count, or fewer than two steps, marks a continuous parameter and gives 0.
        hp.stepCount = (p->isDiscrete() && steps > 1 && steps != juce::AudioProcessor::getDefaultNumParameterSteps()) ? steps - 1 : 0;
        // The bypass parameter keeps "byps" when it carries that code. Every other parameter gets
        // its ID from the spellings of its name.
        hp.id = hp.isBypass && hp.vstId == fourCC ("byps") ? juce::String ("byps") : recogniseTextId (hp.vstId, hp.name);

        if (hp.isStepped())
        {
            bool allNumeric = true;
            std::vector<double> numbers;
            for (int i = 0; i <= hp.stepCount; ++i)
            {
                // Each step's text is read at its normalised position, i / stepCount.
                const auto text = p->getText ((float) i / (float) hp.stepCount, 128);
                hp.stepTexts.add (text);
                double v = 0.0;
                allNumeric = allNumeric && parseNumber (text, v);
                numbers.push_back (v);
            }

            // When every text is a number, the plain range runs from the first step's number to
            // the last. Otherwise it is the index range 0 to stepCount and the texts stay for
            // lookup; for example, steps Major and Minor give 0 to 1.
            hp.minPlain = allNumeric ? numbers.front() : 0.0;
            hp.maxPlain = allNumeric ? numbers.back() : (double) hp.stepCount;
            if (allNumeric)
                hp.stepTexts.clear(); // numeric steps are set and shown as numbers
        }
        else
        {
            double lo = 0.0, hi = 1.0;
            // A continuous range comes from the texts at 0 and 1 only when both parse as bare
            // numbers. Text with a unit, such as "-12 st", does not parse, so the range stays 0 to
            // 1 and the plain value is the normalised one.
            if (parseNumber (p->getText (0.0f, 128), lo) && parseNumber (p->getText (1.0f, 128), hi))
            {
                hp.minPlain = lo;
                hp.maxPlain = hi;
            }
        }

        params.push_back (hp);
    }
}

// Looks up in four passes, and the first hit wins: exact text ID, a key whose hash or character
// code gives a VST3 ID, the decimal VST3 ID, then the name ignoring case. The pointer refers into
// params and stays valid until params is rebuilt.
const HostParameter* HostSession::findParameter (const juce::String& idOrName) const
{
    const auto key = idOrName.trim();
    if (key.isEmpty())
        return nullptr;

    for (auto& p : params)
        if (p.id == key)
            return &p;

    for (auto& p : params)
        if (textMatchesVstId (key, p.vstId))
            return &p;

    if (key.containsOnly ("0123456789"))
        for (auto& p : params)
            if (juce::String (p.vstId) == key)
                return &p;

    for (auto& p : params)
        if (p.name.equalsIgnoreCase (key))
            return &p;

    return nullptr;
}

// An unknown ID stops debug builds at the assertion; otherwise it throws invalid_argument.
const HostParameter& HostSession::requireParameter (const juce::String& id) const
{
    auto* p = findParameter (id);
    jassert (p != nullptr);
    if (p == nullptr)
        throw std::invalid_argument ("unknown parameter: " + id.toStdString());
    return *p;
}

double HostSession::toPlain (const HostParameter& p, float normalised)
{
    if (p.isStepped())
    {
        // Rounds to the nearest step; for example, with stepCount 2, 0.49 gives index 1. Numeric
        // steps return that step's number, and named steps return the index.
        const auto index = juce::roundToInt (normalised * (float) p.stepCount);
        if (p.stepTexts.isEmpty())
        {
            double v = 0.0;
            if (parseNumber (p.parameter->getText ((float) index / (float) p.stepCount, 128), v))
                return v;
        }
        return index;
    }

    // For a 0 to 1 range, plain and normalised are the same. Otherwise the plug-in's text is
    // parsed, and the normalised value is returned when it will not parse.
    double v = normalised;
    if (p.minPlain != 0.0 || p.maxPlain != 1.0)
        parseNumber (p.parameter->getText (normalised, 128), v);
    return v;
}

bool HostSession::toNormalised (const HostParameter& p, double plain, float& normalised, juce::String& errorMessage) const
{
    const auto lo = juce::jmin (p.minPlain, p.maxPlain);
    const auto hi = juce::jmax (p.minPlain, p.maxPlain);
    // The tolerance grows with the width of the range: 0 to 100 allows 1e-7 past either end, so a
    // value a hair past the end through rounding is still accepted.
    const auto tolerance = 1.0e-9 * juce::jmax (1.0, std::abs (hi - lo));

    if (! std::isfinite (plain) || plain < lo - tolerance || plain > hi + tolerance)
    {
        errorMessage = "value " + juce::String (plain) + " is outside the range of parameter \"" + p.id + "\" ("
                       + juce::String (lo) + " to " + juce::String (hi) + (p.label.isNotEmpty() ? " " + p.label : juce::String())
                       + ")";
        return false;
    }

    if (p.isStepped())
    {
        if (p.stepTexts.isEmpty())
        {
            // Numeric steps: the step whose text is nearest the value.
            int best = 0;
            double bestDistance = 1.0e300;
            for (int i = 0; i <= p.stepCount; ++i)
            {
                double v = 0.0;
                parseNumber (p.parameter->getText ((float) i / (float) p.stepCount, 128), v);
                // The strict comparison keeps the lower step on a tie. For example, steps whose
                // texts are 1, 2 and 4, given the value 3, pick the step reading 2.
                if (std::abs (v - plain) < bestDistance)
                {
                    bestDistance = std::abs (v - plain);
                    best = i;
                }
            }
            normalised = (float) best / (float) p.stepCount;
            return true;
        }

        // Named steps take only a whole index, so 1.5 is refused and the step names are listed.
        if (std::abs (plain - std::round (plain)) > 1.0e-9)
        {
            errorMessage = "parameter \"" + p.id + "\" takes a whole index (0 to " + juce::String (p.stepCount) + ") or one of: "
                           + p.stepTexts.joinIntoString (", ");
            return false;
        }

        normalised = (float) std::round (plain) / (float) p.stepCount;
        return true;
    }

    if (p.minPlain == 0.0 && p.maxPlain == 1.0)
    {
        // A 0 to 1 range is already normalised, and the range check above has kept the value
        // inside it.
        normalised = (float) plain;
        return true;
    }

    // The plug-in's own text-to-value conversion knows its range and skew.
    normalised = juce::jlimit (0.0f, 1.0f, p.parameter->getValueForText (juce::String (plain)));
    return true;
}

bool HostSession::setParameter (const juce::String& id, double plainValue, juce::String& errorMessage)
{
    auto* p = findParameter (id);
    if (p == nullptr)
    {
        errorMessage = "unknown parameter ID \"" + id + "\"";
        return false;
    }

    float normalised = 0.0f;
    if (! toNormalised (*p, plainValue, normalised, errorMessage))
        return false;

    // setValueNotifyingHost sets the value and informs the instance's listeners.
    p->parameter->setValueNotifyingHost (normalised);
    return true;
}

bool HostSession::setParameterFromText (const juce::String& id, const juce::String& text, juce::String& errorMessage)
{
    auto* p = findParameter (id);
    if (p == nullptr)
    {
        errorMessage = "unknown parameter ID \"" + id + "\"";
        return false;
    }

    // Step names are tried first, ignoring case and outer spaces, so "minor" selects a step named
    // Minor. Anything else must be a number and goes through setParameter's checks, which is also
    // how a bare index selects a named step.
    if (p->isStepped())
    {
        for (int i = 0; i < p->stepTexts.size(); ++i)
        {
            if (p->stepTexts[i].equalsIgnoreCase (text.trim()))
            {
                p->parameter->setValueNotifyingHost ((float) i / (float) p->stepCount);
                return true;
            }
        }
    }

    double value = 0.0;
    if (! parseNumber (text, value))
    {
        errorMessage = "\"" + text + "\" is not a value of parameter \"" + p->id + "\""
                       + (p->stepTexts.isEmpty() ? juce::String (" (expected a number)")
                                                 : " (expected an index or one of: " + p->stepTexts.joinIntoString (", ") + ")");
        return false;
    }

    return setParameter (id, value, errorMessage);
}

// These accessors throw through requireParameter for an unknown ID instead of filling in an error
// message.
float HostSession::getNormalised (const juce::String& id) const { return requireParameter (id).parameter->getValue(); }

void HostSession::setNormalised (const juce::String& id, float normalised)
{
    requireParameter (id).parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, normalised));
}

double HostSession::getParameter (const juce::String& id) const
{
    auto& p = requireParameter (id);
    // The current value in the plug-in's own units, converted through toPlain.
    return toPlain (p, p.parameter->getValue());
}

juce::String HostSession::getParameterText (const juce::String& id) const
{
    auto& p = requireParameter (id);
    return p.parameter->getText (p.parameter->getValue(), 128);
}

juce::String HostSession::getParameterTextAt (const juce::String& id, float normalised) const
{
    return requireParameter (id).parameter->getText (normalised, 128);
}

void HostSession::refreshParametersFromPlugin (int pumpMs)
{
    // JUCE's host only hands a component state to the edit controller inside its
    // own state format; wrap the plug-in's current state in it. Restoring it sets
    // the component to the state it already has, then the controller follows and
    // the host reads every parameter back from the controller.
    const auto current = getComponentState();

    juce::XmlElement xml ("VST3PluginState");
    xml.createNewChildElement ("IComponent")->addTextElement (current.toBase64Encoding());

    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (xml, hostState);
    plugin->setStateInformation (hostState.getData(), (int) hostState.getSize());

    // Pumps so that updates queued on the message thread by the restore are handled before this
    // returns.
    HostEnvironment::pump (pumpMs);
}

//==============================================================================
void HostSession::setBypass (bool shouldBypass)
{
    // Does nothing when the instance has no bypass parameter, and isBypassed then reports false.
    if (auto* b = plugin->getBypassParameter())
        b->setValueNotifyingHost (shouldBypass ? 1.0f : 0.0f);
}

bool HostSession::isBypassed() const
{
    auto* b = plugin->getBypassParameter();
    // Any value from 0.5 up counts as bypassed.
    return b != nullptr && b->getValue() >= 0.5f;
}

//==============================================================================
void HostSession::processBlock (juce::AudioBuffer<float>& block)
{
    // A block within the prepared size goes through as it is. A longer block is cut into views
    // over the same channel memory, so the plug-in writes straight into the caller's buffer; for
    // example, 1000 samples with 512 prepared become 512 then 488.
    jassert (prepared);
    const int total = block.getNumSamples();

    if (total <= preparedBlockSize)
    {
        // The MIDI buffer is emptied before every call, so events left by one call do not reach
        // the next.
        midi.clear();
        plugin->processBlock (block, midi);
        return;
    }

    // Never more than the plug-in was prepared for in one call.
    for (int start = 0; start < total; start += preparedBlockSize)
    {
        juce::AudioBuffer<float> part (block.getArrayOfWritePointers(), block.getNumChannels(), start,
                                       juce::jmin (preparedBlockSize, total - start));
        midi.clear();
        plugin->processBlock (part, midi);
    }
}

void HostSession::process (juce::AudioBuffer<float>& buffer, int blockSize,
                           const std::function<void (int64_t, int64_t)>& progress)
{
    jassert (blockSize > 0);
    // The requested size is held between 1 and the prepared size, so each block below fits in one
    // plug-in call.
    blockSize = juce::jlimit (1, juce::jmax (1, preparedBlockSize), blockSize);
    const int total = buffer.getNumSamples();

    for (int start = 0; start < total; start += blockSize)
    {
        const int n = juce::jmin (blockSize, total - start);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
        processBlock (block);

        // After each block, progress receives the samples done and the total; for example, 1000
        // samples in blocks of 256 report 256, 512, 768 and 1000.
        if (progress)
            progress (start + n, total);
    }
}

//==============================================================================
juce::MemoryBlock HostSession::getComponentState() const
{
    // Both a missing component and a failed getState give an empty block.
    auto* comp = component();
    if (comp == nullptr)
        return {};

    auto stream = Steinberg::owned (new Steinberg::MemoryStream());
    if (comp->getState (stream) != Steinberg::kResultOk)
        return {};

    return { stream->getData(), (size_t) stream->getSize() };
}

int32_t HostSession::setComponentStateRaw (const void* data, size_t size)
{
    auto* comp = component();
    // Passes the VST3 result through unchanged, with kNotInitialized when there is no component.
    if (comp == nullptr)
        return Steinberg::kNotInitialized;

    auto stream = makeStream (data, size);
    return comp->setState (stream);
}

bool HostSession::setComponentState (const void* data, size_t size)
{
    const auto result = setComponentStateRaw (data, size);
    // The parameters are refreshed only after the plug-in has accepted the state.
    if (result != Steinberg::kResultOk)
        return false;

    refreshParametersFromPlugin();
    return true;
}

//==============================================================================
juce::DocumentWindow* HostSession::openEditor (juce::String& errorMessage)
{
    // A second call returns the open window without repeating any check.
    if (editor != nullptr)
        return editor->window.get();

    // Checked first, so a run without a display fails with a message before the plug-in creates a
    // view.
    if (! HostEnvironment::hasDisplay())
    {
        errorMessage = "no X display: set DISPLAY (e.g. start Xvfb :99 and use DISPLAY=:99)";
        return nullptr;
    }

    if (! plugin->hasEditor())
    {
        errorMessage = "the plug-in has no editor";
        return nullptr;
    }

    // The holder reaches the member only when every step has succeeded. On a failure it is dropped
    // and destroys whatever it already held.
    auto holder = std::make_unique<EditorHolder>();
    holder->editor.reset (plugin->createEditorIfNeeded());

    if (holder->editor == nullptr)
    {
        errorMessage = "the plug-in did not create a view";
        return nullptr;
    }

    holder->window = std::make_unique<juce::DocumentWindow> (pluginDescription.name, juce::Colours::black, 0, true);
    holder->window->setUsingNativeTitleBar (true);
    // The editor is added as non-owned content and the window is sized to it. The holder owns
    // both, and its destructor undoes this link first.
    holder->window->setContentNonOwned (holder->editor.get(), true);
    holder->window->setTopLeftPosition (40, 40);
    holder->window->setVisible (true);
    holder->window->toFront (false);

    editor = std::move (holder);
    return editor->window.get();
}

void HostSession::closeEditor()
{
    // Resetting the holder runs its destructor, which unhooks the editor from the window before
    // deleting both.
    editor = nullptr;
}

juce::Rectangle<int> HostSession::editorBounds() const
{
    // The editor's size at origin 0,0, or an empty rectangle when no editor is open.
    return editor != nullptr ? editor->editor->getBounds().withZeroOrigin() : juce::Rectangle<int>();
}

juce::Image HostSession::captureEditor() const
{
    if (editor == nullptr || editor->window == nullptr)
        return {};

    auto* peer = editor->window->getPeer();
    if (peer == nullptr)
        return {};

    // Uses a connection of its own, which is closed before returning.
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return {};

    // Where the editor sits on the screen, in physical pixels.
    const auto scale = peer->getPlatformScaleFactor();
    const auto topLeft = editor->window->getLocalPoint (editor->editor.get(), juce::Point<int>());
    // Sizes are in physical pixels; for example, at scale 2 an editor of 400 by 300 is read as 800
    // by 600.
    const auto w = juce::roundToInt (editor->editor->getWidth() * scale);
    const auto h = juce::roundToInt (editor->editor->getHeight() * scale);

    const auto window = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    const auto root = DefaultRootWindow (display);
    int rootX = 0, rootY = 0;
    ::Window child = 0;
    // The editor's corner, found within the window and scaled, becomes root-window coordinates for
    // the read below.
    XTranslateCoordinates (display, window, root, juce::roundToInt (topLeft.x * scale), juce::roundToInt (topLeft.y * scale),
                           &rootX, &rootY, &child);

    // The result stays an empty image when XGetImage cannot read the rectangle.
    juce::Image result;
    // XSync waits until the server has handled the requests already sent on this connection.
    XSync (display, False);

    // The root window shows what the server really displays, embedded plug-in
    // windows included, which a component snapshot of the host would miss.
    if (auto* ximage = XGetImage (display, root, rootX, rootY, (unsigned) w, (unsigned) h, AllPlanes, ZPixmap))
    {
        result = juce::Image (juce::Image::ARGB, w, h, false);
        juce::Image::BitmapData pixels (result, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < h; ++y)
        {
            for (int x = 0; x < w; ++x)
            {
                const auto v = XGetPixel (ximage, x, y);
                // Each pixel is converted through the three masks into an opaque colour.
                pixels.setPixelColour (x, y, juce::Colour (channel (v, ximage->red_mask), channel (v, ximage->green_mask),
                                                           channel (v, ximage->blue_mask)));
            }
        }

        XDestroyImage (ximage);
    }

    XCloseDisplay (display);
    return result;
}

} // namespace kestrel::host
