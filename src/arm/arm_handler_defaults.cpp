// Handlers of the instruction table that are not written yet. Each raises
// the undefined-instruction exception, so a program that reaches one stops
// in the undefined vector instead of running on with a wrong result.
//
// The list is grouped by the file that will hold the real handlers. Whoever
// writes such a file deletes its group here, the group's array included,
// and its line in ArmHandlerIsDefault. A handler defined twice fails the
// link, so none can be forgotten.
//
// Every handler is written now: no group is left, and ArmHandlerIsDefault
// answers false for all of them.
#include "arm/arm_handlers.h"

bool ArmHandlerIsDefault(ArmHandler)
{
    return false;
}
