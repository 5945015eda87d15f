/*
 * Builds the editor test rig and the pixel helpers the paint tests share. Rendering paints a
 * component into a cleared software image sized at the component's size times the scale, with the
 * graphics scaled to match. The lookup helpers take component coordinates and multiply them by the
 * same scale to find pixels. dispatchPendingMessages pumps JUCE's queue by hand for a fixed time.
 */
#include "EditorTestSupport.h"

#include <cstdlib>

namespace juce
{
    // JUCE's own dispatch step (runDispatchLoopUntil needs modal loops, which this build leaves off).
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace kestrel::test
{

EditorRig::EditorRig()
{
    editor = std::make_unique<KestrelEditor> (processor);
    inspect = std::make_unique<KestrelEditorInspector> (*editor);
    inspect->stopTimer();
}

EditorRig::~EditorRig()
{
    // The inspector holds a reference to the editor, so it is destroyed first, and both go before
    // the processor member they depend on.
    inspect.reset();
    editor.reset();
}

void EditorRig::setReadings (bool voiced, float detected, float corrected, float target)
{
    processor.engine.voiced.store (voiced);
    processor.engine.detectedNote.store (detected);
    processor.engine.correctedNote.store (corrected);
    processor.engine.shownTargetNote.store (target);
}

juce::Image renderWith (int width, int height, float scale, const std::function<void (juce::Graphics&)>& draw)
{
    // Each side is rounded and kept at one pixel or more; 860 by 490 at scale 2 gives 1720 by 980.
    juce::Image image (juce::Image::ARGB,
                       juce::jmax (1, juce::roundToInt ((float) width * scale)),
                       juce::jmax (1, juce::roundToInt ((float) height * scale)),
                       true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    draw (g);
    return image;
}

juce::Image render (juce::Component& component, float scale)
{
    return renderWith (component.getWidth(), component.getHeight(), scale,
                       [&] (juce::Graphics& g) { component.paintEntireComponent (g, false); });
}

juce::Colour colourAt (const juce::Image& image, float x, float y, float scale)
{
    // Flooring picks the pixel that contains the point; (24.1, 180) at scale 2 maps to pixel (48,
    // 360).
    return image.getPixelAt ((int) std::floor (x * scale), (int) std::floor (y * scale));
}

juce::Colour brightestIn (const juce::Image& image, juce::Rectangle<float> area, float scale)
{
    // The area is scaled, grown to whole pixels and clipped to the image, so any part outside the
    // image is ignored.
    const auto pixels = (area * scale).getSmallestIntegerContainer().getIntersection (image.getBounds());
    juce::Colour best;
    int bestSum = -1;

    for (int y = pixels.getY(); y < pixels.getBottom(); ++y)
    {
        for (int x = pixels.getX(); x < pixels.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            const auto sum = c.getRed() + c.getGreen() + c.getBlue();

            // The test is strictly greater, so the first brightest pixel in row order wins; an
            // area with no pixels returns a default-constructed colour.
            if (sum > bestSum)
            {
                bestSum = sum;
                best = c;
            }
        }
    }

    return best;
}

int countNear (const juce::Image& image, juce::Rectangle<float> area, float scale, juce::Colour colour, int tolerance)
{
    const auto pixels = (area * scale).getSmallestIntegerContainer().getIntersection (image.getBounds());
    int count = 0;

    for (int y = pixels.getY(); y < pixels.getBottom(); ++y)
        for (int x = pixels.getX(); x < pixels.getRight(); ++x)
            if (isNear (image.getPixelAt (x, y), colour, tolerance))
                ++count;

    return count;
}

bool isNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    return std::abs (actual.getRed() - expected.getRed()) <= tolerance
        && std::abs (actual.getGreen() - expected.getGreen()) <= tolerance
        && std::abs (actual.getBlue() - expected.getBlue()) <= tolerance
        && std::abs (actual.getAlpha() - expected.getAlpha()) <= tolerance;
}

void dispatchPendingMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    do
    {
        // The loop runs at least once. When no message was waiting it sleeps a millisecond instead
        // of spinning, until the time is up.
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    while (juce::Time::getMillisecondCounter() < end);
}

bool hasDisplay()
{
    // Both a display known to JUCE and a DISPLAY environment variable are required.
    return juce::Desktop::getInstance().getDisplays().displays.size() > 0
        && std::getenv ("DISPLAY") != nullptr;
}

} // namespace kestrel::test
