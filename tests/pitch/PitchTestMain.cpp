#include "PluginRig.h"

#include <gtest/gtest.h>

// The host's message manager lives on the main thread, where every test runs;
// the shared instance goes before it.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    kestrel::host::HostEnvironment environment;
    const int result = RUN_ALL_TESTS();
    kestrel::pitchtest::releaseSharedSession();
    return result;
}
