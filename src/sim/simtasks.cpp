// The simulator's task list (see simtasks.h).
#include "sim/simtasks.h"

int32_t SimGetTaskList(uint32_t, uint32_t *, TaskListEntry **)
{
    return 0;
}
