// Fuzz target: the debug-server interface's request dispatch. The input is
// the byte stream a debugger sends on the link; each request is decoded
// field by field by the generated dispatcher and answered by the recording
// double of the interface.
// Seeds: one request of each of a few messages, their records put by the
// generated record writers (dbserv/dispatch_cases.h).
#include "fuzz_target.h"

#include "base/genout.h"
#include "dbserv/dispatch_cases.h"

using namespace dispatch_cases;

std::vector<std::string> FuzzSeeds()
{
    std::vector<std::string> out;
    std::vector<RecordWriter> records = record_writers();
    Rng rng(75);
    for (int32_t index = 0; index < DBS1_RECV_COUNT; index += 7) {
        Msg m = random_request(index, rng, records);
        while (m.b.v.size() % 4)
            m.b.v.push_back(0);
        RawHeader h;
        h.cls = STP_CLASS_BINARY;
        h.message = index;
        h.flags = STP_FLAG_REPLY_WANTED;
        std::vector<uint8_t> bytes = raw_packet(h, m.bytes());
        out.emplace_back(bytes.begin(), bytes.end());
    }
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Quiet();
    DbsLink link;
    link.recvLog.lines.clear();
    link.partner.send(std::vector<uint8_t>(data, data + size));
    link.t->handleRead(nullptr);
    take_output(link.t.get());
    return 0;
}
