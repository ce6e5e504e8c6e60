#include "base/zepho.h"

// The event log keeps no records yet; recording is accepted and dropped.
void ZEPHO_LogString(const char *category, const char *text)
{
    (void)category;
    (void)text;
}
