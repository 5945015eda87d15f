/*
 * Test doubles for the host side of the VST3 interfaces, and readers for the state JUCE's VST3
 * client writes. ByteStream reads from borrowed bytes, or reads and writes its own vector.
 * ParameterChanges keeps up to 16 queues of 16 points each in fixed arrays, so adding past that
 * fails. parseStateLayout finds the trailer by working back from the end of a state.
 * decodeParameters reads the XML blob at the start, and decodeBypass reads the ValueTree held in
 * the trailer.
 */
#include "Vst3Probe.h"

#include <cmath>
#include <cstring>
#include <sstream>

namespace kestrel::vst3test
{

using namespace Steinberg;

namespace
{
// Compares a raw TUID from the caller against an interface's FUID.
bool sameIid (const TUID a, const FUID& b) { return FUnknownPrivate::iidEqual (a, b); }
} // namespace

//==============================================================================
ByteStream::ByteStream (const uint8_t* data, size_t sizeInBytes) : source (data), sourceSize (sizeInBytes) {}

ByteStream::ByteStream (size_t reserveForWriting) { storage.reserve (reserveForWriting); }

tresult PLUGIN_API ByteStream::queryInterface (const TUID iid, void** obj)
{
    // FUnknown and IBStream both get the IBStream base. The reference count is only counted;
    // release never deletes the object.
    if (sameIid (iid, FUnknown::iid) || sameIid (iid, IBStream::iid))
    {
        addRef();
        *obj = static_cast<IBStream*> (this);
        return kResultOk;
    }
    if (sameIid (iid, ISizeableStream::iid))
    {
        addRef();
        *obj = static_cast<ISizeableStream*> (this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API ByteStream::read (void* buffer, int32 numBytes, int32* numBytesRead)
{
    // A seek may leave position past the end, so available clamps to 0. For example, with size 10
    // and position 12, the call reads nothing and still returns kResultOk with numBytesRead set to
    // 0.
    const size_t available = position < size() ? size() - position : 0;
    const size_t n = numBytes > 0 ? std::min ((size_t) numBytes, available) : 0;
    if (n > 0)
        std::memcpy (buffer, (source != nullptr ? source : storage.data()) + position, n);
    position += n;
    if (numBytesRead != nullptr)
        *numBytesRead = (int32) n;
    return kResultOk;
}

tresult PLUGIN_API ByteStream::write (void* buffer, int32 numBytes, int32* numBytesWritten)
{
    // A stream built over the caller's bytes is read-only.
    if (source != nullptr || numBytes < 0)
        return kResultFalse;
    const auto* bytes = static_cast<const uint8_t*> (buffer);
    // Writing past the end grows storage and zero-fills any gap a seek left. For example, with
    // size 4 and position 6, writing 2 bytes gives size 8 with bytes 4 and 5 set to zero.
    if (position + (size_t) numBytes > storage.size())
        storage.resize (position + (size_t) numBytes);
    std::memcpy (storage.data() + position, bytes, (size_t) numBytes);
    position += (size_t) numBytes;
    if (numBytesWritten != nullptr)
        *numBytesWritten = numBytes;
    return kResultOk;
}

tresult PLUGIN_API ByteStream::seek (int64 pos, int32 mode, int64* result)
{
    // Any mode other than kIBSeekCur or kIBSeekEnd treats pos as absolute.
    int64 target = pos;
    if (mode == kIBSeekCur)
        target += (int64) position;
    else if (mode == kIBSeekEnd)
        target += (int64) size();
    // A negative target leaves position unchanged. A target beyond the size is allowed.
    if (target < 0)
        return kResultFalse;
    position = (size_t) target;
    if (result != nullptr)
        *result = target;
    return kResultTrue;
}

tresult PLUGIN_API ByteStream::tell (int64* pos)
{
    if (pos == nullptr)
        return kInvalidArgument;
    *pos = (int64) position;
    return kResultTrue;
}

tresult PLUGIN_API ByteStream::getStreamSize (int64& result)
{
    result = (int64) size();
    return kResultOk;
}

tresult PLUGIN_API ByteStream::setStreamSize (int64 newSize)
{
    if (source != nullptr || newSize < 0)
        return kResultFalse;
    // Position is not adjusted, so it may now lie past the new end.
    storage.resize ((size_t) newSize);
    return kResultOk;
}

//==============================================================================
bool ParameterChanges::add (Vst::ParamID id, int32 sampleOffset, double value)
{
    // Points for an id already present go to that id's existing queue.
    int32 index = 0;
    auto* queue = addParameterData (id, index);
    // Fails when all 16 queues hold other ids, or when this id's queue already has 16 points.
    return queue != nullptr && queue->addPoint (sampleOffset, value, index) == kResultOk;
}

tresult PLUGIN_API ParameterChanges::queryInterface (const TUID iid, void** obj)
{
    // Nothing is added to a reference count here, because addRef and release are no-ops.
    if (sameIid (iid, FUnknown::iid) || sameIid (iid, Vst::IParameterChanges::iid))
    {
        *obj = static_cast<Vst::IParameterChanges*> (this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

Vst::IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData (int32 index)
{
    // Only the first `used` queues are visible, so queues left from before clear() stay hidden.
    return index >= 0 && index < used ? &queues[(size_t) index] : nullptr;
}

Vst::IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData (const Vst::ParamID& id, int32& index)
{
    for (int32 i = 0; i < used; ++i)
    {
        if (queues[(size_t) i].getParameterId() == id)
        {
            index = i;
            return &queues[(size_t) i];
        }
    }
    // When every queue is in use, returns nullptr and leaves index untouched.
    if (used == (int32) queues.size())
        return nullptr;
    index = used;
    // Resetting drops the point count a reused queue kept from an earlier block.
    queues[(size_t) used].reset (id);
    return &queues[(size_t) used++];
}

tresult PLUGIN_API ParameterChanges::Queue::queryInterface (const TUID iid, void** obj)
{
    if (sameIid (iid, FUnknown::iid) || sameIid (iid, Vst::IParamValueQueue::iid))
    {
        *obj = static_cast<Vst::IParamValueQueue*> (this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API ParameterChanges::Queue::getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value)
{
    if (index < 0 || index >= count)
        return kResultFalse;
    sampleOffset = points[(size_t) index].first;
    value = points[(size_t) index].second;
    return kResultTrue;
}

tresult PLUGIN_API ParameterChanges::Queue::addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index)
{
    // A queue is full at 16 points.
    if (count == (int32) points.size())
        return kResultFalse;
    points[(size_t) count] = { sampleOffset, value };
    index = count++;
    return kResultOk;
}

//==============================================================================
std::optional<StateLayout> parseStateLayout (const Bytes& state)
{
    // A state must hold at least the identifier plus 16 bytes (the zero word and the size word)
    // and must end with the identifier.
    const size_t idSize = std::strlen (privateDataIdentifier);
    if (state.size() < idSize + 16
        || std::memcmp (state.data() + state.size() - idSize, privateDataIdentifier, idSize) != 0)
        return std::nullopt;

    StateLayout layout;
    layout.sizeWordOffset = state.size() - idSize - 8;
    uint64_t word = 0;
    // The word is read in host byte order.
    std::memcpy (&word, state.data() + layout.sizeWordOffset, 8);
    // The word must leave 8 bytes for the zero word before the private data, so blobSize cannot
    // underflow. For example, a 100-byte state with the 15-character identifier gives
    // sizeWordOffset 77, which allows a word of up to 69. A word of 20 gives blobSize 77 - 20 - 8
    // = 49.
    if (word > layout.sizeWordOffset - 8)
        return std::nullopt;

    layout.privateDataSize = (size_t) word;
    layout.blobSize = layout.sizeWordOffset - layout.privateDataSize - 8;

    // copyXmlToBinary: magic, length of the text, the text, a zero byte.
    if (layout.blobSize >= 9)
    {
        uint32_t textLength = 0;
        std::memcpy (&textLength, state.data() + 4, 4);
        // Clamped to the blob. For example, a text length of 30 in a 49-byte blob gives 38. A blob
        // shorter than 9 bytes leaves xmlTextEnd at 0.
        layout.xmlTextEnd = std::min (layout.blobSize, (size_t) 8 + textLength);
    }
    return layout;
}

std::map<juce::String, double> decodeParameters (const Bytes& state)
{
    std::map<juce::String, double> values;
    // getXmlFromBinary takes an int size.
    if (state.size() > (size_t) std::numeric_limits<int>::max())
        return values;

    // If an id appears more than once, the last value read wins.
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (state.data(), (int) state.size()))
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            values[param->getStringAttribute ("id")] = param->getDoubleAttribute ("value");
    return values;
}

std::optional<bool> decodeBypass (const Bytes& state)
{
    const auto layout = parseStateLayout (state);
    // A trailer whose size word is zero has no bypass flag.
    if (! layout || layout->privateDataSize == 0)
        return std::nullopt;

    // The private data sits directly before the size word.
    const auto tree = juce::ValueTree::readFromData (state.data() + layout->sizeWordOffset - layout->privateDataSize,
                                                     layout->privateDataSize);
    if (! tree.hasProperty ("Bypass"))
        return std::nullopt;
    return (bool) tree.getProperty ("Bypass");
}

Bytes toBytes (const juce::MemoryBlock& block)
{
    const auto* p = static_cast<const uint8_t*> (block.getData());
    return Bytes (p, p + block.getSize());
}

void putWord (Bytes& bytes, size_t offset, uint64_t value)
{
    // Writes the least significant byte first.
    for (size_t i = 0; i < 8; ++i)
        bytes[offset + i] = (uint8_t) (value >> (8 * i));
}

bool sameValues (const std::map<juce::String, double>& a, const std::map<juce::String, double>& b)
{
    // Both maps must hold the same ids, with values within 1e-4 of each other. For example, 0.5
    // and 0.50005 count as equal.
    if (a.size() != b.size())
        return false;
    for (const auto& [id, value] : a)
    {
        const auto other = b.find (id);
        if (other == b.end() || std::abs (other->second - value) > 1.0e-4)
            return false;
    }
    return true;
}

std::string describe (const std::map<juce::String, double>& values)
{
    std::ostringstream out;
    out << "{";
    for (const auto& [id, value] : values)
        out << " " << id << "=" << value;
    out << " }";
    return out.str();
}

} // namespace kestrel::vst3test
