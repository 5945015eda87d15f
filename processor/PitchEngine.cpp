/*
 * Sizes and runs the pitch-correction engine. prepare derives every length from the clamped sample
 * rate and the 82 to 1100 Hz pitch range, allocates the buffers, and then calls reset. process
 * runs a per-sample loop that stores input in per-channel rings and feeds a mono mix to the
 * analysis buffer. Every hopSize samples it calls analyseHop; it places marks and emits grains
 * when due, and blends the output ring with input delayed by delaySamples. process does nothing
 * until isPrepared holds.
 */
#include "PitchEngine.h"

#include <algorithm>
#include <cmath>

namespace kestrel
{

double PitchEngine::supportedRate (double requestedRate) noexcept
{
    // std::clamp passes a NaN straight through, so a rate that is not finite, or not above zero,
    // is replaced first.
    if (! std::isfinite (requestedRate) || requestedRate <= 0.0)
        return 44100.0;
    return std::clamp (requestedRate, minSupportedRate, maxSupportedRate);
}

void PitchEngine::prepare (double requestedRate, int32_t numInputChannels)
{
    numChannels = std::max (1, numInputChannels);
    sampleRate = supportedRate (requestedRate);

    // At 44100 Hz this gives maxPeriod 538, minPeriod about 40.1 and delaySamples 2 × 538 + 8 =
    // 1084.
    maxPeriod = std::ceil (sampleRate / 82.0);
    minPeriod = sampleRate / 1100.0;
    delaySamples = 2 * (int32_t) maxPeriod + 8;

    // Positions wrap with & ringMask, which only works when ringSize is a power of two; at 44100
    // Hz the request is 64 + 4 × 538 = 2216.
    ringSize = nextPowerOfTwo ((int32_t) (64.0 + 4.0 * maxPeriod));
    ringMask = ringSize - 1;

    inputRing.assign ((size_t) numChannels, std::vector<float> ((size_t) ringSize, 0.0f));
    outputRing.assign ((size_t) numChannels, std::vector<float> ((size_t) ringSize, 0.0f));

    // detectPitch reads d[best - 1], so the lag floor of 2 keeps that index at 1 or above. At
    // 44100 Hz minLag is 40, maxLag 538 and windowSize 1290.
    minLag = std::max (2, (int32_t) (sampleRate / 1100.0));
    maxLag = (int32_t) std::ceil (sampleRate / 82.0);
    windowSize = (int32_t) ((sampleRate / 82.0) * 2.4);

    // The window plus maxLag + 2 zeros keeps the circular autocorrelation from wrapping for every
    // lag detectPitch reads; detectPitch refuses a smaller size.
    fft.prepare (windowSize + maxLag + 2, fftBuffer);

    nsdf.assign ((size_t) maxLag + 2, 0.0f);
    nsdfNormaliser.assign ((size_t) maxLag + 2, 0.0);
    // Each sample is written at two places, pos and pos + windowSize, so the last windowSize
    // samples always lie contiguously from analysisWritePos.
    analysisBuffer.assign ((size_t) windowSize * 2, 0.0f);

    // 128 samples at 44100 Hz, scaled with the rate and rounded, never below 32; at 96000 Hz it is
    // 279.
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
    // A 200 Hz period to begin with: 221 samples at 44100 Hz.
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
    // Starting above 8 makes the first voiced hop begin a fresh glide with no target.
    unvoicedFrames = 1000;

    // Window k ends at the sample of analysis k, k * hopSize - 1, and begins
    // windowSize - 1 samples earlier. Those begun before the reset sum zeros
    // until now, so their slots start at 0 like the rest.
    windowEnergies.fill (0.0);
    analysisCount = 0;
    // First window that begins at or after sample 0: at 44100 Hz, (1290 + 127) / 128 = 11,
    // starting at 1408 - 1290 = 118. Running sums are used only if the slots cover a whole window,
    // so no slot is reused while its window is still open.
    nextWindow = (windowSize + hopSize - 1) / std::max (1, hopSize);
    nextWindowStart = nextWindow * hopSize - windowSize;
    runningEnergies = windowSize > 0 && hopSize > 0
                      && nextWindow < numWindowEnergies
                      && (int64_t) numWindowEnergies * hopSize > windowSize;

    voiced.exchange (false);
}

size_t PitchEngine::allocatedBytes() const noexcept
{
    // Capacity, not size, so the count covers all memory held.
    auto bytes = [] (const auto& v) { return v.capacity() * sizeof (v[0]); };

    size_t total = 0;
    for (const auto& ring : inputRing)
        total += bytes (ring);
    for (const auto& ring : outputRing)
        total += bytes (ring);
    total += inputRing.capacity() * sizeof (inputRing[0]) + outputRing.capacity() * sizeof (outputRing[0]);
    total += bytes (analysisBuffer) + bytes (fftBuffer) + bytes (nsdf) + bytes (nsdfNormaliser);
    total += bytes (fft.bitReverse) + bytes (fft.twiddles);
    total += bytes (grainWeights) + bytes (grainIndices) + bytes (grainFractions);
    return total;
}

int32_t PitchEngine::latencySamples() const noexcept
{
    // At 44100 Hz: 1084 + 183 = 1267 samples.
    return delaySamples + (int32_t) (0.75 * sampleRate / 180.0);
}

namespace
{
    // The per-sample loop, cloned for wider vectors so that the window-energy
    // updates take a couple of instructions. Each lane does the same
    // operations as the scalar code: the same results on every processor.
    __attribute__ ((target_clones ("avx512f", "avx2", "default")))
    void processSamples (PitchEngine& e, float* const* channels, int32_t n, int32_t numSamples,
                         const BlockParams& params) noexcept
    {
        const float mix = params.mix;
        constexpr int64_t energySlotMask = PitchEngine::numWindowEnergies - 1;

        // Dividing by a power of two is exactly multiplying by its reciprocal.
        const bool exactReciprocal = n > 0 && (n & (n - 1)) == 0;
        const float reciprocal = n > 0 ? 1.0f / (float) n : 0.0f;

        for (int32_t i = 0; i < numSamples; ++i)
        {
            const int64_t slot = e.writePos & e.ringMask;

            float sum = 0.0f;
            for (int32_t ch = 0; ch < n; ++ch)
            {
                const float x = channels[ch][i];
                e.inputRing[(size_t) ch][(size_t) slot] = x;
                sum += x;
            }
            // With no channel there is no mean; silence keeps the detector unvoiced.
            const float mono = exactReciprocal ? sum * reciprocal : (n > 0 ? sum / (float) n : 0.0f);
            e.analysisBuffer[(size_t) (e.analysisWritePos + e.windowSize)] = mono;
            e.analysisBuffer[(size_t) e.analysisWritePos] = mono;
            if (++e.analysisWritePos >= e.windowSize)
                e.analysisWritePos = 0;

            // A window's slot is zeroed at its first sample, and every slot then adds each square.
            // When analysis k fires, the slot k & energySlotMask therefore holds exactly the
            // energy of the window ending at k × hopSize - 1.
            if (e.writePos == e.nextWindowStart)
            {
                e.windowEnergies[(size_t) (e.nextWindow & energySlotMask)] = 0.0;
                ++e.nextWindow;
                e.nextWindowStart += e.hopSize;
            }
            const double square = (double) mono * (double) mono;
            for (auto& energy : e.windowEnergies)
                energy += square;

            if (++e.hopCounter >= e.hopSize)
            {
                e.hopCounter = 0;
                ++e.analysisCount;
                // Without running sums, analyseHop sums the whole window again.
                if (e.runningEnergies)
                    e.analyseHop (params, e.windowEnergies[(size_t) (e.analysisCount & energySlotMask)]);
                else
                    e.analyseHop (params);
            }

            if (e.markDue())
                e.placePitchMarks (n);
            if (e.grainDue())
                e.emitGrains (n, params.keep);

            // The dry input is read delaySamples back, so that mix 0 returns the input with the
            // same delay as the wet path. Clearing the output slot after reading leaves it empty
            // for grains added on the next turn of the ring.
            const int64_t drySlot = (e.writePos - e.delaySamples) & e.ringMask;
            for (int32_t ch = 0; ch < n; ++ch)
            {
                float* const out = e.outputRing[(size_t) ch].data();
                const float wet = out[slot];
                const float dry = e.inputRing[(size_t) ch][(size_t) drySlot];
                channels[ch][i] = (wet - dry) * mix + dry;
                out[slot] = 0.0f;
            }

            ++e.writePos;
        }
    }
}

void PitchEngine::process (float* const* channels, int32_t n, int32_t numSamples, const BlockParams& params) noexcept
{
    if (! isPrepared())
        return;

    processSamples (*this, channels, n, numSamples, params);
}

} // namespace kestrel
