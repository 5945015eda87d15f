// Saving and restoring the six parameters as a blob, and ignoring bad data.

#include "KestrelProcessor.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Sets a parameter from its plain value, converted to 0..1 as a host would send it.
void setPlain (KestrelProcessor& p, const char* id, float value)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Reads the six raw atomics in a fixed order, so two states compare as one vector.
std::vector<float> rawValues (const KestrelProcessor& p)
{
    return { p.keyParam->load(), p.scaleParam->load(), p.retuneParam->load(),
             p.humanizeParam->load(), p.keepParam->load(), p.mixParam->load() };
}

// Builds a blob in the processor's layout: a four-byte magic word, a four-byte length, the UTF-8
// text, and a closing zero byte. The length counts the text bytes only, not the zero, and writeInt
// stores both words little-endian.
juce::MemoryBlock blobWithText (const juce::String& text, juce::uint32 magic = 0x21324356)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) magic);
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out << text;
    out.writeByte (0);
    return out.getMemoryBlock();
}

// The XML declaration together with the single space that separates it from the root element in
// the expected output.
const juce::String header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
} // namespace

// A fresh processor's state must equal this exact XML, byte for byte: PARAM elements sorted by id,
// plain values, no line breaks. The block passed in must be replaced, not appended to.
TEST (ProcessorState, FreshInstanceSavesTheDefaultsByteForByte)
{
    KestrelProcessor p;
    juce::MemoryBlock blob;
    blob.append ("stale", 5); // replaced, not appended to
    p.getStateInformation (blob);

    const juce::String xml = header + "<KESTREL>"
                             "<PARAM id=\"humanize\" value=\"0.0\"/>"
                             "<PARAM id=\"keep\" value=\"100.0\"/>"
                             "<PARAM id=\"key\" value=\"0.0\"/>"
                             "<PARAM id=\"mix\" value=\"100.0\"/>"
                             "<PARAM id=\"retune\" value=\"0.0\"/>"
                             "<PARAM id=\"scale\" value=\"0.0\"/>"
                             "</KESTREL>";
    const auto expected = blobWithText (xml);
    ASSERT_EQ (blob.getSize(), expected.getSize());
    // On a mismatch, prints the text part: the 8 header bytes are skipped and the final zero
    // dropped, hence size - 9.
    EXPECT_EQ (std::memcmp (blob.getData(), expected.getData(), blob.getSize()), 0)
        << juce::String::fromUTF8 ((const char*) blob.getData() + 8, (int) blob.getSize() - 9);

    const auto* bytes = static_cast<const juce::uint8*> (blob.getData());
    // Byte 0 is the magic word's low byte and byte 3 its high byte, so the word is stored
    // little-endian. Bytes 4 to 7 hold the text length: the total size minus the 8 header bytes
    // and the 1 zero byte.
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[3], 0x21);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    // Loading the saved defaults back must leave every value unchanged.
    const auto before = rawValues (p);
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (rawValues (p), before);
}

// Every parameter is moved off its default, so a value that is not saved or not restored fails the
// comparison.
TEST (ProcessorState, AnotherInstanceRestoresAllSixValues)
{
    KestrelProcessor a;
    setPlain (a, "key", 9.0f);
    setPlain (a, "scale", 6.0f);
    setPlain (a, "retune", 123.0f);
    setPlain (a, "humanize", 42.0f);
    setPlain (a, "keep", 17.0f);
    setPlain (a, "mix", 64.0f);
    juce::MemoryBlock blob;
    a.getStateInformation (blob);

    KestrelProcessor b;
    b.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (rawValues (b), (std::vector<float> { 9.0f, 6.0f, 123.0f, 42.0f, 17.0f, 64.0f }));
}

// Each case starts from retune 55 and key 4 and must still hold exactly those values after
// loading. The cases are empty, short and truncated data, impossible length words, another magic
// word, broken or non-XML text, another root tag, random bytes, and NaN or infinite values.
TEST (ProcessorState, BadDataIsIgnoredAndTheValuesStay)
{
    KestrelProcessor good;
    setPlain (good, "retune", 300.0f);
    juce::MemoryBlock valid;
    good.getStateInformation (valid);

    // Copies the valid blob and overwrites the little-endian length word at bytes 4 to 7.
    auto withLength = [&] (juce::uint32 length)
    {
        auto blob = valid;
        auto* bytes = static_cast<juce::uint8*> (blob.getData());
        for (int i = 0; i < 4; ++i)
            bytes[4 + i] = (juce::uint8) (length >> (8 * i));
        return blob;
    };
    auto truncated = [&] (size_t size) { return juce::MemoryBlock (valid.getData(), size); };

    juce::Random random (11);
    juce::MemoryBlock noise (4096);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) random.nextInt (256);

    const struct
    {
        const char* name;
        juce::MemoryBlock blob;
    } cases[] = {
        { "empty", {} },
        { "a few bytes", juce::MemoryBlock ("VC2!", 4) },
        { "header only", truncated (8) },
        { "truncated inside the XML", truncated (valid.getSize() / 2) },
        { "length word 0", withLength (0) },
        { "length word FFFFFFFF", withLength (0xFFFFFFFFu) },
        { "wrong magic", blobWithText (header + "<KESTREL/>", 0x12345678) },
        { "garbage XML", blobWithText ("<KESTREL><PARAM id=\"retune\" value=") },
        { "not XML at all", blobWithText ("retune=10") },
        { "another root tag", blobWithText (header + "<OTHER><PARAM id=\"retune\" value=\"10.0\"/></OTHER>") },
        { "random bytes", noise },
        { "a value that is not a number", blobWithText (header + "<KESTREL><PARAM id=\"mix\" value=\"nan\"/></KESTREL>") },
        { "an infinite value", blobWithText (header + "<KESTREL><PARAM id=\"retune\" value=\"-inf\"/></KESTREL>") },
    };

    for (const auto& c : cases)
    {
        KestrelProcessor p;
        setPlain (p, "retune", 55.0f);
        setPlain (p, "key", 4.0f);
        const auto before = rawValues (p);
        p.setStateInformation (c.blob.getData(), (int) c.blob.getSize());
        EXPECT_EQ (rawValues (p), before) << c.name;
    }
}

// Every prefix shorter than size - 1 must change nothing. A blob missing only its final zero byte
// still holds the whole text and restores key 5.
TEST (ProcessorState, ABlobCutAnywhereBeforeItsEndChangesNothing)
{
    KestrelProcessor source;
    setPlain (source, "key", 5.0f);
    setPlain (source, "mix", 30.0f);
    juce::MemoryBlock valid;
    source.getStateInformation (valid);

    // Every cut short of the final zero byte loses part of the text.
    for (size_t size = 0; size + 1 < valid.getSize(); ++size)
    {
        KestrelProcessor p;
        setPlain (p, "retune", 77.0f);
        const auto before = rawValues (p);
        p.setStateInformation (valid.getData(), (int) size);
        ASSERT_EQ (rawValues (p), before) << "cut at " << size;
    }

    KestrelProcessor p;
    p.setStateInformation (valid.getData(), (int) valid.getSize() - 1);
    EXPECT_EQ (p.keyParam->load(), 5.0f) << "only the zero byte missing: a whole document";
}

// The length word is raised well past the data while its top bit stays clear, and the final zero
// byte is left off. The text that is present is still parsed, and mix 25 is restored.
TEST (ProcessorState, LengthBeyondTheDataParsesWhatIsThere)
{
    const auto blob = blobWithText (header + "<KESTREL><PARAM id=\"mix\" value=\"25.0\"/></KESTREL>");
    auto* bytes = static_cast<juce::uint8*> (const_cast<void*> (blob.getData()));
    bytes[4] = 0xF0; // a length far beyond the data, top bit clear
    bytes[5] = 0x0F;
    KestrelProcessor p;
    p.setStateInformation (blob.getData(), (int) blob.getSize() - 1); // no final zero byte
    EXPECT_EQ (p.mixParam->load(), 25.0f);
}

// A lower-case root tag is accepted on load. Saving again writes the tag in the case that was
// loaded, and the saved text contains no line breaks.
TEST (ProcessorState, RootTagMatchesIgnoringCaseAndKeepsTheStoredCase)
{
    KestrelProcessor p;
    const auto blob = blobWithText (header + "<kestrel><PARAM id=\"keep\" value=\"30.0\"/></kestrel>");
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (p.keepParam->load(), 30.0f);

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    const auto text = juce::String::fromUTF8 ((const char*) saved.getData() + 8, (int) saved.getSize() - 9);
    EXPECT_TRUE (text.contains ("<kestrel>")) << text;
    EXPECT_FALSE (text.containsChar ('\n'));
}
