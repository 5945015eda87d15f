#pragma once

#include <juce_graphics/juce_graphics.h>

#include <KestrelFontData.h>

#include <atomic>
#include <memory>

namespace kestrel
{

/** One shared object per loaded module, alive while any holder is.

    The record is a function-local static {lock, weak reference}: it never
    keeps the object alive itself, and a constructor that throws leaves it
    untouched, so the next holder simply tries again. (JUCE 7's own
    SharedResourcePointer counts holders before it constructs, so a failed
    construction would hand every later holder a null object.) */
template <typename Shared>
class SharedResourcePointer
{
public:
    SharedResourcePointer() : object (lookUpOrCreate()) {}
    SharedResourcePointer (const SharedResourcePointer&) = default;
    SharedResourcePointer& operator= (const SharedResourcePointer&) = delete;

    Shared* operator->() const noexcept     { return object.get(); }
    Shared& get() const noexcept            { return *object; }
    operator Shared*() const noexcept       { return object.get(); }

    /** How many shared objects have been built so far (for tests and checks). */
    static int getNumCreated() noexcept     { return getRecord().created.load(); }

    /** True while some holder keeps the shared object alive. */
    static bool isAlive()
    {
        auto& record = getRecord();
        const juce::SpinLock::ScopedLockType sl (record.lock);
        return ! record.instance.expired();
    }

private:
    struct Record
    {
        juce::SpinLock lock;
        std::weak_ptr<Shared> instance;
        std::atomic<int> created { 0 };
    };

    static Record& getRecord()
    {
        static Record record;
        return record;
    }

    static std::shared_ptr<Shared> lookUpOrCreate()
    {
        auto& record = getRecord();
        const juce::SpinLock::ScopedLockType sl (record.lock);

        if (auto existing = record.instance.lock())
            return existing;

        // A separate count block, so the object's memory goes with its last holder.
        std::shared_ptr<Shared> created (new Shared());
        record.instance = created;
        ++record.created;
        return created;
    }

    std::shared_ptr<Shared> object;
};

/** Units per em and the hhea ascender/descender of an sfnt font file. */
struct FaceMetrics
{
    int unitsPerEm = 0;
    int ascender = 0;
    int descender = 0;

    bool isValid() const noexcept   { return unitsPerEm > 0 && ascender > descender; }

    /** JUCE height (ascent + descent) of a font whose em is one pixel. */
    float juceHeightPerEm() const noexcept
    {
        return isValid() ? (float) (ascender - descender) / (float) unitsPerEm : 1.0f;
    }
};

/** Reads the metrics from the font bytes; invalid when a table is missing. */
FaceMetrics readFaceMetrics (const void* data, size_t numBytes) noexcept;

/** The three typefaces the editor draws with, built from the embedded fonts. */
struct FontBank
{
    juce::Typeface::Ptr displayTypeface = juce::Typeface::createSystemTypefaceFor (BinaryData::InterExtraBold_ttf,
                                                                                  (size_t) BinaryData::InterExtraBold_ttfSize);
    juce::Typeface::Ptr bodyTypeface = juce::Typeface::createSystemTypefaceFor (BinaryData::InterSemiBold_ttf,
                                                                               (size_t) BinaryData::InterSemiBold_ttfSize);
    juce::Typeface::Ptr monoTypeface = juce::Typeface::createSystemTypefaceFor (BinaryData::SpaceMonoRegular_ttf,
                                                                               (size_t) BinaryData::SpaceMonoRegular_ttfSize);

    // JUCE 7 sizes fonts by ascent + descent, so each face's ratio to the em
    // is kept beside it to turn point heights into JUCE heights.
    float displayHeightPerEm = readFaceMetrics (BinaryData::InterExtraBold_ttf,
                                                (size_t) BinaryData::InterExtraBold_ttfSize).juceHeightPerEm();
    float bodyHeightPerEm = readFaceMetrics (BinaryData::InterSemiBold_ttf,
                                             (size_t) BinaryData::InterSemiBold_ttfSize).juceHeightPerEm();
    float monoHeightPerEm = readFaceMetrics (BinaryData::SpaceMonoRegular_ttf,
                                             (size_t) BinaryData::SpaceMonoRegular_ttfSize).juceHeightPerEm();
};

using FontBankPointer = SharedResourcePointer<FontBank>;

inline constexpr float displayKerning = -0.03f;
inline constexpr float bodyKerning = 0.0f;
inline constexpr float monoKerning = 0.08f;

/** A font of the typeface whose em is `size` logical pixels, with extra kerning. */
juce::Font makeFont (juce::Typeface::Ptr typeface, float size, float extraKerning, float juceHeightPerEm);

/** The three font roles; each size is a point height (em size), not a JUCE height. */
juce::Font displayFont (float size);
juce::Font bodyFont (float size);
juce::Font monoFont (float size);

} // namespace kestrel
