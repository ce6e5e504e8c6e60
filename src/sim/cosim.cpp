// Co-simulation library and extension libraries.
#include "sim/cosim.h"

#include <cstdio>
#include <cstring>

#include "base/genalloc.h"
#include "base/genformat.h"
#include "base/genout.h"
#include "base/genshlib.h"
#include "base/genstr.h"
#include "sim/hostlink.h"
#include "sim/simdebug.h"

// Carries memory accesses, section loads, instruction ends and commands to an outside hardware
// model in a shared library, and separately loads one extension library that gets callbacks into
// the simulator. CosimInit opens the model's library; its functions are then found by name on
// demand and cached beside the handle until CosimClose. Memory requests start as zeroed records,
// may be adjusted by a hook and pass through CosimTransact, which sends them, fetches the
// responses and lets the response hook judge them. Register accesses go straight to their hooks
// instead.
CosimHooks cosim_hooks = {};
SimDeviceOps sim_device_ops = {};
const char *const kCosimLibrary = "libvia_soft.so";

namespace {

constexpr const char *kInterfaceVersion = "v1.0_1.0";
constexpr const char *kProductNotice = "ostrix ARM instruction-set simulator. ";
constexpr const char *kSimulatorRelease = "1.8.9";

// The library's functions, looked up by name on first use.
enum CosimFunction {
    VIA_INIT,
    VIA_CLOSE,
    VIA_SEND,
    VIA_RECEIVE,
    VIA_CPU_STATE,
    VIA_END_OF_INSTRUCTION,
    VIA_INTERRUPT,
    VIA_COMMAND,
    VIA_MESSAGES,
    VIA_LEVEL_STRING,
    VIA_TYPE_STRING,
    VIA_CLEAR_MESSAGES,
    VIA_COUNT
};
// Indexed by CosimFunction, so both lists must keep the same order; a swapped pair would call a
// function through the wrong signature.
const char *const kFunctionNames[VIA_COUNT] = {
    "via_InitSwIfc",        "via_CloseSwIfc",      "via_SendSwRequest",
    "via_ReceiveHwResponse", "via_ReportCpuState", "via_EndOfInstruction",
    "via_ReportInterrupt",  "via_Command",         "via_ReportMessages",
    "via_GetMsgLevelString", "via_GetMsgTypeString", "via_ClearMessages",
};

// The library's symbols come back as untyped pointers, so these signatures are the sole
// description of its calling interface, and the compiler cannot check them against the library.
typedef int32_t (*InitFn)(const char *, const char *, const char *, const char *);
typedef int32_t (*CloseFn)(void);
typedef int32_t (*SendFn)(CosimRequest *, int32_t);
typedef int32_t (*ReceiveFn)(void **, uint32_t *, uint32_t *, uint32_t *);
typedef int32_t (*CpuStateFn)(int32_t, uint32_t, void *);
typedef int32_t (*EndOfInstructionFn)(uint32_t, void **, uint32_t *);
typedef int32_t (*InterruptFn)(uint8_t **, uint32_t *);
typedef int32_t (*CommandFn)(const char *, char **);
typedef int32_t (*MessagesFn)(CosimMessage **, uint32_t *);
typedef const char *(*StringFn)(int32_t);
typedef void (*ClearFn)(void);

// The cached pointers belong to the library behind handle and are cleared together with it, since
// they are invalid once it is unloaded.
struct CosimLibrary {
    void *handle;
    void *functions[VIA_COUNT];
};
CosimLibrary cosim_library = {};

// The function, or null after "Couldn't get function pointer ...".
void *CosimLookup(CosimFunction f)
{
    if (!cosim_library.handle)
        return nullptr;
    // A failed lookup leaves the slot null, so the next call searches again and repeats the error.
    if (!cosim_library.functions[f]) {
        cosim_library.functions[f] =
            qvx_get_shared_library_func_ptr(cosim_library.handle, kFunctionNames[f]);
        if (!cosim_library.functions[f])
            gen_error("Couldn't get function pointer for function: '%s'.", kFunctionNames[f]);
    }
    return cosim_library.functions[f];
}

// Fn must be the signature that belongs to f. A null result passes through the cast, so callers
// test it before calling.
template <typename Fn>
Fn Lookup(CosimFunction f)
{
    return reinterpret_cast<Fn>(CosimLookup(f));
}

bool Active(void)
{
    return sim_state.opts.cosim_active && cosim_library.handle;
}

// Zeroing the whole record lets each builder set just the fields it needs; request_id and
// address_high, for example, stay 0.
CosimRequest NewRequest(void)
{
    CosimRequest r;
    std::memset(&r, 0, sizeof r);
    return r;
}

} // namespace

int32_t CosimInit(uint32_t)
{
    // A library left open by an earlier failed start is reused rather than opened again, but its
    // init function is called once more.
    if (!cosim_library.handle) {
        cosim_library = {};
        cosim_library.handle = qvx_open_shared_library(kCosimLibrary);
    }
    if (!cosim_library.handle) {
        gen_error("Couldn't open cosim shared library: %s", kCosimLibrary);
        return 0;
    }
    const char *ifc_version = cosim_hooks.interface_version ? cosim_hooks.interface_version() : nullptr;
    const char *lib_version = cosim_hooks.library_version ? cosim_hooks.library_version() : nullptr;
    // The version strings may be null without their hooks. The library gets those nulls as they
    // are, while the identification text uses an empty string for a missing library version.
    char *ident = gen_asprintf("%sVersion %s%s%s", kProductNotice, kInterfaceVersion,
                               lib_version ? lib_version : "", kSimulatorRelease);
    InitFn init = Lookup<InitFn>(VIA_INIT);
    if (!init) {
        gen_free_hook(ident);
        return 0;
    }
    const int32_t result = init(kInterfaceVersion, ifc_version, lib_version, ident);
    gen_free_hook(ident);
    // The init function answers 0 for success; its reasons for a failure are fetched as messages.
    if (result != 0) {
        CosimReportMessages();
        return 0;
    }
    // Set before the start check, so it remains true when that check fails; CosimClose clears it.
    sim_state.opts.cosim_active = true;
    // The start fails either way; the user is told which of the two it was.
    if (!cosim_hooks.start_check) {
        gen_error("cosim: %s started, but no co-simulation hooks are installed (no start check)", kCosimLibrary);
        return 0;
    }
    if (cosim_hooks.start_check() != 1) {
        gen_error("cosim: the co-simulation start check failed");
        return 0;
    }
    return 1;
}

int32_t CosimClose(void)
{
    if (!cosim_library.handle)
        return 0;
    CloseFn close = Lookup<CloseFn>(VIA_CLOSE);
    // A library without a close function counts as not closed cleanly, though it is still released
    // below.
    const bool closed = close && close() == 0;
    // Messages have to be fetched before the release, because the functions that deliver them live
    // in the library.
    if (!closed)
        CosimReportMessages();
    const bool released = qvx_close_shared_library(cosim_library.handle);
    // Handle and cached functions are dropped even when the release failed, so a later CosimInit
    // opens the library afresh.
    cosim_library = {};
    sim_state.opts.cosim_active = false;
    return closed && released ? 1 : 0;
}

int32_t CosimReportMessages(void)
{
    MessagesFn messages = Lookup<MessagesFn>(VIA_MESSAGES);
    if (!messages)
        return 0;
    CosimMessage *list = nullptr;
    uint32_t count = 0;
    // The library answers 0 when it has filled in the list; another answer or a null list ends the
    // report quietly.
    if (messages(&list, &count) != 0 || !list)
        return 0;
    // Both name functions are optional here: without them the level or type is printed as empty
    // text.
    StringFn level = Lookup<StringFn>(VIA_LEVEL_STRING);
    StringFn type = Lookup<StringFn>(VIA_TYPE_STRING);
    for (uint32_t i = 0; i < count; ++i) {
        const char *l = level ? level(list[i].level) : nullptr;
        const char *t = type ? type(list[i].type) : nullptr;
        char *text = gen_asprintf("cve: %s: [%s] %s", l ? l : "", t ? t : "",
                                  list[i].text ? list[i].text : "");
        // Passed as an argument and not as the format, so a percent sign in the library's text is
        // printed literally.
        gen_warning("%s", text);
        gen_free_hook(text);
    }
    // Clearing waits until after the loop, which still reads the library's list.
    if (ClearFn clear = Lookup<ClearFn>(VIA_CLEAR_MESSAGES))
        clear();
    return 0;
}

int32_t CosimTransact(const CosimRequest *request, uint32_t count, uint32_t size, void *context)
{
    // The library gets a copy, so what it changes in the record does not reach the caller's
    // request; the response hook below is given the caller's own one.
    CosimRequest copy = *request;
    if (!Active())
        return 0;
    if (DebugFlag(55)) {
        gen_fprintf(stdout, "Request before send: 0x%08p\n", static_cast<void *>(&copy));
        CosimDumpRequest(&copy);
    }
    SendFn send = Lookup<SendFn>(VIA_SEND);
    if (!send)
        return 0;
    // The answer 2 is the failure code of both send and receive; other answers let the exchange go
    // on.
    if (send(&copy, 1) == 2) {
        CosimReportMessages();
        return 0;
    }
    ReceiveFn receive = Lookup<ReceiveFn>(VIA_RECEIVE);
    if (!receive)
        return 0;
    void *responses = nullptr;
    uint32_t n = 0, extra1 = 0, extra2 = 0;
    if (receive(&responses, &n, &extra1, &extra2) == 2) {
        CosimReportMessages();
        return 0;
    }
    int32_t result = 1;
    // Responses are untyped records of 72 bytes, so the third one starts at byte 144. One
    // rejection makes the result 0, but the remaining records are still handed to the hook. No
    // records at all count as accepted, while a record without a response hook counts as rejected.
    for (uint32_t i = 0; i < n && responses; ++i) {
        const uint8_t *record = static_cast<const uint8_t *>(responses) + 72 * (size_t)i;
        const int32_t accepted =
            cosim_hooks.response
                ? cosim_hooks.response(record, const_cast<CosimRequest *>(request), count,
                                       static_cast<uint8_t>(size), context)
                : 0;
        if (accepted == 0)
            result = 0;
    }
    return result;
}

// Nothing is stored in unit here: it travels as the context of the response hook, which receives
// the library's answer.
int32_t CosimMemRead(uint32_t, uint64_t address, uint32_t count, uint32_t size,
                     MemAccessUnit *unit, uint32_t flags)
{
    CosimRequest r = NewRequest();
    // Exactly 3 marks a fetch and is tested first. Otherwise bit 4 selects kind 5, and the rest
    // are plain reads of kind 1; flags of 7 therefore give 5.
    r.cosim_flags = flags == 3 ? 3 : (flags & 4) ? 5 : 1;
    r.address_low = static_cast<uint32_t>(address);
    r.request_len = size * count;
    if (DebugFlag(55))
        gen_fprintf(stdout, flags == 3 ? "COSIM: Preparing to fetch from address 0x%I64x\n"
                              : "COSIM: Preparing to read from address 0x%I64x\n",
                   address);
    // The hook runs after the fields are filled in, so it can override them.
    if (cosim_hooks.read_prepare)
        cosim_hooks.read_prepare(&r);
    return CosimTransact(&r, count, size, unit);
}

int32_t CosimMemWrite(uint32_t, uint64_t address, uint32_t count, uint32_t size,
                      uint8_t *buffer, uint32_t flags)
{
    // Swaps the caller's buffer in place, because the request carries its address and not a copy.
    // The swap after the transaction undoes this one, whether or not the write was accepted, so
    // the caller gets its bytes back unchanged.
    CosimSwapBytes(buffer, count, size);
    CosimRequest r = NewRequest();
    // Bit 4 of flags selects kind 6, the kind CosimLoadSection also uses; other writes are kind 2.
    r.cosim_flags = (flags & 4) ? 6 : 2;
    r.address_low = static_cast<uint32_t>(address);
    r.buffer = reinterpret_cast<uintptr_t>(buffer);
    r.request_len = size * count;
    if (cosim_hooks.write_prepare)
        cosim_hooks.write_prepare(&r);
    if (DebugFlag(55))
        gen_fprintf(stdout, "COSIM: Preparing to write to address 0x%I64x\n", address);
    const int32_t result = CosimTransact(&r, count, size, nullptr);
    CosimSwapBytes(buffer, count, size);
    return result;
}

int32_t CosimLoad(uint32_t pid, uint32_t address, MemAccessUnit *unit, uint32_t flags)
{
    return CosimMemRead(pid, address, 1, unit->size, unit, flags);
}

// On a little-endian host the value 0x11223344 of size 4 becomes 44 33 22 11, and CosimMemWrite
// turns that into 11 22 33 44 when the working byte order is 0. Sizes above 8 are cut to 8, the
// length of the local buffer.
int32_t CosimStore(uint32_t pid, uint32_t address, MemAccessUnit *unit, uint32_t flags)
{
    uint8_t bytes[8];
    const uint32_t size = unit->size <= 8 ? unit->size : 8;
    // The value's bytes in the host's order, as the buffer of a write.
    std::memcpy(bytes, &unit->value, sizeof bytes);
    return CosimMemWrite(pid, address, 1, size, bytes, flags);
}

// The bytes go out as they are, without the swap of CosimMemWrite. The response hook sees an
// element count of 0 and a size of 1, so the length is found in request_len.
int32_t CosimLoadSection(uint64_t address, const uint8_t *data, uint32_t size)
{
    CosimRequest r = NewRequest();
    r.cosim_flags = 6;
    r.address_low = static_cast<uint32_t>(address);
    r.buffer = reinterpret_cast<uintptr_t>(data);
    r.request_len = size;
    if (cosim_hooks.load_prepare)
        cosim_hooks.load_prepare(&r);
    if (DebugFlag(55))
        gen_fprintf(stdout, "COSIM: Preparing to load section to address 0x%08x\n",
                   static_cast<uint32_t>(address));
    return CosimTransact(&r, 0, 1, nullptr);
}

namespace {

// The kind is 1 for a read and 2 for a write. The flags tell an access made while
// DebuggerAccessDepth is nonzero (4) from other accesses (8).
CosimRequest RegisterRequest(uint32_t kind)
{
    CosimRequest r = NewRequest();
    r.bim_request = kind;
    r.cosim_flags = DebuggerAccessDepth != 0 ? 4 : 8;
    return r;
}

} // namespace

// The record is handed to the hook and not to CosimTransact, so sending it is up to the hook.
// Without a hook the read is refused with 0 and value is left alone.
int32_t CosimRegRead(uint32_t pid, uint16_t reg, uint64_t *value)
{
    CosimRequest r = RegisterRequest(1);
    if (DebugFlag(55))
        gen_fprintf(stdout, "COSIM: Preparing to read from cosim register 0x%08x\n", reg);
    return cosim_hooks.register_read ? cosim_hooks.register_read(&r, pid, reg, value) : 0;
}

int32_t CosimRegWrite(uint32_t pid, uint16_t reg, uint64_t value)
{
    CosimRequest r = RegisterRequest(2);
    if (DebugFlag(55))
        gen_fprintf(stdout, "COSIM: Preparing to write to cosim register 0x%08x\n", reg);
    return cosim_hooks.register_write ? cosim_hooks.register_write(&r, pid, reg, value) : 0;
}

// Reports the processor state first, then the end of the instruction, and looks for interrupts
// last. The result is 1 when the responses were accepted and the interrupt check answers 1.
int32_t CosimEndOfInstruction(uint32_t cycles)
{
    uint32_t length = 0;
    void *state = cosim_hooks.cpu_state ? cosim_hooks.cpu_state(&length) : nullptr;
    if (DebugFlag(55))
        gen_fprintf(stdout, "COSIM: Preparing to report cpu state\n");
    // The state report is optional and its answer is ignored; without a cpu_state hook it carries
    // a null state of length 0.
    if (CpuStateFn report = Lookup<CpuStateFn>(VIA_CPU_STATE))
        report(0, length, state);
    if (DebugFlag(55))
        gen_fprintf(stdout, "COSIM: Preparing to perform end of instruction: %d cycle\n", cycles);
    EndOfInstructionFn end = Lookup<EndOfInstructionFn>(VIA_END_OF_INSTRUCTION);
    if (!end)
        return 0;
    void *responses = nullptr;
    uint32_t n = 0;
    if (end(cycles, &responses, &n) != 0) {
        CosimReportMessages();
        return 0;
    }
    bool accepted = true;
    // These records are 4 bytes long, unlike the 72 of CosimTransact, and the hook gets a null
    // request with them because they answer no memory access.
    for (uint32_t i = 0; i < n && responses; ++i) {
        const uint8_t *record = static_cast<const uint8_t *>(responses) + 4 * (size_t)i;
        if (!cosim_hooks.response || cosim_hooks.response(record, nullptr, 0, 0, nullptr) == 0)
            accepted = false;
    }
    // After a rejected response the interrupt check is skipped, so the library is not asked for
    // one in this call.
    return accepted ? CosimCheckInterrupt() : 0;
}

int32_t CosimCheckInterrupt(void)
{
    InterruptFn report = Lookup<InterruptFn>(VIA_INTERRUPT);
    if (!report)
        return 0;
    uint8_t *buffer = nullptr;
    uint32_t length = 0;
    // The library answers 0 when no interrupt is pending, which is the good case here. Otherwise
    // the interrupt hook decides the result.
    if (report(&buffer, &length) == 0)
        return 1;
    if (DebugFlag(55)) {
        gen_fprintf(stdout, "COSIM: An interrupt was reported: %s", length ? "buffer =" : "");
        for (uint32_t i = 0; i < length && buffer; ++i)
            gen_fprintf(stdout, " %02x", buffer[i]);
        gen_fprintf(stdout, "\n");
    }
    return cosim_hooks.interrupt ? cosim_hooks.interrupt(buffer, length) : 0;
}

// Turns the library's 0 for success into this interface's 1. Callers should set *reply to null
// first, as CosimCommandHandler does, since the library may leave it untouched.
int32_t CosimCommand(const char *text, char **reply)
{
    CommandFn command = Lookup<CommandFn>(VIA_COMMAND);
    if (!command)
        return 0;
    if (command(text, reply) == 0)
        return 1;
    CosimReportMessages();
    return 0;
}

void CosimCommandHandler(const char *argument)
{
    if (!argument || !*argument) {
        SendTargetOutput("Need more arguments.\n");
        return;
    }
    // Without a request for co-simulation the command is ignored silently; if it was requested but
    // is not active, the user is told.
    if (!sim_state.opts.cosim_requested)
        return;
    if (!sim_state.opts.cosim_active) {
        SendTargetOutput("cosim not initialized.\n");
        return;
    }
    char *reply = nullptr;
    // A failed command prints nothing here, because CosimCommand has already reported the
    // library's messages.
    if (CosimCommand(argument, &reply)) {
        char *line = gen_asprintf("%s\n", reply ? reply : "");
        SendTargetOutput(line);
        gen_free_hook(line);
    }
}

int32_t CosimReset(void)
{
    return cosim_hooks.reset ? cosim_hooks.reset() : 0;
}

// Several fields share an output line, which is why some of the formats end without a newline.
void CosimDumpRequest(const CosimRequest *r)
{
    if (!r) {
        gen_fprintf(stdout, "request is NULL\n");
        return;
    }
    gen_fprintf(stdout, "\trequest_id: 0x%08p", reinterpret_cast<void *>(r->request_id));
    gen_fprintf(stdout, "\tbim_request: 0x%08x\n", r->bim_request);
    gen_fprintf(stdout, "\tcosim_flags: 0x%08x", r->cosim_flags);
    gen_fprintf(stdout, "\tbim_flags: 0x%08x\n", r->bim_flags);
    gen_fprintf(stdout, "\taddress (hi)0x%08x (lo)0x%08x", r->address_high, r->address_low);
    gen_fprintf(stdout, "\tbuffer: 0x%08p\n", reinterpret_cast<void *>(r->buffer));
    gen_fprintf(stdout, "\trequest_len: %d", r->request_len);
    gen_fprintf(stdout, "\tcycle_count: %d\n", r->cycle_count);
    gen_fprintf(stdout, "\twait_cycles: %d", r->wait_cycles);
    gen_fprintf(stdout, "\tnext_cycle_info: 0x%08p\n", reinterpret_cast<void *>(r->next_cycle_info));
    gen_fprintf(stdout, "\tuser_data: 0x%08p", reinterpret_cast<void *>(r->user_data));
    gen_fprintf(stdout, "\tuser_data_len: %d", r->user_data_len);
    gen_fprintf(stdout, "\treserved: 0x%08p\n", static_cast<const void *>(r->reserved));
}

// Reverses the bytes within each element, so 11 22 33 44 becomes 44 33 22 11. Applying it twice
// with the same settings restores the buffer, which CosimMemWrite relies on.
void CosimSwapBytes(uint8_t *buffer, uint32_t count, uint32_t size)
{
    if (!buffer)
        return;
    // A nonzero working byte order needs no swap unless debug flag 63 is set. In that case 16-byte
    // elements are treated as four separate words: count 1 of size 16 becomes count 4 of size 4.
    if (working_byte_order != 0) {
        if (!DebugFlag(63))
            return;
        if (size == 16) {
            count *= 4;
            size = 4;
        }
    }
    // Single bytes have no order to change, and a size of 0 would make size - 1 below wrap to a
    // huge index.
    if (size <= 1)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t *e = buffer + (size_t)i * size;
        for (uint32_t lo = 0, hi = size - 1; lo < hi; ++lo, --hi) {
            const uint8_t t = e[lo];
            e[lo] = e[hi];
            e[hi] = t;
        }
    }
}

// ---------------------------------------------------------------------------
// Extension library.

namespace {

typedef int32_t (*SimextInitFn)(SimextCallbacks *callbacks);

// Nonnull means that an extension library is loaded, and SimextLoad then refuses another.
void *simext_handle = nullptr;
SimextInitFn simext_entry = nullptr;
void *simext_hooks[1] = {nullptr};
bool simext_hooks_present = false;

} // namespace

int32_t SimextReadRegister(uint16_t reg, uint32_t *value)
{
    if (!sim_debug_ops.ReadDebugRegister)
        return 0;
    return sim_debug_ops.ReadDebugRegister(SIM_PROCESS_ID, reg, value) ? 1 : 0;
}

// Reads go through sim_debug_ops but writes through sim_device_ops, so one direction can be
// available without the other.
int32_t SimextWriteRegister(uint16_t reg, uint32_t value)
{
    if (!sim_device_ops.WriteDebugRegister)
        return 0;
    return sim_device_ops.WriteDebugRegister(SIM_PROCESS_ID, reg, value) ? 1 : 0;
}

// Reads a 4-byte unit through the simulator's read hook, which must answer exactly 1. On failure
// *value is left as it was.
int32_t SimextReadWord(uint32_t address, uint32_t *value)
{
    MemAccessUnit unit = {0, 4};
    if (!sim_state.read_unit_hook || sim_state.read_unit_hook(SIM_PROCESS_ID, address, &unit) != 1)
        return 0;
    *value = static_cast<uint32_t>(unit.value);
    return 1;
}

int32_t SimextWriteWord(uint32_t address, uint32_t value)
{
    MemAccessUnit unit = {value, 4};
    if (!sim_state.write_unit_hook)
        return 0;
    return sim_state.write_unit_hook(SIM_PROCESS_ID, address, &unit) == 1 ? 1 : 0;
}

int32_t SimextRegisterHook(uint32_t index, void *function)
{
    // The limit follows the array's size, so enlarging simext_hooks is enough to accept more
    // indexes. Registering an index again replaces the earlier function.
    if (index >= sizeof simext_hooks / sizeof simext_hooks[0])
        return 0;
    simext_hooks[index] = function;
    simext_hooks_present = true;
    return 1;
}

int32_t SimextLoad(const char *path)
{
    if (simext_handle) {
        gen_error("simext option already used to open a shared library");
        return 0;
    }
    void *handle = qvx_open_shared_library(path);
    if (!handle) {
        gen_error("Couldn't open shared library: %s", path);
        gen_error("  %s", qvx_shared_library_error());
        return 0;
    }
    simext_handle = handle;
    simext_entry =
        reinterpret_cast<SimextInitFn>(gen_require_shared_library_func(handle, "simext_init"));
    if (!simext_entry)
        return 0;
    // The entries are matched by position to SimextCallbacks. The table is a local variable, so
    // the extension must copy the pointers it wants to use after simext_init returns.
    SimextCallbacks callbacks = {SimextReadRegister, SimextWriteRegister, SimextReadWord,
                                 SimextWriteWord, SimextRegisterHook};
    if (simext_entry(&callbacks) == 1)
        return 1;
    gen_error("Failed to initialize shared library: %s", path);
    // The handle is forgotten when the library really closed, which permits another attempt. If
    // closing fails it is kept, and later loads are refused.
    if (qvx_close_shared_library(handle)) {
        simext_handle = nullptr;
        simext_entry = nullptr;
    } else {
        gen_error("Failed to close shared library: %s", path);
    }
    return 0;
}
