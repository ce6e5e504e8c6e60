// An extension library that exercises its five callbacks once, from
// simext_init, and writes what they answered to the file named by
// SIMEXT_STUB_OUT. SIMEXT_STUB_RESULT, when set, is what simext_init answers
// (1 otherwise).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

struct Callbacks {
    int32_t (*ReadRegister)(uint16_t reg, uint32_t *value);
    int32_t (*WriteRegister)(uint16_t reg, uint32_t value);
    int32_t (*ReadWord)(uint32_t address, uint32_t *value);
    int32_t (*WriteWord)(uint32_t address, uint32_t value);
    int32_t (*RegisterHook)(uint32_t index, void *function);
};

int init_calls = 0;

void Hook(void) {}

}  // namespace

extern "C" int32_t simext_init(Callbacks *cb)
{
    ++init_calls;
    const char *out = std::getenv("SIMEXT_STUB_OUT");
    FILE *f = out ? std::fopen(out, "a") : nullptr;
    if (f) {
        uint32_t r3 = 0, r3_after = 0, word = 0;
        const int32_t wr = cb->WriteRegister(3, 0x5A5A0003);
        const int32_t rr = cb->ReadRegister(3, &r3_after);
        (void)r3;
        const int32_t ww = cb->WriteWord(0x1000, 0xCAFEF00D);
        const int32_t rw = cb->ReadWord(0x1000, &word);
        std::fprintf(f, "init %d\n", init_calls);
        std::fprintf(f, "write_register %d\nread_register %d 0x%08x\n", wr, rr, r3_after);
        std::fprintf(f, "write_word %d\nread_word %d 0x%08x\n", ww, rw, word);
        std::fprintf(f, "hook0 %d\nhook1 %d\n", cb->RegisterHook(0, (void *)Hook),
                     cb->RegisterHook(1, (void *)Hook));
        std::fclose(f);
    }
    const char *result = std::getenv("SIMEXT_STUB_RESULT");
    return result ? std::atoi(result) : 1;
}
