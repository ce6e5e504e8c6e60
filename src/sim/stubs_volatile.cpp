// See stubs_volatile.h.
#include "sim/stubs_volatile.h"

// Both flags start false and each check has an empty body, so the callback given to
// volregion_check_access is never called from here.
bool volregions_present = false;
bool barriertests_present = false;

bool volregion_armed(void) { return false; }
bool barriertest_armed(void) { return false; }
void volregion_check_pc(uint64_t) {}
void barriertest_check_pc(uint64_t) {}
void volregion_check_access(uint64_t, uint64_t, uint64_t, int32_t, volregion_callback) {}
void barriertest_record_access(uint64_t, uint64_t, int32_t) {}
