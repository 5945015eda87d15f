#include "HostSession.h"

#include <gtest/gtest.h>

// The host's message manager lives on the main thread, where every test runs.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    kestrel::host::HostEnvironment environment;
    return RUN_ALL_TESTS();
}
