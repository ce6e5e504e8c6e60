// External peripherals: separate programs that own address ranges of the
// target's memory and speak the SIMIO protocol of 20-byte messages (five
// u32 words: time, command, address, size, data) over a TCP connection
// ("connect host port") or over a socket pair to a program the simulator
// starts itself ("spawn command line"). A target load or store in a range
// becomes a request that waits for its DATA_OK or DATA_ERROR reply; while
// it waits, and whenever the step loop polls, the peripheral may read and
// write target memory, raise interrupts, reset or pause the simulator.
//
// Words travel little-endian unless the peripheral's startup reply asked
// for byte-reversed words. A peripheral that cannot be reached, or that
// closes its connection or sends a short message, stays configured but
// unconnected: accesses to its ranges fail instead of waiting for ever.
//
// Single-threaded and blocking.
#pragma once

#include <cstdint>
#include <cstdio>

#include "sim/simstate.h"

struct ExtPeripheral {
    ExtPeripheral *next;
    char *text;            // host name (connect) or command line (spawn); owned
    uint16_t port;
    uint32_t *ranges;      // pairs first, last (inclusive); owned
    int32_t range_count;
    int32_t read_handle;   // -1 while not connected
    int32_t write_handle;
    uint16_t number;       // connect and spawn lines from 0 in file order
    uint8_t kind;          // 0 connect, 1 spawn
    uint8_t swap;          // words byte-reversed on this link
    int32_t child;         // process id of a spawned peripheral, 0 otherwise
};
typedef ExtPeripheral EpRecord;

enum : uint32_t {
    SIMIO_STARTUP = 1,
    SIMIO_SHUTDOWN = 2,
    SIMIO_RESET_REQUEST = 3,
    SIMIO_RESET_CYCLE = 4,
    SIMIO_RESET_FLUSH = 5,
    SIMIO_PAUSE_START = 6,
    SIMIO_PAUSE_END = 7,
    SIMIO_STOP = 8,
    SIMIO_NOP = 9,
    SIMIO_LOAD = 10,
    SIMIO_STORE = 11,
    SIMIO_DATA = 12,
    SIMIO_DATA_OK = 13,
    SIMIO_DATA_ERROR = 14,
    SIMIO_LOAD_LOCK = 15,
    SIMIO_STORE_COND = 16,
    SIMIO_DATA_SUCCESS = 17,
    SIMIO_DATA_FAIL = 18,
    SIMIO_RH32_INT_LEVEL = 50,
    SIMIO_RH32_INT_EVENT = 51,
    SIMIO_RH32_SURPRISE = 52,
    SIMIO_DATA_OK_REQUEST = 53,
    SIMIO_ERROR = 0xFFFFFFFFu,
};

struct SimioMessage {
    uint32_t time;
    uint32_t command;
    uint32_t address;
    uint32_t size;
    uint32_t data;
};

// Reads the configuration and connects its peripherals; 1 when every
// peripheral was handled, 0 after an error or a refusal.
int32_t EpSetup(const char *file_name);
// The records read from a file (last configured first), or null after an
// error, which is reported and leaves nothing configured.
EpRecord *EpReadConfigFile(const char *file_name);
int32_t EpConnectAll(EpRecord *list);
// The peripheral owning the address, or null. With "-cosim" every address
// belongs to the co-simulation side.
ExtPeripheral *EpFindRange(uint32_t address);
// False when no peripheral can own an address of [first, last].
bool EpMayOwnAny(uint32_t first, uint32_t last);
// One access of 1, 2 or 4 bytes: 1 success, 0 failure.
int32_t EpLoad(uint32_t pid, uint32_t address, MemAccessUnit *unit, ExtPeripheral *peripheral);
int32_t EpStore(uint32_t pid, uint32_t address, MemAccessUnit *unit, ExtPeripheral *peripheral);
// Serves every message waiting on any peripheral; called once per
// instruction while ep_poll_wanted is set.
void EpPollConnections(void);
extern bool ep_poll_wanted;
// Disconnects every peripheral, closes the log and the co-simulation.
void EpShutdown(void);
// The log of the traffic ("-simio_log").
void OpenSimioLog(const char *file_name);
