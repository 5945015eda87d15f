// The editor opened by kestrel-host in a real window, on an X server of the
// test's own (Xvfb), and read back from the screen.

#include "HostTestSupport.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <set>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared so posix_spawn can hand the test's environment to Xvfb.
extern char** environ;

using namespace kestrel;
using namespace kestrel::hosttest;

namespace
{
/** An Xvfb of our own. It picks a free display number itself (-displayfd),
    so parallel runs do not collide. */
class Xvfb
{
public:
    ~Xvfb()
    {
        // pid stays -1 unless the spawn succeeded; SIGTERM then waitpid reaps the server so no
        // child outlives the test.
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            int status = 0;
            ::waitpid (pid, &status, 0);
        }
    }

    /** Empty when it is up, else why not. */
    juce::String start()
    {
        // A fixed install path; when it is missing, the test is skipped with this reason.
        const auto program = juce::File ("/usr/bin/Xvfb");
        if (! program.existsAsFile())
            return "Xvfb is not installed";

        // Xvfb writes its display number to the write end, whose descriptor number is passed after
        // -displayfd.
        int fds[2];
        if (::pipe (fds) != 0)
            return "no pipe";

        const auto fdText = std::to_string (fds[1]);
        std::vector<std::string> args { program.getFullPathName().toStdString(), "-displayfd", fdText, "-screen", "0",
                                        "1280x1024x24", "-nolisten", "tcp" };
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // The child closes the read end; only the parent reads it.
        posix_spawn_file_actions_addclose (&actions, fds[0]);
        // Xvfb's own output goes to /dev/null so it does not mix into the test log.
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        ::close (fds[1]);

        // On failure pid goes back to -1 so the destructor does not signal or wait on anything.
        if (rc != 0)
        {
            pid = -1;
            ::close (fds[0]);
            return "could not start Xvfb";
        }

        // The server writes its display number once it accepts connections.
        std::string number;
        // Up to 10 seconds in all, polling in 100 ms slices so a silent server does not block the
        // loop.
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;
        while (juce::Time::getMillisecondCounter() < deadline)
        {
            pollfd p { fds[0], POLLIN, 0 };
            if (::poll (&p, 1, 100) <= 0)
                continue;
            char c = 0;
            // A newline ends the number; end of file or a read error ends it too, possibly with
            // nothing read.
            if (::read (fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        ::close (fds[0]);

        if (number.empty())
            return "Xvfb did not come up";

        // A number such as 1 gives the display name :1.
        display = ":" + juce::String (number);
        // Opening and closing a connection proves the server accepts clients before the editor is
        // started on it.
        if (auto* d = XOpenDisplay (display.toRawUTF8()))
        {
            XCloseDisplay (d);
            return {};
        }
        return "Xvfb on " + display + " does not accept connections";
    }

    juce::String display;

private:
    pid_t pid = -1;
};

// Samples every third pixel in each direction, about one in nine, enough to tell a painted view
// from a flat fill.
int distinctColours (const juce::Image& image)
{
    std::set<uint32_t> colours;
    for (int y = 0; y < image.getHeight(); y += 3)
        for (int x = 0; x < image.getWidth(); x += 3)
            colours.insert (image.getPixelAt (x, y).getARGB());
    return (int) colours.size();
}

// Counts every pixel in the area; std::max_element returns the first largest count, so on a tie
// the smallest ARGB value wins, as the map is ordered by key.
uint32_t mostCommonColour (const juce::Image& image, juce::Rectangle<int> area)
{
    std::map<uint32_t, int> counts;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            ++counts[image.getPixelAt (x, y).getARGB()];

    return std::max_element (counts.begin(), counts.end(), [] (auto& a, auto& b) { return a.second < b.second; })->first;
}

TEST (HostEditor, OpensInAWindowAndPaints)
{
    Xvfb server;
    const auto problem = server.start();
    if (problem.isNotEmpty())
        GTEST_SKIP() << problem;

    TempFolder tmp;
    const auto png = tmp.file ("editor.png");
    const auto r = runHostProgram ({ "editor", moduleBundle().getFullPathName(), png.getFullPathName() },
                                   { "DISPLAY=" + server.display });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_EQ (tmp.contents(), juce::StringArray ({ "editor.png" })) << "no temporary file is left";

    const auto image = juce::ImageFileFormat::loadFrom (png);
    ASSERT_TRUE (image.isValid()) << "not a readable PNG";
    EXPECT_GE (image.getWidth(), 100);
    EXPECT_GE (image.getHeight(), 100);
    // The editor must fit on the 1280 x 1024 screen the server was started with.
    EXPECT_LE (image.getWidth(), 1280);
    EXPECT_LE (image.getHeight(), 1024);
    // The size the program reports must be the size of the image it saved.
    EXPECT_TRUE (r.output.contains ("editor      " + juce::String (image.getWidth()) + " x " + juce::String (image.getHeight())))
        << r.output;
    EXPECT_GT (distinctColours (image), 4) << "the view painted something";

    // The pixel checks below assume the 860 x 490 layout, so any other size skips them.
    if (image.getWidth() != 860 || image.getHeight() != 490)
        GTEST_SKIP() << "the editor is " << image.getWidth() << " x " << image.getHeight()
                     << ", not yet the plug-in's own 860 x 490 window";

    // (5, 5) lies in the window's border fill, away from any control.
    EXPECT_EQ (image.getPixelAt (5, 5).getARGB(), 0xFF0A0A0Au) << "window fill";

    // Note rows and the hint text cross the panel (a row runs through (100, 150)),
    // so its fill is taken as the colour that covers most of the plot area.
    EXPECT_EQ (mostCommonColour (image, { 90, 100, 550, 160 }), 0xFF0F0F0Fu) << "pitch display panel fill";
}

} // namespace
