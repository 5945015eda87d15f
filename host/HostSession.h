#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>
#include <vector>

namespace Steinberg::Vst
{
class IComponent;
}

namespace kestrel::host
{

/** What a program that hosts a module needs around it, for as long as it hosts:
    Xlib's thread support (before any X call), an X error handler that logs and
    carries on, and JUCE's message manager on the calling thread, which becomes
    the message thread. Create one, on the main thread, before any HostSession.
    With DISPLAY unset it stays headless: it points DISPLAY at a server that does
    not exist, where JUCE would otherwise try ":0.0". */
class HostEnvironment
{
public:
    HostEnvironment();
    ~HostEnvironment();

    /** Runs the message loop for about this long: the plug-in's notifications
        (latency, parameter values) reach the host only through it. */
    static void pump (int milliseconds);

    /** True when an X display could be opened ($DISPLAY). */
    static bool hasDisplay();

    /** $DISPLAY as the program was started with it (empty when unset). */
    static juce::String displayName();

    /** X errors logged by the handler since start-up. */
    static int xErrorCount();

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

enum class Layout
{
    mono,
    stereo
};

juce::AudioChannelSet channelSetFor (Layout layout);

/** One host-side parameter, as the module describes it through VST3. */
struct HostParameter
{
    juce::AudioProcessorParameter* parameter = nullptr; // the hosted instance's own object
    uint32_t vstId = 0;
    juce::String id;        // textual ID when the VST3 ID is recognised ("retune", "byps"), else the decimal VST3 ID
    juce::String name;
    juce::String label;
    int stepCount = 0;      // VST3 step count: 0 continuous, n gives n + 1 values
    bool isBypass = false;
    float defaultNormalised = 0.0f;

    // Plain range, in the parameter's own units: index range for stepped
    // parameters, the value texts at 0 and 1 for continuous ones.
    double minPlain = 0.0, maxPlain = 1.0;

    bool isStepped() const noexcept { return stepCount > 0; }

    /** The texts of every step (stepped parameters only). */
    juce::StringArray stepTexts;
};

/** One class the module's factory exports (IPluginFactory2::getClassInfo2). */
struct ModuleClassInfo
{
    juce::String cid;            // 32 hex digits, in the order of the 16 bytes
    juce::String category;       // "Audio Module Class", "Component Controller Class"
    juce::String name, vendor, version, sdkVersion, subCategories;
    int32_t cardinality = 0;
    uint32_t classFlags = 0;
};

/** What the module's factory says of itself (PFactoryInfo) and its classes. */
struct ModuleFactoryInfo
{
    bool valid = false;
    juce::String vendor, url, email;
    int32_t flags = 0;
    std::vector<ModuleClassInfo> classes;
};

/** One instance of a VST3 module, loaded and driven the way a DAW does it, but
    without audio devices: everything runs on the message thread, and audio is
    pushed through processBlock by the caller.

    Typical use:
        HostSession s;
        if (! s.load (bundle, error)) ...
        s.setLayout (Layout::mono);
        s.prepare (44100.0, 512);          // activates and waits for the latency
        s.setParameter ("retune", 20.0, error);
        s.process (buffer, 512);

    Parameters are addressed by textual ID ("key", "retune", or "byps" for the
    bypass JUCE adds), by the decimal VST3 ID, or by name, and set in their own
    units: the plain value (20 for 20 ms, 9 for key A) or a value text ("A"). */
class HostSession
{
public:
    HostSession();
    ~HostSession();

    //==============================================================================
    /** Loads the .vst3 bundle (or the .so inside it) and creates one instance.
        On failure gives false and says why in errorMessage. */
    bool load (const juce::File& bundle, juce::String& errorMessage);
    bool isLoaded() const noexcept { return plugin != nullptr; }

    juce::AudioPluginInstance& instance() const;
    const juce::PluginDescription& description() const noexcept { return pluginDescription; }

    /** The module's factory and classes, read through GetPluginFactory. */
    ModuleFactoryInfo factoryInfo() const;

    /** The plug-in's audio component (IComponent) behind the instance. */
    Steinberg::Vst::IComponent* component() const;

    //==============================================================================
    /** Asks the module whether it accepts this main-bus layout, without keeping it.
        A running instance cannot be asked, so a prepared one is released first. */
    bool supportsLayout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out);

    /** Applies a main-bus layout (releasing the instance first if needed). */
    bool setLayout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out);
    bool setLayout (Layout layout);
    int numChannels() const;

    //==============================================================================
    /** Activates at this rate and maximum block size, as a DAW does when playback
        starts (deactivating first if active), then runs the message loop until
        the host's latency matches the plug-in's, or settleMs passes. It runs the
        loop at least minPumpMs, so that redundant notifications would be seen. */
    void prepare (double sampleRate, int maxBlockSize, int settleMs = 1000, int minPumpMs = 30);
    void release();
    bool isPrepared() const noexcept { return prepared; }
    double sampleRate() const noexcept { return preparedRate; }
    int maxBlockSize() const noexcept { return preparedBlockSize; }

    /** The latency the host holds (what a DAW compensates). */
    int latencySamples() const;

    /** The latency the plug-in reports right now (IAudioProcessor::getLatencySamples). */
    int pluginLatencySamples() const;

    /** Host-side notifications seen since load: latency changes, and component
        restarts (every restartComponent the plug-in sent, whatever its flags). */
    int latencyChangeCount() const noexcept { return latencyChanges; }
    int restartCount() const noexcept { return restarts; }

    //==============================================================================
    const std::vector<HostParameter>& parameters() const noexcept { return params; }

    /** Finds a parameter by textual ID, decimal VST3 ID or name (case-insensitive). */
    const HostParameter* findParameter (const juce::String& idOrName) const;

    /** Sets a parameter in its own units. Fails with a message for an unknown ID
        or a value outside the parameter's range. */
    bool setParameter (const juce::String& id, double plainValue, juce::String& errorMessage);

    /** Sets a parameter from text: a number in its own units, or one of a stepped
        parameter's value texts ("A", "Minor", "On"). */
    bool setParameterFromText (const juce::String& id, const juce::String& text, juce::String& errorMessage);

    /** The getters and setNormalised below need a known ID: they throw
        std::invalid_argument for one that findParameter does not know. */

    /** Normalised value as the host holds it. */
    float getNormalised (const juce::String& id) const;
    void setNormalised (const juce::String& id, float normalised);

    /** Plain value in the parameter's own units, and its value text. */
    double getParameter (const juce::String& id) const;
    juce::String getParameterText (const juce::String& id) const;
    juce::String getParameterTextAt (const juce::String& id, float normalised) const;

    /** Converts between the normalised value and the parameter's own units. */
    static double toPlain (const HostParameter& p, float normalised);
    bool toNormalised (const HostParameter& p, double plain, float& normalised, juce::String& errorMessage) const;

    /** Brings the host's parameter values in line with the plug-in's, as a DAW
        does after a state restore: the edit controller is handed the component
        state and the host reads every value back after the message loop. */
    void refreshParametersFromPlugin (int pumpMs = 50);

    //==============================================================================
    /** The VST3 bypass parameter (JUCE's "byps"/"Bypass"). */
    void setBypass (bool shouldBypass);
    bool isBypassed() const;

    //==============================================================================
    /** Processes one block in place: one process call. The buffer has
        numChannels() channels and at most maxBlockSize() samples (a longer one
        is cut into several calls). Allocates nothing on the host side. */
    void processBlock (juce::AudioBuffer<float>& block);

    /** Processes a whole buffer in place, in blocks of blockSize samples (the
        last one shorter; at most maxBlockSize()). progress, if given, is told
        the samples done so far. */
    void process (juce::AudioBuffer<float>& buffer, int blockSize,
                  const std::function<void (int64_t done, int64_t total)>& progress = {});

    //==============================================================================
    /** The component state as a DAW saves it with a project: the raw bytes that
        IComponent::getState writes into a memory stream. */
    juce::MemoryBlock getComponentState() const;

    /** Hands raw bytes to IComponent::setState through a memory stream, returning
        its result. Nothing else happens: the host's parameter cache is not
        refreshed (see refreshParametersFromPlugin). */
    int32_t setComponentStateRaw (const void* data, size_t size);

    /** As a DAW loads a project: IComponent::setState, then, when it succeeds,
        the edit controller follows and the host reads the values back. Gives true
        when IComponent::setState returned kResultOk. */
    bool setComponentState (const void* data, size_t size);

    //==============================================================================
    /** Opens the plug-in's view in a window on the display. Null without a display
        or when the module has no view. */
    juce::DocumentWindow* openEditor (juce::String& errorMessage);
    void closeEditor();

    /** The editor's own size (the plug-in's view), as the host sees it. */
    juce::Rectangle<int> editorBounds() const;

    /** What the X server shows in the editor's area: the real pixels of the
        embedded plug-in view, read back with XGetImage. */
    juce::Image captureEditor() const;

private:
    /** The current layout with its main buses replaced, releasing a prepared
        instance first; none when the module has no main bus pair. */
    std::optional<juce::AudioProcessor::BusesLayout> mainBusLayout (const juce::AudioChannelSet& in,
                                                                     const juce::AudioChannelSet& out);

    struct Listener;
    struct EditorHolder;

    void collectParameters();
    const HostParameter& requireParameter (const juce::String& id) const;
    void pumpUntilLatencySettles (int settleMs, int minPumpMs);

    juce::VST3PluginFormat format;
    juce::File bundleFile;
    juce::PluginDescription pluginDescription;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<Listener> listener;
    std::unique_ptr<EditorHolder> editor;
    std::vector<HostParameter> params;
    juce::MidiBuffer midi;

    bool prepared = false;
    double preparedRate = 0.0;
    int preparedBlockSize = 0;
    int latencyChanges = 0;
    int restarts = 0;

    JUCE_DECLARE_NON_COPYABLE (HostSession)
};

} // namespace kestrel::host
