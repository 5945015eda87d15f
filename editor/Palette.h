#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kestrel
{

// The editor's nine colours, all opaque; nothing in the editor draws with any other.
inline const juce::Colour backgroundColour { 0xFF0A0A0A }; // window fill
inline const juce::Colour panelColour      { 0xFF0F0F0F }; // pitch display panel
inline const juce::Colour surfaceColour    { 0xFF151515 }; // knob bodies, boxes, pop-up menus
inline const juce::Colour lineColour       { 0xFF1A1A1A }; // display border, scale rows, separator
inline const juce::Colour edgeColour       { 0xFF2A2A2A }; // idle outlines, tracks, target row
inline const juce::Colour dimTextColour    { 0xFF7C818C }; // note labels, sung trace, held note
inline const juce::Colour labelColour      { 0xFF9CA3AF }; // captions, hot outlines, hint
inline const juce::Colour textColour       { 0xFFF0F0FF }; // title, values, live note, dots
inline const juce::Colour accentColour     { 0xFFF5C518 }; // gold arc, tuned trace

} // namespace kestrel
