/*
 * Drives the editor's display timer by hand through a test rig and an inspector, checking the
 * history ring, the waiting, live and hold status, the easing of the view centre, what gets
 * repainted and that a tick allocates nothing. Each step sets the readings the rig feeds (voiced
 * flag, detected, corrected and target note) and then calls tick() directly instead of waiting for
 * the timer. The fixture's rig owns the editor under test; one test builds its own processor and
 * editor to see the timer that the constructor starts.
 */
#include "EditorTestSupport.h"

#include "AllocationCounter.h"

namespace
{
using namespace kestrel;

/** Records what the editor asks to have repainted. */
struct RepaintRecorder : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override               { ++wholeRepaints; return true; }
    // Keeps each requested area in order, so a test can check both how many repaints were asked
    // for and where.
    bool invalidate (const juce::Rectangle<int>& area) override { areas.push_back (area); return true; }
    void releaseResources() override {}

    std::vector<juce::Rectangle<int>> areas;
    int wholeRepaints = 0;
};

struct DisplayTimer : testing::Test
{
    kestrel::test::EditorRig rig;
    // Declared after rig so the rig is built first and rig.inspect is valid when this reference
    // binds.
    KestrelEditorInspector& inspect = *rig.inspect;
};

TEST_F (DisplayTimer, RunsEvery20Milliseconds)
{
    KestrelProcessor processor;
    KestrelEditor editor (processor);
    const KestrelEditorInspector running (editor);
    EXPECT_TRUE (running.isTimerRunning());
    // 20 ms means 50 ticks, and so 50 history slots, per second.
    EXPECT_EQ (running.timerInterval(), 20);
}

TEST_F (DisplayTimer, FillsTheRingInOrderAndWraps)
{
    auto& history = inspect.history();

    // 299 ticks fill slots 0 to 298, leaving one before the wrap. Row 10 has 10 % 3 == 1, so it is
    // voiced with detected 40 + 1.0 = 41 and corrected 51; row 9 has 9 % 3 == 0, so it is
    // unvoiced.
    for (int i = 0; i < 299; ++i)
    {
        rig.setReadings (i % 3 != 0, 40.0f + (float) i * 0.1f, 50.0f + (float) i * 0.1f, 60.0f);
        inspect.tick();
    }

    EXPECT_EQ (inspect.writeIndex(), 299);
    EXPECT_FLOAT_EQ (history[10].detectedNote, 41.0f);
    EXPECT_FLOAT_EQ (history[10].correctedNote, 51.0f);
    EXPECT_TRUE (history[10].voiced);
    EXPECT_FALSE (history[9].voiced);

    // Slot 299 is written next, then the index wraps and slot 0 is overwritten.
    rig.setReadings (false, 1.0f, 2.0f, 3.0f);
    inspect.tick();
    EXPECT_EQ (inspect.writeIndex(), 0);
    EXPECT_FLOAT_EQ (history[299].detectedNote, 1.0f);
    EXPECT_FALSE (history[299].voiced);

    rig.setReadings (true, 70.0f, 71.0f, 72.0f);
    inspect.tick();
    EXPECT_EQ (inspect.writeIndex(), 1);
    EXPECT_FLOAT_EQ (history[0].detectedNote, 70.0f);
    EXPECT_FLOAT_EQ (history[0].correctedNote, 71.0f);
    EXPECT_TRUE (history[0].voiced);
}

TEST_F (DisplayTimer, WaitingLiveAndHold)
{
    struct Step { const char* name; bool voiced; float detected, target; bool heard; float lastTarget, cents; };
    // Cents are (detected - target) * 100: 60.3 against 60 gives 30, 48.25 against 48 gives 25.
    // The first row shows the starting state: not heard, last target 57, zero cents. An unvoiced
    // tick keeps the previous target and cents.
    const Step steps[] {
        { "silence keeps waiting", false, 61.0f, 64.0f, false, 57.0f, 0.0f },
        { "first voice goes live", true, 60.3f, 60.0f, true, 60.0f, 30.0f },
        { "flat of the target", true, 59.7f, 60.0f, true, 60.0f, -30.0f },
        { "unvoiced holds the last status", false, 50.0f, 48.0f, true, 60.0f, -30.0f },
        { "live again", true, 48.25f, 48.0f, true, 48.0f, 25.0f },
    };

    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.name);
        // Taken before the tick so an unvoiced step can prove the centre did not move.
        const auto centreBefore = inspect.viewCentreNote();
        rig.setReadings (s.voiced, s.detected, s.detected, s.target);
        inspect.tick();

        EXPECT_EQ (inspect.voicedNow(), s.voiced);
        EXPECT_EQ (inspect.hasHeardVoice(), s.heard);
        EXPECT_FLOAT_EQ (inspect.lastTargetNote(), s.lastTarget);
        EXPECT_NEAR (inspect.centsOff(), s.cents, 1.0e-3f);

        if (! s.voiced)
            EXPECT_EQ (inspect.viewCentreNote(), centreBefore);   // the centre stands still
    }
}

TEST_F (DisplayTimer, CentreEasesEightPercentPerVoicedTick)
{
    rig.setReadings (true, 67.0f, 67.0f, 67.0f);
    inspect.tick();
    // The centre starts at 57 and moves 8% of the gap each voiced tick: 57 + 10 * 0.08 = 57.8,
    // then 57.8 + 9.2 * 0.08 = 58.536.
    EXPECT_FLOAT_EQ (inspect.viewCentreNote(), 57.8f);
    inspect.tick();
    EXPECT_FLOAT_EQ (inspect.viewCentreNote(), 58.536f);

    // The same single-precision arithmetic, tick after tick.
    float expected = inspect.viewCentreNote();

    for (int i = 0; i < 100; ++i)
    {
        inspect.tick();
        expected = expected + (67.0f - expected) * 0.08f;
        // Exact equality holds only while both sides evaluate the same float expression in the
        // same order; ASSERT stops at the first drift and prints i.
        ASSERT_EQ (inspect.viewCentreNote(), expected) << i;
    }
}

TEST_F (DisplayTimer, SilenceEmptiesTheTracesButKeepsTheStatus)
{
    rig.setReadings (true, 64.2f, 64.0f, 64.0f);
    inspect.tick();

    rig.setReadings (false, 64.2f, 64.0f, 64.0f);

    // 300 unvoiced ticks overwrite every slot of the ring, while the status from the one voiced
    // tick (64.2 against 64, 20 cents) stays.
    for (int i = 0; i < 300; ++i)
        inspect.tick();

    for (const auto& r : inspect.history())
        ASSERT_FALSE (r.voiced);

    EXPECT_TRUE (inspect.hasHeardVoice());
    EXPECT_FLOAT_EQ (inspect.lastTargetNote(), 64.0f);
    EXPECT_NEAR (inspect.centsOff(), 20.0f, 1.0e-3f);
}

TEST_F (DisplayTimer, RepaintsTheDisplayBandAndKnobsTheWholeEditor)
{
    auto* recorder = new RepaintRecorder();
    rig.editor->setVisible (true);
    rig.editor->setCachedComponentImage (recorder);   // the editor owns it from here
    // Reset after attaching, so only requests made by the tick and the knob change are counted.
    recorder->wholeRepaints = 0;
    recorder->areas.clear();

    inspect.tick();
    ASSERT_EQ (recorder->areas.size(), 1u);
    // A tick repaints only the display band, 860 wide and 240 high starting at y 60, never the
    // whole editor.
    EXPECT_EQ (recorder->areas[0], juce::Rectangle<int> (0, 60, 860, 240));
    EXPECT_EQ (recorder->wholeRepaints, 0);

    inspect.humanizeKnob().setValue (40.0, juce::sendNotificationSync);
    EXPECT_EQ (recorder->wholeRepaints, 1);

    // Replacing the image ends the editor's ownership of the recorder, so the pointer must not be
    // used after this.
    rig.editor->setCachedComponentImage (nullptr);
}

TEST_F (DisplayTimer, ATickAllocatesNothing)
{
    rig.setReadings (true, 60.1f, 60.0f, 60.0f);
    inspect.tick();   // first use of anything lazily made

    const kestrel::test::ScopedAllocationCount allocations;

    for (int i = 0; i < 50; ++i)
    {
        // Alternating voiced and unvoiced ticks covers both paths inside the counted scope.
        rig.setReadings (i % 2 == 0, 60.1f, 60.0f, 60.0f);
        inspect.tick();
    }

    EXPECT_EQ (allocations.count(), 0);
}
} // namespace
