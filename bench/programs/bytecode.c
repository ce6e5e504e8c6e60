/* A byte-code interpreter of the kind that scripting firmware carries: a
 * stack machine whose dispatch is one large switch, running small programs
 * assembled at start-up (a prime sieve, Fibonacci numbers, greatest common
 * divisors and a string hash, with calls and returns). Each program's result
 * is checked against the same computation in C; prints a checksum, and
 * ends with status 1 and "FAIL" on a mismatch. */
#include <stdint.h>
#include <stdio.h>

#define ROUNDS 120
#define SIEVE 4000
// The sieve uses slots 0 to 3999. GLOAD and GSTORE reduce each address modulo this size, 4064, so
// changing it also changes where larger addresses wrap.
#define GLOBALS (SIEVE + 64)
#define CODE_SIZE 1024
#define STACK 64
#define FRAMES 32
// The result of a correct run.
#define EXPECT_SUM 0x6cc273c7u

// An opcode's position here is its byte value in the code array, written by op() and switched on
// by run(). Operand bytes follow the opcode, so a new instruction needs its emitter and its case
// in run() to agree on their number.
enum op {
    OP_HALT, OP_PUSH8, OP_PUSH16, OP_PUSH32, OP_DUP, OP_DROP, OP_SWAP, OP_OVER,
    OP_ADD, OP_SUB, OP_MUL, OP_DIVU, OP_MODU, OP_AND, OP_OR, OP_XOR, OP_SHL, OP_SHR,
    OP_NEG, OP_NOT, OP_LTU, OP_EQ, OP_GLOAD, OP_GSTORE, OP_BLOAD, OP_BSTORE,
    OP_LLOAD, OP_LSTORE, OP_LINC, OP_JMP, OP_JZ, OP_JNZ, OP_CALL, OP_RET, OP_ROTL,
    OP_MAX
};

static uint8_t code[CODE_SIZE];
static uint32_t globals[GLOBALS];
// The size matches the mask of 255 that BLOAD and BSTORE apply to addresses.
static uint8_t bytes[256];

// ---------------------------------------------------------------------------
// An assembler: emits code and patches forward jumps.

static uint32_t here;

static void emit(uint8_t b) { code[here++] = b; }
// Low byte first, the order in which run() reassembles jump targets and the PUSH16 and PUSH32
// operands.
static void emit16(uint32_t v) { emit((uint8_t)v); emit((uint8_t)(v >> 8)); }
static void op(enum op o) { emit((uint8_t)o); }

// Picks the shortest encoding that holds v: 7 takes two bytes, 4000 takes three (PUSH16, A0, 0F)
// and 2166136261 takes five. Code length therefore depends on the values pushed, which is why
// addresses are read from here rather than counted by hand.
static void push(uint32_t v)
{
    if (v < 256) {
        op(OP_PUSH8);
        emit((uint8_t)v);
    } else if (v < 65536) {
        op(OP_PUSH16);
        emit16(v);
    } else {
        op(OP_PUSH32);
        emit16(v & 0xFFFF);
        emit16(v >> 16);
    }
}

static void local(enum op o, uint8_t n) { op(o); emit(n); }

// A jump to a known address (backwards), or one to patch: returns where its
// operand is.
static uint32_t jump(enum op o, uint32_t to)
{
    op(o);
    const uint32_t at = here;
    emit16(to);
    return at;
}

// Makes the jump whose operand is at `at` land on the next instruction to be emitted, so call it
// exactly where the target belongs.
static void patch(uint32_t at) { code[at] = (uint8_t)here; code[at + 1] = (uint8_t)(here >> 8); }

// for (local var = from; var < limit; var++) { ... }: for_begin emits the
// start and the test, for_end the step and the jump back.
struct loop {
    // Address of the loop test, where for_end jumps back to.
    uint32_t top;
    // Address of the exit jump's operand, zero until for_begin has emitted that jump; for_end
    // patches it.
    uint32_t out;
    uint8_t var;
};

// The limit is a constant built into the code, so a loop bounded by a run-time value has to be
// written out, as in gcd_sum. The test is unsigned and comes before the body, so the body is
// skipped when from is not below limit.
static struct loop for_begin(uint8_t var, uint32_t from, uint32_t limit)
{
    push(from);
    local(OP_LSTORE, var);
    // Taken after the initial store, so that the jump back repeats the test without resetting the
    // variable.
    struct loop l = {here, 0, var};
    local(OP_LLOAD, var);
    push(limit);
    op(OP_LTU);
    l.out = jump(OP_JZ, 0);
    return l;
}

static void for_end(struct loop l)
{
    // The step is emitted first, so a jump patched just before for_end acts as a "continue".
    local(OP_LINC, l.var);
    jump(OP_JMP, l.top);
    // Patched after the backward jump, so the exit lands past the whole loop.
    patch(l.out);
}

// ---------------------------------------------------------------------------
// The machine. Locals live in frames of 8 slots; CALL n moves n arguments
// from the stack into the new frame's first slots.

static uint32_t run(uint32_t pc, uint32_t *steps)
{
    // sp is the index of the next free slot, so the top of the stack is stack[sp - 1]. Locals are
    // not cleared on a call: a program has to store to each slot that is not an argument before
    // reading it.
    uint32_t stack[STACK];
    uint32_t locals[FRAMES][8];
    uint32_t returns[FRAMES];
    int sp = 0;
    int fp = 0;
    // Counts executed instructions, the final HALT included, and is added to *steps only when the
    // run ends.
    uint32_t n = 0;
    for (;;) {
        n++;
        const uint8_t o = code[pc++];
        switch (o) {
        case OP_HALT:
            *steps += n;
            return sp ? stack[sp - 1] : 0;
        case OP_PUSH8:
            stack[sp++] = code[pc++];
            break;
        case OP_PUSH16:
            stack[sp++] = code[pc] | (uint32_t)code[pc + 1] << 8;
            pc += 2;
            break;
        case OP_PUSH32:
            stack[sp++] = code[pc] | (uint32_t)code[pc + 1] << 8 | (uint32_t)code[pc + 2] << 16 |
                          (uint32_t)code[pc + 3] << 24;
            pc += 4;
            break;
        case OP_DUP:
            stack[sp] = stack[sp - 1];
            sp++;
            break;
        case OP_DROP:
            sp--;
            break;
        case OP_SWAP: {
            const uint32_t t = stack[sp - 1];
            stack[sp - 1] = stack[sp - 2];
            stack[sp - 2] = t;
            break;
        }
        case OP_OVER:
            stack[sp] = stack[sp - 2];
            sp++;
            break;
        case OP_ADD:
            sp--;
            stack[sp - 1] += stack[sp];
            break;
        case OP_SUB:
            sp--;
            stack[sp - 1] -= stack[sp];
            break;
        case OP_MUL:
            sp--;
            stack[sp - 1] *= stack[sp];
            break;
        case OP_DIVU:
            sp--;
            // A zero divisor gives 0 instead of undefined behaviour in the host C code; MODU does
            // the same.
            stack[sp - 1] = stack[sp] ? stack[sp - 1] / stack[sp] : 0;
            break;
        case OP_MODU:
            sp--;
            stack[sp - 1] = stack[sp] ? stack[sp - 1] % stack[sp] : 0;
            break;
        case OP_AND:
            sp--;
            stack[sp - 1] &= stack[sp];
            break;
        case OP_OR:
            sp--;
            stack[sp - 1] |= stack[sp];
            break;
        case OP_XOR:
            sp--;
            stack[sp - 1] ^= stack[sp];
            break;
        case OP_SHL:
            sp--;
            // The mask keeps the count within 0 to 31, since shifting a 32-bit value by 32 or more
            // is undefined in C.
            stack[sp - 1] <<= stack[sp] & 31;
            break;
        case OP_SHR:
            sp--;
            stack[sp - 1] >>= stack[sp] & 31;
            break;
        case OP_ROTL: {
            sp--;
            const uint32_t r = stack[sp] & 31;
            const uint32_t v = stack[sp - 1];
            // A count of 0 is handled apart because v >> 32 would be undefined.
            stack[sp - 1] = r ? (v << r) | (v >> (32 - r)) : v;
            break;
        }
        case OP_NEG:
            stack[sp - 1] = -stack[sp - 1];
            break;
        case OP_NOT:
            stack[sp - 1] = !stack[sp - 1];
            break;
        case OP_LTU:
            sp--;
            stack[sp - 1] = stack[sp - 1] < stack[sp];
            break;
        case OP_EQ:
            sp--;
            stack[sp - 1] = stack[sp - 1] == stack[sp];
            break;
        case OP_GLOAD:
            stack[sp - 1] = globals[stack[sp - 1] % GLOBALS];
            break;
        case OP_GSTORE: // value address GSTORE
            sp -= 2;
            globals[stack[sp + 1] % GLOBALS] = stack[sp];
            break;
        case OP_BLOAD:
            stack[sp - 1] = bytes[stack[sp - 1] & 255];
            break;
        // Takes its operands in GSTORE's order, the value below the address, and keeps only the
        // low eight bits of the value.
        case OP_BSTORE:
            sp -= 2;
            bytes[stack[sp + 1] & 255] = (uint8_t)stack[sp];
            break;
        case OP_LLOAD:
            stack[sp++] = locals[fp][code[pc++] & 7];
            break;
        case OP_LSTORE:
            locals[fp][code[pc++] & 7] = stack[--sp];
            break;
        case OP_LINC:
            locals[fp][code[pc++] & 7]++;
            break;
        case OP_JMP:
            // Targets are absolute addresses in the code array, not offsets.
            pc = code[pc] | (uint32_t)code[pc + 1] << 8;
            break;
        case OP_JZ:
            // The condition is popped whether or not the jump is taken; when it is not, pc steps
            // over the two operand bytes.
            pc = stack[--sp] == 0 ? (code[pc] | (uint32_t)code[pc + 1] << 8) : pc + 2;
            break;
        case OP_JNZ:
            pc = stack[--sp] != 0 ? (code[pc] | (uint32_t)code[pc + 1] << 8) : pc + 2;
            break;
        case OP_CALL: {
            const uint32_t args = code[pc];
            const uint32_t to = code[pc + 1] | (uint32_t)code[pc + 2] << 8;
            // The operands are one count byte and a two-byte target, so execution resumes at pc +
            // 3. The address is stored under the caller's frame number, which is why RET lowers fp
            // before reading it.
            returns[fp] = pc + 3;
            fp++;
            // Pops from the last argument to the first, so the argument pushed first ends in slot
            // 0. For gcd(3, 11), 11 goes to slot 1 and then 3 to slot 0.
            for (uint32_t a = args; a > 0; a--)
                locals[fp][a - 1] = stack[--sp];
            pc = to;
            break;
        }
        // The value stack is left alone, so whatever the callee left on top is its result.
        case OP_RET:
            fp--;
            pc = returns[fp];
            break;
        default:
            *steps += n;
            return 0xDEADu;
        }
    }
}

// ---------------------------------------------------------------------------
// The programs.

struct entries {
    uint32_t sieve, fib, gcd_sum, hash;
};

// Emits the programs one after another and returns their entry addresses. Each takes its arguments
// in its first local slots and returns with its result on the stack.
static struct entries assemble(void)
{
    struct entries e;
    uint32_t loop, out, inner, inner_out;

    // sieve(): counts the primes below SIEVE, marking globals[0..SIEVE).
    e.sieve = here;
    // Globals survive between runs, so the marks of the previous round have to be cleared first.
    struct loop i = for_begin(0, 0, SIEVE);
    push(0);
    local(OP_LLOAD, 0);
    op(OP_GSTORE);
    for_end(i);
    push(0);
    local(OP_LSTORE, 1); // count
    i = for_begin(0, 2, SIEVE);
    local(OP_LLOAD, 0);
    op(OP_GLOAD);
    // Skips numbers already marked as multiples; patched below to land on the outer loop's step.
    const uint32_t marked = jump(OP_JNZ, 0);
    local(OP_LINC, 1);
    local(OP_LLOAD, 0);
    op(OP_DUP);
    op(OP_ADD);
    local(OP_LSTORE, 2); // j = 2i
    inner = here;
    local(OP_LLOAD, 2);
    push(SIEVE);
    op(OP_LTU);
    inner_out = jump(OP_JZ, 0);
    push(1);
    local(OP_LLOAD, 2);
    op(OP_GSTORE);
    local(OP_LLOAD, 2);
    local(OP_LLOAD, 0);
    op(OP_ADD);
    local(OP_LSTORE, 2);
    jump(OP_JMP, inner);
    patch(inner_out);
    // Both patches name the same address, the LINC that for_end emits next, so a marked number and
    // a finished inner loop continue alike.
    patch(marked);
    for_end(i);
    local(OP_LLOAD, 1);
    op(OP_RET);

    // fib(n): the n-th Fibonacci number modulo 2^32, by iteration.
    e.fib = here;
    // Slots 1 and 2 hold two successive numbers, starting at 0 and 1, and slot 0 counts down, so n
    // = 0 returns 0.
    push(0);
    local(OP_LSTORE, 1);
    push(1);
    local(OP_LSTORE, 2);
    loop = here;
    local(OP_LLOAD, 0);
    out = jump(OP_JZ, 0);
    local(OP_LLOAD, 1);
    local(OP_LLOAD, 2);
    // The copy becomes the new slot 1 while the original is still there for the sum. From 3 and 5
    // the stack is 3, 5, 5; slot 1 becomes 5 and slot 2 becomes 8.
    op(OP_DUP);
    local(OP_LSTORE, 1);
    op(OP_ADD);
    local(OP_LSTORE, 2);
    local(OP_LLOAD, 0);
    push(1);
    op(OP_SUB);
    local(OP_LSTORE, 0);
    jump(OP_JMP, loop);
    patch(out);
    local(OP_LLOAD, 1);
    op(OP_RET);

    // gcd(a, b) by remainders.
    const uint32_t gcd = here;
    loop = here;
    local(OP_LLOAD, 1);
    out = jump(OP_JZ, 0);
    local(OP_LLOAD, 0);
    local(OP_LLOAD, 1);
    // The remainder stays on the stack while b moves to slot 0, then goes to slot 1: (10, 16)
    // becomes (16, 10).
    op(OP_MODU);
    local(OP_LLOAD, 1);
    local(OP_LSTORE, 0);
    local(OP_LSTORE, 1);
    jump(OP_JMP, loop);
    patch(out);
    local(OP_LLOAD, 0);
    op(OP_RET);

    // gcd_sum(n): the sum of gcd(i * 7 + 3, i * 5 + 11) for i below n.
    e.gcd_sum = here;
    push(0);
    local(OP_LSTORE, 1);
    push(0);
    local(OP_LSTORE, 2);
    // Written out because the limit is the argument in slot 0, not a constant.
    loop = here;
    local(OP_LLOAD, 2);
    local(OP_LLOAD, 0);
    op(OP_LTU);
    out = jump(OP_JZ, 0);
    local(OP_LLOAD, 2);
    push(7);
    op(OP_MUL);
    push(3);
    op(OP_ADD);
    local(OP_LLOAD, 2);
    push(5);
    op(OP_MUL);
    push(11);
    op(OP_ADD);
    op(OP_CALL);
    emit(2);
    // The address goes in directly, without a patch, so gcd must be assembled before this point.
    emit16(gcd);
    local(OP_LLOAD, 1);
    op(OP_ADD);
    local(OP_LSTORE, 1);
    local(OP_LINC, 2);
    jump(OP_JMP, loop);
    patch(out);
    local(OP_LLOAD, 1);
    op(OP_RET);

    // hash(seed): fills the byte area from the seed, then hashes it.
    e.hash = here;
    i = for_begin(1, 0, 256);
    local(OP_LLOAD, 0);
    push(1103515245u);
    op(OP_MUL);
    push(12345);
    op(OP_ADD);
    // One copy is saved as the next seed; the other is shifted to give the byte to store.
    op(OP_DUP);
    local(OP_LSTORE, 0);
    push(16);
    op(OP_SHR);
    local(OP_LLOAD, 1);
    op(OP_BSTORE);
    for_end(i);
    push(2166136261u);
    local(OP_LSTORE, 2);
    i = for_begin(1, 0, 256);
    local(OP_LLOAD, 2);
    local(OP_LLOAD, 1);
    op(OP_BLOAD);
    op(OP_XOR);
    push(16777619u);
    op(OP_MUL);
    push(5);
    op(OP_ROTL);
    local(OP_LSTORE, 2);
    for_end(i);
    local(OP_LLOAD, 2);
    op(OP_RET);
    return e;
}

// A call of one program from a stub that halts with its result.
static uint32_t call(uint32_t entry, int args, const uint32_t *argv, uint32_t *steps)
{
    // The stub goes just after the programs and runs in frame 0, so the called program gets frame
    // 1.
    const uint32_t stub = here;
    for (int a = 0; a < args; a++)
        push(argv[a]);
    op(OP_CALL);
    emit((uint8_t)args);
    emit16(entry);
    op(OP_HALT);
    const uint32_t result = run(stub, steps);
    // Gives the stub's bytes back, so repeated calls reuse the same space instead of filling the
    // code array.
    here = stub;
    return result;
}

// ---------------------------------------------------------------------------
// The same computations in C.

static uint32_t c_sieve(void)
{
    static uint8_t marks[SIEVE];
    uint32_t count = 0;
    // The array is static and keeps the marks of the previous call.
    for (uint32_t i = 0; i < SIEVE; i++)
        marks[i] = 0;
    for (uint32_t i = 2; i < SIEVE; i++) {
        if (marks[i])
            continue;
        count++;
        for (uint32_t j = 2 * i; j < SIEVE; j += i)
            marks[j] = 1;
    }
    return count;
}

static uint32_t c_fib(uint32_t n)
{
    uint32_t a = 0, b = 1;
    while (n--) {
        const uint32_t t = a + b;
        a = b;
        b = t;
    }
    return a;
}

static uint32_t c_gcd(uint32_t a, uint32_t b)
{
    while (b) {
        const uint32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

static uint32_t c_gcd_sum(uint32_t n)
{
    uint32_t s = 0;
    for (uint32_t i = 0; i < n; i++)
        s += c_gcd(i * 7 + 3, i * 5 + 11);
    return s;
}

static uint32_t c_hash(uint32_t seed)
{
    uint8_t b[256];
    for (int i = 0; i < 256; i++) {
        seed = seed * 1103515245u + 12345u;
        b[i] = (uint8_t)(seed >> 16);
    }
    uint32_t h = 2166136261u;
    for (int i = 0; i < 256; i++) {
        h = (h ^ b[i]) * 16777619u;
        // Rotates left by 5, matching the ROTL in the assembled hash.
        h = (h << 5) | (h >> 27);
    }
    return h;
}

int main(void)
{
    const struct entries e = assemble();
    uint32_t sum = 0;
    uint32_t steps = 0;
    int ok = 1;
    for (uint32_t r = 0; r < ROUNDS; r++) {
        // With no arguments, call() never reads argv, so the null pointer is fine here.
        const uint32_t primes = call(e.sieve, 0, 0, &steps);
        const uint32_t n = 1000 + r * 37;
        const uint32_t fib = call(e.fib, 1, &n, &steps);
        const uint32_t pairs = 600 + r;
        const uint32_t gcds = call(e.gcd_sum, 1, &pairs, &steps);
        const uint32_t seed = r * 2654435761u;
        const uint32_t hash = call(e.hash, 1, &seed, &steps);
        if (primes != c_sieve() || fib != c_fib(n) || gcds != c_gcd_sum(pairs) ||
            hash != c_hash(seed))
            ok = 0;
        sum = (sum * 31u) ^ primes ^ fib ^ (gcds << 3) ^ hash;
    }
    printf("bytecode %lu steps, checksum %08lx\n", (unsigned long)steps, (unsigned long)sum);
    // The fixed checksum also catches an error that affects the machine and the C versions alike.
    if (!ok || sum != EXPECT_SUM) {
        printf("FAIL\n");
        return 1;
    }
    return 0;
}
