#pragma once

// What a DAW hands a module through the raw VST3 interfaces, made so that
// using it allocates nothing: a state stream, parameter changes, audio buses.
// Plus the layout of the state JUCE's VST3 client writes, to read it back.

#include <juce_audio_processors/juce_audio_processors.h>

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::vst3test
{

using Bytes = std::vector<uint8_t>;

//==============================================================================
/** IBStream and ISizeableStream over bytes. Reading: the caller's bytes (kept
    alive by the caller). Writing: storage reserved up front. Lives on the
    caller's stack; the module only borrows it for one call. */
class ByteStream final : public Steinberg::IBStream, public Steinberg::ISizeableStream
{
public:
    ByteStream (const uint8_t* data, size_t size);
    explicit ByteStream (size_t reserveForWriting);

    const Bytes& written() const noexcept { return storage; }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return ++refs; }
    Steinberg::uint32 PLUGIN_API release() override { return --refs; }

    Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override;
    Steinberg::tresult PLUGIN_API write (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesWritten) override;
    Steinberg::tresult PLUGIN_API seek (Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override;
    Steinberg::tresult PLUGIN_API tell (Steinberg::int64* pos) override;
    Steinberg::tresult PLUGIN_API getStreamSize (Steinberg::int64& size) override;
    Steinberg::tresult PLUGIN_API setStreamSize (Steinberg::int64 size) override;

private:
    size_t size() const noexcept { return source != nullptr ? sourceSize : storage.size(); }

    const uint8_t* source = nullptr;
    size_t sourceSize = 0;
    Bytes storage;
    size_t position = 0;
    Steinberg::uint32 refs = 1;
};

//==============================================================================
/** Incoming or outgoing parameter changes of one block, in fixed storage. */
class ParameterChanges final : public Steinberg::Vst::IParameterChanges
{
public:
    void clear() noexcept { used = 0; }

    /** Adds a point to the queue of `id`. False when the storage is full. */
    bool add (Steinberg::Vst::ParamID id, Steinberg::int32 sampleOffset, double value);

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::int32 PLUGIN_API getParameterCount() override { return used; }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData (Steinberg::int32 index) override;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData (const Steinberg::Vst::ParamID& id, Steinberg::int32& index) override;

private:
    class Queue final : public Steinberg::Vst::IParamValueQueue
    {
    public:
        void reset (Steinberg::Vst::ParamID newId) noexcept { id = newId; count = 0; }

        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }

        Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        Steinberg::int32 PLUGIN_API getPointCount() override { return count; }
        Steinberg::tresult PLUGIN_API getPoint (Steinberg::int32 index, Steinberg::int32& sampleOffset, Steinberg::Vst::ParamValue& value) override;
        Steinberg::tresult PLUGIN_API addPoint (Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value, Steinberg::int32& index) override;

    private:
        Steinberg::Vst::ParamID id = 0;
        Steinberg::int32 count = 0;
        std::array<std::pair<Steinberg::int32, double>, 16> points {};
    };

    std::array<Queue, 16> queues;
    Steinberg::int32 used = 0;
};

//==============================================================================
/** The parts of a state JUCE's VST3 client wrote: the processor's blob, then
    its trailer (a zero word, the private data, the private data's size word
    and the identifier). Empty when the bytes end otherwise. */
struct StateLayout
{
    size_t blobSize = 0;        // the trailer starts here
    size_t privateDataSize = 0; // what the size word says
    size_t sizeWordOffset = 0;
    size_t xmlTextEnd = 0;      // the blob's XML text is [8, xmlTextEnd)
};

inline constexpr const char* privateDataIdentifier = "JUCEPrivateData";

std::optional<StateLayout> parseStateLayout (const Bytes& state);

/** The processor's parameter values (by ID) in a state: decoded from the blob
    at its start. Empty when the blob holds no valid state. */
std::map<juce::String, double> decodeParameters (const Bytes& state);

/** The bypass flag in the trailer of a state JUCE's client wrote. */
std::optional<bool> decodeBypass (const Bytes& state);

Bytes toBytes (const juce::MemoryBlock& block);

/** Replaces the 64-bit little-endian word at `offset`. */
void putWord (Bytes& bytes, size_t offset, uint64_t value);

bool sameValues (const std::map<juce::String, double>& a, const std::map<juce::String, double>& b);
std::string describe (const std::map<juce::String, double>& values);

} // namespace kestrel::vst3test
