// Requests of the debug-server interface built for its dispatch fuzzing
// (the dispatch test and the fuzz target in tests/fuzz): each request field
// of a message's signature with a random value of its kind, records filled
// at random and put by the generated record writers.
#pragma once

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbserv_fixture.h"

// Random status data for the generated fillers.
template <class Rng>
void DbsTestFillStatus(uint32_t *which, StatusValueData *d, Rng &rng)
{
    *which = rng() % 33;
    StatusValueDataInit(d);
    if (*which == StatSysCall) {
        d->syscall.count = static_cast<uint16_t>(rng() % 5);
        d->syscall.args = static_cast<uint64_t *>(gen_calloc_hook(d->syscall.count, 8));
    }
}

namespace dispatch_cases {

using Rng = std::mt19937;

// A record of some type, filled at random, as the body of field id.
using RecordWriter = std::function<void(Msg &, int32_t, Rng &)>;

inline std::vector<RecordWriter> record_writers()
{
    std::vector<RecordWriter> out;
#define WRITER(T, InitFn, FreeFn, PrintFn, PutFn, GetFn)                                   \
    out.push_back([](Msg &m, int32_t id, Rng &rng) {                                \
        T r = {};                                                                   \
        InitFn(&r);                                                                 \
        DbsTestFill(&r, rng);                                                       \
        std::unique_ptr<STPPacket> p(new STPPacket(1, 2, STP_CLASS_BINARY, 0, 0, 0, 0, 1)); \
        DbsPutRecord(p.get(), id, &r, PutFn);                                       \
        std::vector<uint8_t> bytes = sent_payload(p.get());                         \
        bytes.resize(bytes.size() - 4); /* the trailing zero word */                \
        m.b.v.insert(m.b.v.end(), bytes.begin(), bytes.end());                      \
        void (*free_fn)(T *) = FreeFn;                                              \
        if (free_fn)                                                                \
            free_fn(&r);                                                            \
    });
    DBS1_FOR_EACH_RECORD(WRITER)
#undef WRITER
    return out;
}

inline int32_t field_id(const std::string &name)
{
    for (int32_t i = 0; i < DBS1_FIELD_COUNT; ++i) {
        if (name == DBServ1FieldNames[i])
            return i;
    }
    return 1;
}

// A request of message index: each request field of its signature with a
// random value of its kind; records of a random type.
inline Msg random_request(int32_t index, Rng &rng, const std::vector<RecordWriter> &records)
{
    std::string sig = DBServ1_target_msgTable[index].signature;
    size_t bar = sig.find("| ");
    if (index == 60 || index == 63)
        sig.erase(bar, sig.rfind(" info:") + 1 - bar);  // info is read from the request
    else if (bar != std::string::npos)
        sig.erase(bar);
    Msg m;
    for (const auto &[name, type] : signature_fields(sig)) {
        int32_t id = field_id(name);
        if (type == "%u1%")
            m.u8(id, static_cast<uint8_t>(rng()));
        else if (type == "%u2%")
            m.u16(id, static_cast<uint16_t>(rng()));
        else if (type == "%u4%")
            m.u32(id, rng() % 4 ? rng() % 8 : rng());
        else if (type == "%u8%")
            m.u64(id, DbsTest64(rng));
        else if (type == "%str%")
            m.str(id, rng() % 3 ? "text" : nullptr);
        else if (type == "{}") {
            m.begin(id);
            for (uint32_t n = rng() % 6; n > 0; --n)
                m.raw(rng() % 2 ? rng() % 20 : rng());
            m.end();
        } else if (type[0] == '*') {
            uint32_t n = rng() % 4;
            m.u32(DBS_ID_ARRAY_COUNT, n);
            for (uint32_t i = 0; i < n; ++i)
                records[rng() % records.size()](m, DBS_ID_ARRAY_ELEMENT, rng);
        } else {
            records[rng() % records.size()](m, id, rng);
        }
    }
    return m;
}

}  // namespace dispatch_cases
