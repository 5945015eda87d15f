/*
 * Shared helpers for the VST3 tests: they find the built module and the test data through paths
 * the build defines, hold two fixed parameter settings, apply a setting through a host session,
 * and load a session that fails the current test on error. applySettings sets each parameter, then
 * the bypass flag, then calls HostEnvironment::pump (20) before it returns.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace kestrel::vst3test
{

juce::File builtBundle() { return juce::File (KESTREL_TEST_VST3_BUNDLE); }

juce::File testData (const juce::String& name) { return juce::File (KESTREL_TEST_DATA_DIR).getChildFile (name); }

const Settings& settingsA()
{
    static const Settings s { { { "key", 2 }, { "scale", 1 }, { "retune", 50 }, { "humanize", 10 }, { "keep", 90 }, { "mix", 40 } },
                              false };
    return s;
}

const Settings& settingsB()
{
    static const Settings s { { { "key", 9 }, { "scale", 2 }, { "retune", 20 }, { "humanize", 35 }, { "keep", 60 }, { "mix", 75 } },
                              true };
    return s;
}

bool applySettings (host::HostSession& session, const Settings& settings, juce::String& error)
{
    // Stops at the first parameter the session rejects. Earlier values stay applied, bypass is
    // left unchanged, and error holds the session's message.
    for (const auto& [id, value] : settings.values)
        if (! session.setParameter (id, value, error))
            return false;
    session.setBypass (settings.bypass);
    host::HostEnvironment::pump (20);
    return true;
}

std::unique_ptr<host::HostSession> loadBuiltModule (const juce::File& bundle)
{
    auto session = std::make_unique<host::HostSession>();
    juce::String error;
    if (! session->load (bundle, error))
    {
        ADD_FAILURE() << "cannot load " << bundle.getFullPathName() << ": " << error;
        // ADD_FAILURE does not end the test, so callers must check for nullptr before using the
        // session.
        return nullptr;
    }
    return session;
}

} // namespace kestrel::vst3test
