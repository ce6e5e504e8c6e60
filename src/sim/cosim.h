// Co-simulation with an outside hardware model through the shared library
// "libvia_soft.so" (opened by that bare name, so the dynamic loader's search
// path decides which file it is), and extension libraries named by
// "-simext" that get five callbacks into the simulated process.
//
// The co-simulation library turns memory accesses of co-simulated ranges,
// section loads and register accesses into request records; what it does
// with them is its own affair. The twelve optional hooks of cosim_hooks
// shape the requests and judge the responses; nothing installs them yet, so
// a start reports failure even when the library accepted it.
//
// Single-threaded.
#pragma once

#include <cstdint>

#include "sim/simstate.h"

// The request record handed to the library: 104 bytes.
struct CosimRequest {
    uint64_t request_id;     // 0 when built by the simulator
    uint32_t bim_request;    // registers: 1 read, 2 write
    uint32_t cosim_flags;
    uint32_t bim_flags;
    uint32_t address_low;
    uint32_t address_high;
    uint32_t unnamed28;
    uint64_t buffer;         // data to write or load; 0 for reads
    uint32_t request_len;
    uint32_t cycle_count;
    uint16_t unnamed48;
    uint16_t wait_cycles;
    uint32_t padding;
    uint64_t next_cycle_info;
    uint64_t user_data;
    uint32_t user_data_len;
    uint8_t unnamed76[12];
    uint8_t reserved[16];
};
static_assert(sizeof(CosimRequest) == 104, "the library's request layout");

// A message the library reports: level, type, text.
struct CosimMessage {
    int32_t level;
    int32_t type;
    const char *text;
};

// Each hook may be null; an absent hook answers 0 (or does nothing).
struct CosimHooks {
    int32_t (*start_check)(void);
    const char *(*interface_version)(void);
    const char *(*library_version)(void);
    void *(*cpu_state)(uint32_t *length);
    int32_t (*interrupt)(const uint8_t *buffer, uint32_t length);
    int32_t (*register_read)(CosimRequest *request, uint32_t pid, uint16_t reg, uint64_t *value);
    int32_t (*register_write)(CosimRequest *request, uint32_t pid, uint16_t reg, uint64_t value);
    void (*read_prepare)(CosimRequest *request);
    void (*write_prepare)(CosimRequest *request);
    void (*load_prepare)(CosimRequest *request);
    int32_t (*response)(const void *response, CosimRequest *request, uint32_t count, uint8_t size,
                        void *context);
    int32_t (*reset)(void);
};
extern CosimHooks cosim_hooks;

// The library's file name.
extern const char *const kCosimLibrary;

// Starts co-simulation: 1 when it started, else 0. The argument is unused.
int32_t CosimInit(uint32_t unused = 0);
// 1 when the library closed cleanly, else 0.
int32_t CosimClose(void);
// 1 when every response was accepted, else 0; context is the caller's
// memory unit or null.
int32_t CosimTransact(const CosimRequest *request, uint32_t count, uint32_t size, void *context);
int32_t CosimLoad(uint32_t pid, uint32_t address, MemAccessUnit *unit, uint32_t flags);
int32_t CosimStore(uint32_t pid, uint32_t address, MemAccessUnit *unit, uint32_t flags);
int32_t CosimMemRead(uint32_t pid, uint64_t address, uint32_t count, uint32_t size,
                     MemAccessUnit *unit, uint32_t flags);
int32_t CosimMemWrite(uint32_t pid, uint64_t address, uint32_t count, uint32_t size,
                      uint8_t *buffer, uint32_t flags);
// A loaded section's bytes (1 when accepted).
int32_t CosimLoadSection(uint64_t address, const uint8_t *data, uint32_t size);
int32_t CosimRegRead(uint32_t pid, uint16_t reg, uint64_t *value);
int32_t CosimRegWrite(uint32_t pid, uint16_t reg, uint64_t value);
int32_t CosimEndOfInstruction(uint32_t cycles);
int32_t CosimCheckInterrupt(void);
int32_t CosimCommand(const char *text, char **reply);
// The "cosim" simulator command.
void CosimCommandHandler(const char *argument);
// The reset hook's answer (0 without it).
int32_t CosimReset(void);
// Reports the library's messages as "cve: " warnings; always 0.
int32_t CosimReportMessages(void);
void CosimDumpRequest(const CosimRequest *request);
// To and from the library's byte order: count elements of size bytes.
void CosimSwapBytes(uint8_t *buffer, uint32_t count, uint32_t size);

// ---------------------------------------------------------------------------
// Extension library ("-simext").

// The table handed to simext_init, in this order.
struct SimextCallbacks {
    int32_t (*ReadRegister)(uint16_t reg, uint32_t *value);
    int32_t (*WriteRegister)(uint16_t reg, uint32_t value);
    int32_t (*ReadWord)(uint32_t address, uint32_t *value);
    int32_t (*WriteWord)(uint32_t address, uint32_t value);
    int32_t (*RegisterHook)(uint32_t index, void *function);
};

// 1 when the library was loaded and its simext_init answered 1, else 0.
int32_t SimextLoad(const char *path);
// The callbacks themselves.
int32_t SimextReadRegister(uint16_t reg, uint32_t *value);
int32_t SimextWriteRegister(uint16_t reg, uint32_t value);
int32_t SimextReadWord(uint32_t address, uint32_t *value);
int32_t SimextWriteWord(uint32_t address, uint32_t value);
// 1 when recorded; the table has one slot (index 0): other indexes are
// refused with 0.
int32_t SimextRegisterHook(uint32_t index, void *function);

// Core operations the callbacks and the peripherals need beyond the
// simulator's other tables; start-up fills them (null: refused).
struct SimDeviceOps {
    bool (*WriteDebugRegister)(uint32_t pid, uint32_t reg, uint32_t value);
    // Raises interrupt line n in the core.
    bool (*RaiseInterrupt)(int32_t line);
};
extern SimDeviceOps sim_device_ops;
