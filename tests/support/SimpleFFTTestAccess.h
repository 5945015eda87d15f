#pragma once

#include "SimpleFFT.h"

namespace kestrel
{

/** Runs a chosen path of the transform regardless of what prepare() picked
    for this CPU: 0 the plain loop, 1 SSE2, 2 AVX, 3 AVX-512. */
struct SimpleFFTTestAccess
{
    static void useKernel (SimpleFFT& fft, int kernel) { fft.kernel = static_cast<SimpleFFT::Kernel> (kernel); }
};

} // namespace kestrel
