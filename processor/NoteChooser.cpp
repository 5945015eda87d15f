#include "PitchEngine.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrel
{

namespace
{
    // Hop counters only need to tell "none", "a few" and "many"; saturating
    // keeps them defined on streams that run for months.
    void countUp (int32_t& counter) noexcept
    {
        if (counter < std::numeric_limits<int32_t>::max())
            ++counter;
    }
}

void PitchEngine::chooseNote (float periodEstimate, const BlockParams& params) noexcept
{
    const float hopMs = ((float) hopSize * 1000.0f) / (float) sampleRate;

    float note = std::log2 (((float) sampleRate / periodEstimate) / 440.0f) * 12.0f + 69.0f;

    // A jump of more than 4 semitones must be confirmed by the next hop.
    if (voicedFrames > 0
        && std::abs (note - lastNote) > 4.0f
        && ! (jumpPending && std::abs (note - pendingNote) < 1.0f))
    {
        pendingNote = note;
        note = lastNote;
        periodEstimate = (float) period;
        jumpPending = true;
    }
    else
    {
        jumpPending = false;
    }

    // A voice returning after a long gap starts a fresh glide.
    if (unvoicedFrames > 8)
    {
        targetNote = -1;
        shiftSemitones = 0.0f;
        noteTimeMs = 0.0f;
    }
    if (unvoicedFrames > 0)
        wideSearch = true;

    countUp (voicedFrames);
    lastNote = note;
    unvoicedFrames = 0;

    period = std::clamp ((double) periodEstimate, minPeriod, maxPeriod);

    // Nearest scale note; ties go to the lower one.
    const uint16_t mask = scaleMasks[(size_t) std::clamp (params.scale, (int32_t) 0, (int32_t) 7)];
    const auto centre = (int32_t) std::floor (note + 0.5f);
    int32_t choice = centre;
    float bestDistance = 1e9f;

    for (int32_t d = -6; d <= 6; ++d)
    {
        const int32_t candidate = centre + d;
        // 64-bit so that no key value can overflow the difference.
        const auto pitchClass = (int32_t) ((((int64_t) candidate - (int64_t) params.key) % 12 + 12) % 12);
        const float distance = std::abs ((float) candidate - note);

        if (((mask >> pitchClass) & 1) != 0 && distance < bestDistance)
        {
            choice = candidate;
            bestDistance = distance;
        }
    }

    // Leave the current target only for a note closer by more than 0.15 semitone.
    if (targetNote < 0)
    {
        targetNote = choice;
    }
    else if (choice != targetNote
             && std::abs (note - (float) choice) + 0.15f < std::abs (note - (float) targetNote))
    {
        targetNote = choice;
        noteTimeMs = 0.0f;
    }

    // One-pole glide toward the target; HUMANIZE slows it on held notes.
    const float ramp = std::clamp ((noteTimeMs - 80.0f) / 250.0f, 0.0f, 1.0f);
    const float timeConstant = (params.humanize * ramp) * 200.0f + params.retune;
    const float alpha = timeConstant < 1.0f ? 1.0f : 1.0f - std::exp (-hopMs / timeConstant);

    shiftSemitones = (((float) targetNote - note) - shiftSemitones) * alpha + shiftSemitones;

    // Only a non-finite RETUNE or HUMANIZE can get here; a correction that is
    // not a number would otherwise stay one for good.
    if (! std::isfinite (shiftSemitones))
        shiftSemitones = 0.0f;

    noteTimeMs = noteTimeMs + hopMs;

    pitchRatio = std::clamp (std::pow (2.0, (double) shiftSemitones / 12.0), 0.5, 2.0);

    detectedNote.exchange (note);
    correctedNote.exchange (note + shiftSemitones);
    shownTargetNote.exchange ((float) targetNote);
    voiced.exchange (true);
}

void PitchEngine::handleUnvoiced() noexcept
{
    countUp (unvoicedFrames);
    voicedFrames = 0;
    jumpPending = false;

    // Bridge short gaps; after nine unvoiced hops return to neutral.
    if (unvoicedFrames > 8)
    {
        pitchRatio = 1.0;
        shiftSemitones = 0.0f;
        voiced.exchange (false);
        period = std::floor (period + 0.5);
    }
}

} // namespace kestrel
