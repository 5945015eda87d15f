/*
 * Checks the four embedded font files and the typefaces, metrics and font roles built from them. A
 * resource table ties each embedded blob to its file under resources/fonts so the bytes can be
 * compared with the files on disk, and a face table reaches FontBank members through
 * pointers-to-member so one loop checks each typeface. Metrics are read straight from the font
 * bytes, and the role tests outline a capital H to tie a role's nominal size to its em. The last
 * tests drive SharedResourcePointer with counting, slow and failing objects: holders share one
 * object, a new one is built once all are gone, and a throwing constructor leaves the record
 * untouched.
 */
#include "EditorTestSupport.h"

#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
using namespace kestrel;
using kestrel::test::renderWith;

// One embedded resource: its generated symbol name, its file name on disk, and the data pointer
// and byte count the resource table exposes.
struct ResourceCase
{
    const char* name;
    const char* fileName;
    const char* data;
    int size;
};

// Order matters: the tests compare entry i with namedResourceList[i] and originalFilenames[i], and
// the metrics test pairs its expected values with these entries by index.
const ResourceCase resources[] {
    { "InterExtraBold_ttf", "Inter-ExtraBold.ttf", BinaryData::InterExtraBold_ttf, BinaryData::InterExtraBold_ttfSize },
    { "InterSemiBold_ttf", "Inter-SemiBold.ttf", BinaryData::InterSemiBold_ttf, BinaryData::InterSemiBold_ttfSize },
    { "SpaceMonoRegular_ttf", "SpaceMono-Regular.ttf", BinaryData::SpaceMonoRegular_ttf, BinaryData::SpaceMonoRegular_ttfSize },
    { "SpaceMonoBold_ttf", "SpaceMono-Bold.ttf", BinaryData::SpaceMonoBold_ttf, BinaryData::SpaceMonoBold_ttfSize },
};

TEST (EmbeddedFonts, AreTheFourFilesUnderTheirNamesInOrder)
{
    // Asserted first, so the loop's indices 0 to 3 stay inside namedResourceList.
    ASSERT_EQ (BinaryData::namedResourceListSize, 4);
    // Three parent steps from this source file's path (tests/editor/FontTests.cpp) reach the
    // repository root, so the test relies on __FILE__ holding the path the file was compiled from.
    const auto fontDir = juce::File (__FILE__).getParentDirectory().getParentDirectory().getParentDirectory()
                                        .getChildFile ("resources/fonts");

    for (int i = 0; i < 4; ++i)
    {
        const auto& r = resources[i];
        SCOPED_TRACE (r.name);
        EXPECT_STREQ (BinaryData::namedResourceList[i], r.name);
        EXPECT_STREQ (BinaryData::originalFilenames[i], r.fileName);

        juce::MemoryBlock file;
        ASSERT_TRUE (fontDir.getChildFile (r.fileName).loadFileAsData (file));
        // The sizes must match before memcmp runs, so the comparison never reads past the end of
        // the embedded data.
        ASSERT_EQ ((size_t) r.size, file.getSize());
        EXPECT_EQ (std::memcmp (file.getData(), r.data, file.getSize()), 0);
    }
}

struct FaceCase
{
    const char* name;
    // A pointer to a FontBank data member, so one loop can reach displayTypeface, bodyTypeface or
    // monoTypeface of whichever bank it is applied to.
    juce::Typeface::Ptr FontBank::* typeface;
    const char* family;
    const char* style;
    int resource;
};

// The Latin subsets name Inter's weights in the family (name IDs 1 and 2 only).
const FaceCase faces[] {
    { "display", &FontBank::displayTypeface, "Inter ExtraBold", "Regular", 0 },
    { "body", &FontBank::bodyTypeface, "Inter SemiBold", "Regular", 1 },
    { "mono", &FontBank::monoTypeface, "Space Mono", "Regular", 2 },
};

TEST (FontBankFaces, AreTheFirstThreeResources)
{
    // Holding a FontBankPointer keeps the shared bank alive for the whole loop; get() returns that
    // bank.
    const FontBankPointer bank;

    for (const auto& f : faces)
    {
        SCOPED_TRACE (f.name);
        // Applies the member pointer to the bank; tf is a reference to the bank's Typeface::Ptr,
        // not a copy.
        const auto& tf = bank.get().*(f.typeface);
        ASSERT_NE (tf, nullptr);
        EXPECT_EQ (tf->getName(), juce::String (f.family));
        EXPECT_EQ (tf->getStyle(), juce::String (f.style));
    }
}

TEST (FaceMetrics, ReadFromTheFontBytes)
{
    struct Expected { int upem, asc, desc; };
    // In the order of resources[]; both weights of each family are expected to give the same
    // values.
    const Expected expected[] { { 2048, 1984, -494 }, { 2048, 1984, -494 }, { 1000, 1120, -361 }, { 1000, 1120, -361 } };

    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (resources[i].name);
        // The reader gets the raw bytes with an explicit length, cast from the table's int size.
        const auto m = readFaceMetrics (resources[i].data, (size_t) resources[i].size);
        EXPECT_EQ (m.unitsPerEm, expected[i].upem);
        EXPECT_EQ (m.ascender, expected[i].asc);
        EXPECT_EQ (m.descender, expected[i].desc);
    }

    // Cut or foreign bytes give invalid metrics and a neutral factor, never a read past the end.
    EXPECT_FALSE (readFaceMetrics (nullptr, 0).isValid());
    // A real file cut to its first 200 bytes must still be rejected rather than read beyond the
    // given length.
    EXPECT_FALSE (readFaceMetrics (BinaryData::InterExtraBold_ttf, 200).isValid());
    // A short buffer that is zero after its first few bytes; it must be rejected as a font.
    const char junk[64] = { 0, 1, 0, 0, 0x7f, 0x7f };
    EXPECT_FALSE (readFaceMetrics (junk, sizeof (junk)).isValid());
    // An invalid result still gives a factor of 1, so a size scaled by juceHeightPerEm comes out
    // unchanged.
    EXPECT_EQ (readFaceMetrics (junk, sizeof (junk)).juceHeightPerEm(), 1.0f);
}

// The em of a role's font is its size: the outline of a capital H stands
// capHeight / unitsPerEm of the size (OS/2 sCapHeight of the files).
struct RoleCase
{
    const char* name;
    // A free function that builds a font of the given size, such as displayFont.
    juce::Font (*role) (float);
    float size;
    float kerning;
    // Cap height as a fraction of the em: for display, 1490 / 2048 ≈ 0.728, so a 30-unit display H
    // should be about 21.8 tall.
    float capHeightPerEm;
};
// Gives gtest the case name in failure messages instead of a byte dump of the struct.
void PrintTo (const RoleCase& c, std::ostream* os) { *os << c.name; }

class FontRole : public testing::TestWithParam<RoleCase> {};

TEST_P (FontRole, HasItsEmSizeAndKerning)
{
    const auto& c = GetParam();
    const auto font = c.role (c.size);

    juce::GlyphArrangement glyphs;
    // Laying out a single H at the origin and taking its outline measures the glyph itself, free
    // of line spacing.
    glyphs.addLineOfText (font, "H", 0.0f, 0.0f);
    juce::Path outline;
    glyphs.createPath (outline);

    // The tolerance is 2% of the size: for display30 the outline must be 21.8 ± 0.6.
    EXPECT_NEAR (outline.getBounds().getHeight(), c.capHeightPerEm * c.size, 0.02f * c.size);
    EXPECT_EQ (font.getExtraKerningFactor(), c.kerning);
    EXPECT_GT (font.getHeight(), c.size);   // JUCE height is ascent + descent
}

INSTANTIATE_TEST_SUITE_P (Roles, FontRole, testing::Values (
    RoleCase { "display30", displayFont, 30.0f, -0.03f, 1490.0f / 2048.0f },
    RoleCase { "display64", displayFont, 64.0f, -0.03f, 1490.0f / 2048.0f },
    RoleCase { "body14", bodyFont, 14.0f, 0.0f, 1490.0f / 2048.0f },
    RoleCase { "mono11", monoFont, 11.0f, 0.08f, 700.0f / 1000.0f }),
    [] (const auto& info) { return std::string (info.param.name); });

// Compares typeface pointers, so each role must hand out the very typeface object held by the live
// bank.
TEST (FontRoles, UseTheBanksTypefaces)
{
    const FontBankPointer bank;
    EXPECT_EQ (displayFont (30.0f).getTypefacePtr(), bank->displayTypeface);
    EXPECT_EQ (bodyFont (15.0f).getTypefacePtr(), bank->bodyTypeface);
    EXPECT_EQ (monoFont (11.0f).getTypefacePtr(), bank->monoTypeface);
}

TEST (FontRoles, AFontOutlivesTheBankAndDrawsTheSame)
{
    // Precondition: no bank is alive when the test starts, so the first displayFont call has to
    // build one itself.
    ASSERT_FALSE (FontBankPointer::isAlive());

    // Renders the word in white, centred in a 120 × 40 image at scale 1.
    const auto draw = [] (const juce::Font& font)
    {
        return renderWith (120, 40, 1.0f, [&] (juce::Graphics& g)
        {
            g.setColour (juce::Colours::white);
            g.setFont (font);
            g.drawText ("KESTREL", juce::Rectangle<float> (0, 0, 120, 40), juce::Justification::centred, true);
        });
    };

    const auto orphan = displayFont (20.0f);        // the bank is built and freed within the call
    EXPECT_FALSE (FontBankPointer::isAlive());
    // The orphan font is drawn while no bank holds its typeface.
    const auto orphanImage = draw (orphan);

    // Now a live bank exists, and the second font takes its typeface from it.
    const FontBankPointer bank;
    const auto liveImage = draw (displayFont (20.0f));

    int lit = 0;

    for (int y = 0; y < 40; ++y)
    {
        for (int x = 0; x < 120; ++x)
        {
            // Every pixel must match, so the orphan has to draw exactly as the live font does.
            ASSERT_EQ (orphanImage.getPixelAt (x, y), liveImage.getPixelAt (x, y)) << x << ", " << y;
            lit += orphanImage.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
        }
    }

    // At least 100 lit pixels keeps two blank images from passing as equal.
    EXPECT_GT (lit, 100);
}

// The sharing record, exercised with objects that count themselves.
struct Counted
{
    // alive counts live instances, so the test sees when the shared object is destroyed.
    Counted() { ++alive; }
    ~Counted() { --alive; }
    static inline int alive = 0;
};

struct FailsOnce
{
    // Throws on the first construction only; the flag is static, so the next attempt sees it
    // cleared.
    FailsOnce()
    {
        if (shouldFail)
        {
            shouldFail = false;
            throw std::runtime_error ("out of memory");
        }
    }

    static inline bool shouldFail = true;
};

TEST (SharedResource, OneObjectWhileAnyHolderLivesThenANewOne)
{
    using Pointer = SharedResourcePointer<Counted>;
    // Counts are compared against this baseline rather than zero.
    const auto before = Pointer::getNumCreated();

    {
        Pointer a;
        Pointer b;
        // A copied holder shares the same object and builds nothing.
        const Pointer copy (a);
        EXPECT_EQ (&a.get(), &b.get());
        EXPECT_EQ (&a.get(), &copy.get());
        EXPECT_EQ (Counted::alive, 1);
        EXPECT_EQ (Pointer::getNumCreated(), before + 1);
    }

    // Once all three holders have left scope, the shared object is destroyed.
    EXPECT_EQ (Counted::alive, 0);
    EXPECT_FALSE (Pointer::isAlive());

    // A holder arriving after all others are gone builds a fresh object, so two have been built in
    // total.
    const Pointer again;
    EXPECT_EQ (Counted::alive, 1);
    EXPECT_EQ (Pointer::getNumCreated(), before + 2);
}

struct Slow
{
    // The pause widens the window in which other threads arrive while the first build is still
    // running.
    Slow() { std::this_thread::sleep_for (std::chrono::milliseconds (5)); }
};

TEST (SharedResource, ThreadsArrivingTogetherShareTheFirstBuild)
{
    using Pointer = SharedResourcePointer<Slow>;
    // Each thread spins on this flag, so all eight ask for the object at about the same moment.
    std::atomic<bool> go { false };
    std::vector<const Slow*> seen (8, nullptr);
    // The holders live on until after join, so no object is freed and rebuilt mid-test, which
    // would make the count read 2.
    std::vector<std::unique_ptr<Pointer>> holders (8);
    std::vector<std::thread> threads;

    for (size_t i = 0; i < 8; ++i)
        threads.emplace_back ([&, i]
        {
            while (! go.load()) {}
            holders[i] = std::make_unique<Pointer>();
            seen[i] = &holders[i]->get();
        });

    go = true;

    for (auto& t : threads)
        t.join();

    // Compared with 1, not a baseline: these tests use Slow nowhere else.
    EXPECT_EQ (Pointer::getNumCreated(), 1);

    for (auto* s : seen)
        EXPECT_EQ (s, seen[0]);
}

TEST (SharedResource, AFailedBuildLeavesTheRecordAsItWas)
{
    using Pointer = SharedResourcePointer<FailsOnce>;

    EXPECT_THROW ({ const Pointer p; }, std::runtime_error);
    EXPECT_FALSE (Pointer::isAlive());
    // The failed build is not counted.
    EXPECT_EQ (Pointer::getNumCreated(), 0);

    // Unlike a count taken before construction, the next holder builds and gets a real object.
    const Pointer p;
    // Converts to a raw pointer; a non-null result shows a real object was built.
    EXPECT_NE (static_cast<FailsOnce*> (p), nullptr);
    EXPECT_EQ (Pointer::getNumCreated(), 1);
}
} // namespace
