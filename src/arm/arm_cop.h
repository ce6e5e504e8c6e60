// The coprocessor transfers the core models: the system-control coprocessor
// (CP15) as a small register file with the cache-type and cycle-counter
// read-outs, coprocessor 5 in ivex mode, and the storage that CP15 reads and
// writes. Plain globals of the one processor; single-threaded.
#pragma once

#include <cstdint>

enum : uint32_t {
    ARM_CP15_WORDS = 16,
    ARM_CP5_WORDS = 16,
    // What the cache-type register (MRC p15, 0, Rd, c0, c0, 1) reads on every
    // model.
    ARM_CP15_CACHE_TYPE = 0x05000000,
};

// CP15 registers by CRn, on every model outside the XScale family and for
// the CRn values that family keeps no register-file slot for. Words 5 and 6
// are also the fault status and fault address.
extern uint32_t ArmCp15Registers[ARM_CP15_WORDS];
// Coprocessor 5 registers by CRn (used only with debug flag 67).
extern uint32_t ArmCp5Registers[ARM_CP5_WORDS];

// The word that holds CP15 register (crn, opcode2): on the XScale family
// (models 9 and 20..24) CRn 0, 1, 2, 3, 5, 6 and 13 live in register-file
// slots 159..167, the main and auxiliary registers of CRn 0 and 1 chosen by
// opcode 2; everything else is word crn (0..15) of ArmCp15Registers.
uint32_t *ArmCp15Location(uint32_t crn, uint32_t opcode2);

// Clears the CP15 and coprocessor-5 words (tests; the arrays start zero).
void ArmResetCoprocessorRegisters(void);
