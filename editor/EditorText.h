#pragma once

#include <juce_core/juce_core.h>

namespace kestrel
{

/** Nearest integer, halves away from zero (as lround). Values that are not a
    number read 0 and values beyond the int range are held at its ends, so a
    readout never rests on an undefined conversion. */
int roundHalfAway (double value) noexcept;

/** Name of a MIDI note number with its octave: 60 is "C4", 0 is "C-1". */
juce::String noteName (int note);

/** The RETUNE readout: "Hard snap" at 0 ms, else "120 ms". */
juce::String retuneReadout (double milliseconds);

/** The word under the RETUNE readout: how the glide feels. */
juce::String retuneCharacter (double milliseconds);

/** A small knob's value text: "100%". */
juce::String percentText (double percent);

/** The big note of the status panel: the target's name once a voice was heard. */
juce::String bigNoteText (bool hasHeardVoice, float lastTargetNote);

/** The status line: "WAITING", "ON THE NOTE" or "SUNG +12 CENTS". */
juce::String statusLine (bool hasHeardVoice, float centsOff);

/** The two-line hint shown until a voice is heard. */
extern const char* const hintText;

} // namespace kestrel
