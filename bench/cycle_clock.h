// The processor's clock, measured in the same run as the figures it turns
// into cycles: a chain of dependent additions, one cycle each on any current
// x86 or AArch64 core, timed against the steady clock. No performance
// counters are needed, so it works the same under wine.
#pragma once

// Additions per second, the best of a few calibrations (interruptions only
// make one slower).
double calibrated_clock();
