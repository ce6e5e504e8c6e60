// Requests whose handlers arrive with the later parts of the host link
// (memory, registers, run control, breakpoints, programs, commands, groups,
// profiles). Until then each answers with the values the dispatcher set
// before the call: result 0, no data.
#include "tcserv/tcs_hostlink.h"

void TCS_HostLink::DoSingleStep(uint32_t, uint32_t, const gadr &, uint8_t, uint8_t,
                                const StepItemArray &, uint32_t &, StatusValue &)
{
}
void TCS_HostLink::Resume(uint32_t, uint32_t, const gadr &, uint8_t, uint8_t,
                          const ResumeItemArray &, uint32_t &)
{
}
void TCS_HostLink::SetBreakpoint(uint32_t, TCS_ID, uint32_t, const gadr &, uint8_t, uint8_t,
                                 uint32_t, const BreakpointInfo &, uint32_t &, char *&)
{
}
void TCS_HostLink::RemoveBreakpoint(uint32_t, TCS_ID, uint32_t, const gadr &, uint8_t,
                                    uint32_t &, char *&, uint64_t &)
{
}
void TCS_HostLink::HaltProcess(uint32_t, TCS_ID, uint8_t, uint32_t &) {}
void TCS_HostLink::DirectCommand(uint32_t, TCS_ID, const char *, uint32_t &, char *&) {}
void TCS_HostLink::HostDidSysCall(uint32_t, TCS_ID, uint32_t, uint64_t, uint8_t) {}
void TCS_HostLink::SetHardwareBreak(uint32_t, TCS_ID, uint32_t, uint32_t, const gadr &,
                                    const gadr &, const gadr &, uint32_t, const MVALUE &,
                                    const MVALUE &, const HardwareBreakInfo &, uint32_t &,
                                    uint32_t &, char *&, HardwareBreakResult &)
{
}
void TCS_HostLink::RemoveHardwareBreak(uint32_t, TCS_ID, uint32_t, uint32_t &, char *&) {}
void TCS_HostLink::ManipulateGroup(const char *, uint32_t, const U32Array &, uint32_t,
                                   const TcsIdArray &, uint32_t &)
{
}
void TCS_HostLink::ActOnGroup(const StringArray &, const U32Array &, uint32_t,
                              const StringArray &, const U32Array &, uint32_t, const gadr &,
                              uint32_t &)
{
}
void TCS_HostLink::Halt(const TcsIdArray &, uint32_t &) {}
void TCS_HostLink::GetProfileData(TCS_ID, const char *, uint32_t &) {}
