/* arm-flags: -O1 -g -mthumb -march=armv7-a -mfloat-abi=soft --specs=rdimon.specs */
/* setend_data.c as Thumb-2 code: SETEND must leave the halfword fetches of
 * the instruction stream alone too. */
#include "setend_data.c"
