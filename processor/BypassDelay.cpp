/*
 * Delays audio by a fixed number of samples with one power-of-two ring per channel and a single
 * write position shared by all channels. prepare sizes and zeroes the rings, feed only records
 * samples, and process records each sample and then replaces it with the one written delay samples
 * earlier.
 */
#include "BypassDelay.h"

#include "SimpleFFT.h"

#include <algorithm>

namespace kestrel
{

void BypassDelay::prepare (int32_t numChannelsToUse, int32_t delay)
{
    delaySamples = std::max (0, delay);
    // The ring is at least delay + 1 long, so the sample delay steps back is not yet overwritten:
    // delay 1000 gives 1024 slots and mask 1023; delay 0 gives one slot.
    const int32_t length = nextPowerOfTwo (delaySamples + 1);
    mask = length - 1;
    rings.assign ((size_t) std::max (0, numChannelsToUse), std::vector<float> ((size_t) length, 0.0f));
    writePos = 0;
}

void BypassDelay::clear() noexcept
{
    for (auto& ring : rings)
        std::fill (ring.begin(), ring.end(), 0.0f);
    writePos = 0;
}

void BypassDelay::feed (const float* const* channels, int32_t n, int32_t numSamples) noexcept
{
    n = std::min (n, numChannels());
    if (numSamples <= 0 || rings.empty())
        return;

    for (int32_t ch = 0; ch < n; ++ch)
    {
        float* ring = rings[(size_t) ch].data();
        for (int32_t i = 0; i < numSamples; ++i)
            ring[(writePos + i) & mask] = channels[ch][i];
    }
    // writePos advances once per call, for every channel together, so channels beyond n fall
    // silent-stale rather than out of step.
    writePos += numSamples;
}

void BypassDelay::process (float* const* channels, int32_t n, int32_t numSamples) noexcept
{
    n = std::min (n, numChannels());
    if (numSamples <= 0 || rings.empty())
        return;

    for (int32_t ch = 0; ch < n; ++ch)
    {
        float* ring = rings[(size_t) ch].data();
        for (int32_t i = 0; i < numSamples; ++i)
        {
            const int64_t pos = writePos + i;
            ring[pos & mask] = channels[ch][i];
            // The write comes before the read, so with delay 0 each sample reads back itself and
            // the output equals the input.
            channels[ch][i] = ring[(pos - delaySamples) & mask];
        }
    }
    writePos += numSamples;
}

} // namespace kestrel
