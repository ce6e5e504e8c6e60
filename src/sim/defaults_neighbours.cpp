// The neighbours' tables before start-up fills them. The debugger link's
// set-up has no default: only the ostrix executable starts the simulator,
// and its start-up fills every entry. The coverage entries answer "no report,
// no system-dump items" in builds without the coverage library (the unit
// tests of the libraries below it), since the simulator object and the exit
// path call them without a check.
#include "sim/neighbours.h"

namespace {

void *NoMcdcReport(const char *, const char *, const char *, int32_t) { return nullptr; }
void NoMcdcPrint(void *) {}
void NoMcdcFree(void *) {}
void NoSystemDumpItems(TCS_ENTITY *, TCS_HostLink *) {}

} // namespace

DebuggerLinkSetupOps debugger_link_setup = {};

CoverageOps coverage_ops = {NoMcdcReport, NoMcdcPrint, NoMcdcFree, NoSystemDumpItems, nullptr, nullptr};

int32_t (*dremixval_query)(const char *text) = nullptr;
bool (*dremixval_reported_errors)(void) = nullptr;
