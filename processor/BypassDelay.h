#pragma once

#include <cstdint>
#include <vector>

namespace kestrel
{

/** While the host bypasses the plug-in it still compensates the latency the
    plug-in reports, so the bypassed output must be the input delayed by that
    latency. The line is fed on every block, processed or bypassed, so that a
    switch never releases stale or silent audio. */
class BypassDelay
{
public:
    /** Allocates numChannels rings that hold at least delay + 1 samples. */
    void prepare (int32_t numChannels, int32_t delay);
    void clear() noexcept;

    /** Records the first n channels without changing them. */
    void feed (const float* const* channels, int32_t n, int32_t numSamples) noexcept;

    /** Records the first n channels and replaces them by the delayed input. */
    void process (float* const* channels, int32_t n, int32_t numSamples) noexcept;

    int32_t numChannels() const noexcept { return (int32_t) rings.size(); }
    int32_t delay() const noexcept { return delaySamples; }

private:
    std::vector<std::vector<float>> rings;
    int64_t mask = 0;
    int64_t writePos = 0;
    int32_t delaySamples = 0;
};

} // namespace kestrel
