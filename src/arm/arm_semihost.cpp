// The semihosting service.
#include "arm/arm_semihost.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "arm/arm_config.h"
#include "arm/arm_cycles.h"
#include "arm/arm_hostio.h"
#include "arm/arm_memory.h"
#include "arm/arm_options.h"
#include "arm/arm_regs.h"
#include "arm/arm_services.h"
#include "base/genformat.h"
#include "sim/simblock.h"
#include "sim/simsupport.h"
#include "target/stacklayout.h"
#include "target/syscall.h"

namespace {

enum HandleKind : uint8_t {
    HANDLE_FREE = 0,
    HANDLE_TT_IN,
    HANDLE_TT_OUT,
    HANDLE_TT_ERR,
    HANDLE_FILE,
    HANDLE_FEATURES,
};

struct Handle {
    HandleKind kind;
    int32_t fd;         // descriptor of the system-call layer (files)
    uint32_t position;  // read position of the features file
};

// Handle numbers are slot numbers; 0 stays unused so that no valid handle
// reads as false.
const uint32_t kHandleCount = 64;
Handle handles[kHandleCount];

// The error number of the last failed operation (SYS_ERRNO).
int32_t last_error;

// The cuts of the command line this run was told of, by the bytes a
// buffer kept: bit n for a cut to n bytes. A cut keeps less than the line,
// so the bits are as many as the line's bytes at most.
std::vector<bool> command_line_cuts_told;

// ":semihosting-features": the magic and one byte of feature bits
// (EXIT_EXTENDED, STDOUT_STDERR).
const uint8_t kFeatures[5] = {'S', 'H', 'F', 'B', 0x03};

const uint32_t kMaxName = 4096;

// Under a debugger a forwarded call stays pending and the debugger
// completes it later with the system-call layer's result. What that result
// must become by this service's conventions: the operation and what it had
// set up before the call.
struct Continuation {
    uint32_t op;
    uint32_t length;   // SYS_WRITE, SYS_READ: the bytes asked for
    uint32_t handle;   // SYS_OPEN: the handle given out
    uint32_t scratch;  // SYS_READC: where the byte lands
    // SYS_FLEN: the descriptor, which of its seeks is under way, where the
    // file stood and where its end is.
    int32_t fd;
    uint32_t stage;
    uint32_t position;
    int64_t end;
};
Continuation current;  // the operation in progress
Continuation pending;  // the one the debugger completes

void CompletePending(int64_t result, bool error);

void Print(const char *format, ...) __attribute__((format(printf, 1, 2)));

void Print(const char *format, ...)
{
    char buffer[256];
    va_list ap;
    va_start(ap, format);
    gen_vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    SimPrintError(buffer);
}

void SetResult(uint32_t value)
{
    ArmSetReg(0, value);
}

// A call this service does not serve answers -1 and is said, but only the
// first few of a run: a program that asks in a loop would bury its own
// output and everything else the run says under the same line. The others
// are counted and said in one line when the program exits, its run ends
// or another program is loaded.
const uint64_t kUnsupportedCallsSaid = 10;
uint64_t unsupported_calls;  // since the program's load

const char kNotShownFormat[] = "ostrix::do_semihost(), %llu more unsupported calls were not shown (after the "
                                "first %llu), each answered -1\n";

// A run may end by a path that says nothing more of its own (a fatal
// report, the limit of faults, the validator's last error): what is held
// back is said as the process ends, on standard error (a debugger's link
// is gone by then).
void SayNotShownAtExit(void)
{
    if (unsupported_calls > kUnsupportedCallsSaid)
        std::fprintf(stderr, kNotShownFormat, (unsigned long long)(unsupported_calls - kUnsupportedCallsSaid),
                     (unsigned long long)kUnsupportedCallsSaid);
    unsupported_calls = 0;
}

// Counts an unsupported call: true while it is one of those said.
bool UnsupportedCallSaid(void)
{
    static bool at_exit = false;
    if (++unsupported_calls == kUnsupportedCallsSaid + 1 && !at_exit) {
        at_exit = true;
        std::atexit(SayNotShownAtExit);
    }
    return unsupported_calls <= kUnsupportedCallsSaid;
}

void SayUnsupportedCallsNotSaid(void)
{
    if (unsupported_calls > kUnsupportedCallsSaid)
        Print(kNotShownFormat, (unsigned long long)(unsupported_calls - kUnsupportedCallsSaid),
              (unsigned long long)kUnsupportedCallsSaid);
    unsupported_calls = 0;
}

uint32_t Fail(int32_t error)
{
    last_error = error;
    return 0xFFFFFFFF;
}

// A block that would run past the top of the address space is refused
// whole (BlockWithinAddressSpace), never read on at address 0.
bool ReadWords(uint32_t address, uint32_t *words, int count)
{
    if (!BlockWithinAddressSpace(address, 4 * (uint64_t)count))
        return false;
    for (int i = 0; i < count; i++) {
        if (!xmemread(address + 4 * (uint32_t)i, 4, &words[i]))
            return false;
    }
    return true;
}

Handle *Lookup(uint32_t handle)
{
    if (handle == 0 || handle >= kHandleCount || handles[handle].kind == HANDLE_FREE)
        return nullptr;
    return &handles[handle];
}

uint32_t Allocate(HandleKind kind, int32_t fd)
{
    for (uint32_t h = 1; h < kHandleCount; h++) {
        if (handles[h].kind == HANDLE_FREE) {
            handles[h] = {kind, fd, 0};
            return h;
        }
    }
    return 0;
}

// The descriptor of the system-call layer behind a handle.
int32_t Descriptor(const Handle &h)
{
    switch (h.kind) {
    case HANDLE_TT_IN: return 0;
    case HANDLE_TT_OUT: return 1;
    case HANDLE_TT_ERR: return 2;
    case HANDLE_FILE: return h.fd;
    default: return -1;
    }
}

// Runs the system call with the code in argument 1 and up to three values
// after it. The caller's registers and condition flags come back as they
// were, except r0, which holds the result.
uint32_t SyscallN(uint32_t code, const uint32_t *values, int count, bool *failed)
{
    uint32_t saved[3] = {0, 0, 0};
    for (int i = 0; i < count; i++)
        saved[i] = (uint32_t)ArmGetSyscallArg(i + 2);
    const uint32_t flags = ArmReadCpsr() & 0xF0000000;
    const uint32_t trap = ArmGetReg(ARM_REG_PC);
    ArmSetSyscallArg(1, code);
    for (int i = 0; i < count; i++)
        ArmSetSyscallArg(i + 2, values[i]);
    if (arm_services.software_interrupt_syscall)
        arm_services.software_interrupt_syscall();
    else
        ArmLocalSyscall();
    if (SystemCallPending()) {
        // The call goes on after the trap, not at the trap: completed there,
        // the program would trap again with the result as its operation.
        pending = current;
        pending_call_completion = CompletePending;
        syscall_return_pc = trap + ((ArmReadCpsr() & ARM_CPSR_T) ? 2 : 4);
    }
    const uint32_t result = (uint32_t)ArmGetSyscallArg(1);
    const bool error = ArmCarryFlag() != 0;
    for (int i = 0; i < count; i++)
        ArmSetSyscallArg(i + 2, saved[i]);
    ArmWriteCpsr((ArmReadCpsr() & 0x0FFFFFFF) | flags);
    if (failed)
        *failed = error;
    return result;
}

// One answer of the system-call layer.
struct Reply {
    uint32_t value;
    bool failed;
};

Reply Call2(uint32_t code, uint32_t a)
{
    Reply r = {0, false};
    r.value = ArmSemihostCall2(code, a, &r.failed);
    return r;
}

Reply Call3(uint32_t code, uint32_t a, uint32_t b)
{
    Reply r = {0, false};
    r.value = ArmSemihostCall3(code, a, b, &r.failed);
    return r;
}

Reply Call4(uint32_t code, uint32_t a, uint32_t b, uint32_t c)
{
    Reply r = {0, false};
    r.value = ArmSemihostCall4(code, a, b, c, &r.failed);
    return r;
}

// The value, or -1 with the error number kept for SYS_ERRNO.
int64_t Answer(Reply reply)
{
    const uint32_t value = reply.value;
    const bool failed = reply.failed;
    if (failed) {
        last_error = (int32_t)value;
        return -1;
    }
    if ((int32_t)value < 0) {
        last_error = EIO;
        return -1;
    }
    return value;
}

void Exit(uint32_t status)
{
    ArmSemihostCall2(ARM_SYSCALL_EXIT, status, nullptr);
}

// The handle of a file the system-call layer opened as answer, or -1.
uint32_t Opened(uint32_t h, int64_t answer)
{
    if (answer < 0) {
        handles[h].kind = HANDLE_FREE;
        return 0xFFFFFFFF;
    }
    handles[h].fd = (int32_t)answer;
    return h;
}

uint32_t Open(uint32_t block)
{
    uint32_t p[3];
    if (!ReadWords(block, p, 3))
        return Fail(EFAULT);
    const uint32_t mode = p[1];
    if (mode > 11)
        return Fail(EINVAL);
    char name[64];
    uint32_t length = 0;
    while (length < sizeof name - 1 && (p[2] == 0 || length < p[2])) {
        uint32_t byte = 0;
        if (!BlockWithinAddressSpace(p[0], length + 1) || !xmemread(p[0] + length, 1, &byte))
            return Fail(EFAULT);
        if (byte == 0)
            break;
        name[length++] = (char)byte;
    }
    name[length] = '\0';

    if (std::strcmp(name, ":tt") == 0) {
        const HandleKind kind = mode < 4 ? HANDLE_TT_IN : mode < 8 ? HANDLE_TT_OUT : HANDLE_TT_ERR;
        const uint32_t h = Allocate(kind, -1);
        return h ? h : Fail(EMFILE);
    }
    if (std::strcmp(name, ":semihosting-features") == 0) {
        if (mode > 1)
            return Fail(EACCES);
        const uint32_t h = Allocate(HANDLE_FEATURES, -1);
        return h ? h : Fail(EMFILE);
    }
    if (p[2] > kMaxName)
        return Fail(ENAMETOOLONG);

    // "r" reads, "w" creates and truncates, "a" creates and appends; "+"
    // reads and writes; "b" is binary.
    static const uint32_t kFlags[6] = {
        ARM_OPEN_RDONLY,
        ARM_OPEN_RDWR,
        ARM_OPEN_WRONLY | ARM_OPEN_CREAT | ARM_OPEN_TRUNC,
        ARM_OPEN_RDWR | ARM_OPEN_CREAT | ARM_OPEN_TRUNC,
        ARM_OPEN_WRONLY | ARM_OPEN_CREAT | ARM_OPEN_APPEND,
        ARM_OPEN_RDWR | ARM_OPEN_CREAT | ARM_OPEN_APPEND,
    };
    uint32_t flags = kFlags[mode / 2];
    if (mode & 1)
        flags |= ARM_OPEN_BINARY;
    const uint32_t h = Allocate(HANDLE_FILE, -1);
    if (!h)
        return Fail(EMFILE);
    current.handle = h;
    const uint32_t name_length = p[2] <= 0xFFFF ? p[2] : 0;
    return Opened(h, Answer(Call4(ARM_SYSCALL_OPEN, p[0], flags, (name_length << 16) | 0666)));
}

uint32_t Close(uint32_t block)
{
    uint32_t handle;
    if (!ReadWords(block, &handle, 1))
        return Fail(EFAULT);
    Handle *h = Lookup(handle);
    if (!h)
        return Fail(EBADF);
    int64_t answer = 0;
    // The simulator's own standard streams stay open whatever the program
    // closes.
    if (h->kind == HANDLE_FILE && h->fd > 2)
        answer = Answer(Call2(ARM_SYSCALL_CLOSE, (uint32_t)h->fd));
    h->kind = HANDLE_FREE;
    return answer < 0 ? 0xFFFFFFFF : 0;
}

// WRITE and READ answer the number of bytes not transferred, or -1.
uint32_t NotTransferred(int64_t n, uint32_t length)
{
    if (n < 0)
        return 0xFFFFFFFF;
    return length - (uint32_t)(n < length ? n : length);
}

uint32_t Write(uint32_t block)
{
    uint32_t p[3];
    if (!ReadWords(block, p, 3))
        return Fail(EFAULT);
    Handle *h = Lookup(p[0]);
    if (!h || h->kind == HANDLE_TT_IN || h->kind == HANDLE_FEATURES)
        return Fail(EBADF);
    if (p[2] == 0)
        return 0;
    // A buffer past the top of the address space is refused whole; one
    // that runs on past the memory the program has is written up to there
    // and the rest answered as not written (do_semihost: the call's reads
    // make no page).
    if (!BlockWithinAddressSpace(p[1], p[2]))
        return Fail(EFAULT);
    current.length = p[2];
    return NotTransferred(Answer(Call4(ARM_SYSCALL_WRITE, (uint32_t)Descriptor(*h), p[1], p[2])),
                          p[2]);
}

uint32_t ReadFeatures(Handle *h, uint32_t buffer, uint32_t length)
{
    uint32_t done = 0;
    while (done < length && h->position < sizeof kFeatures) {
        if (!xmemwrite(buffer + done, kFeatures[h->position], 1))
            return Fail(EFAULT);
        h->position++;
        done++;
    }
    return length - done;
}

uint32_t Read(uint32_t block)
{
    uint32_t p[3];
    if (!ReadWords(block, p, 3))
        return Fail(EFAULT);
    Handle *h = Lookup(p[0]);
    if (!h || h->kind == HANDLE_TT_OUT || h->kind == HANDLE_TT_ERR)
        return Fail(EBADF);
    if (!BlockWithinAddressSpace(p[1], p[2]))
        return Fail(EFAULT);
    if (h->kind == HANDLE_FEATURES)
        return ReadFeatures(h, p[1], p[2]);
    if (p[2] == 0)
        return 0;
    current.length = p[2];
    return NotTransferred(Answer(Call4(ARM_SYSCALL_READ, (uint32_t)Descriptor(*h), p[1], p[2])),
                          p[2]);
}

// One character from the console; the byte passes through the word below
// the stack pointer, which no live data occupies.
uint32_t ByteRead(int64_t n, uint32_t scratch)
{
    uint32_t byte = 0;
    if (n != 1 || !xmemread(scratch, 1, &byte))
        return n == 0 ? Fail(0) : 0xFFFFFFFF;
    return byte;
}

uint32_t ReadC(void)
{
    const uint32_t scratch = (ArmGetReg(ARM_REG_SP) - 4) & ~3u;
    current.scratch = scratch;
    return ByteRead(Answer(Call4(ARM_SYSCALL_READ, 0, scratch, 1)), scratch);
}

uint32_t IsTty(uint32_t block)
{
    uint32_t handle;
    if (!ReadWords(block, &handle, 1))
        return Fail(EFAULT);
    const Handle *h = Lookup(handle);
    if (!h)
        return Fail(EBADF);
    return h->kind == HANDLE_TT_IN || h->kind == HANDLE_TT_OUT || h->kind == HANDLE_TT_ERR;
}

int64_t SeekFile(const Handle &h, uint32_t offset, uint32_t origin)
{
    return Answer(Call4(ARM_SYSCALL_SEEK, (uint32_t)h.fd, offset, origin));
}

uint32_t Seek(uint32_t block)
{
    uint32_t p[2];
    if (!ReadWords(block, p, 2))
        return Fail(EFAULT);
    Handle *h = Lookup(p[0]);
    if (!h)
        return Fail(EBADF);
    if (h->kind == HANDLE_FEATURES) {
        if (p[1] > sizeof kFeatures)
            return Fail(EINVAL);
        h->position = p[1];
        return 0;
    }
    if (h->kind != HANDLE_FILE)
        return Fail(ESPIPE);
    return SeekFile(*h, p[1], 0) < 0 ? 0xFFFFFFFF : 0;
}

// The length takes three seeks: where the file stands, to its end, and
// back. Under a debugger each waits for its own completion, so the steps go
// on from `current` with each answer until one is left pending (r0 then
// keeps the operation) or the length is known.
uint32_t FileLengthGoesOn(int64_t answer)
{
    for (;;) {
        if (current.stage == 0) {
            if (answer < 0)
                return 0xFFFFFFFF;
            current.position = (uint32_t)answer;
            current.stage = 1;
            answer = Answer(Call4(ARM_SYSCALL_SEEK, (uint32_t)current.fd, 0, 2));
        } else if (current.stage == 1) {
            current.end = answer;
            current.stage = 2;
            answer = Answer(Call4(ARM_SYSCALL_SEEK, (uint32_t)current.fd, current.position, 0));
        } else {
            return current.end < 0 ? 0xFFFFFFFF : (uint32_t)current.end;
        }
        if (SystemCallPending())
            return SYS_FLEN;
    }
}

uint32_t FileLength(uint32_t block)
{
    uint32_t handle;
    if (!ReadWords(block, &handle, 1))
        return Fail(EFAULT);
    Handle *h = Lookup(handle);
    if (!h)
        return Fail(EBADF);
    if (h->kind == HANDLE_FEATURES)
        return sizeof kFeatures;
    if (h->kind != HANDLE_FILE)
        return Fail(ESPIPE);
    current.fd = h->fd;
    current.stage = 0;
    const int64_t position = SeekFile(*h, 0, 1);
    if (SystemCallPending())
        return 0;
    return FileLengthGoesOn(position);
}

// The two name operations want NUL-terminated names, which semihosting
// guarantees.
uint32_t Remove(uint32_t block)
{
    uint32_t p[2];
    if (!ReadWords(block, p, 2))
        return Fail(EFAULT);
    return Answer(Call2(ARM_SYSCALL_UNLINK, p[0])) < 0 ? 0xFFFFFFFF : 0;
}

uint32_t Rename(uint32_t block)
{
    uint32_t p[4];
    if (!ReadWords(block, p, 4))
        return Fail(EFAULT);
    return Answer(Call3(ARM_SYSCALL_RENAME, p[0], p[2])) < 0 ? 0xFFFFFFFF : 0;
}

uint32_t Clock(void)
{
    const double rate = sim_state.clock_hz ? (double)sim_state.clock_hz : 20000000.0;
    return (uint32_t)((double)ArmTotalCycles() / rate * 100.0);
}

// The program gets as much of its command line as its buffer holds, the
// rest cut off. A cut that lost a byte of an argument is told once for each
// size it cut to, not at each call: a program that asks with the same
// buffer in a loop is told once, and one that asks again with a buffer of
// another size after the C library's start-up read the line into its own
// (newlib's holds 255 bytes) is told what each kept. The blank that follows
// the last word is no byte of an argument: a buffer that holds all but it
// lost nothing.
//
// A buffer the line cannot be written into (the program's code, memory
// that nothing loaded under "-noallocmem") gets -1, and the length word
// stays as it was: nothing was cut.
uint32_t GetCommandLine(uint32_t block)
{
    uint32_t p[2];
    if (!ReadWords(block, p, 2))
        return Fail(EFAULT);
    if (!BlockWithinAddressSpace(p[0], p[1]))
        return Fail(EFAULT);
    const char *text = arm_services.command_line ? arm_services.command_line() : "";
    if (!text)
        text = "";
    const size_t whole = std::strlen(text);
    const uint32_t fits = p[1] == 0 ? 0 : (uint32_t)std::min<size_t>(whole, p[1] - 1);
    const uint32_t end = ArmWriteTargetString(text, p[0], p[1]);
    if (p[1] != 0 && end != p[0] + fits + 1)
        return Fail(EFAULT);
    const uint32_t written = p[1] != 0 ? fits : 0;
    if (!xmemwrite(block + 4, written, 4))
        return Fail(EFAULT);
    const size_t arguments = whole > 0 && text[whole - 1] == ' ' ? whole - 1 : whole;
    if (written >= arguments)
        return 0;
    if (command_line_cuts_told.size() < whole)
        command_line_cuts_told.resize(whole);
    if (command_line_cuts_told[written])
        return 0;
    command_line_cuts_told[written] = true;
    Print("sim:: the program's command line (%zu bytes) was cut to %u bytes, all that its "
          "buffer holds\n", whole, written);
    return 0;
}

// The heap runs from the end of the image up to the stack area, but at most
// the heap's ceiling above its base (512 MiB, "-heap_ceiling"):
// allocate-on-access supplies the pages as they are touched, as on a host
// where a program of a few megabytes of data runs, and a program that
// allocates until malloc fails (a test of running out of memory) gets NULL
// there instead of taking gigabytes of the host's memory. A fixed limit of
// 1 MB left such programs without memory, and one whose image passed it
// with none at all. The stack area below the initial stack pointer, and
// below a stack pointer under the image, are target/stacklayout.h's; a
// stack that runs below its area takes no new pages there
// (target/pagestore.h), so that a runaway recursion ends at once instead
// of walking down through the whole address space. A program without a
// symbol table has the room of its start-up measured here, at its first
// call: too little is told, and the run goes on with the answer the room
// allows. A block that cannot be written gets -1 in r0; r0 stays as it
// was otherwise.
void HeapInfo(uint32_t pointer)
{
    uint32_t block;
    if (!ReadWords(pointer, &block, 1) || !BlockWithinAddressSpace(block, 16)) {
        SetResult(Fail(EFAULT));
        return;
    }
    const uint32_t sp = (uint32_t)ArmInitialStackPointer();
    // Behind the program's sections and the modules loaded after it that
    // lie below the stack pointer, which the heap grows towards; one above
    // it takes no part.
    const uint64_t heap_base = StackHeapBase(arm_services.heap_start, sp);
    CheckStackRoomAtHeapInfo(sp, heap_base);
    const uint64_t ceiling = ArmOptions.heap_ceiling ? ArmOptions.heap_ceiling : kDefaultHeapCeiling;
    const StackLayout layout = LayOutStack(sp, heap_base, ceiling);
    // The fourth word keeps the value programs have always been given. An
    // image that reaches the top of the address space leaves no heap: its
    // base and limit are the highest word-aligned address, not a wrap to 0.
    const uint32_t stack_size = 0x10000;
    const uint64_t top = 0xFFFFFFF8;
    const uint32_t words[4] = {(uint32_t)std::min(layout.heap_base, top),
                               (uint32_t)std::min(layout.heap_limit, top), (uint32_t)layout.sp,
                               stack_size};
    AdoptStackLayout(layout);
    for (uint32_t i = 0; i < 4; i++) {
        if (!xmemwrite(block + 4 * i, words[i], 4)) {
            SetResult(Fail(EFAULT));
            return;
        }
    }
}

void ExitWithReason(uint32_t reason)
{
    switch (reason) {
    case ADP_Stopped_ApplicationExit:
        Exit(0);
        return;
    case ADP_Stopped_BreakPoint:
        Print("ostrix::do_semihost(), unsupported ADP_Stopped_BreakPoint\n");
        break;
    case ADP_Stopped_StepComplete:
        Print("ostrix::do_semihost(), unsupported ADP_Stopped_StepComplete\n");
        break;
    case ADP_Stopped_RunTimeError:
        break;
    default:
        Print("ostrix::do_semihost(), unsupported angel_SWIreason_ReportException R1:0x%x\n",
              reason);
        break;
    }
    // Every stop other than a normal application exit is a failure of the
    // program (abort() stops with RunTimeError).
    Exit(1);
}

// The block holds the stop reason and the status. One that cannot be read
// tells neither, and the program meant to end: it ends as one that failed.
void ExitExtended(uint32_t block)
{
    uint32_t p[2];
    if (!ReadWords(block, p, 2)) {
        Print("sim:: SYS_EXIT_EXTENDED: its parameter block at 0x%x (the stop reason and the "
              "status) cannot be read; the run ends with status 1\n",
              block);
        Exit(1);
        return;
    }
    // Any other stop than a normal exit is said as SYS_EXIT says it (a
    // block that reads as zeros, where nothing was loaded, among them).
    if (p[0] == ADP_Stopped_ApplicationExit)
        Exit(p[1]);
    else
        ExitWithReason(p[0]);
}

// The debugger's completion of a forwarded call, answered as the call
// would have been answered at once: r0 by this service's convention (bytes
// not transferred, a handle, 0 or -1), the error number kept for
// SYS_ERRNO, r1 to r3 and the flags as the program left them.
void CompletePending(int64_t result, bool error)
{
    const int64_t n = Answer(Reply{(uint32_t)result, error});
    switch (pending.op) {
    case SYS_WRITE:
    case SYS_READ:
        SetResult(NotTransferred(n, pending.length));
        break;
    case SYS_OPEN:
        SetResult(Opened(pending.handle, n));
        break;
    case SYS_READC:
        SetResult(ByteRead(n, pending.scratch));
        break;
    case SYS_FLEN:
        current = pending;
        SetResult(FileLengthGoesOn(n));
        break;
    case SYS_WRITEC:
    case SYS_WRITE0:
        break;
    default:
        SetResult(n < 0 ? 0xFFFFFFFF : 0);
        break;
    }
}

} // namespace

uint32_t ArmSemihostCall2(uint32_t code, uint32_t a, bool *failed)
{
    const uint32_t values[1] = {a};
    return SyscallN(code, values, 1, failed);
}

uint32_t ArmSemihostCall3(uint32_t code, uint32_t a, uint32_t b, bool *failed)
{
    const uint32_t values[2] = {a, b};
    return SyscallN(code, values, 2, failed);
}

uint32_t ArmSemihostCall4(uint32_t code, uint32_t a, uint32_t b, uint32_t c, bool *failed)
{
    const uint32_t values[3] = {a, b, c};
    return SyscallN(code, values, 3, failed);
}

bool ArmIsSemihostingCall(uint32_t word, bool thumb)
{
    if (!thumb)
        return (word & 0x0FFFFFFF) == (0x0F000000 | ARM_SEMIHOST_ARM_NUMBER);
    // The microcontroller profile keeps SVC for its operating system and
    // calls the host with a breakpoint, which a debug monitor serves.
    if (ArmFeatMicrocontroller && word == (0xBE00 | ARM_SEMIHOST_THUMB_NUMBER))
        return true;
    return word == (0xDF00 | ARM_SEMIHOST_THUMB_NUMBER);
}

void ArmSemihostReset(void)
{
    for (Handle &h : handles)
        h = {HANDLE_FREE, -1, 0};
    last_error = 0;
    command_line_cuts_told.clear();
    SayUnsupportedCallsNotSaid();
}

void ArmSemihostRunEnded(void)
{
    SayUnsupportedCallsNotSaid();
}

// The call reads only memory the program has: a read creates no page, what
// the program owns but never touched reads as zeros, and one past all of
// that fails (SystemCallReads).
void do_semihost(void)
{
    SystemCallReads reads;
    const uint32_t op = ArmGetReg(0);
    const uint32_t r1 = ArmGetReg(1);
    current = Continuation{};
    current.op = op;
    switch (op) {
    case SYS_OPEN:
        SetResult(Open(r1));
        break;
    case SYS_CLOSE:
        SetResult(Close(r1));
        break;
    case SYS_WRITEC:
        ArmSemihostCall4(ARM_SYSCALL_WRITE, 1, r1, 1, nullptr);
        break;
    case SYS_WRITE0: {
        // A string with no NUL before the top of the address space is none
        // (it does not go on at address 0): nothing is written.
        uint32_t count = 0;
        uint32_t byte = 0;
        bool within = true;
        while ((within = BlockWithinAddressSpace(r1, uint64_t{count} + 1)) &&
               xmemread(r1 + count, 1, &byte) && byte != 0)
            count++;
        if (count && within)
            ArmSemihostCall4(ARM_SYSCALL_WRITE, 1, r1, count, nullptr);
        break;
    }
    case SYS_WRITE:
        SetResult(Write(r1));
        break;
    case SYS_READ:
        SetResult(Read(r1));
        break;
    case SYS_READC:
        SetResult(ReadC());
        break;
    case SYS_ISTTY:
        SetResult(IsTty(r1));
        break;
    case SYS_SEEK:
        SetResult(Seek(r1));
        break;
    case SYS_FLEN:
        SetResult(FileLength(r1));
        break;
    case SYS_REMOVE:
        SetResult(Remove(r1));
        break;
    case SYS_RENAME:
        SetResult(Rename(r1));
        break;
    case SYS_CLOCK:
        SetResult(Clock());
        break;
    case SYS_TIME:
        SetResult((uint32_t)std::time(nullptr));
        break;
    case SYS_SYSTEM:
        if (UnsupportedCallSaid())
            Print("ostrix::do_semihost(), unsupported SYS_SYSTEM\n");
        SetResult(0xFFFFFFFF);
        break;
    case SYS_ERRNO:
        SetResult((uint32_t)last_error);
        break;
    case SYS_GET_CMDLINE:
        SetResult(GetCommandLine(r1));
        break;
    case SYS_HEAPINFO:
        HeapInfo(r1);
        break;
    case SYS_EXIT:
        SayUnsupportedCallsNotSaid();
        ExitWithReason(r1);
        break;
    case SYS_EXIT_EXTENDED:
        SayUnsupportedCallsNotSaid();
        ExitExtended(r1);
        break;
    case SYS_TICKFREQ:
        if (UnsupportedCallSaid())
            Print("ostrix::do_semihost(), unsupported SYS_TICKFREQ\n");
        SetResult(0xFFFFFFFF);
        break;
    default:
        if (UnsupportedCallSaid())
            Print("ostrix::do_semihost(), unsupported call,  R0:0x%x  R1:0x%x\n", op, r1);
        SetResult(0xFFFFFFFF);
        break;
    }
    // A call left to the debugger has no answer yet: r0 keeps the
    // operation, so that a call the debugger abandons runs anew.
    if (SystemCallPending())
        SetResult(op);
}
