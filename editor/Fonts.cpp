/*
 * Reads units per em and the hhea ascender and descender from an sfnt font's table directory, and
 * builds the display, body and mono fonts. Each font helper takes a FontBankPointer, so the bank's
 * typefaces are built on first use and shared while any holder lives, then turns the requested em
 * size into a JUCE height with the face's ratio.
 */
#include "Fonts.h"

#include <cstring>

namespace kestrel
{

namespace
{
    uint32_t readBigEndian (const uint8_t* p, int numBytes) noexcept
    {
        uint32_t v = 0;

        for (int i = 0; i < numBytes; ++i)
            v = (v << 8) | p[i];

        return v;
    }

    int16_t readInt16 (const uint8_t* p) noexcept
    {
        // The cast through uint16_t keeps the sign: bytes FF FF read -1.
        return (int16_t) (uint16_t) readBigEndian (p, 2);
    }
} // namespace

FaceMetrics readFaceMetrics (const void* data, size_t numBytes) noexcept
{
    FaceMetrics metrics;
    auto* bytes = static_cast<const uint8_t*> (data);

    // Twelve bytes is the sfnt header; the table count sits at offset 4.
    if (bytes == nullptr || numBytes < 12)
        return metrics;

    const auto numTables = (size_t) readBigEndian (bytes + 4, 2);
    const uint8_t* head = nullptr;
    const uint8_t* hhea = nullptr;

    for (size_t i = 0; i < numTables; ++i)
    {
        // Each 16-byte directory record holds tag, checksum, offset and length.
        const auto record = 12 + 16 * i;

        if (record + 16 > numBytes)
            break;

        const auto offset = (size_t) readBigEndian (bytes + record + 8, 4);
        const auto length = (size_t) readBigEndian (bytes + record + 12, 4);

        // Written as a subtraction so offset plus length cannot overflow.
        if (offset > numBytes || length > numBytes - offset)
            continue;

        // The minimum lengths cover the fields read below: unitsPerEm at bytes 18 and 19 of head,
        // the descender at 6 and 7 of hhea.
        if (std::memcmp (bytes + record, "head", 4) == 0 && length >= 20)
            head = bytes + offset;
        else if (std::memcmp (bytes + record, "hhea", 4) == 0 && length >= 8)
            hhea = bytes + offset;
    }

    // Missing tables leave all-zero metrics, which isValid rejects, so the height ratio falls back
    // to 1.
    if (head == nullptr || hhea == nullptr)
        return metrics;

    metrics.unitsPerEm = (int) readBigEndian (head + 18, 2);
    metrics.ascender = readInt16 (hhea + 4);
    metrics.descender = readInt16 (hhea + 6);
    return metrics;
}

juce::Font makeFont (juce::Typeface::Ptr typeface, float size, float extraKerning, float juceHeightPerEm)
{
    // withPointHeight would make the ascent, not the em, equal to the size here.
    // The setters work on the one new font in place, where the with- forms copy it.
    juce::Font font (typeface);
    // Example: em 30 with a ratio of 1.2 asks JUCE for height 36.
    font.setHeight (size * juceHeightPerEm);
    font.setExtraKerningFactor (extraKerning);
    return font;
}

juce::Font displayFont (float size)
{
    const FontBankPointer bank;
    return makeFont (bank->displayTypeface, size, displayKerning, bank->displayHeightPerEm);
}

juce::Font bodyFont (float size)
{
    const FontBankPointer bank;
    return makeFont (bank->bodyTypeface, size, bodyKerning, bank->bodyHeightPerEm);
}

juce::Font monoFont (float size)
{
    const FontBankPointer bank;
    return makeFont (bank->monoTypeface, size, monoKerning, bank->monoHeightPerEm);
}

} // namespace kestrel
