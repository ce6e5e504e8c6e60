// Which register-definition file the debugger should use for a CPU, and
// with which preprocessor definitions. The debugger keeps one file per
// processor variant in its "registers2" directory, named
// "<family>-<variant>.grd"; the target id selects the row:
//   bits 0-3   variant, low four bits
//   bits 4-7   coprocessor code (the floating-point unit on ARM)
//   bits 8-15  family code
//   bits 16-19 variant, high four bits
#ifndef OSTRIX_TCSERV_TCS_REGDEFS_H
#define OSTRIX_TCSERV_TCS_REGDEFS_H

#include <cstdint>

class TCS_ENTITY;

// The file for target_id as a new path under "registers2" (release it
// through gen_free_hook), or null when the family or variant is unknown.
// With a path and definitions non-null, *definitions receives the new text
// _TARGET_COPROCESSOR="c",_TARGET_OS="o",_TARGET_MINOR_OS="m".
char *TcsRegisterDefinitionFile(uint32_t target_id, int32_t os, int32_t minor_os,
                                char **definitions);

// Puts "CPU_TargetNameForRegDefs" and "CPU_RegisterDefinitionPredefines" on
// the CPU entity; leaves it alone when no file answers target_id.
void SetRegisterDefinitionItems(TCS_ENTITY *cpu, uint32_t target_id, int32_t os,
                                int32_t minor_os);

#endif  // OSTRIX_TCSERV_TCS_REGDEFS_H
