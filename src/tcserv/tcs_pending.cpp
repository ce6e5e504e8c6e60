// Requests whose handlers arrive with the later parts of the host link
// (commands, groups, profiles). Until then each answers with the values the
// dispatcher set before the call: result 0, no data.
#include "tcserv/tcs_hostlink.h"

