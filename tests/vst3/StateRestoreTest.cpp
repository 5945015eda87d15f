// Restoring component states, good and corrupted, the way a DAW opens a
// project: IComponent::setState with a stream of the saved bytes. The module's
// copy of each stream is fenced by inaccessible memory, so a read outside it
// faults, and each restore may allocate only so much, so work that runs away
// aborts. The corrupted streams run in a child process, where either shows up
// as a failed test naming the stream.

#include "ProbeAllocator.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <unistd.h>

namespace kestrel::vst3test
{
namespace
{

using Values = std::map<juce::String, double>;

struct Case
{
    std::string name;
    Bytes bytes;
    bool intact = false; // must restore the saved values
};

// Far more than restoring any of these streams needs (a few thousand).
constexpr int64_t allocationsPerRestore = 1000000;

//==============================================================================
// The stream being restored, for the fault handler to name.
char currentCase[256] = "none";

void reportFault (int signal)
{
    static const char prefix[] = "\nFAULT while restoring: ";
    (void) ::write (STDERR_FILENO, prefix, sizeof (prefix) - 1);
    (void) ::write (STDERR_FILENO, currentCase, std::strlen (currentCase));
    (void) ::write (STDERR_FILENO, "\n", 1);
    std::signal (signal, SIG_DFL);
    std::raise (signal);
}

void installFaultReport()
{
    for (int s : { SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL })
        std::signal (s, reportFault);
}

//==============================================================================
class Vst3StateRestore : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        session = loadBuiltModule().release();
        if (session == nullptr)
            return;

        juce::String error;
        ASSERT_TRUE (applySettings (*session, settingsA(), error)) << error;
        stateA = toBytes (session->getComponentState());
        ASSERT_TRUE (applySettings (*session, settingsB(), error)) << error;
        stateB = toBytes (session->getComponentState());
    }

    static void TearDownTestSuite()
    {
        delete session;
        session = nullptr;
    }

    void SetUp() override
    {
        if (session == nullptr)
            GTEST_SKIP() << "the module did not load";
    }

    static void restorePlain (const Bytes& bytes)
    {
        ByteStream stream (bytes.data(), bytes.size());
        session->component()->setState (&stream);
    }

    /** Restores with the module's copy of the stream fenced on one side. Gives
        false when no fenced copy was made (the check would be blind). */
    static bool restoreFenced (const Bytes& bytes, probe::GuardSide side)
    {
        ByteStream stream (bytes.data(), bytes.size());
        probe::guardNextAllocation (bytes.size(), side);
        session->component()->setState (&stream);
        return probe::takeGuardedAllocationMade() || bytes.empty();
    }

    static Values currentValues() { return decodeParameters (toBytes (session->getComponentState())); }

    /** The values the processor takes from these bytes alone, as the blob of a
        stream: a zero byte appended ends any XML text in them and keeps them
        from ending like a trailer. */
    static Values valuesOfBlobAlone (Bytes blob)
    {
        blob.push_back (0);
        restorePlain (stateA);
        restorePlain (blob);
        return currentValues();
    }

    /** Runs the cases in this process, which then exits: 0 when every case
        held, 1 otherwise, after listing the failures on stderr.

        A restore may leave the previous values, or take those of a blob the
        client could have found in the stream: the whole stream (no trailer),
        or what its trailer's size word marks off (a trailer that fits). */
    [[noreturn]] static void runCasesAndExit (const std::vector<Case>& cases, bool bothSides)
    {
        installFaultReport();

        const auto a = decodeParameters (stateA);
        const auto b = decodeParameters (stateB);
        std::vector<std::string> failures;
        int kept = 0, took = 0, other = 0;

        for (size_t i = 0; i < cases.size(); ++i)
        {
            const auto& c = cases[i];
            for (auto side : { probe::GuardSide::after, probe::GuardSide::before })
            {
                if (! bothSides && (side == probe::GuardSide::before) != (i % 2 == 1))
                    continue;

                const char* sideName = side == probe::GuardSide::after ? "fenced after" : "fenced before";
                restorePlain (stateA);
                std::snprintf (currentCase, sizeof (currentCase), "%s (%zu bytes, %s)", c.name.c_str(), c.bytes.size(), sideName);

                bool fenced = false;
                {
                    probe::ScopedAllocationCount limit (allocationsPerRestore);
                    fenced = restoreFenced (c.bytes, side);
                }
                if (! fenced)
                    failures.push_back (std::string (currentCase) + ": the module made no copy of the stream to fence");

                const auto now = currentValues();
                const bool isA = sameValues (now, a), isB = sameValues (now, b);
                kept += isA;
                took += isB;
                other += ! isA && ! isB;

                bool ok = c.intact ? isB : isA;
                if (! ok && ! c.intact)
                {
                    ok = sameValues (now, valuesOfBlobAlone (c.bytes));
                    if (const auto layout = parseStateLayout (c.bytes); ! ok && layout)
                        ok = sameValues (now, valuesOfBlobAlone (Bytes (c.bytes.begin(), c.bytes.begin() + (ptrdiff_t) layout->blobSize)));
                }
                if (! ok)
                    failures.push_back (std::string (currentCase) + ": values now " + describe (now));
            }
        }

        std::fprintf (stderr, "%zu streams: previous values kept %d times, saved values taken %d times, other %d times\n",
                      cases.size(), kept, took, other);
        for (const auto& f : failures)
            std::fprintf (stderr, "FAILED %s\n", f.c_str());
        std::fflush (stderr);
        std::_Exit (failures.empty() ? 0 : 1);
    }

    static Bytes withWord (Bytes bytes, size_t offset, uint64_t word)
    {
        putWord (bytes, offset, word);
        return bytes;
    }

    static host::HostSession* session;
    static Bytes stateA, stateB;
};

host::HostSession* Vst3StateRestore::session = nullptr;
Bytes Vst3StateRestore::stateA;
Bytes Vst3StateRestore::stateB;

//==============================================================================
TEST_F (Vst3StateRestore, SavedStatesHoldWhatWasSetAndRestore)
{
    for (const auto* state : { &stateA, &stateB })
    {
        const auto& settings = state == &stateA ? settingsA() : settingsB();
        EXPECT_TRUE (sameValues (decodeParameters (*state), settings.values)) << describe (decodeParameters (*state));
        EXPECT_EQ (decodeBypass (*state), std::optional<bool> (settings.bypass));
        ASSERT_TRUE (parseStateLayout (*state).has_value());
    }

    restorePlain (stateA);
    restorePlain (stateB);
    EXPECT_TRUE (sameValues (currentValues(), settingsB().values));
    EXPECT_EQ (decodeBypass (toBytes (session->getComponentState())), std::optional<bool> (true));
    restorePlain (stateA);
    EXPECT_TRUE (sameValues (currentValues(), settingsA().values));
    EXPECT_EQ (decodeBypass (toBytes (session->getComponentState())), std::optional<bool> (false));
}

TEST_F (Vst3StateRestore, FencedCopyFaultsOnAReadPastEitherEnd)
{
    // The fence itself: a read one byte beyond a fenced block must fault.
    for (auto side : { probe::GuardSide::after, probe::GuardSide::before })
    {
        EXPECT_EXIT (
            {
                probe::guardNextAllocation (37, side);
                auto* p = static_cast<volatile char*> (std::malloc (37));
                (void) probe::takeGuardedAllocationMade();
                volatile char c = side == probe::GuardSide::after ? p[37] : p[-1];
                (void) c;
                std::_Exit (0);
            },
            ::testing::KilledBySignal (SIGSEGV), "");
    }
}

TEST_F (Vst3StateRestore, CorruptedTrailerIsIgnoredWithoutReadingOutsideTheStream)
{
    const auto layout = parseStateLayout (stateB);
    ASSERT_TRUE (layout.has_value());
    const auto idSize = std::strlen (privateDataIdentifier);
    const auto total = (uint64_t) stateB.size();
    const auto sizeAt = layout->sizeWordOffset;
    const auto fits = (uint64_t) sizeAt - 8; // the largest size word with room for the zero word

    std::vector<Case> cases { { "intact", stateB, true } };

    for (size_t k = 0; k < 8; ++k)
    {
        auto bytes = stateB;
        bytes[sizeAt + k] ^= 0xff;
        cases.push_back ({ "size word byte " + std::to_string (k) + " flipped", bytes });
    }

    const std::pair<const char*, uint64_t> words[] = {
        { "size word 0", 0 },
        { "size word 1", 1 },
        { "size word one less", layout->privateDataSize - 1 },
        { "size word one more", layout->privateDataSize + 1 },
        { "size word larger than the blob before it", layout->blobSize + 1 },
        { "size word the largest that fits", fits },
        { "size word one past what fits", fits + 1 },
        { "size word reaching the size word", sizeAt },
        { "size word reaching the identifier", sizeAt + 8 },
        { "size word the stream's size", total },
        { "size word one more than the stream", total + 1 },
        { "size word 2^31 - 1", 0x7fffffffu },
        { "size word 2^32", 1ull << 32 },
        { "size word 2^63", 1ull << 63 },
        { "size word 2^64 - 1", ~0ull },
    };
    for (const auto& [name, word] : words)
        cases.push_back ({ name, withWord (stateB, sizeAt, word) });

    for (size_t k = 1; k < idSize; ++k)
    {
        cases.push_back ({ "identifier cut short by " + std::to_string (k) + " at the end",
                           Bytes (stateB.begin(), stateB.end() - (ptrdiff_t) k) });

        auto headless = stateB;
        headless.erase (headless.end() - (ptrdiff_t) idSize, headless.end() - (ptrdiff_t) (idSize - k));
        cases.push_back ({ "identifier missing its first " + std::to_string (k), headless });
    }

    // The private data (a ValueTree) with its property count read from 2, 3
    // or 4 bytes instead of 1: a count far beyond the data.
    const auto privateDataAt = sizeAt - layout->privateDataSize;
    const auto countWidthAt = privateDataAt + idSize + 1; // after the tree's type name
    ASSERT_EQ (stateB[countWidthAt], 1);
    for (uint8_t width : { 2, 3, 4 })
    {
        auto bytes = stateB;
        bytes[countWidthAt] = width;
        cases.push_back ({ "private data's property count " + std::to_string (width) + " bytes wide", bytes });
    }

    // Nothing but a trailer, or a bad blob with a bad trailer: nothing to take.
    const Bytes identifier (privateDataIdentifier, privateDataIdentifier + idSize);
    auto trailerOnly = [&] (size_t zeroBytes, uint64_t word)
    {
        Bytes bytes (zeroBytes + 8, 0);
        putWord (bytes, zeroBytes, word);
        bytes.insert (bytes.end(), identifier.begin(), identifier.end());
        return bytes;
    };
    cases.push_back ({ "identifier alone", identifier });
    cases.push_back ({ "size word 0 and identifier", trailerOnly (0, 0) });
    cases.push_back ({ "size word 8 and identifier", trailerOnly (0, 8) });
    cases.push_back ({ "7 bytes, size word 0 and identifier", trailerOnly (7, 0) });
    cases.push_back ({ "zero word, size word 0 and identifier", trailerOnly (8, 0) });
    cases.push_back ({ "zero word, size word 1 and identifier", trailerOnly (8, 1) });

    auto badBlob = stateB;
    badBlob[0] ^= 0xff;
    for (uint64_t word : { (uint64_t) 0, fits + 1, total, (uint64_t) ~0ull })
        cases.push_back ({ "bad blob, size word " + std::to_string (word), withWord (badBlob, sizeAt, word) });

    EXPECT_EXIT (runCasesAndExit (cases, true), ::testing::ExitedWithCode (0), "streams: previous values kept");
}

TEST_F (Vst3StateRestore, SeededFuzzNeverFaultsAndKeepsValuesUnlessTheBlobIsValid)
{
    const auto idSize = std::strlen (privateDataIdentifier);

    std::mt19937_64 rng (0x4b45535452454cull);
    auto uniform = [&] (size_t lo, size_t hi) { return std::uniform_int_distribution<size_t> (lo, hi) (rng); };
    auto randomBytes = [&] (size_t n)
    {
        Bytes bytes (n);
        for (auto& byte : bytes)
            byte = (uint8_t) rng();
        return bytes;
    };

    std::vector<Case> cases;

    for (int i = 0; i < 600; ++i)
        cases.push_back ({ "random stream " + std::to_string (i), randomBytes (uniform (0, 2 * stateB.size())) });

    // Noise that ends like a trailer, with size words small, fitting, near the
    // stream's size and anything at all.
    for (int i = 0; i < 600; ++i)
    {
        auto bytes = randomBytes (uniform (0, 400));
        const auto streamSize = bytes.size() + 8 + idSize;
        const auto word = [&]() -> uint64_t
        {
            switch (i % 4)
            {
                case 0: return uniform (0, 64);
                case 1: return bytes.size() >= 8 ? uniform (0, bytes.size() - 8) : 0;
                case 2: return streamSize - 16 + uniform (0, 32);
                default: return rng();
            }
        }();
        bytes.resize (bytes.size() + 8);
        putWord (bytes, bytes.size() - 8, word);
        bytes.insert (bytes.end(), privateDataIdentifier, privateDataIdentifier + idSize);
        cases.push_back ({ "random stream with trailer " + std::to_string (i), bytes });
    }

    for (size_t n = 0; n < stateB.size(); ++n)
        cases.push_back ({ "saved stream cut to " + std::to_string (n), Bytes (stateB.begin(), stateB.begin() + (ptrdiff_t) n) });

    // At every position: each single-bit flip, and one random byte.
    for (size_t at = 0; at < stateB.size(); ++at)
    {
        for (int bit = 0; bit <= 8; ++bit)
        {
            auto bytes = stateB;
            bytes[at] ^= bit < 8 ? (uint8_t) (1u << bit) : (uint8_t) uniform (1, 255);
            cases.push_back ({ "saved stream, byte " + std::to_string (at) + (bit < 8 ? " bit " + std::to_string (bit) + " flipped" : " replaced"),
                               bytes });
        }
    }

    EXPECT_EXIT (runCasesAndExit (cases, false), ::testing::ExitedWithCode (0), "streams: previous values kept");
}

TEST_F (Vst3StateRestore, StateSavedByTheUnpatchedClientStillRestores)
{
    // Saved with settingsB through the host from a build whose VST3 client was
    // compiled unpatched (see the README beside it).
    juce::MemoryBlock saved;
    ASSERT_TRUE (testData ("state-unpatched-juce-7.0.5.bin").loadFileAsData (saved));
    const auto savedBytes = toBytes (saved);
    ASSERT_TRUE (sameValues (decodeParameters (savedBytes), settingsB().values)) << describe (decodeParameters (savedBytes));

    restorePlain (stateA);
    ASSERT_TRUE (session->setComponentState (saved.getData(), saved.getSize()));

    // The host's own view, after the edit controller followed the restore.
    for (const auto& [id, value] : settingsB().values)
        EXPECT_NEAR (session->getParameter (id), value, 1.0e-3) << id;
    EXPECT_TRUE (session->isBypassed());

    // Saved again, the wrapper's part of the stream comes out byte for byte.
    const auto again = toBytes (session->getComponentState());
    const auto before = parseStateLayout (savedBytes), after = parseStateLayout (again);
    ASSERT_TRUE (before.has_value() && after.has_value());
    EXPECT_TRUE (sameValues (decodeParameters (again), settingsB().values));
    EXPECT_EQ (Bytes (savedBytes.begin() + (ptrdiff_t) before->blobSize, savedBytes.end()),
               Bytes (again.begin() + (ptrdiff_t) after->blobSize, again.end()));
}

} // namespace
} // namespace kestrel::vst3test
