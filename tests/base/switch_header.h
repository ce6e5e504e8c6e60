// A switch declared in a header, as shared headers do: every test file that
// includes it gets a record of its own, all naming one switch.
#ifndef OSTRIX_TESTS_BASE_SWITCH_HEADER_H
#define OSTRIX_TESTS_BASE_SWITCH_HEADER_H

#include "base/gen_switch.h"

GSWITCH_DECLARE(SharedHeaderSwitch, 1);

// Each including test file reads and changes the switch through its own
// record.
GSwitch *shared_header_record_in_switch_test(void);
GSwitch *shared_header_record_in_init_test(void);
GSwitch *shared_header_record_in_shlib_test(void);

#endif  // OSTRIX_TESTS_BASE_SWITCH_HEADER_H
