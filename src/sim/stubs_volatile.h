// Least forms of the volatile-region and barrier-test checkers of the object
// file library until they are written: nothing is present, nothing is armed.
// Their owner replaces stubs_volatile.cpp and moves these declarations.
#pragma once

#include <cstdint>

typedef int32_t (*volregion_callback)(uint64_t address, uint32_t size, int32_t is_write);

// Presence flags that the loader sets from the target's special sections.
extern bool volregions_present;
extern bool barriertests_present;

bool volregion_armed(void);
bool barriertest_armed(void);
void volregion_check_pc(uint64_t pc);
void barriertest_check_pc(uint64_t pc);
void volregion_check_access(uint64_t address, uint64_t size, uint64_t mask, int32_t is_write,
                            volregion_callback callback);
void barriertest_record_access(uint64_t address, uint64_t size, int32_t is_write);
