// What to try when a run ends because an exception led to memory without a
// vector, to a vector that raises it again for ever, or to a vector that
// holds a table of addresses. For the first, the
// likely causes a user meets are a semihosting call without "-semihost" and
// an instruction the chosen processor model does not execute (another
// architecture, a VFP without "-vfp", Advanced SIMD, VFPv4's fused
// multiply-adds on an older VFP, the semihosting call BKPT 0xAB of a
// program built for a processor that runs Thumb code only). An undefined
// instruction gets its hint only when it lies in the program's own code (an
// executable section of its file, the C library linked into it included)
// and no memory violation was reported before it.
//
// Called once, after the run's failure has been reported; never on the
// per-instruction path.
#pragma once

#include <cstdint>

#include "arm/arm_exceptions.h"

// One hint line (SimHint) for the exception entry that led to the failed
// fetch, raised by the instruction word (a Thumb pair as first << 16 |
// second); nothing when no likely cause fits.
void ArmHintForStrayException(const ArmExceptionEntry &entry, uint32_t word);

// One hint line for an exception that raises itself again at its vector
// (ArmTakeException): the state the model takes exceptions in, which the
// vector's instruction must be of. thumb: the state it ran in.
void ArmHintForExceptionLoop(uint32_t kind, uint32_t vector, bool thumb);

// One hint line for an exception taken at a vector that holds a table of
// addresses (ArmTakeException) on a processor that runs Thumb code only:
// how the model takes exceptions, and what the vector needs instead.
void ArmHintForAddressTableVector(uint32_t kind, uint32_t vector);
