#include "PitchEngine.h"

#include <algorithm>
#include <cmath>

namespace kestrel
{

double PitchEngine::supportedRate (double requestedRate) noexcept
{
    if (! std::isfinite (requestedRate) || requestedRate <= 0.0)
        return 44100.0;
    return std::clamp (requestedRate, minSupportedRate, maxSupportedRate);
}

void PitchEngine::prepare (double requestedRate, int32_t numInputChannels)
{
    numChannels = std::max (1, numInputChannels);
    sampleRate = supportedRate (requestedRate);

    maxPeriod = std::ceil (sampleRate / 82.0);
    minPeriod = sampleRate / 1100.0;
    delaySamples = 2 * (int32_t) maxPeriod + 8;

    ringSize = nextPowerOfTwo ((int32_t) (64.0 + 4.0 * maxPeriod));
    ringMask = ringSize - 1;

    inputRing.assign ((size_t) numChannels, std::vector<float> ((size_t) ringSize, 0.0f));
    outputRing.assign ((size_t) numChannels, std::vector<float> ((size_t) ringSize, 0.0f));

    minLag = std::max (2, (int32_t) (sampleRate / 1100.0));
    maxLag = (int32_t) std::ceil (sampleRate / 82.0);
    windowSize = (int32_t) ((sampleRate / 82.0) * 2.4);

    fft.prepare (windowSize + maxLag + 2, fftBuffer);

    nsdf.assign ((size_t) maxLag + 2, 0.0f);
    analysisBuffer.assign ((size_t) windowSize * 2, 0.0f);

    hopSize = std::max (32, (int32_t) (sampleRate / 44100.0 * 128.0 + 0.5));

    // A grain spans at most 2 * halfLen + 1 positions, and halfLen never
    // exceeds delaySamples - period - 5.
    const auto grainCapacity = (size_t) (2 * delaySamples + 2);
    grainWeights.assign (grainCapacity, 0.0f);
    grainIndices.assign (grainCapacity, 0);
    grainFractions.assign (grainCapacity, 0.0f);

    reset();
}

void PitchEngine::reset() noexcept
{
    for (auto& ring : inputRing)
        std::fill (ring.begin(), ring.end(), 0.0f);
    for (auto& ring : outputRing)
        std::fill (ring.begin(), ring.end(), 0.0f);
    std::fill (analysisBuffer.begin(), analysisBuffer.end(), 0.0f);

    writePos = 0;
    analysisWritePos = 0;
    hopCounter = 0;

    pitchRatio = 1.0;
    period = std::floor (sampleRate / 200.0 + 0.5);

    synthesisPos = 0.0;
    markCount = 0;
    wideSearch = false;

    shiftSemitones = 0.0f;
    lastNote = 0.0f;
    pendingNote = 0.0f;
    noteTimeMs = 0.0f;
    jumpPending = false;
    voicedFrames = 0;

    lastMark = -period;
    lastUsedMark = -1;
    targetNote = -1;
    unvoicedFrames = 1000;

    voiced.exchange (false);
}

size_t PitchEngine::allocatedBytes() const noexcept
{
    auto bytes = [] (const auto& v) { return v.capacity() * sizeof (v[0]); };

    size_t total = 0;
    for (const auto& ring : inputRing)
        total += bytes (ring);
    for (const auto& ring : outputRing)
        total += bytes (ring);
    total += inputRing.capacity() * sizeof (inputRing[0]) + outputRing.capacity() * sizeof (outputRing[0]);
    total += bytes (analysisBuffer) + bytes (fftBuffer) + bytes (nsdf);
    total += bytes (fft.bitReverse) + bytes (fft.twiddles);
    total += bytes (grainWeights) + bytes (grainIndices) + bytes (grainFractions);
    return total;
}

int32_t PitchEngine::latencySamples() const noexcept
{
    return delaySamples + (int32_t) (0.75 * sampleRate / 180.0);
}

void PitchEngine::process (float* const* channels, int32_t n, int32_t numSamples, const BlockParams& params) noexcept
{
    if (! isPrepared())
        return;

    const float mix = params.mix;

    for (int32_t i = 0; i < numSamples; ++i)
    {
        const int64_t slot = writePos & ringMask;

        float sum = 0.0f;
        for (int32_t ch = 0; ch < n; ++ch)
        {
            const float x = channels[ch][i];
            inputRing[(size_t) ch][(size_t) slot] = x;
            sum += x;
        }
        // With no channel there is no mean; silence keeps the detector unvoiced.
        const float mono = n > 0 ? sum / (float) n : 0.0f;
        analysisBuffer[(size_t) (analysisWritePos + windowSize)] = mono;
        analysisBuffer[(size_t) analysisWritePos] = mono;
        if (++analysisWritePos >= windowSize)
            analysisWritePos = 0;

        if (++hopCounter >= hopSize)
        {
            hopCounter = 0;
            analyseHop (params);
        }

        placePitchMarks (n);
        emitGrains (n, params.keep);

        const int64_t drySlot = (writePos - delaySamples) & ringMask;
        for (int32_t ch = 0; ch < n; ++ch)
        {
            float* out = outputRing[(size_t) ch].data();
            const float wet = out[slot];
            const float dry = inputRing[(size_t) ch][(size_t) drySlot];
            channels[ch][i] = (wet - dry) * mix + dry;
            out[slot] = 0.0f;
        }

        ++writePos;
    }
}

} // namespace kestrel
