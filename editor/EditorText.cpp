/*
 * Turns readings into the editor's text: note names, the RETUNE readout and its word, percentages,
 * the big note and the status line, each number rounded through roundHalfAway first.
 */
#include "EditorText.h"

#include "../processor/Parameters.h"

#include <climits>
#include <cmath>

namespace kestrel
{

const char* const hintText = "Pick the song's key, then sing.\nRETUNE all the way left is the hard snap.";

int roundHalfAway (double value) noexcept
{
    // NaN is tested first: every comparison with it is false, so it would reach lround.
    if (std::isnan (value))
        return 0;

    if (value >= (double) INT_MAX)
        return INT_MAX;

    if (value <= (double) INT_MIN)
        return INT_MIN;

    return (int) std::lround (value);
}

juce::String noteName (int note)
{
    // Truncating remainder and quotient, the remainder made non-negative.
    const auto pitchClass = ((note % 12) + 12) % 12;
    // Example: 61 gives pitch class 1 and octave 61 / 12 - 1 = 4.
    const auto octave = note / 12 - 1;
    return noteNames()[pitchClass] + juce::String (octave);
}

juce::String retuneReadout (double milliseconds)
{
    const auto v = roundHalfAway (milliseconds);
    return v == 0 ? juce::String ("Hard snap") : juce::String (v) + " ms";
}

juce::String retuneCharacter (double milliseconds)
{
    const auto v = roundHalfAway (milliseconds);

    if (v == 0)
        return "TURN UP FOR NATURAL";

    // Bands on the rounded value: 1 to 59 FAST, 60 to 179 SMOOTH, 180 up NATURAL; 59.6 rounds to
    // 60 and reads SMOOTH.
    if (v < 60)
        return "FAST";

    if (v < 180)
        return "SMOOTH";

    return "NATURAL";
}

juce::String percentText (double percent)
{
    return juce::String (roundHalfAway (percent)) + "%";
}

juce::String bigNoteText (bool hasHeardVoice, float lastTargetNote)
{
    return hasHeardVoice ? noteName (roundHalfAway (lastTargetNote)) : juce::String ("--");
}

juce::String statusLine (bool hasHeardVoice, float centsOff)
{
    if (! hasHeardVoice)
        return "WAITING";

    // Rounding comes first, so 0.4 cents reads ON THE NOTE and 12.6 reads SUNG +13 CENTS.
    const auto c = roundHalfAway (centsOff);

    if (c == 0)
        return "ON THE NOTE";

    return "SUNG " + juce::String (c > 0 ? "+" : "") + juce::String (c) + " CENTS";
}

} // namespace kestrel
