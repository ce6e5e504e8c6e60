// The simulator's task list as the debugger asks for it: a bare program has
// no operating system, so there are no tasks.
#pragma once

#include <cstdint>

struct TaskListEntry;

// Reports no tasks: returns 0 and writes neither output.
int32_t SimGetTaskList(uint32_t pid, uint32_t *count, TaskListEntry **entries);
