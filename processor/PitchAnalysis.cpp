#include "PitchEngine.h"

namespace kestrel
{

// Placeholders until the detector, note chooser, marks and grains land:
// the wet path stays silent.

float catmullRom (float, float p1, float, float, float) noexcept { return p1; }

void PitchEngine::analyseHop (const BlockParams&) noexcept {}
bool PitchEngine::detectPitch (float&) noexcept { return false; }
void PitchEngine::chooseNote (float, const BlockParams&) noexcept {}
void PitchEngine::handleUnvoiced() noexcept {}
void PitchEngine::placePitchMarks (int32_t) noexcept {}
void PitchEngine::emitGrains (int32_t, float) noexcept {}

} // namespace kestrel
