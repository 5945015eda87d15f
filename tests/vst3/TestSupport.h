#pragma once

#include "HostSession.h"
#include "Vst3Probe.h"

#include <map>

namespace kestrel::vst3test
{

/** The module the build made. */
juce::File builtBundle();

/** Files kept with these tests. */
juce::File testData (const juce::String& name);

/** Parameter values (by ID, in their own units) and the bypass flag. */
struct Settings
{
    std::map<juce::String, double> values;
    bool bypass = false;
};

/** Two settings that differ from the defaults and from each other in every
    parameter and in bypass. */
const Settings& settingsA();
const Settings& settingsB();

/** Sets every value through the host, as a user would. */
bool applySettings (host::HostSession& session, const Settings& settings, juce::String& error);

/** A session with the built module loaded; fails the current test otherwise. */
std::unique_ptr<host::HostSession> loadBuiltModule (const juce::File& bundle = builtBundle());

} // namespace kestrel::vst3test
