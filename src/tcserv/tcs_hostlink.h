// The host link: the one object through which the simulator serves the
// debugger.
//
// TCS_HostLink implements the debug-server interface over the simulator. It
// owns the connection to the debugger, opened in one of three ways: through
// the service-router broker (service mode: the broker hands the debugger's
// connection to the service factory), by connecting to the debugger's host
// and port, or by listening on a port. It owns the status poller, the map
// of the entities the debugger described about itself and the debugger's
// capability flags. TCS_sim is the variant the start-up creates.
//
// ServeDebugger interleaves simulator slices, status polls and event-loop
// turns until the debugger quits, the broker goes away or the transport
// fails. The user's messages (UserMessage, UserMessageToPid) are dropped
// while the debugger leaves more than STPSpecClass::kMaxUnaskedOutput bytes
// unread; after each turn in which it has caught up, one message says how
// many were dropped. The link stays alive until the process exits: the calls to the
// debugger (tcs_calls.cpp) reach it through currentHostLink at any time,
// the exit flush included.
//
// Single-threaded. Handlers that wait for the debugger service the socket
// from inside the call, so further requests may be dispatched nested.
#ifndef OSTRIX_TCSERV_TCS_HOSTLINK_H
#define OSTRIX_TCSERV_TCS_HOSTLINK_H

#include <cstdint>

#include "dbserv/dbserv1_iface.h"
#include "stp/stp_listener.h"
#include "tcserv/tcs_poller.h"
#include "tcserv/records/tcs_entity_map.h"
#include "tcserv/tcs_servicerouter.h"

class TCS_HostLink;

// The capability flags read from the debugger's own entity.
struct TcsDebuggerCaps {
    bool debuggerInfoReceived = false;
    bool supportsRunControlGroups = false;
    bool supportsRMPInfo = false;
    bool asyncStatusSupport = false;
    bool debuggerExplicitDownload = false;
    bool supports64BitHostIOReturn = false;
};

// Merges the debugger's entities into map, leaves the merged entities in
// the array and, when the first is the Debugger entity, takes over its
// capability items.
void TcsApplyDebuggerEntities(TcsEntityArray *entities, TcsEntityMap *map,
                              TcsDebuggerCaps *caps);

// The simulator's status of a process as the poller asks for it.
uint32_t TcsAskSimulatorStatus(uint32_t pid, StatusValueData *data);
// The data of a status the simulator reported; the system-call words are
// copied into the value.
struct TcsSimStatus;
void TcsStatusDataFromSim(uint32_t which, const TcsSimStatus &detail, StatusValueData *data);

class TCS_HostLink : public DBServ1_target_Impl, public TcsStatusSink {
public:
    static TCS_HostLink *createForService();
    static TCS_HostLink *createConnecting(const char *host, int32_t port);
    static TCS_HostLink *createListening(int32_t port);

    void onConnectionDown() override;
    bool hostIsNumeric() const;
    // InfoChanged with no ids; with per-entity notices towards a debugger
    // that takes asynchronous status, a batch naming every live entity
    // reported so far instead.
    void notifyInfoChanged();
    // On: target-information replies are reduced to what changed since the
    // last reply (the map of reported entities is kept from then on).
    void setPerEntityNotices(bool on) { perEntityNotices = on; }
    bool hasPerEntityNotices() const { return perEntityNotices; }
    const TcsEntityMap *getReportedEntities() const { return reportedEntities; }

    // Operations of the link's own class that no request reaches; kept for
    // classes derived from the link. None has an effect; the second reports
    // 0.
    virtual void extensionOp1();
    virtual void extensionOp2(uint32_t &out);
    virtual void extensionOp3();

    bool isLinkStarted() const { return linkStarted; }
    bool isAbortRequested() const { return abortRequested; }
    void setAbortRequested(bool on) { abortRequested = on; }
    bool getSupportsRunControlGroups() const { return caps.supportsRunControlGroups; }
    bool getSupportsRMPInfo() const { return caps.supportsRMPInfo; }
    const TcsDebuggerCaps &capabilities() const { return caps; }
    // Whether a message can go out now: negotiated, up, transport alive.
    bool canSend() const;

    // ---- TcsStatusSink ---------------------------------------------------
    void statusUpdate(uint32_t pid, bool cacheValue, const StatusValue &xtra,
                      const ThreadStatusArray &statuses) override;
    void targetEvent(uint32_t pid, const TCS_ID &tcs_id, const StatusValue &event) override;

    // ---- Target information ------------------------------------------------
    void GetServerInfo(uint32_t protocolRev, uint32_t connectionMode, uint32_t &result,
                       ServerInfo &server_info, TcsServerInfo &tcs_server_info) override;
    void GetTargetInformation(const TcsEntityArray &multi_entity_array,
                              const TcsIdArray &tcs_id_array, uint32_t &result,
                              uint8_t &supported, TcsEntityArray &entity_array) override;
    void Quit(bool target_dead, uint32_t &result) override;
    void GetConnectionErrors(const TcsEntityArray &multi_entity_array, uint32_t &result,
                             char *&error_strings) override;
    void GetTaskList(uint32_t pid, TCS_ID tcs_id, uint32_t &result, uint32_t &count,
                     TaskList &tasklist) override;
    void AddressInfo(uint32_t pid, TCS_ID tcs_id, uint32_t type, uint32_t &result,
                     AddressInfoValue &val) override;
    void RefreshTarget(uint32_t pid, TCS_ID tcs_id, uint32_t type, uint32_t &result) override;
    void GetRemoteModules(uint32_t pid, TCS_ID tcs_id, uint32_t &result, uint32_t &count,
                          ModuleList &list) override;
    void GetRemoteCommands(uint32_t &result, uint32_t &count, uint32_t &len,
                           ByteArray &cmds) override;
    void GetRemoteSymbol(const char *name, uint32_t &result, gadr &val) override;
    void GetTargetSymbol(const char *name, uint32_t &result, uint32_t &addr) override;
    void GetCpuList(uint32_t &result, CpuList &list) override;
    void GetProcessList(uint32_t &result, ProcessList &list) override;
    void GetProcessInfo(uint32_t pid, TCS_ID tcs_id, uint32_t &result,
                        ProcessInfo &info) override;
    void GetExcInfo(uint32_t pid, TCS_ID tcs_id, uint32_t &result,
                    ExceptionInfoList &info) override;
    void CheckStatus(uint32_t pid, TCS_ID tcs_id, uint32_t &result, StatusValue &xtra,
                     U32Array &reg_value_pairs) override;

    // ---- Memory, registers, run control, breakpoints, processes and groups ----
    void ReadMemory(uint32_t pid, TCS_ID tcs_id, uint32_t space, const gadr &addr,
                    const MVALUE &value, uint32_t &result, char *&error_message, MVALUE &rvalue,
                    ReadInfo info) override;
    void WriteMemory(uint32_t pid, TCS_ID tcs_id, uint32_t space, const gadr &addr,
                     const MVALUE &value, uint32_t &result, char *&error_message) override;
    void ReadRegister(uint32_t pid, TCS_ID tcs_id, uint16_t regNum, uint32_t &result,
                      uint32_t &value) override;
    void ReadMultipleRegisters(uint32_t pid, TCS_ID tcs_id, const U32Array &registers,
                               U32Array &results, U32Array &values) override;
    void WriteRegister(uint32_t pid, TCS_ID tcs_id, uint16_t regNum, uint32_t val,
                       uint32_t &result) override;
    void WriteMultipleRegisters(uint32_t pid, TCS_ID tcs_id, const U32Array &registers,
                                const U32Array &values, U32Array &results) override;
    void DoSingleStep(uint32_t pid, uint32_t space, const gadr &addr, uint8_t type,
                      uint8_t flags, const StepItemArray &items, uint32_t &result,
                      StatusValue &xtra) override;
    void Resume(uint32_t pid, uint32_t space, const gadr &addr, uint8_t fInStep, uint8_t type,
                const ResumeItemArray &items, uint32_t &result) override;
    void SetBreakpoint(uint32_t pid, TCS_ID tcs_id, uint32_t space, const gadr &addr,
                       uint8_t type, uint8_t action, uint32_t count,
                       const BreakpointInfo &dbserv_bp_info, uint32_t &result,
                       char *&feedback_string) override;
    void RemoveBreakpoint(uint32_t pid, TCS_ID tcs_id, uint32_t space, const gadr &addr,
                          uint8_t type, uint32_t &result, char *&feedback_string,
                          uint64_t &count_remaining) override;
    void HaltProcess(uint32_t pid, TCS_ID tcs_id, uint8_t type, uint32_t &result) override;
    void Process_Terminate(uint32_t pid, TCS_ID tcs_id, uint32_t &result) override;
    void DetachProcess(uint32_t pid, TCS_ID tcs_id, uint8_t fCont, uint32_t &result) override;
    void AttachProcess(uint32_t pid, TCS_ID tcs_id, uint8_t fHalt, uint32_t &result,
                       TcsEntityArray &entity_array) override;
    void ReadBlock(uint32_t pid, TCS_ID tcs_id, uint32_t space, const gadr &start,
                   uint32_t count, uint8_t size, uint32_t &result, char *&error_message,
                   ByteArray &data, ReadInfo info) override;
    void WriteBlock(uint32_t pid, TCS_ID tcs_id, uint32_t space, const gadr &start,
                    uint32_t count, uint8_t size, const ByteArray &buf, uint32_t &result,
                    char *&error_message) override;
    void RemoteBlockFill(uint32_t pid, TCS_ID tcs_id, uint32_t space, const gadr &start,
                         uint32_t count, const MVALUE &value, uint32_t &result) override;
    void RemoteCopyBlock(uint32_t pid, TCS_ID tcs_id, uint32_t srcSpace, const gadr &src,
                         uint32_t destSpace, const gadr &dest, uint32_t len, uint8_t size,
                         uint32_t &result) override;
    void DirectCommand(uint32_t pid, TCS_ID tcs_id, const char *command, uint32_t &result,
                       char *&response) override;
    void HostDidSysCall(uint32_t pid, TCS_ID tcs_id, uint32_t ret, uint64_t ret64,
                        uint8_t err) override;
    void SetHardwareBreak(uint32_t pid, TCS_ID tcs_id, uint32_t type, uint32_t space,
                          const gadr &start, const gadr &size, const gadr &mask,
                          uint32_t count, const MVALUE &cmpval, const MVALUE &cmpmask,
                          const HardwareBreakInfo &info, uint32_t &result, uint32_t &id,
                          char *&feedback_string, HardwareBreakResult &extended_result) override;
    void RemoveHardwareBreak(uint32_t pid, TCS_ID tcs_id, uint32_t id, uint32_t &result,
                             char *&feedback_string) override;
    void ReadCString(uint32_t pid, TCS_ID tcs_id, uint32_t space, const gadr &addr,
                     uint32_t &result, char *&cstr, uint32_t &len) override;
    void ManipulateGroup(const char *name, uint32_t code, const U32Array &ids, uint32_t type,
                         const TcsIdArray &tcs_ids, uint32_t &result) override;
    void ActOnGroup(const StringArray &groupNames, const U32Array &groupCodes, uint32_t type,
                    const StringArray &triggerNames, const U32Array &triggerCodes,
                    uint32_t triggerType, const gadr &addr, uint32_t &result) override;
    void Halt(const TcsIdArray &tcs_ids, uint32_t &result) override;
    void AbortCommand() override;
    void GetProfileData(TCS_ID tcs_id, const char *filename, uint32_t &result) override;

    // ---- Commands, sessions, console and the trace service (tcs_commands.cpp) ----
    void SpecialCommand(uint32_t pid, TCS_ID tcs_id, uint8_t code, uint32_t length,
                        const char *data, uint32_t &result) override;
    void SaveState(const char *fname, uint32_t &result) override;
    void ControlSessionMode(uint32_t type, uint32_t flags, const char *password,
                            const char *newpassword, const char *username, uint32_t &result,
                            uint32_t &mode) override;
    void GotConsoleInput(uint32_t arg, uint32_t len, const char *data,
                         uint32_t &result) override;
    void GetBufferedPrintData(TCS_ID tcs_id, uint32_t max_size, char *&str,
                              uint32_t &result) override;
    void TraceFindService(uint32_t pid, TCS_ID tcs_id, uint32_t id, const char *arg,
                          bool use_cwd, const char *pando_cwd, uint32_t &result) override;

    // ---- Tracepoints, cache and TLB views, profiles (tcs_views.cpp) -------------
    void SetTracepoint(uint32_t pid, TCS_ID tcs_id, const Tracepoint &tp, uint32_t &result,
                       uint32_t &id) override;
    void ControlTracepoint(uint32_t pid, TCS_ID tcs_id, uint32_t space, const U64Value &where,
                           uint32_t id, uint32_t control, uint32_t &result) override;
    void GetTracepointList(uint32_t pid, TCS_ID tcs_id, uint32_t &result,
                           TracepointList &list) override;
    void GetTracepointBuffer(uint32_t pid, TCS_ID tcs_id, uint32_t count, uint32_t offset,
                             uint32_t &result, ByteArray &data) override;
    void ControlTracepointBuffer(uint32_t pid, TCS_ID tcs_id, uint32_t control, uint32_t flags,
                                 uint32_t arg1, uint32_t arg2, uint32_t &result,
                                 uint32_t &size) override;
    void GetCacheInfo(uint32_t pid, TCS_ID tcs_id, uint32_t cache, uint32_t &result,
                      CacheDefinition &def) override;
    void GetCacheData(uint32_t pid, TCS_ID tcs_id, uint32_t cache, uint32_t set,
                      uint32_t num_sets, uint32_t way, uint32_t num_ways, uint32_t &result,
                      CacheContents &data) override;
    void FindCacheEntries(uint32_t pid, TCS_ID tcs_id, uint32_t address, const gadr &addr,
                          uint32_t &result, CacheLookup &data) override;
    void GetTLBInfo(uint32_t pid, TCS_ID tcs_id, uint32_t &result, TlbDefinition &def) override;
    void GetTLBData(uint32_t pid, TCS_ID tcs_id, uint32_t entry_num, uint32_t &result,
                    TlbEntry &data) override;
    void GetPipelineAnnotation(uint32_t pid, TCS_ID tcs_id, uint32_t &result,
                               AnnotationList &data) override;
    void GetICacheAnnotation(uint32_t pid, TCS_ID tcs_id, uint32_t &result,
                             AnnotationList &data) override;
    void GetDCacheAnnotation(uint32_t pid, TCS_ID tcs_id, uint32_t &result,
                             AnnotationList &data) override;
    void SetProfileEnabled(TCS_ID tcs_id, const char *filename, bool enabled, uint32_t hz,
                           uint32_t &result) override;
    void WriteProfileBuffers(uint32_t pid, TCS_ID tcs_id, uint32_t fWrite, uint32_t fClear,
                             uint32_t &result) override;

    // ---- Registers, program loading and processes ------------------------------
    void GetRegisterList(uint32_t pid, TCS_ID tcs_id, RegisterDescList &regs,
                         RegisterAliasList &aliases, uint32_t &result) override;
    void FormatRegister(uint32_t pid, TCS_ID tcs_id, uint16_t reg, uint32_t format,
                        char *&text) override;
    void ReadThreadRegister(uint32_t pid, TCS_ID tcs_id, uint32_t tid, uint16_t reg,
                            uint32_t &result, uint32_t &val) override;
    void WriteThreadRegister(uint32_t pid, TCS_ID tcs_id, uint32_t tid, uint16_t reg,
                             uint32_t val, uint32_t &result) override;
    void DoTraceservSingleStep(uint32_t pid, TCS_ID tcs_id, uint32_t pc, uint64_t pc64,
                               uint32_t opcode, const U32Array &wr_reg, const U32Array &wr_val,
                               const U32Array &wr_known, const U32Array &rd_reg,
                               U32Array &rd_val, U32Array &rd_known) override;
    void LoadUserProgram(const char *filename, const char *args, const gadr &stack_ptr,
                         uint32_t pid, TCS_ID tcs_id, const gadr &textbase,
                         const gadr &database, uint32_t flags, const char *pandoFile,
                         const char *runDirectory, uint32_t &result, uint32_t &new_pid,
                         TCS_ID &new_tcs_id, TcsEntityArray &entity_array) override;
    void LoadUserProgramWithEnv(const char *filename, const char *args, const gadr &stack_ptr,
                                uint32_t pid, TCS_ID tcs_id, const gadr &textbase,
                                const gadr &database, uint32_t flags, const char *pandoFile,
                                const char *runDirectory, const StringArray &envKeys,
                                const StringArray &envValues, uint32_t &result,
                                uint32_t &new_pid, TCS_ID &new_tcs_id,
                                TcsEntityArray &entity_array) override;
    void SendSignal(uint32_t pid, TCS_ID tcs_id, uint32_t signal, uint32_t &result) override;
    void SignalAction(uint32_t pid, TCS_ID tcs_id, uint32_t signal, uint32_t action,
                      uint32_t &result) override;
    void HardwareReset(uint32_t pid, TCS_ID tcs_id, uint32_t action, uint32_t flags,
                       uint32_t &status, uint32_t &result) override;

    // ---- State used by the serving loop and the calls to the debugger ---------
    TcsStatusPoller *poller = nullptr;
    bool systemPolling = true;
    bool linkStarted = false;
    bool serviceMode = false;
    bool listenMode = false;
    bool connectMode = false;
    char *host = nullptr;
    uint32_t port = 0;
    ServiceRouterClient *serviceRouter = nullptr;
    bool abortRequested = false;
    TcsDebuggerCaps caps;
    // The entities the debugger sent about itself.
    TcsEntityMap *debuggerEntities;
    bool perEntityNotices = false;
    // The entities sent to the debugger, while perEntityNotices is on.
    TcsEntityMap *reportedEntities = nullptr;

protected:
    TCS_HostLink();
    ~TCS_HostLink() override;
    // The user is told in one line how many of the messages the debugger
    // left unread were dropped.
    void unaskedDropped(int64_t count) override;
    // The direct modes: the mode, host and port, a new transport attached
    // with the default RN pair, and the link's own retry handler.
    void initConnecting(const char *host, int32_t port, bool listen);
    // A new link of class Link for service mode or a direct mode.
    template <class Link>
    static Link *makeLink(bool service, const char *host, int32_t port, bool listen);
};

class TCS_sim : public TCS_HostLink {
public:
    static TCS_sim *createForService();
    static TCS_sim *createConnecting(const char *host, int32_t port);

    void GetServerInfo(uint32_t protocolRev, uint32_t connectionMode, uint32_t &result,
                       ServerInfo &server_info, TcsServerInfo &tcs_server_info) override;
    void TraceFindService(uint32_t pid, TCS_ID tcs_id, uint32_t id, const char *arg,
                          bool use_cwd, const char *pando_cwd, uint32_t &result) override;

protected:
    friend class TCS_HostLink;
    TCS_sim() = default;
    ~TCS_sim() override = default;
};

// Bounds the link's waits; stops at once when the virtual connection is
// down; each wait step is one event-loop turn.
class TCS_HostLink_rh : public TimeoutSTPRetryHandler {
public:
    TCS_HostLink_rh(TCS_HostLink *link, int32_t ms);
    bool retryOp() override;
    void wait() override;

protected:
    const char *downText_;
    int32_t stepMs_;
    TCS_HostLink *link_;
};

class IdleConnRetryHandler : public TCS_HostLink_rh {
public:
    IdleConnRetryHandler(TCS_HostLink *link, int32_t ms, int32_t stepMs);
};

class DBServ_ServiceFactory : public ServiceFactory {
public:
    DBServ_ServiceFactory(const char *name, TCS_HostLink *link);
    STPSpecClass *create(STPTransport *transport, int32_t localRN, int32_t remoteRN) override;

private:
    TCS_HostLink *link_;
};

// The run directory of the last load request (null: none); the profile
// writer puts its files there.
const char *TcsRunDirectory(void);

// The one host link of the process, or null.
extern TCS_HostLink *currentHostLink;
// Set by the serving loop after a slice in which the target ran.
extern bool targetActivity;

// The service name "dbserv.<program base name>" (".exe" cut); the caller
// frees it.
char *DbservServiceName(const char *programPath);
DBServ_ServiceFactory *MakeDbservServiceFactory(const char *programPath, TCS_HostLink *link);
// Service mode: waits up to 60 s for the broker's negotiated connection;
// true on failure.
bool SetupHostLink(TCS_HostLink *link, ServiceRouterClient *router);
// Creates the poller and opens (or synchronises) the connection; ends the
// process with "Failed to synchronize, exiting." on failure.
void HostLinkStartConnection(TCS_HostLink *link, RetryHandler *retryHandler,
                             STPErrorInfo *error);
// 0 when the link ended normally, 1 when the transport failed.
int32_t ServeDebugger(TCS_HostLink *link, bool runSimulator);

// Writes what waits in the transport's output, for at most limitMs, so
// that the last messages (the Quit reply among them) are not lost when the
// connection closes or the process exits.
void TcsDrainOutput(STPTransport *t, int64_t limitMs);

// One simulator slice: 1 when the target ran the whole slice. Tests replace
// it.
extern int32_t (*TcsRunSlice)(void);

#endif  // OSTRIX_TCSERV_TCS_HOSTLINK_H
