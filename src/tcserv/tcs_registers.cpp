// The debugger's register requests, in the core's debugger numbering, and
// the instruction probe DoTraceservSingleStep.
//
// Arrays come from the peer and need not agree in length: an entry is used
// only where its array has it, so nothing is read past an array.
#include <vector>

#include "base/genalloc.h"
#include "base/gensort.h"
#include "tcserv/tcs_hostlink.h"
#include "tcserv/tcs_simbridge_mem.h"

namespace {

// An array of n zeros for the reply (the reply releases it).
void NewZeroArray(U32Array *a, uint32_t n)
{
    a->count = n;
    a->data = static_cast<uint32_t *>(gen_calloc_hook(n, sizeof(uint32_t)));
}

uint16_t RegisterNumber(uint32_t entry)
{
    return static_cast<uint16_t>(entry);
}

} // namespace

void TCS_HostLink::ReadRegister(uint32_t pid, TCS_ID tcs_id, uint16_t regNum, uint32_t &result,
                                uint32_t &value)
{
    pid = TcsIdToPid(pid, tcs_id);
    TcsDebuggerAccess access;
    result = TcsSimReadRegister(pid, regNum, &value);
}

void TCS_HostLink::WriteRegister(uint32_t pid, TCS_ID tcs_id, uint16_t regNum, uint32_t val,
                                 uint32_t &result)
{
    pid = TcsIdToPid(pid, tcs_id);
    TcsDebuggerAccess access;
    result = TcsSimWriteRegister(pid, regNum, val);
}

void TCS_HostLink::ReadMultipleRegisters(uint32_t pid, TCS_ID tcs_id, const U32Array &registers,
                                         U32Array &results, U32Array &values)
{
    pid = TcsIdToPid(pid, tcs_id);
    TcsDebuggerAccess access;
    NewZeroArray(&results, registers.count);
    NewZeroArray(&values, registers.count);
    for (uint32_t i = 0; i < registers.count; ++i) {
        uint32_t v = 0;
        results.data[i] = TcsSimReadRegister(pid, RegisterNumber(registers.data[i]), &v);
        values.data[i] = results.data[i] ? v : 0;
    }
}

void TCS_HostLink::WriteMultipleRegisters(uint32_t pid, TCS_ID tcs_id,
                                          const U32Array &registers, const U32Array &values,
                                          U32Array &results)
{
    pid = TcsIdToPid(pid, tcs_id);
    TcsDebuggerAccess access;
    NewZeroArray(&results, registers.count);
    // A register without a value fails and is left as it is.
    for (uint32_t i = 0; i < registers.count && i < values.count; ++i)
        results.data[i] =
            TcsSimWriteRegister(pid, RegisterNumber(registers.data[i]), values.data[i]);
}

void TCS_HostLink::GetRegisterList(uint32_t, TCS_ID, RegisterDescList &, RegisterAliasList &,
                                   uint32_t &result)
{
    // Register descriptions reach the debugger as register-definition items
    // of the CPU entity; this list is never filled.
    result = 0;
}

void TCS_HostLink::FormatRegister(uint32_t pid, TCS_ID tcs_id, uint16_t, uint32_t, char *&)
{
    (void)TcsIdToPid(pid, tcs_id);
}

void TCS_HostLink::ReadThreadRegister(uint32_t pid, TCS_ID tcs_id, uint32_t, uint16_t,
                                      uint32_t &result, uint32_t &)
{
    (void)TcsIdToPid(pid, tcs_id);
    result = 0;
}

void TCS_HostLink::WriteThreadRegister(uint32_t pid, TCS_ID tcs_id, uint32_t, uint16_t,
                                       uint32_t, uint32_t &result)
{
    (void)TcsIdToPid(pid, tcs_id);
    result = 0;
}

// Runs the instruction twice, the given inputs alike both times and every
// free input with a value whose bits (but bits 0 and 1 and one more) differ
// between the runs; an output equal after both runs depends on the given
// inputs only. The register writes, the opcode store and the steps are the
// program's own accesses, not the debugger's. The instruction runs whatever
// the status, as decoding a trace after the program's end needs; a program
// that has ended stays so, with its own status.
void TCS_HostLink::DoTraceservSingleStep(uint32_t pid, TCS_ID tcs_id, uint32_t pc, uint64_t pc64,
                                         uint32_t opcode, const U32Array &wr_reg,
                                         const U32Array &wr_val, const U32Array &wr_known,
                                         const U32Array &rd_reg, U32Array &rd_val,
                                         U32Array &rd_known)
{
    pid = TcsIdToPid(pid, tcs_id);
    const uint64_t address = pc64 != 0 ? pc64 : pc;
    const uint32_t inputs = wr_reg.count;
    const uint32_t outputs = rd_reg.count;
    std::vector<uint32_t> value(inputs);
    std::vector<bool> given(inputs);
    for (uint32_t i = 0; i < inputs; ++i) {
        // An input without a value is free.
        given[i] = i < wr_known.count && wr_known.data[i] != 0 && i < wr_val.count;
        value[i] = given[i] ? wr_val.data[i]
                            : (static_cast<uint32_t>(gen_random()) << 16) |
                                  (static_cast<uint32_t>(gen_random()) << 2);
    }
    std::vector<uint32_t> first(outputs), second(outputs);
    for (int run = 0; run < 2; ++run) {
        if (run == 1) {
            for (uint32_t i = 0; i < inputs; ++i)
                if (!given[i])
                    value[i] = (~value[i] & ~3u) ^
                               (1u << ((static_cast<uint32_t>(gen_random()) & 0x17) + 2));
        }
        for (uint32_t i = 0; i < inputs; ++i)
            TcsSimWriteRegister(pid, RegisterNumber(wr_reg.data[i]), value[i]);
        TcsSimWriteUnit(pid, 0, address, 4, opcode);
        TcsSimStepAt(pid, address);
        std::vector<uint32_t> &out = run == 0 ? first : second;
        for (uint32_t i = 0; i < outputs; ++i) {
            uint32_t v = 0;
            out[i] = TcsSimReadRegister(pid, RegisterNumber(rd_reg.data[i]), &v) ? v : 0;
        }
    }
    NewZeroArray(&rd_val, outputs);
    NewZeroArray(&rd_known, outputs);
    for (uint32_t i = 0; i < outputs; ++i) {
        if (first[i] == second[i]) {
            rd_val.data[i] = first[i];
            rd_known.data[i] = 1;
        }
    }
}
