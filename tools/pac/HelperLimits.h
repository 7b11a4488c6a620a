#pragma once

// The bounds the proxy auto-config helper puts on itself before it reads a
// script, and the way it ends when the script passes one. The parent bounds
// the wall-clock time (it kills the helper) and sets the CPU time and the
// core file before the helper starts; these are what only the helper can
// measure: the address space it holds once its engine is up.
namespace HelperLimits {

// Caps the address space at what is held now plus PacFrame::kMaxGrowthBytes
// (not in a
// sanitizer build, whose shadow memory needs terabytes of address space),
// and ends the process with PacFrame::kExitOutOfMemory when an allocation
// fails there (a failed operator new, or a fault while the address space is
// nearly full), and with PacFrame::kExitOutOfCpu at the processor-time cap
// the caller set. False when the limit could not be set.
bool capAddressSpace();

} // namespace HelperLimits
