/*
 * Draws the plugin window and keeps its pitch display current. The constructor binds two combo
 * boxes and four rotary knobs to parameters through attachments and starts a 20 ms timer. Each
 * tick reads the engine's published atomics into one slot of the pitchHistory ring and into the
 * status fields (voicedNow, hasHeardVoice, lastTargetNote, centsOff, viewCentreNote), then
 * repaints the display band; paint reads the same fields to draw scale rows, the sung and tuned
 * traces and the status panel. Readings are held to a finite band so that every coordinate built
 * from them stays usable.
 */
#include "KestrelEditor.h"

#include "EditorText.h"
#include "Palette.h"

#include "../processor/KestrelEditorFactory.h"
#include "../processor/Parameters.h"
#include "../processor/PitchEngine.h"

#include <cmath>

using namespace kestrel;

namespace
{
    // Readings are held to a band well beyond MIDI's 0..127, so that nothing
    // the engine could publish (a huge or infinite value) can overflow a
    // coordinate or an integer conversion further on.
    constexpr float lowestNote = -128.0f;
    constexpr float highestNote = 256.0f;

    // Only NaN is rejected; infinities pass, and holdNote then clamps them, so +inf reads 256 and
    // NaN reads 0.
    bool isNumber (float v) noexcept { return ! std::isnan (v); }

    float holdNote (float note) noexcept
    {
        return isNumber (note) ? juce::jlimit (lowestNote, highestNote, note) : 0.0f;
    }

    // Beyond this the display draws no rows: the row loop's bounds must fit an int.
    constexpr float largestCentreNote = 1.0e6f;

    // Trace points are held this far outside the plot, far past the clip but
    // inside the renderer's fixed-point range. Readings from the timer never reach it.
    constexpr float traceMargin = 65536.0f;

    juce::PathStrokeType curvedRounded (float thickness)
    {
        return { thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
    }

    // The final true lets JUCE end text that does not fit its box with an ellipsis.
    void drawLine (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> box,
                   juce::Justification justification)
    {
        g.drawText (text, box, justification, true);
    }
} // namespace

KestrelEditor::KestrelEditor (KestrelProcessor& processor)
    : juce::AudioProcessorEditor (processor),
      processorRef (processor)
{
    // Paired with the reset in the destructor, so the editor no longer points at the member look
    // when members are destroyed.
    setLookAndFeel (&look);

    auto& apvts = processorRef.apvts;
    // The casts reach each choice parameter's list of choices; the jassert only checks them in
    // debug builds.
    auto* keyChoice = dynamic_cast<juce::AudioParameterChoice*> (apvts.getParameter (ParamID::key));
    auto* scaleChoice = dynamic_cast<juce::AudioParameterChoice*> (apvts.getParameter (ParamID::scale));
    jassert (keyChoice != nullptr && scaleChoice != nullptr);

    // Item IDs start at 1, so the parameter's first choice is item 1.
    keyBox.addItemList (keyChoice->choices, 1);
    scaleBox.addItemList (scaleChoice->choices, 1);

    for (auto* box : { &keyBox, &scaleBox })
    {
        addAndMakeVisible (*box);
        box->setWantsKeyboardFocus (true);
    }

    // The boxes are filled first: the attachments select items by number.
    keyAttachment = std::make_unique<ComboBoxAttachment> (apvts, ParamID::key, keyBox);
    scaleAttachment = std::make_unique<ComboBoxAttachment> (apvts, ParamID::scale, scaleBox);

    // Knob changes repaint the whole editor, since the readouts beside and under the knobs come
    // from their values.
    const auto repaintAll = [this] { repaint(); };

    for (auto* knob : { &retuneKnob, &humanizeKnob, &keepKnob, &mixKnob })
    {
        knob->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        // A sweep from 1.25 pi to 2.75 pi, 270 degrees, stopping at both ends.
        knob->setRotaryParameters (juce::MathConstants<float>::pi * 1.25f,
                                   juce::MathConstants<float>::pi * 2.75f,
                                   true);
        knob->onValueChange = repaintAll;
        addAndMakeVisible (*knob);
    }

    retuneKnob.getProperties().set ("gold", true);

    retuneAttachment = std::make_unique<SliderAttachment> (apvts, ParamID::retune, retuneKnob);
    humanizeAttachment = std::make_unique<SliderAttachment> (apvts, ParamID::humanize, humanizeKnob);
    keepAttachment = std::make_unique<SliderAttachment> (apvts, ParamID::keep, keepKnob);
    mixAttachment = std::make_unique<SliderAttachment> (apvts, ParamID::mix, mixKnob);

    // Double-click, or a click with alt alone, returns a knob to its default.
    const auto alt = juce::ModifierKeys (juce::ModifierKeys::altModifier);
    // Defaults are 0 for RETUNE and HUMANIZE and 100 for KEEP VOICE and MIX, reached by
    // double-click or by an alt-click.
    retuneKnob.setDoubleClickReturnValue (true, 0.0, alt);
    humanizeKnob.setDoubleClickReturnValue (true, 0.0, alt);
    keepKnob.setDoubleClickReturnValue (true, 100.0, alt);
    mixKnob.setDoubleClickReturnValue (true, 100.0, alt);

    // 860 by 490 is the size the layout below assumes; the 20 ms timer gives about 50 ticks a
    // second.
    setSize (860, 490);
    startTimer (20);
}

KestrelEditor::~KestrelEditor()
{
    setLookAndFeel (nullptr);
}

void KestrelEditor::resized()
{
    // Fixed positions: paint places the RETUNE readout and the knob captions from these bounds, so
    // moving a knob moves its text.
    keyBox.setBounds (24, 334, 190, 40);
    scaleBox.setBounds (24, 410, 190, 40);
    retuneKnob.setBounds (262, 318, 132, 132);
    humanizeKnob.setBounds (576, 326, 68, 68);
    keepKnob.setBounds (671, 326, 68, 68);
    mixKnob.setBounds (766, 326, 68, 68);
}

void KestrelEditor::timerCallback()
{
    auto& engine = processorRef.engine;

    // Every tick writes one record, voiced or not, so the history advances at the timer's rate
    // even through silence.
    voicedNow = engine.voiced.load();
    const auto detected = engine.detectedNote.load();
    const auto corrected = engine.correctedNote.load();

    // A reading that is not a number has no place on the plot: its record is a gap.
    pitchHistory[(size_t) historyWriteIndex] = { holdNote (detected), holdNote (corrected),
                                                 voicedNow && isNumber (detected) && isNumber (corrected) };
    // After the increment the index names the oldest record, the next one to be overwritten.
    historyWriteIndex = (historyWriteIndex + 1) % historySize;

    if (voicedNow)
    {
        hasHeardVoice = true;

        // A target or a sung note that is not a number leaves its status field as it was.
        const auto target = engine.shownTargetNote.load();

        if (isNumber (target))
            lastTargetNote = holdNote (target);

        if (isNumber (detected))
            centsOff = (holdNote (detected) - lastTargetNote) * 100.0f;

        // A centre that is not finite would stay so under the smoothing below, so it restarts at
        // the target.
        if (! std::isfinite (viewCentreNote))
            viewCentreNote = lastTargetNote;

        // Moves 8% of the remaining way each tick: centre 57 with target 60 becomes 57.24.
        viewCentreNote = viewCentreNote + (lastTargetNote - viewCentreNote) * 0.08f;
    }

    // The display band only: the panel spans y 70 to 290.
    repaint (0, 60, getWidth(), 240);
}

void KestrelEditor::paint (juce::Graphics& g)
{
    // Order matters: the background fill comes first, then titles, the display and the control
    // text on top.
    const auto width = (float) getWidth();

    g.fillAll (backgroundColour);

    g.setColour (textColour);
    g.setFont (displayFont (30.0f));
    drawLine (g, "KESTREL", { 24.0f, 18.0f, 300.0f, 40.0f }, juce::Justification::centredLeft);

    g.setColour (labelColour);
    g.setFont (monoFont (11.0f));
    drawLine (g, "MADE FOR QUENDAL", { width - 324.0f, 18.0f, 300.0f, 40.0f }, juce::Justification::centredRight);

    drawPitchDisplay (g, { 24.0f, 70.0f, width - 48.0f, 220.0f });

    // With the knob at x 262 and width 132, the column starts at 418.
    const auto retuneColumn = (float) retuneKnob.getRight() + 24.0f;

    g.setColour (labelColour);
    g.setFont (monoFont (11.0f));
    drawLine (g, "KEY", { 24.0f, 312.0f, 190.0f, 16.0f }, juce::Justification::centredLeft);
    drawLine (g, "SCALE", { 24.0f, 388.0f, 190.0f, 16.0f }, juce::Justification::centredLeft);
    drawLine (g, "RETUNE", { retuneColumn, 350.0f, 140.0f, 16.0f }, juce::Justification::centredLeft);

    // The readout and its word come from the knob's value, so they follow a drag at once.
    const auto retune = retuneKnob.getValue();

    g.setColour (textColour);
    g.setFont (displayFont (26.0f));
    drawLine (g, retuneReadout (retune), { retuneColumn, 370.0f, 160.0f, 34.0f }, juce::Justification::centredLeft);

    g.setColour (dimTextColour);
    g.setFont (monoFont (11.0f));
    drawLine (g, retuneCharacter (retune), { retuneColumn, 408.0f, 170.0f, 16.0f }, juce::Justification::centredLeft);

    drawKnobCaption (g, humanizeKnob, "HUMANIZE", percentText (humanizeKnob.getValue()));
    drawKnobCaption (g, keepKnob, "KEEP VOICE", percentText (keepKnob.getValue()));
    drawKnobCaption (g, mixKnob, "MIX", percentText (mixKnob.getValue()));
}

void KestrelEditor::drawKnobCaption (juce::Graphics& g, const juce::Slider& knob,
                                     const juce::String& label, const juce::String& value)
{
    // Centres a 100-pixel box under the knob: HUMANIZE at x 576, width 68, gives left 560 and top
    // 404.
    const auto left = (float) knob.getWidth() * 0.5f + (float) knob.getX() - 50.0f;
    const auto top = (float) knob.getY() + (float) knob.getHeight() + 10.0f;

    g.setColour (labelColour);
    g.setFont (monoFont (11.0f));
    drawLine (g, label, { left, top, 100.0f, 16.0f }, juce::Justification::centred);

    g.setColour (textColour);
    g.setFont (bodyFont (15.0f));
    drawLine (g, value, { left, top + 20.0f, 100.0f, 20.0f }, juce::Justification::centred);
}

void KestrelEditor::drawPitchDisplay (juce::Graphics& g, juce::Rectangle<float> area)
{
    const auto ax = area.getX();
    const auto ay = area.getY();
    const auto aw = area.getWidth();
    const auto ah = area.getHeight();
    const auto right = ax + aw;
    const auto bottom = ay + ah;

    // With the window's area 24, 70, 812, 220 the plot is x 80, y 84, 580 wide and 192 high, and
    // the status panel starts at x 676.
    const auto px = ax + 56.0f;
    const auto py = ay + 14.0f;
    const auto pw = juce::jmax (0.0f, juce::jmax (0.0f, right - px) - 176.0f);
    const auto ph = juce::jmax (0.0f, ah - 28.0f);
    // 13 semitones fill the plot height: 192 / 13 is about 14.8 pixels each.
    const auto pixelsPerSemitone = ph / 13.0f;

    const auto sx = right - 160.0f;
    const auto sw = juce::jmax (0.0f, right - sx);
    const auto ly = bottom - 22.0f;

    const auto noteToY = [&] (float note)
    {
        // The centre note sits halfway down the plot and higher notes rise.
        return (py + ph * 0.5f) - (note - viewCentreNote) * pixelsPerSemitone;
    };

    g.setColour (panelColour);
    g.fillRoundedRectangle (area, 16.0f);
    g.setColour (lineColour);
    g.drawRoundedRectangle (area, 16.0f, 1.0f);

    const auto key = keyBox.getSelectedItemIndex();
    // Held to 0..7 before indexing scaleMasks; with nothing selected the index reads -1 and is
    // held to 0.
    const auto scale = juce::jlimit (0, 7, scaleBox.getSelectedItemIndex());
    const auto mask = scaleMasks[(size_t) scale];

    // The clip, inset from the panel's border, holds the rows and traces only; restoreState comes
    // before the hint and the status panel.
    g.saveState();
    g.reduceClipRegion (juce::Rectangle<int> (juce::roundToInt (ax + 1.0f),
                                              juce::roundToInt (ay + 6.0f),
                                              juce::roundToInt (juce::jmax (0.0f, aw - 2.0f)),
                                              juce::roundToInt (juce::jmax (0.0f, ah - 12.0f))));

    // Rows only around a centre that an int loop can reach.
    if (std::isfinite (viewCentreNote) && std::abs (viewCentreNote) <= largestCentreNote)
    {
        // Rows span floor(centre - 7) to ceil(centre + 7): a centre of 57.24 gives notes 50 to 65.
        const auto lo = (int) std::floor (viewCentreNote - 7.0f);
        const auto hi = (int) std::ceil (viewCentreNote + 7.0f);
        const auto target = roundHalfAway (lastTargetNote);

        for (int n = lo; n <= hi; ++n)
        {
            // The pitch class is taken relative to the key, and a row is drawn only when the scale
            // mask has that class's bit set.
            const auto pitchClass = ((n - key) % 12 + 12) % 12;

            if ((mask & (1u << pitchClass)) == 0)
                continue;

            const auto yy = noteToY ((float) n);

            // Rows more than 2 pixels outside the plot are skipped.
            if (yy < py - 2.0f || yy > py + ph + 2.0f)
                continue;

            // The target row is highlighted only while a voice is heard now.
            const auto isTarget = voicedNow && n == target;

            g.setColour (isTarget ? edgeColour : lineColour);
            g.fillRect (juce::Rectangle<float> (px, yy - 0.5f, pw, 1.0f));

            g.setColour (isTarget ? textColour : dimTextColour);
            g.setFont (monoFont (11.0f));
            drawLine (g, noteName (n), { ax + 16.0f, yy - 8.0f, 36.0f, 16.0f }, juce::Justification::centredLeft);
        }
    }

    juce::Path sung, tuned;
    bool previousVoiced = false;
    // Starting at the write index draws oldest to newest, left to right.
    const auto oldest = ((historyWriteIndex % historySize) + historySize) % historySize;

    for (int j = 0; j < historySize; ++j)
    {
        const auto& record = pitchHistory[(size_t) ((oldest + j) % historySize)];
        const auto ys = noteToY (record.detectedNote);
        const auto yt = noteToY (record.correctedNote);

        // A point without a place (a poisoned centre or note) breaks the traces like a gap.
        if (! record.voiced || ! std::isfinite (ys) || ! std::isfinite (yt))
        {
            // An unvoiced or unplaceable record ends both traces, so the next voiced record starts
            // new subpaths.
            previousVoiced = false;
            continue;
        }

        // Record j = 0 lands at px and j = 299 at px + pw.
        const auto x = ((float) j * pw) / 299.0f + px;
        const auto ysHeld = juce::jlimit (py - traceMargin, py + ph + traceMargin, ys);
        const auto ytHeld = juce::jlimit (py - traceMargin, py + ph + traceMargin, yt);

        // Consecutive voiced records join with lines; the first after a gap opens a subpath in
        // each trace.
        if (previousVoiced)
        {
            sung.lineTo (x, ysHeld);
            tuned.lineTo (x, ytHeld);
        }
        else
        {
            sung.startNewSubPath (x, ysHeld);
            tuned.startNewSubPath (x, ytHeld);
            previousVoiced = true;
        }
    }

    g.setColour (dimTextColour);
    // The sung trace goes on thin and dim, then the tuned trace thicker in the accent colour over
    // it.
    g.strokePath (sung, curvedRounded (1.5f));
    g.setColour (accentColour);
    g.strokePath (tuned, curvedRounded (2.5f));

    g.restoreState();

    if (! hasHeardVoice)
    {
        g.setColour (labelColour);
        g.setFont (bodyFont (15.0f));
        // The hint is centred in the plot on up to two lines, drawn outside the clip.
        g.drawFittedText (hintText,
                          juce::Rectangle<int> (juce::roundToInt (px), juce::roundToInt (py),
                                                juce::roundToInt (pw), juce::roundToInt (ph)),
                          juce::Justification::centred, 2);
    }

    g.setColour (lineColour);
    g.fillRect (juce::Rectangle<float> (sx - 0.5f, ay + 20.0f, 1.0f, ah - 40.0f));

    g.setColour (labelColour);
    g.setFont (monoFont (11.0f));
    drawLine (g, "TUNED TO", { sx + 24.0f, ay + 28.0f, sw, 16.0f }, juce::Justification::centredLeft);

    // Voiced now draws the note in the text colour, heard but silent in the dim colour, never
    // heard in the edge colour.
    g.setColour (voicedNow ? textColour : (hasHeardVoice ? dimTextColour : edgeColour));
    g.setFont (displayFont (64.0f));
    drawLine (g, bigNoteText (hasHeardVoice, lastTargetNote), { sx + 22.0f, ay + 54.0f, sw, 76.0f },
              juce::Justification::centredLeft);

    g.setColour (labelColour);
    g.setFont (monoFont (11.0f));
    drawLine (g, statusLine (hasHeardVoice, centsOff), { sx + 24.0f, ay + 142.0f, sw, 16.0f },
              juce::Justification::centredLeft);

    g.setColour (dimTextColour);
    // The legend: a thin dim bar labelled YOU, a thicker accent bar labelled TUNED, matching the
    // two traces.
    g.fillRect (juce::Rectangle<float> (sx + 24.0f, ly, 14.0f, 2.0f));
    g.setColour (accentColour);
    g.fillRect (juce::Rectangle<float> (sx + 86.0f, ly - 0.5f, 14.0f, 3.0f));

    g.setColour (labelColour);
    drawLine (g, "YOU", { sx + 44.0f, ly - 8.0f, 40.0f, 16.0f }, juce::Justification::centredLeft);
    g.setFont (monoFont (11.0f));
    drawLine (g, "TUNED", { sx + 106.0f, ly - 8.0f, 54.0f, 16.0f }, juce::Justification::centredLeft);
}

// The host receives this editor; it shares this name with the generic factory.
juce::AudioProcessorEditor* createKestrelEditor (KestrelProcessor& processor)
{
    return new KestrelEditor (processor);
}
