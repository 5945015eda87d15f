#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>

namespace
{
// --write-state-fixture BUNDLE FILE: saves settingsB through the host from the
// given module, as the fixture of the restore test was made.
int writeStateFixture (const char* bundlePath, const char* outputPath)
{
    kestrel::host::HostSession session;
    juce::String error;
    if (! session.load (juce::File (bundlePath), error)
        || ! kestrel::vst3test::applySettings (session, kestrel::vst3test::settingsB(), error))
    {
        std::cerr << error << std::endl;
        return 1;
    }

    const auto state = session.getComponentState();
    if (state.isEmpty() || ! juce::File (outputPath).replaceWithData (state.getData(), state.getSize()))
    {
        std::cerr << "cannot save the state to " << outputPath << std::endl;
        return 1;
    }
    std::cout << "saved " << state.getSize() << " bytes to " << outputPath << std::endl;
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    kestrel::host::HostEnvironment environment;

    if (argc == 4 && std::strcmp (argv[1], "--write-state-fixture") == 0)
        return writeStateFixture (argv[2], argv[3]);

    ::testing::InitGoogleTest (&argc, argv);
    // The child re-runs this program up to the statement: nothing is forked
    // from under the module's threads.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
