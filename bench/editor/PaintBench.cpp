// What one paint of the editor and one timer tick cost in the software
// renderer, and how many allocations each makes.

#include "../../editor/KestrelEditor.h"
#include "AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

/** Reaches the editor's timer and display fields (the editor befriends it). */
struct KestrelEditorInspector
{
    static void tick (KestrelEditor& e) { e.timerCallback(); }

    static void setLive (KestrelEditor& e, bool live)
    {
        e.stopTimer();
        e.hasHeardVoice = live;
        e.voicedNow = live;
        e.lastTargetNote = 57.0f;
        e.viewCentreNote = 57.0f;
        e.centsOff = 12.0f;
        e.historyWriteIndex = 0;

        // A full, wavering history: the longest traces the display draws.
        for (int j = 0; j < KestrelEditor::historySize; ++j)
        {
            const auto sung = 57.0f + 1.5f * std::sin ((float) j * 0.07f);
            e.pitchHistory[(size_t) j] = { sung, 57.0f + 0.2f * (sung - 57.0f), live };
        }
    }
};

namespace
{
    /** JUCE, a processor and its editor, alive for the whole run. */
    struct Rig
    {
        Rig() : editor (std::make_unique<KestrelEditor> (processor)) {}

        juce::ScopedJuceInitialiser_GUI juce;
        KestrelProcessor processor;
        std::unique_ptr<KestrelEditor> editor;
        juce::Image image { juce::Image::ARGB, 860, 490, true, juce::SoftwareImageType() };
    };

    Rig& rig()
    {
        static Rig r;
        return r;
    }

    template <typename Paint>
    void measurePaint (benchmark::State& state, Paint&& paint)
    {
        auto& r = rig();
        KestrelEditorInspector::setLive (*r.editor, state.range (0) != 0);

        {
            juce::Graphics warmUp (r.image);
            paint (warmUp, r);
        }

        long made = 0;

        for (auto _ : state)
        {
            juce::Graphics g (r.image);
            const kestrel::test::ScopedAllocationCount allocations;
            paint (g, r);
            made += allocations.count();
            benchmark::DoNotOptimize (r.image.getPixelData());
        }

        state.counters["allocs"] = benchmark::Counter ((double) made / (double) state.iterations());
        state.SetLabel (state.range (0) != 0 ? "live, 300 voiced records" : "waiting, hint shown");
    }

    // The whole window: the editor's painting and its six controls.
    void BM_PaintWindow (benchmark::State& state)
    {
        measurePaint (state, [] (juce::Graphics& g, Rig& r) { r.editor->paintEntireComponent (g, false); });
    }

    // The editor's own painting, without the controls.
    void BM_PaintEditorOnly (benchmark::State& state)
    {
        measurePaint (state, [] (juce::Graphics& g, Rig& r) { r.editor->paint (g); });
    }

    // What a timer tick asks for: the display band, clipped.
    void BM_PaintDisplayBand (benchmark::State& state)
    {
        measurePaint (state, [] (juce::Graphics& g, Rig& r)
        {
            g.reduceClipRegion (0, 60, 860, 240);
            r.editor->paintEntireComponent (g, false);
        });
    }

    void BM_TimerTick (benchmark::State& state)
    {
        auto& r = rig();
        KestrelEditorInspector::setLive (*r.editor, true);
        r.processor.engine.voiced.store (true);
        r.processor.engine.detectedNote.store (60.2f);
        r.processor.engine.correctedNote.store (60.0f);
        r.processor.engine.shownTargetNote.store (60.0f);

        long made = 0;

        for (auto _ : state)
        {
            const kestrel::test::ScopedAllocationCount allocations;
            KestrelEditorInspector::tick (*r.editor);
            made += allocations.count();
        }

        state.counters["allocs"] = benchmark::Counter ((double) made / (double) state.iterations());
    }
} // namespace

BENCHMARK (BM_PaintWindow)->Arg (1)->Arg (0)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PaintEditorOnly)->Arg (1)->Arg (0)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PaintDisplayBand)->Arg (1)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_TimerTick)->Unit (benchmark::kNanosecond);
