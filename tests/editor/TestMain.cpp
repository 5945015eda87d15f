// The editor's tests need JUCE's message manager; tests that open a window
// also need an X display. Without DISPLAY a private Xvfb is started for the
// run (when installed), so the suite runs the same on a bare machine.

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
    pid_t privateServer = 0;

    bool isListingOnly (int argc, char** argv)
    {
        for (int i = 1; i < argc; ++i)
            if (std::strcmp (argv[i], "--gtest_list_tests") == 0)
                return true;

        return false;
    }

    // Starts Xvfb on a free display number, which it reports through a pipe.
    void startPrivateServerIfNeeded()
    {
        if (const auto* display = std::getenv ("DISPLAY"); display != nullptr && *display != 0)
            return;

        int fds[2];

        if (pipe (fds) != 0)
            return;

        const auto pid = fork();

        if (pid == 0)
        {
            close (fds[0]);
            const auto fd = std::to_string (fds[1]);

            if (auto* devNull = std::fopen ("/dev/null", "w"))
            {
                dup2 (fileno (devNull), 1);
                dup2 (fileno (devNull), 2);
            }

            execlp ("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                    "-nolisten", "tcp", "-noreset", static_cast<char*> (nullptr));
            _exit (127);
        }

        close (fds[1]);

        if (pid < 0)
        {
            close (fds[0]);
            return;
        }

        std::string number;
        pollfd p { fds[0], POLLIN, 0 };

        while (poll (&p, 1, 10000) > 0)
        {
            char c = 0;

            if (read (fds[0], &c, 1) != 1 || c == '\n')
                break;

            number += c;
        }

        close (fds[0]);

        if (number.empty())
        {
            kill (pid, SIGTERM);
            waitpid (pid, nullptr, 0);
            return;
        }

        privateServer = pid;
        setenv ("DISPLAY", (":" + number).c_str(), 1);
    }

    void stopPrivateServer()
    {
        if (privateServer > 0)
        {
            kill (privateServer, SIGTERM);
            waitpid (privateServer, nullptr, 0);
            privateServer = 0;
        }
    }

    int logXError (void*, void*) { return 0; }

    // Only a JUCEApplication sets these up; a bare Xvfb has no window manager,
    // and its first complaint would otherwise end the process.
    void prepareXlib()
    {
        if (std::getenv ("DISPLAY") == nullptr)
            return;

        auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL);

        if (x11 == nullptr)
            return;

        using InitThreads = int (*)();
        using ErrorHandler = int (*) (void*, void*);
        using SetErrorHandler = ErrorHandler (*) (ErrorHandler);

        if (auto initThreads = reinterpret_cast<InitThreads> (dlsym (x11, "XInitThreads")))
            initThreads();

        if (auto setErrorHandler = reinterpret_cast<SetErrorHandler> (dlsym (x11, "XSetErrorHandler")))
            setErrorHandler (logXError);
    }
} // namespace

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    if (isListingOnly (argc, argv))
        return RUN_ALL_TESTS();

    startPrivateServerIfNeeded();
    prepareXlib();

    int result = 0;

    {
        const juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    stopPrivateServer();
    return result;
}
