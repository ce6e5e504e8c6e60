// Debugger notices and request hooks, empty until a debugger link fills them.
#include "sim/dbservhooks.h"

DbservNotifyOps dbserv_notify_ops = {};
DbservHookTable dbserv_hook_table = {};

void DbservRegsChanged(void)
{
    if (dbserv_notify_ops.regs_changed)
        dbserv_notify_ops.regs_changed();
}

void DbservHasPrintData(const TCS_ID &thread, int32_t first_notice)
{
    if (dbserv_notify_ops.has_print_data)
        dbserv_notify_ops.has_print_data(thread, first_notice);
}
