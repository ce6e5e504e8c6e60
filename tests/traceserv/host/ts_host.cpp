// A test program that hosts the recording double of the trace collector's
// interface on one TCP connection, for the test collector
// (tests/traceserv/collector.py).
//
//     ts_host localhost PORT
//
// (the simulator's own direct-link arguments). It connects to the
// collector on 127.0.0.1:PORT, negotiates, and answers
// every request with values made from the request's own fields, so the
// collector can tell that each field arrived. Its receive and send logs go
// to standard output, one line each, followed by a "CALL: <handler>" line
// per handler call. TraceSessionEnding makes it send each of its eleven
// messages once (the requests wait for the collector's replies), print
// "DONE", close the connection and exit 0. Exit 1: no connection or no
// negotiation; exit 2: the connection ended before TraceSessionEnding.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/genalloc.h"
#include "stp/stp_listener.h"
#include "stp/stp_log.h"
#include "stp/stp_transport.h"
#include "traceserv/traceserv1_recorder.h"

namespace {

// The waits of a send end after this long without an answer, so a silent
// collector fails the test instead of hanging it.
constexpr int32_t kWaitMs = 20000;

void InstallHandlers(TraceServ1_Recorder *link, bool *ending)
{
    link->on_TraceGetHardwareCaps = [](int32_t id, bool generic, int32_t &result,
                                       TraceHardwareCaps &caps) {
        result = id + (generic ? 1 : 0);
        caps.arch = 3;
        caps.data_is_valid = true;
        caps.supports_generic_config = generic;
        caps.buffer_size_max = 0x800000;
        caps.buffer_size_max_64 = 0x100000000ull;
        caps.u.sim.cycle_counts = 1;
        caps.u.sim.bit64 = 1;
        memcpy(caps.identifier, "sim", 3);
    };
    link->on_TraceStart = [](int32_t id, bool noClear, int32_t &result, TraceConfigItems &changed) {
        result = id;
        changed.addBool("Trace Started", !noClear, false);
    };
    link->on_TraceStop = [](int32_t id, bool suppress, int32_t &result, bool &unknown) {
        result = id;
        unknown = suppress;
    };
    link->on_TraceSetUtdl = [](int32_t, const char *utdl, int32_t &result) {
        result = utdl ? static_cast<int32_t>(strlen(utdl)) : -1;
    };
    link->on_TraceGetDataInfo = [](int32_t id, int32_t &num, int32_t &trigger, uint64_t &num64,
                                   uint64_t &trigger64, int32_t &result, bool &wrapped,
                                   float &frequency) {
        num = id * 100;
        trigger = id * 50;
        num64 = 0x100000000ull + static_cast<uint32_t>(id);
        trigger64 = 0x200000000ull;
        result = 1;
        wrapped = true;
        frequency = 1.5f;
    };
    link->on_TraceGetPhysicalBufferSize = [](int32_t id, uint64_t &bytes, uint64_t &incremental,
                                             bool &have, int32_t &result) {
        bytes = 0x800000ull * static_cast<uint32_t>(id);
        incremental = 0x1000;
        have = true;
        result = 1;
    };
    link->on_TraceGetOpcodes = [](int32_t, int32_t space, int32_t address, uint64_t address64,
                                  int32_t &start, uint64_t &start64, int32_t &length,
                                  uint8_t *&data) {
        start = address;
        start64 = address64;
        length = space;  // the collector asks for as many bytes as it names in space
        data = static_cast<uint8_t *>(gen_calloc_hook(static_cast<uint64_t>(space > 0 ? space : 0), 1));
        for (int32_t i = 0; i < space; ++i)
            data[i] = static_cast<uint8_t>(0xA0 + i);
    };
    link->on_TraceSetTriggerPosition = [](int32_t, int32_t percentage, int32_t &result) {
        result = percentage * 2;
    };
    link->on_TraceSetTargetData = [](int32_t, const TraceTargetData &data, bool generic,
                                     int32_t &result) {
        result = data.arch == 3 ? static_cast<int32_t>(data.u.sim.buffer_size >> 12) : -1;
        if (!generic)
            result = -2;
    };
    link->on_TraceSetVerificationMode = [](int32_t, int32_t mode, int32_t &result) {
        result = mode + 1;
    };
    link->on_TraceVMGetRegisters = [](int32_t, int32_t packet, CountedU32Array &nums,
                                      CountedU32Array &vals) {
        nums.count = 2;
        nums.data = static_cast<uint32_t *>(gen_calloc_hook(2, sizeof(uint32_t)));
        nums.data[0] = static_cast<uint32_t>(packet);
        nums.data[1] = static_cast<uint32_t>(packet) + 1;
        vals.count = 1;
        vals.data = static_cast<uint32_t *>(gen_calloc_hook(1, sizeof(uint32_t)));
        vals.data[0] = 0x80000000u;
    };
    link->on_TraceSessionEnding = [ending](int32_t) { *ending = true; };
    link->on_ReadRegister = [](int32_t, int32_t reg, uint8_t &retcode, int32_t &value) {
        retcode = 1;
        value = reg * 16;
    };
    link->on_ReadMemory64 = [](int32_t pid, uint64_t addr, uint8_t &retcode, uint64_t &value) {
        retcode = pid == 0x11 ? 1 : 0;
        value = addr + 1;
    };
    link->on_TraceGetConfigItems = [](int32_t, int32_t &result, TraceConfigItems &items) {
        static const char *const kSizes[] = {"4 bits", "8 bits", "16 bits"};
        static const int32_t kInts[] = {4, 8, 16};
        result = 1;
        items.addNum("Buffer Size", 0x800000, false);
        items.addChoice("Port Size", 3, kSizes, "8 bits", kInts);
        items.addString("Utdl", nullptr, true);
    };
    link->on_TraceSetConfigItems = [](int32_t, const TraceConfigItems &items, bool supportsChanged,
                                      bool, int32_t &result, bool &changed,
                                      TraceConfigItems &out) {
        result = static_cast<int32_t>(items.num);
        changed = supportsChanged;
        out = items;
        out.addBool("Applied", true, false);
    };
}

// Each outgoing message once; the replies of the four requests are logged
// by the link's receive log.
void SendEverything(TraceServ1_Recorder *link)
{
    TraceHardwareCaps caps;
    TraceHardwareCapsInit(&caps);
    caps.arch = 3;
    caps.u.sim.has_variable_length_instructions = 1;
    link->send_TraceBufferStatus(7, 50, true);
    link->send_TraceCapabilitiesChanged(7, caps, true, true);
    int32_t syncId = 0;
    link->send_TraceCreateSynchronizer(2, syncId);
    link->send_TraceDataReady(7, 0x123456789ull, 0x100, 0x20, 0x30, 0x4000, true, true);
    link->send_TracePutDataInfo(7, 100, 50, 0x100000000ull, 0x32, true, false, true, false, true,
                                0x99, false, true);
    bool useShmid = false;
    bool generic = false;
    bool pnum64 = false;
    int32_t result = 0;
    link->send_TraceRegisterTraceable(7, "sim core", true, useShmid, result, generic, pnum64);
    link->send_TraceSessionEnded(7, true);
    int32_t setResult = 0;
    link->send_TraceSetSynchronizer(7, syncId, setResult);
    link->send_TraceStartNotification(7, true, true);
    link->send_TraceStopNotification(7, true);
    int32_t utdlResult = 0;
    link->send_TraceUtdlError(7, nullptr, utdlResult);
    printf("OUTPUTS: id:%d use_shmid:%d result:%d supports_generic_config:%d "
           "supports_64bit_pnum:%d set_result:%d utdl_result:%d\n",
           syncId, useShmid, result, generic, pnum64, setResult, utdlResult);
}

}  // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc != 3 || strcmp(argv[1], "localhost") != 0) {
        fprintf(stderr, "usage: ts_host localhost PORT\n");
        return 1;
    }
    auto *t = new STPTransport;
    STPErrorInfo error;
    if (!t->connect("127.0.0.1", atoi(argv[2]), &error)) {
        fprintf(stderr, "ts_host: %s\n", error.text);
        t->release();
        return 1;
    }
    STPFileLog log(stdout, false);
    auto *link = new TraceServ1_Recorder;
    link->attachTransport(t, 0, 0, 0);
    link->setLogs(&log);
    link->installRetryHandler(new TimeoutSTPRetryHandler(t, kWaitMs));
    bool ending = false;
    InstallHandlers(link, &ending);

    int status = 0;
    TimeoutSTPRetryHandler negotiation(t, kWaitMs);
    link->negotiate(&negotiation, &error);
    if (error.failed() || !link->isNegotiated()) {
        fprintf(stderr, "ts_host: no negotiation: %s\n", error.text);
        status = 1;
    } else {
        printf("NEGOTIATED: peer:%s\n", link->peerName() ? link->peerName() : "");
        size_t reported = 0;
        while (!ending && !t->isDead() && !error.failed()) {
            t->serviceOnce(100, &error);
            for (; reported < link->calls.size(); ++reported)
                printf("CALL: %s\n", link->calls[reported].c_str());
        }
        if (ending) {
            SendEverything(link);
            printf("DONE\n");
        } else {
            status = 2;
        }
    }
    link->attachTransport(nullptr, 0, 0, 0);
    link->release();
    t->close(nullptr);
    t->release();
    return status;
}
