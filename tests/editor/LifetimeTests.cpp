/*
 * Checks how editors use the shared font bank: each opened editor builds the bank once, holds it
 * while open and frees it on close, and two open editors share one bank whichever closes first. It
 * also checks through KestrelEditorInspector that a reopened editor resets its display state
 * rather than keeping what the previous editor heard.
 */
#include "EditorTestSupport.h"

namespace
{
using namespace kestrel;

std::unique_ptr<juce::AudioProcessorEditor> openEditor (KestrelProcessor& p)
{
    // Takes ownership of the raw pointer createEditor returns.
    return std::unique_ptr<juce::AudioProcessorEditor> (p.createEditor());
}

TEST (EditorLifetime, CreateEditorMakesAKestrelEditorOnThatProcessor)
{
    KestrelProcessor processor;
    auto editor = openEditor (processor);
    ASSERT_NE (dynamic_cast<KestrelEditor*> (editor.get()), nullptr);
    EXPECT_EQ (editor->getAudioProcessor(), &processor);
}

TEST (EditorLifetime, EachOpeningBuildsTheFontsOnceAndClosingFreesThem)
{
    KestrelProcessor processor;
    ASSERT_FALSE (FontBankPointer::isAlive());
    const auto before = FontBankPointer::getNumCreated();

    // Forty rounds, each of which must raise the count by exactly one.
    for (int i = 1; i <= 40; ++i)
    {
        auto editor = openEditor (processor);
        juce::Image image (juce::Image::ARGB, 860, 490, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        editor->paintEntireComponent (g, false);   // painting only looks the bank up

        ASSERT_TRUE (FontBankPointer::isAlive());
        // before + i: exactly one new bank per opening, and none built during painting.
        ASSERT_EQ (FontBankPointer::getNumCreated(), before + i);
        editor.reset();
        ASSERT_FALSE (FontBankPointer::isAlive());
    }
}

TEST (EditorLifetime, ReopenedEditorStartsWaitingAgain)
{
    KestrelProcessor processor;
    // Engine state as if a voice at note 62 is sounding; the first editor's tick takes it in.
    processor.engine.voiced.store (true);
    processor.engine.detectedNote.store (62.0f);
    processor.engine.shownTargetNote.store (62.0f);

    {
        KestrelEditor editor (processor);
        KestrelEditorInspector inspect (editor);
        inspect.tick();
        ASSERT_TRUE (inspect.hasHeardVoice());
    }

    KestrelEditor editor (processor);
    KestrelEditorInspector inspect (editor);
    EXPECT_FALSE (inspect.hasHeardVoice());
    EXPECT_FALSE (inspect.voicedNow());
    // A fresh editor starts from 57 even though the engine still reports 62.
    EXPECT_EQ (inspect.viewCentreNote(), 57.0f);
    EXPECT_EQ (inspect.lastTargetNote(), 57.0f);
    EXPECT_EQ (inspect.centsOff(), 0.0f);
    EXPECT_EQ (inspect.writeIndex(), 0);

    // Every history entry must be unvoiced.
    for (const auto& r : inspect.history())
        ASSERT_FALSE (r.voiced);
}

// Two plug-in instances with their editors open at once share one bank,
// whichever closes first.
class TwoEditors : public testing::TestWithParam<bool> {};

TEST_P (TwoEditors, ShareOneFontBankUntilBothClose)
{
    const bool firstClosesFirst = GetParam();
    KestrelProcessor a, b;
    const auto before = FontBankPointer::getNumCreated();

    auto editorA = openEditor (a);
    auto editorB = openEditor (b);
    EXPECT_EQ (FontBankPointer::getNumCreated(), before + 1);
    // Each editor has its own look even though they share one font bank.
    EXPECT_NE (&editorA->getLookAndFeel(), &editorB->getLookAndFeel());   // one look each

    // A temporary holder while both editors keep the bank alive, so this builds nothing new.
    const auto* typeface = FontBankPointer()->displayTypeface.get();

    (firstClosesFirst ? editorA : editorB).reset();
    EXPECT_TRUE (FontBankPointer::isAlive());
    // The surviving bank is the same object, not a rebuilt one.
    EXPECT_EQ (FontBankPointer()->displayTypeface.get(), typeface);

    (firstClosesFirst ? editorB : editorA).reset();
    EXPECT_FALSE (FontBankPointer::isAlive());
    EXPECT_EQ (FontBankPointer::getNumCreated(), before + 1);
}

INSTANTIATE_TEST_SUITE_P (CloseOrder, TwoEditors, testing::Bool(),
                          [] (const auto& info) { return info.param ? "FirstClosesFirst" : "SecondClosesFirst"; });
} // namespace
