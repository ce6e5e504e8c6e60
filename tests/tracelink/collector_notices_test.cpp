// What the collector's input makes the simulator say, repeated on one
// connection: each kind is said once, and the end of the connection says
// how many more came; the next connection says it again.
#include <string>
#include <vector>

#include "base/message_capture.h"
#include "trace/sim_utdl.h"
#include "trace/utdl/utdl.h"
#include "tracelink_fixture.h"

namespace {

std::vector<std::string> trigger_errors;

void RecordTriggerError(const char *text)
{
    trigger_errors.emplace_back(text);
}

struct CollectorNotices : LinkFixture {
    TsLinkOps savedOps = ts_link_ops;
    UtdlReportFn savedSink = utdl_config_error_sink;
    TraceSession *s = nullptr;
    uint8_t view[64] = {};

    CollectorNotices()
    {
        s = setUpTriggerTexts();
        trigger_errors.clear();
        utdl_config_error_sink = RecordTriggerError;
    }
    ~CollectorNotices() override
    {
        if (s && s->shm_view == view)
            s->shm_view = nullptr;
        utdl_config_error_sink = savedSink;
        ts_link_ops = savedOps;
        FreeUtdlSymbols();
        FreeUtdlTables();
    }
    // The collector's settings: one item, of the kind the test names.
    void setItems(const char *name, bool asText)
    {
        TraceConfigItems items;
        if (asText)
            items.addString(name, "yes", false);
        else
            items.addBool(name, true, false);
        TraceConfigItems out;
        bool changed = false;
        int32_t result = 0;
        link->TraceSetConfigItems(kId, items, true, true, result, changed, out);
        ASSERT_EQ(result, 1);
    }
};

int32_t FailingFill(TraceSession *, uint64_t *, uint32_t, uint32_t *, void *)
{
    return 0;
}

TEST_F(CollectorNotices, WhatTheCollectorRepeatsIsSaidOncePerConnection)
{
    ASSERT_NE(s, nullptr);
    const char *const kNoNewItems = "No New Items After Get Config Items";
    const struct {
        const char *what;
        void (*repeat)(CollectorNotices *);
        bool trigger;  // said through the trigger language's sink
        std::string said;
    } rows[] = {
        {"a setting of the wrong kind",
         [](CollectorNotices *f) {
             TraceConfigItems items;
             int32_t result = 0;
             f->link->TraceGetConfigItems(kId, result, items);
         },
         false,
         "TraceConfigItems::getBool called on non-Bool item \"No New Items After Get Config "
         "Items\"."},
        {"a trigger text that does not parse",
         [](CollectorNotices *f) {
             int32_t result = -1;
             f->link->TraceSetUtdl(kId, ":trigger = = $execute", result);
         },
         true, "Trace Configuration Error: 'parse error'"},
        {"a data request whose read-back fails",
         [](CollectorNotices *f) {
             f->s->hooks.fill_hook = FailingFill;
             f->s->shm_key = 77;
             f->s->shm_view = f->view;
             f->link->TraceDataRequest(kId, 0, 0, 1, 77, false);
         },
         false, "Error retrieving trace"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        setItems(kNoNewItems, true);
        for (int connection = 0; connection < 2; ++connection) {
            MessageCapture capture;
            trigger_errors.clear();
            for (int i = 0; i < 5; ++i)
                row.repeat(this);
            const std::vector<std::string> said = row.trigger ? trigger_errors : capture.texts();
            EXPECT_EQ(said, std::vector<std::string>{row.said});

            // The connection ends: the broker drops it, or the link goes.
            capture.clear();
            trigger_errors.clear();
            if (connection == 0) {
                link->markConnectionDown();
            } else {
                link->attachTransport(nullptr, 0, 0, 0);
                link->release();
                link = nullptr;
            }
            const std::vector<std::string> end = row.trigger ? trigger_errors : capture.texts();
            EXPECT_EQ(end, std::vector<std::string>{"4 more like this came from the trace "
                                                    "collector before its connection ended: " +
                                                    row.said});
            // The next connection is a link made anew.
            if (link)
                link->release();
            link = new TraceServ_DBServ;
            link->attachTransport(t.get(), 0, 0, 0);
            link->useLocalNumbering();
        }
        setItems(kNoNewItems, false);
    }

    // Without a collector every one is said.
    link->attachTransport(nullptr, 0, 0, 0);
    link->release();
    link = nullptr;
    TraceConfigItems items;
    items.addString("Cycle Counts", "yes", false);
    MessageCapture capture;
    for (int i = 0; i < 3; ++i)
        items.getBool("Cycle Counts");
    EXPECT_EQ(capture.texts().size(), 3u);
    link = new TraceServ_DBServ;
    link->attachTransport(t.get(), 0, 0, 0);
}

} // namespace
