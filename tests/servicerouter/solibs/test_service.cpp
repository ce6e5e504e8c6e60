// A service library for the shared-object tests. Its four entry points pass
// each call on to the functions the test installs, so that the service half
// runs in the test with the client's own code.
#include <cstdint>

struct SrTestBackend {
    int32_t (*initialize)(void *const *args);
    int32_t (*shutdown)(int32_t handle);
    uint8_t (*negotiate)(int32_t handle);
};

namespace {
SrTestBackend backend = {};
}

extern "C" {

__attribute__((visibility("default"))) void srtest_install(const SrTestBackend *b)
{
    backend = *b;
}

// The sixteen arguments travel as one array of their addresses.
__attribute__((visibility("default"))) int32_t initializeService(
    void *a1, void *a2, void *a3, void *a4, void *a5, void *a6, int64_t a7, void *a8, void *a9,
    void *a10, void *a11, void *a12, void *a13, void *a14, int64_t a15, void *a16)
{
    void *const args[16] = {a1,  a2,  a3,  a4,  a5,  a6,  reinterpret_cast<void *>(a7),
                            a8,  a9,  a10, a11, a12, a13, a14,
                            reinterpret_cast<void *>(a15), a16};
    return backend.initialize ? backend.initialize(args) : -1;
}

__attribute__((visibility("default"))) int32_t shutdownService(int32_t handle)
{
    return backend.shutdown ? backend.shutdown(handle) : 0;
}

__attribute__((visibility("default"))) uint8_t negotiate(int32_t handle)
{
    return backend.negotiate ? backend.negotiate(handle) : 0;
}

#ifndef SRTEST_NO_DRIVE_IDLE
__attribute__((visibility("default"))) int32_t driveIdle(int32_t)
{
    return 0;
}
#endif
}
