#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace kestrel::host
{

/** Reads a whole audio file (WAV, AIFF) into memory. Gives false with a
    message naming the file and the problem when it is missing, unreadable,
    not audio, or empty. */
bool readAudioFile (const juce::File& file, juce::AudioBuffer<float>& samples, double& sampleRate, juce::String& errorMessage);

/** Writes a WAV file of 32-bit float (bitsPerSample 32) or 24-bit integer
    samples. The data goes to a temporary file in the target's folder that is
    renamed at the end, so a failure leaves no partial file behind. */
bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate, int bitsPerSample,
                   juce::String& errorMessage);

/** Writes bytes the same way: all or nothing. */
bool writeFileAtomically (const juce::File& file, const void* data, size_t size, juce::String& errorMessage);

/** A short voice-like phrase for trying the plug-in without a recording: a
    sawtooth-rich tone through three formant resonators ("ah"), six notes
    around A3 to E4, each a little out of tune, with a scoop into the note,
    vibrato and short gaps between them. About five seconds, mono, at the given
    rate; the same samples every time. */
juce::AudioBuffer<float> makeDemoPhrase (double sampleRate = 44100.0);

} // namespace kestrel::host
