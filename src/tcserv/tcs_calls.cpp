// The calls to the debugger (see tcs_calls.h).
#include "tcserv/tcs_calls.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/genalloc.h"
#include "base/genargword.h"
#include "base/genexit.h"
#include "base/genout.h"
#include "base/gensys.h"
#include "base/genstr.h"
#include "sim/hostlink.h"
#include "tcserv/tcs_hostlink.h"
#include "utility/ut_idle.h"

namespace {

// Carries the simulator's messages, notifications and questions to the debugger and keeps a small
// table of callbacks. Calls that need the debugger look up the current link each time. Without
// one, user messages and program output are mostly printed locally, notifications are dropped and
// questions give a default answer. The first user message that can go out registers an exit flush
// and a listener for the connection's end; the listener's flag later tells the flush whether
// draining still has a purpose. The callbacks work without the link: they sit in eight lists and
// are run by key.
bool listener_registered = false;
// Set by the listener and read by DbservFlushAtExit. It is not reset, so one ended connection
// rules out the flush for the rest of the process.
bool link_died = false;
// Answers already given by the debugger, kept by CPU name. Both lists are created together in
// DbservIsCpuSupported.
std::vector<std::string> *supported_cpus = nullptr;
std::vector<std::string> *unsupported_cpus = nullptr;

struct CallbackEntry {
    uint32_t key;
    DbservCallbackFn function;
    CallbackEntry *next;
};
// Each bucket is a singly linked list with the newest entry first; the public functions check the
// index before using it.
CallbackEntry *buckets[8] = {};

class TcsLinkConnectionDiedListener : public ConnectionDiedListener {
public:
    using ConnectionDiedListener::ConnectionDiedListener;
    void connectionDied(STPSpecClass *) override { link_died = true; }
};

TCS_HostLink *Link(void)
{
    return currentHostLink;
}

// The link when it can carry a message now, else null.
TCS_HostLink *SendingLink(void)
{
    TCS_HostLink *link = Link();
    return link && link->canSend() ? link : nullptr;
}

TCS_ID ThreadOf(uint32_t pid)
{
    return TcsIdMake(pid, TCS_ENTITY_TYPE_THREAD, 0, false);
}

// Has the link's output flushed at the simulator's exit (DbservFlushAtExit)
// and its connection's end noted, at the first message that can go out:
// messages queued without waiting for the debugger (those sent at once
// among them) reach it so before an exit.
void RegisterExitFlush(TCS_HostLink *link)
{
    // Once per process: without this guard each message would add another listener and another
    // exit handler.
    if (listener_registered)
        return;
    TcsServiceRouter()->addConnectionDiedListener(new TcsLinkConnectionDiedListener(link));
    // Handlers registered this way run on std::exit or a return from main, but not when the
    // process is aborted.
    std::atexit(DbservFlushAtExit);
    listener_registered = true;
}

bool Contains(const std::vector<std::string> *list, const char *name)
{
    for (const std::string &s : *list) {
        if (s == name)
            return true;
    }
    return false;
}

} // namespace

// ---- The link's forms of the simulator's message calls ------------------------------

void TcsLinkMessage(const char *text)
{
    // Asks for a link that can send now, so a message that could not go out is shown locally
    // instead.
    TCS_HostLink *link = SendingLink();
    if (!link) {
        DbservLocalPrint(0, text, true);
        return;
    }
    link->send_UserMessage(text, 0);
    RegisterExitFlush(link);
}

void TcsLinkPrintfMessage(const char *text)
{
    // Unlike TcsLinkMessage, this hands the text over even when the link cannot send at the
    // moment, and prints nothing locally without a link. The exit flush is registered only if the
    // link can send after the call.
    if (TCS_HostLink *link = Link()) {
        link->send_UserMessage(text, 1);
        if (link->canSend())
            RegisterExitFlush(link);
    }
}

void TcsLinkTargetOutput(const char *text)
{
    TCS_HostLink *link = SendingLink();
    if (!link) {
        // Output of the program is never dropped for want of a debugger.
        gen_fprintf(stderr, "%s", text);
        std::fflush(stderr);
        return;
    }
    link->send_CommandResponse(text, 1);
}

void TcsLinkAbort(void)
{
    if (TCS_HostLink *link = Link())
        link->send_Abort(1);
}

void TcsLinkInfoChanged(void)
{
    if (TCS_HostLink *link = Link())
        link->notifyInfoChanged();
}

bool TcsLinkAsyncStatusSupport(void)
{
    TCS_HostLink *link = Link();
    return link && link->capabilities().asyncStatusSupport;
}

void TcsLinkRegsChanged(void)
{
    if (TCS_HostLink *link = Link())
        link->send_RegsChanged();
}

void TcsLinkHasPrintData(const TCS_ID &thread, int32_t sendNow)
{
    // Any non-zero sendNow is passed on as 1.
    if (TCS_HostLink *link = Link())
        link->send_HasPrintData(thread, sendNow ? 1 : 0);
}

// ---- Messages and notifications ------------------------------------------------------

void DbservMessageToPid(const char *text, uint32_t pid)
{
    // Tested first, so in quiet mode the text is neither sent nor printed locally.
    if (DbservGetQuiet())
        return;
    TCS_HostLink *link = SendingLink();
    if (!link) {
        DbservLocalPrint(pid, text, true);
        return;
    }
    // The process is named twice, by its pid and by the thread id made from it with uniquifier 0.
    link->send_UserMessageToPid(text, pid, ThreadOf(pid), 0);
    RegisterExitFlush(link);
}

void DbservRefresh(void)
{
    if (TCS_HostLink *link = Link())
        link->send_Refresh();
}

void DbservConsoleOutput(uint32_t arg, uint32_t len, const char *data)
{
    if (TCS_HostLink *link = Link())
        link->send_ConsoleOutput(arg, len, data);
}

void DbservConsoleInput(uint32_t arg, uint32_t len)
{
    if (TCS_HostLink *link = Link())
        link->send_ConsoleInput(arg, len);
}

void DbservShowAddress(uint32_t pid, uint32_t address)
{
    // The 32-bit address fills the low half of the gadr and the high half is 0.
    if (TCS_HostLink *link = Link())
        link->send_ShowAddress(pid, ThreadOf(pid), gadr{address, 0}, 1);
}

// ---- Questions -----------------------------------------------------------------------------

uint64_t DbservGetSymbolAddressIn(const char *name, uint64_t context)
{
    // Without a link this initial value is what the caller gets, so a failed lookup can be told
    // from address 0.
    gadr result = kDbsInvalidGadr;
    if (TCS_HostLink *link = Link())
        link->send_GetSymAdr(name, gadr{static_cast<uint32_t>(context),
                                        static_cast<uint32_t>(context >> 32)},
                             result);
    // hi is widened before the shift; hi 1 and lo 0x20 give 0x100000020.
    return (static_cast<uint64_t>(result.hi) << 32) | result.lo;
}

uint64_t DbservGetSymbolAddress(const char *name)
{
    // This context sets only the low half to all ones; split up, its high half is 0.
    return DbservGetSymbolAddressIn(name, 0xFFFFFFFFu);
}

int32_t DbservGetExpressionValue(const char *expression, uint32_t *value)
{
    // Without a link both the value and the result are 0.
    uint32_t val = 0;
    uint32_t result = 0;
    if (TCS_HostLink *link = Link())
        link->send_GetExpVal(expression, val, result);
    // value may be null when only the result matters.
    if (value)
        *value = val;
    return static_cast<int32_t>(result);
}

void DbservQuery(QueryValue *answer, uint32_t pid, const QueryValue *request)
{
    // Initialised before the link is checked, so the caller can pass the answer to
    // DbservQueryValueFree on either path.
    QueryValueInit(answer);
    TCS_HostLink *link = Link();
    if (!link) {
        answer->type = 0;
        answer->opt = 5;
        return;
    }
    QueryValue req;
    QueryValueInit(&req);
    // Without a request the freshly initialised value is sent. After the assignment req may share
    // storage with *request, so it must not be given to QueryValueFree here.
    if (request)
        req = *request;  // only read by the sender
    link->send_Query(pid, ThreadOf(pid), req, *answer);
}

void DbservQueryValueFree(QueryValue *value)
{
    QueryValueFree(value);
    // Initialising again after the free means a second call finds an empty value, not stale
    // pointers.
    QueryValueInit(value);
}

int32_t DbservPandoCmd(uint32_t pid, const PandoCmdRequest *request)
{
    // The result is 0 without a link. request is dereferenced only when there is one, and then
    // must not be null.
    uint32_t result = 0;
    if (TCS_HostLink *link = Link())
        link->send_PandoCmd(pid, ThreadOf(pid), *request, result);
    return static_cast<int32_t>(result);
}

int32_t DbservHostSysCall(uint32_t pid, const SysCallArgs *args)
{
    uint32_t result = 0;
    if (TCS_HostLink *link = Link())
        link->send_HostSysCall(pid, ThreadOf(pid), *args, result);
    return static_cast<int32_t>(result);
}

bool DbservIsCpuSupported(const char *name)
{
    TCS_HostLink *link = Link();
    // This false is not remembered, so the same name is put to the debugger once a link exists.
    if (!link || !name)
        return false;
    // Testing one pointer is enough, because both lists are made in this block.
    if (!supported_cpus) {
        supported_cpus = new std::vector<std::string>;
        unsupported_cpus = new std::vector<std::string>;
    }
    if (Contains(supported_cpus, name))
        return true;
    if (Contains(unsupported_cpus, name))
        return false;
    bool answer = false;
    // Reached only for a name in neither list. The answer is then stored with a copy of the name,
    // so repeating the question costs no further message.
    link->send_IsTargetSupported(0, name, 0, answer);
    (answer ? supported_cpus : unsupported_cpus)->push_back(name);
    return answer;
}

// ---- Exit and event loop ----------------------------------------------------------------------

void DbservSleepExit(int32_t status)
{
    gen_sleep(5);
    gen_exit_hook(status);
    // Reached only if the hook returns; std::exit then runs the registered exit handlers,
    // DbservFlushAtExit among them.
    std::exit(status);
}

bool DbservServiceOnce(void)
{
    // Without a notifier no events are served, but the abort request below is still checked.
    if (IdleNotifier *n = IdleNotifier::instance()) {
        n->notifySocketActivity(0, true, true);
        n->notifyIdle(false);
        n->notifyTimers(true);
    }
    // Fetched after the events were served, so an abort request that arrived with them is reported
    // by this same call.
    TCS_HostLink *link = Link();
    return link && link->isAbortRequested();
}

void DbservFlushAtExit(void)
{
    TCS_HostLink *link = Link();
    // Once the connection has ended nobody would read the output, and draining would only hold up
    // the exit.
    if (link_died || !link)
        return;
    TcsDrainOutput(link->getTransport(), 2000);
    // The count of messages dropped while the debugger did not read goes
    // out now that it has, as the serving loop would have sent it; where
    // it still reads nothing, the count stays unsent and the exit waits no
    // longer.
    if (link->droppedUnasked() != 0) {
        link->reportDroppedUnasked();
        // The count is read again because only a drop to 0 shows that the report was queued; only
        // then is there something new to drain.
        if (link->droppedUnasked() == 0)
            TcsDrainOutput(link->getTransport(), 2000);
    }
}

// ---- Callbacks --------------------------------------------------------------------------------------

void DbservAddCallback(uint32_t key, uint32_t bucket, DbservCallbackFn function)
{
    // Valid buckets are 0 to 7; any other is ignored without a message, here and in the two
    // functions below.
    if (bucket >= 8)
        return;
    // Removing first keeps each pair of key and function at most once in a bucket. Adding a pair
    // again moves it to the front, so it then runs first.
    DbservRemoveCallback(key, bucket, function);
    auto *e = static_cast<CallbackEntry *>(gen_calloc_hook(1, sizeof(CallbackEntry)));
    e->key = key;
    e->function = function;
    e->next = buckets[bucket];
    buckets[bucket] = e;
}

void DbservRemoveCallback(uint32_t key, uint32_t bucket, DbservCallbackFn function)
{
    if (bucket >= 8)
        return;
    // p points at the link leading to the entry, not at the entry, so the head and a middle entry
    // are unlinked in the same way. One match is enough, since DbservAddCallback prevents
    // duplicates.
    for (CallbackEntry **p = &buckets[bucket]; *p; p = &(*p)->next) {
        if ((*p)->key == key && (*p)->function == function) {
            CallbackEntry *gone = *p;
            *p = gone->next;
            gen_free_hook(gone);
            return;
        }
    }
}

void DbservRunCallbacks(uint32_t key, uint32_t bucket)
{
    if (bucket >= 8)
        return;
    for (CallbackEntry *e = buckets[bucket]; e;) {
        // Read before the call, so a callback may remove its own entry. It must leave the
        // following entry in place, because that one is visited next.
        CallbackEntry *next = e->next;
        // 0 is a wildcard on both sides: running key 0 calls every entry, and an entry under key 0
        // runs for every key. The function receives the entry's own key, so running key 5 calls
        // such an entry with 0.
        if (key == 0 || e->key == 0 || e->key == key)
            e->function(e->key);
        e = next;
    }
}

void DbservClearCallbacks(void)
{
    // head is a reference to the bucket itself, so each list ends up null and the table can be
    // filled again.
    for (CallbackEntry *&head : buckets) {
        while (head) {
            CallbackEntry *next = head->next;
            gen_free_hook(head);
            head = next;
        }
    }
}

// ---- Further entries -----------------------------------------------------------------------------

int32_t SimLoadUserProgramWithEnv(const char *, const char *, const StringArray *,
                                  const StringArray *)
{
    return 0;
}

int32_t SetExtendedArgumentSplitting(int32_t on)
{
    SetUseIndargRules(on);
    return on;
}

int32_t SetWindowsArgumentQuoting(int32_t on)
{
    // The setting is reduced to 0 or 1, but the caller gets its own value back: 4 stores 1 and
    // returns 4.
    IndargCmdLineRules = on ? 1 : 0;
    return on;
}
