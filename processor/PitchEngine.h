#pragma once

#include "SimpleFFT.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrel
{

/** The parameter values one block works with, already converted from the
    parameter store's raw values (see KestrelProcessor::processBlock). */
struct BlockParams
{
    int32_t key = 0;       // pitch class of the key, used modulo 12
    int32_t scale = 0;     // row of scaleMasks, clamped where used
    float retune = 0.0f;   // glide time in ms
    float humanize = 0.0f; // fraction, not clamped
    float keep = 1.0f;     // fraction, clamped where used
    float mix = 1.0f;      // fraction, already clamped to [0, 1]
};

/** Pitch-class masks of the eight scales, bit k = k semitones above the key. */
inline constexpr std::array<uint16_t, 8> scaleMasks { 0xFFF, 0xAB5, 0x5AD, 0x295, 0x4A9, 0x4E9, 0x9AD, 0x6AD };

/** Uniform Catmull-Rom cubic through p0..p3, evaluated at t between p1 and p2.
    Inline, because the grain loop evaluates it per position and channel. */
inline float catmullRom (float p0, float p1, float p2, float p3, float t) noexcept
{
    return p1 + t * (0.5f * (p2 - p0)
                     + t * ((p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3)
                            + t * (1.5f * (p1 - p2) + 0.5f * (p3 - p0))));
}

/** How one grain is resampled and scaled: the rate at which it reads its
    source, its half-length in output samples and its gain. */
struct GrainShape
{
    double grainRatio = 1.0;
    double halfLen = 0.0;
    float gain = 1.0f;
};

/** The processor's signal-processing state: plain data, no virtuals.
    Fields are public so that tests can inspect the engine directly. */
class PitchEngine
{
public:
    // Published readings, read by the editor's timer without a lock.
    std::atomic<float> detectedNote { 0.0f };
    std::atomic<float> correctedNote { 0.0f };
    std::atomic<float> shownTargetNote { 0.0f };
    std::atomic<bool> voiced { false };

    double sampleRate = 44100.0;
    double maxPeriod = 538.0;
    double minPeriod = 40.0;
    int32_t numChannels = 2;
    int32_t delaySamples = 0;
    int32_t ringSize = 0;
    int32_t hopSize = 128;
    int64_t ringMask = 0;
    int64_t writePos = 0;
    std::vector<std::vector<float>> inputRing;
    std::vector<std::vector<float>> outputRing;
    std::vector<float> analysisBuffer;
    int32_t analysisWritePos = 0;
    int32_t hopCounter = 0;
    int32_t windowSize = 0;
    int32_t minLag = 0;
    int32_t maxLag = 0;
    SimpleFFT fft;
    std::vector<SimpleFFT::Complex> fftBuffer;
    std::vector<float> nsdf;
    double period = 220.0;
    double pitchRatio = 1.0;
    double synthesisPos = 0.0;
    double lastMark = 0.0;
    std::array<double, 32> marks {};
    int64_t markCount = 0;
    int64_t lastUsedMark = -1;
    bool wideSearch = false;
    float shiftSemitones = 0.0f;
    float lastNote = 0.0f;
    float pendingNote = 0.0f;
    float noteTimeMs = 0.0f;
    bool jumpPending = false;
    int32_t targetNote = -1;
    int32_t voicedFrames = 0;
    int32_t unvoicedFrames = 1000;

    // Work arrays of the engine's own, beyond the fields above, all sized by
    // prepare(): m of each lag (kept apart so the divisions vectorise), and
    // the per-position scratch of one grain (window weight, ring slot of the
    // source sample, fraction), computed once per position for all channels.
    std::vector<double> nsdfNormaliser;
    std::vector<float> grainWeights;
    std::vector<int32_t> grainIndices;
    std::vector<float> grainFractions;

    // Window energies summed as the samples arrive: the windows of the next
    // analyses overlap, and each is summed oldest sample first from 0, exactly
    // as the detector would sum it, without a serial pass at the hop.
    static constexpr int32_t numWindowEnergies = 16;
    std::array<double, numWindowEnergies> windowEnergies {};
    int64_t analysisCount = 0;     // analyses since the last reset
    int64_t nextWindow = 0;        // number of the next window to begin
    int64_t nextWindowStart = 0;   // the sample at which it begins
    bool runningEnergies = false;  // false when the windows overlap more than the slots hold

    /** Lowest and highest rate the engine is sized for; see prepare(). */
    static constexpr double minSupportedRate = 8000.0;
    static constexpr double maxSupportedRate = 768000.0;

    /** Maps any rate a host may pass onto the supported range: a rate that is
        not a positive finite number counts as 44.1 kHz, others are clamped. */
    static double supportedRate (double requestedRate) noexcept;

    /** Sizes every buffer for the rate and channel count, then resets. */
    void prepare (double requestedRate, int32_t numInputChannels);

    /** Returns to the start of a stream without changing any size. */
    void reset() noexcept;

    /** True once prepare() has sized the buffers. */
    bool isPrepared() const noexcept { return ringSize > 0; }

    /** delaySamples plus three quarters of the period of a 180 Hz voice. */
    int32_t latencySamples() const noexcept;

    /** Processes numSamples samples of the first n channels in place. The
        caller has computed n (never above numChannels) and the block's
        parameters; channels may be null when n is 0. */
    void process (float* const* channels, int32_t n, int32_t numSamples, const BlockParams& params) noexcept;

    // Steps of the per-sample loop, public for tests. Without an energy
    // argument they sum the newest window's energy themselves.
    void analyseHop (const BlockParams& params) noexcept;
    void analyseHop (const BlockParams& params, double energy) noexcept;
    bool detectPitch (float& periodEstimate) noexcept;
    bool detectPitch (float& periodEstimate, double energy) noexcept;

    /** Sum of squares of the newest window, oldest sample first, in double. */
    double windowEnergy() const noexcept;

    void chooseNote (float periodEstimate, const BlockParams& params) noexcept;
    void handleUnvoiced() noexcept;
    void placePitchMarks (int32_t n) noexcept;
    void emitGrains (int32_t n, float keep) noexcept;

    /** The stop tests of the marks and grain loops, so that the per-sample
        loop calls them only when they have something to do. */
    bool markDue() const noexcept
    {
        const double next = lastMark + period;
        const double r = unvoicedFrames == 0 ? (wideSearch ? 0.5 * period : 0.2 * period) : 0.0;
        return ! ((r + next) + 2.0 > (double) writePos);
    }

    bool grainDue() const noexcept { return (double) writePos >= (synthesisPos + period) + 3.0; }

    /** Resampling, half-length and gain of a grain with period P and pitch
        ratio R; the half-length is limited so the grain fits the delay. */
    static GrainShape grainShape (double P, double R, float keep, int32_t delaySamples) noexcept;

    /** Bytes held by every buffer the engine owns (rings, history, detector,
        FFT tables, grain scratch). */
    size_t allocatedBytes() const noexcept;
};

} // namespace kestrel
