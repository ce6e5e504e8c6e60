// The link to the trace collector: the "dbserver" side of the TraceServ1
// interface, one object, reached through the service-router client as
// service "TraceServ.DBServer" ("TraceServ.DBServerMaster" for mode 25).
// It is made on demand by the first ConnectTraceServer and lives as long as
// its service connection; the last session's end drops that connection.
//
// What the collector's input makes the simulator say (a configuration item
// of the wrong kind, a trigger text that does not parse, a data request
// that fails) is said once per connection (traceserv/ts_notices.h): the
// link's notices (those of its virtual connection, which also take what
// the collector's packets and replies cause) are the current ones from its
// making, and the end of its connection says how many more came.
//
// Single-threaded (event loop). Replies are awaited inside the sends.
#ifndef OSTRIX_TRACESERV_LINK_TS_LINK_H
#define OSTRIX_TRACESERV_LINK_TS_LINK_H

#include <cstdint>

#include "traceserv/link/ts_session.h"
#include "traceserv/traceserv1_iface.h"

class TraceServ_DBServ : public TraceServ1_dbserver_Impl {
public:
    // Sets the global pointers; the destructor clears them and shuts every
    // session down.
    TraceServ_DBServ();
    ~TraceServ_DBServ() override;

    void TraceGetHardwareCaps(int32_t id, bool supports_generic_config, int32_t &result,
                              TraceHardwareCaps &data) override;
    void TraceStart(int32_t id, bool no_clear, int32_t &result,
                    TraceConfigItems &items_changed) override;
    void TraceStop(int32_t id, bool suppress_notification, int32_t &result,
                   bool &read_unknown_from_target) override;
    void TraceSetUtdl(int32_t id, const char *utdl_str, int32_t &result) override;
    // Data retrieval (ts_retrieve.cpp).
    void TraceGetDataInfo(int32_t id, int32_t &num_packets, int32_t &trigger,
                          uint64_t &num_packets_64, uint64_t &trigger_64, int32_t &result,
                          bool &buffer_wrapped, float &frequency) override;
    void TraceReadyForData(int32_t id, bool now, bool now_due_to_halt, bool now_due_to_exit,
                           bool done_with_old_data, bool retrieve_more,
                           uint64_t retrieve_more_bytes, bool retrieve_all) override;
    void TraceDataRequest(int32_t id, int32_t start, int32_t num_probe, int32_t num,
                          int32_t shm_key, bool backwards) override;
    void TraceAbortDownload(int32_t id) override;
    void TraceSetIncrementalRetrieve(int32_t id, bool enabled) override;
    void TraceSetRetrieveBackward(int32_t id, bool backward) override;
    void TraceGetPhysicalBufferSize(int32_t id, uint64_t &bytes, uint64_t &incremental_bytes,
                                    bool &have_incremental_bytes, int32_t &result) override;
    void TraceGetOpcodes(int32_t id, int32_t space, int32_t address, uint64_t address64,
                         int32_t &start, uint64_t &start64, int32_t &length,
                         uint8_t *&data) override;
    void TraceSetTriggerPosition(int32_t id, int32_t percentage, int32_t &result) override;
    void TraceSetTargetData(int32_t id, const TraceTargetData &data,
                            bool traceserv_supports_generic_config, int32_t &result) override;
    void TraceSetTaskTrace(int32_t id, bool enabled) override;
    void TraceSetVerificationMode(int32_t id, int32_t mode, int32_t &result) override;
    void TraceVMGetRegisters(int32_t id, int32_t packet, CountedU32Array &reg_nums,
                             CountedU32Array &reg_vals) override;
    void TraceSessionEnding(int32_t id) override;
    void ReadRegister(int32_t pid, int32_t reg_num, uint8_t &retcode, int32_t &value) override;
    void ReadMemory64(int32_t pid, uint64_t addr, uint8_t &retcode, uint64_t &value) override;
    void TraceGetConfigItems(int32_t id, int32_t &result, TraceConfigItems &items) override;
    void TraceSetConfigItems(int32_t id, const TraceConfigItems &items,
                             bool supports_items_changed, bool supports_only_caps_changes,
                             int32_t &result, bool &items_changed,
                             TraceConfigItems &items_out) override;

    bool use_shmid = false;
    bool supports_generic_config = false;
    bool supports_64bit_pnum = false;
};
extern TraceServ_DBServ *theTraceServDBServ;

// Creates and connects the link once, then registers the session of id.
// config_name null is sent as an empty text.
bool ConnectTraceServer(int32_t id, uint32_t mode, bool use_cwd, const char *directory,
                        uint8_t without_halt, const char *config_name);
int32_t ReportTraceUtdlError(TraceSession *s, const char *text);
void SendTraceCapabilitiesChanged(TraceSession *s, bool only_caps_changed);
// The collector is told the ring is full: TraceBufferStatus (id, 100).
void SendTraceBufferFull(int32_t id);

// The service name for a connection mode.
const char *TraceServiceName(uint32_t mode);
// buffer_size_max from buffer_size_max_64: the low word up to 0xFFFFF000.
void ClampTraceCaps(TraceHardwareCaps *caps);

// Fills the debugger link's trace seams with the sessions and the link.
void InstallTraceServerLink(void);

#endif  // OSTRIX_TRACESERV_LINK_TS_LINK_H
