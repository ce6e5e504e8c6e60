// The host link: construction, retry handlers, the service factory, the
// connection start and the serving loops (see tcs_hostlink.h).
#include "tcserv/tcs_hostlink.h"

#include <cstring>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "base/genformat.h"
#include "base/genlibinit.h"
#include "base/genout.h"
#include "base/genpath.h"
#include "base/genstr.h"
#include "base/zepho.h"
#include "stp/stp_transport.h"
#include "tcserv/tcs_entitychanges.h"
#include "tcserv/tcs_simbridge.h"
#include "utility/ut_idle.h"

// Opens the simulator's connection to the debugger and serves it until the session ends. A link
// for a direct mode gets its transport at creation. A service-mode link has none until the service
// factory attaches one, which SetupHostLink waits for, so that call comes before ServeDebugger.
// HostLinkStartConnection then builds the status poller and negotiates, and one of two loops
// alternates simulator slices, poll passes and event-loop turns. The loops run while linkStarted
// holds, and targetActivity carries the news of a running target from one iteration to the next.
TCS_HostLink *currentHostLink = nullptr;
bool targetActivity = false;
int32_t (*TcsRunSlice)(void) = TcsSimRunSlice;

namespace {

// The link's own waits, in milliseconds (a timeout handler of the transport
// waits exactly what it is given).
constexpr int32_t kLinkWaitMs = 1200000;
// The direct loop's handler, which starts the connection.
constexpr int32_t kDirectLoopWaitMs = 30000;
constexpr int64_t kServiceSetupMs = 60000;
// Five minutes, counted in ServeService from the end of the connection start. It applies while the
// broker has reported no connection request.
constexpr int64_t kNoRequestQuitMs = 300000;
// How long the end of the direct loop lets queued output drain.
constexpr int64_t kFlushLimitMs = 2000;

IdleNotifier *Notifier(void)
{
    return IdleNotifier::instance();
}

// The serving loop's turn: the socket wait, idle work, the due timers.
void ServeTurn(int32_t waitMs)
{
    IdleNotifier *n = Notifier();
    if (!n)
        return;
    // The socket wait comes first and takes the whole wait the loop computed, so timers that fall
    // due during it are handled in the same turn.
    n->notifySocketActivity(waitMs, true, false);
    n->notifyIdle(false);
    n->notifyTimers(false);
}

// A retry wait's turn: idle work, ready timers, a bounded socket wait.
void RetryTurn(int32_t waitMs)
{
    IdleNotifier *n = Notifier();
    if (!n)
        return;
    n->notifyIdle(false);
    n->notifyTimers(true);
    n->notifySocketActivity(waitMs, true, true);
}

// Matches the text anywhere in the program name; a null name counts as no match. The answer is
// passed to the status poller when it is built.
bool LumbraMode(void)
{
    const char *name = gen_getprogname();
    return name && std::strstr(name, "lumbra") != nullptr;
}

} // namespace

void TcsDrainOutput(STPTransport *t, int64_t limitMs)
{
    if (!t)
        return;
    // The limit is tested between service steps of 10 ms, so the call can overrun it by about one
    // step. A dead transport, an empty output queue or a failed step ends the drain sooner, and
    // the error stays local because callers get no result.
    const int64_t deadline = ut_get_time_ms() + limitMs;
    while (!t->isDead() && t->hasPendingOutput() && ut_get_time_ms() < deadline) {
        STPErrorInfo error;
        t->serviceOnce(10, &error);
        if (error.failed())
            break;
    }
}

// ---- Construction ---------------------------------------------------------------

TCS_HostLink::TCS_HostLink() : debuggerEntities(new TcsEntityMap)
{
    // Its end lines name the debugger, routed through the broker or not.
    setPeerLabel("the debugger");
}

TCS_HostLink::~TCS_HostLink()
{
    // The transport is detached before the poller and the maps are freed, so the connection is
    // gone while the rest of the link is taken apart.
    attachTransport(nullptr, 0, 0, 0);
    delete poller;
    TcsEntityMapDestroy(debuggerEntities);
    delete debuggerEntities;
    if (reportedEntities) {
        TcsEntityMapDestroy(reportedEntities);
        delete reportedEntities;
    }
    gen_free_hook(host);
    // Another link may have become the current one, so the global is cleared just when it names
    // this object.
    if (currentHostLink == this)
        currentHostLink = nullptr;
}

void TCS_HostLink::initConnecting(const char *host_, int32_t port_, bool listen)
{
    (listen ? listenMode : connectMode) = true;
    port = static_cast<uint32_t>(port_);
    // The link owns this copy and its destructor frees it. A listening link has no host and keeps
    // null.
    host = host_ ? gen_strdup(host_) : nullptr;
    STPTransport *t = new STPTransport(STPTransport::kDefaultBufferSize);
    t->setPeerLabel("the debugger");
    attachTransport(t, 0, 0, 0);
    // Drops the creation reference; from here the transport lives by the link's attachment.
    t->release();
    // The handler's constructor reads the link's transport, so this must follow attachTransport.
    installRetryHandler(new TCS_HostLink_rh(this, kLinkWaitMs));
}

template <class Link>
Link *TCS_HostLink::makeLink(bool service, const char *host_, int32_t port_, bool listen)
{
    // Constructors of the link classes are protected. This works for TCS_sim because it names
    // TCS_HostLink as a friend.
    Link *link = new Link;
    if (service)
        link->serviceMode = true;
    else
        link->initConnecting(host_, port_, listen);
    return link;
}

TCS_HostLink *TCS_HostLink::createForService()
{
    return makeLink<TCS_HostLink>(true, nullptr, 0, false);
}

TCS_HostLink *TCS_HostLink::createConnecting(const char *host_, int32_t port_)
{
    return makeLink<TCS_HostLink>(false, host_, port_, false);
}

TCS_HostLink *TCS_HostLink::createListening(int32_t port_)
{
    return makeLink<TCS_HostLink>(false, nullptr, port_, true);
}

TCS_sim *TCS_sim::createForService()
{
    return makeLink<TCS_sim>(true, nullptr, 0, false);
}

TCS_sim *TCS_sim::createConnecting(const char *host_, int32_t port_)
{
    return makeLink<TCS_sim>(false, host_, port_, false);
}

void TCS_HostLink::onConnectionDown() {}

void TCS_HostLink::unaskedDropped(int64_t count)
{
    // The suffix carries both the plural and the verb: a count of 1 gives "1 message was dropped",
    // 5 gives "5 messages were dropped". The shift by 20 turns the byte limit into MiB.
    char *text = gen_asprintf("warning: %I64d message%s dropped: the debugger left more than "
                              "%d MiB of output unread\n",
                              count, count == 1 ? " was" : "s were", kMaxUnaskedOutput >> 20);
    send_UserMessage(text, 0);
    gen_free_hook(text);
}

// True when no character other than a digit is found, so a dot or a letter makes it false. A null
// host is false, while an empty one never enters the loop and gives true.
bool TCS_HostLink::hostIsNumeric() const
{
    if (!host)
        return false;
    for (const char *p = host; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
    }
    return true;
}

bool TCS_HostLink::canSend() const
{
    // The null test comes first because a service-mode link has no transport until the factory
    // attaches one.
    STPTransport *t = getTransport();
    return t && !t->isDead() && isNegotiated() && !isSendDown();
}

void TCS_HostLink::notifyInfoChanged()
{
    if (perEntityNotices && caps.asyncStatusSupport) {
        if (reportedEntities) {
            for (TcsEntityMap::Node *n = reportedEntities->first(); n != reportedEntities->end();
                 n = n->next) {
                // Entities marked dead stay in the map but are left out of the notice.
                if (!n->value->death)
                    TcsNoteEntityChangedLater(n->key);
            }
        }
        // The loop above merely queues ids; this sends them together. It also runs when no map of
        // reported entities exists yet.
        TcsFlushEntityChanges();
        return;
    }
    TcsIdArray none;
    TcsIdArrayInit(&none);
    send_InfoChanged(none, 1);
}

void TCS_HostLink::extensionOp1() {}

void TCS_HostLink::extensionOp2(uint32_t &out)
{
    out = 0;
}

void TCS_HostLink::extensionOp3() {}

void TCS_HostLink::statusUpdate(uint32_t pid, bool cacheValue, const StatusValue &xtra,
                                const ThreadStatusArray &statuses)
{
    // The status sink interface supplies no values for this argument, so an empty array is passed.
    U32Array none;
    SendStatusUpdate(this, pid, cacheValue, xtra, none, statuses, false);
}

void TCS_HostLink::targetEvent(uint32_t pid, const TCS_ID &tcs_id, const StatusValue &event)
{
    send_TargetEvent(pid, tcs_id, event, 0);
}

// ---- Retry handlers ---------------------------------------------------------------

TCS_HostLink_rh::TCS_HostLink_rh(TCS_HostLink *link, int32_t ms)
    : TimeoutSTPRetryHandler(link ? link->getTransport() : nullptr, ms),
      downText_("bool TCS_HostLink_rh::retryOp(): Connection down"), stepMs_(500), link_(link)
{
}

bool TCS_HostLink_rh::retryOp()
{
    // Tested before the time limit, because the limit alone could keep a caller waiting up to 20
    // minutes (1200000 ms) on a connection that is already down.
    if (link_ && link_->isConnectionDown()) {
        ZEPHO_LogString("retryOp", downText_);
        return false;
    }
    return TimeoutSTPRetryHandler::retryOp();
}

void TCS_HostLink_rh::wait()
{
    // Waiting runs the event loop rather than sleeping, so the awaited reply can arrive, and other
    // requests may be dispatched inside this call. stepMs_ bounds the socket wait of one step.
    RetryTurn(stepMs_);
}

IdleConnRetryHandler::IdleConnRetryHandler(TCS_HostLink *link, int32_t ms, int32_t stepMs)
    : TCS_HostLink_rh(link, ms)
{
    // The base constructor has already set its own text and the 500 ms step; both are replaced
    // here, and the retry logic is inherited unchanged.
    downText_ = "bool IdleConnRetryHandler::retryOp(): Connection down";
    stepMs_ = stepMs;
}

// ---- Service mode -------------------------------------------------------------------

DBServ_ServiceFactory::DBServ_ServiceFactory(const char *name, TCS_HostLink *link)
    : ServiceFactory(name, 1, true), link_(link)
{
}

// Builds no new object: the existing link takes over the transport and RN pair and is returned as
// the service's connection.
STPSpecClass *DBServ_ServiceFactory::create(STPTransport *transport, int32_t localRN,
                                            int32_t remoteRN)
{
    link_->attachTransport(transport, localRN, remoteRN, 0);
    // The connection's creation reference, which the client releases.
    link_->addRef();
    return link_;
}

char *DbservServiceName(const char *programPath)
{
    // At most 190 characters of the base name are kept, and the cut happens before the suffix
    // test. For example "ostrix.exe" becomes "dbserv.ostrix", and a null path gives "dbserv.". The
    // suffix comparison is case-sensitive, so ".EXE" stays.
    char *name = gen_asprintf("dbserv.%.190s", gen_basename(programPath ? programPath : ""));
    const size_t n = std::strlen(name);
    if (n >= 4 && std::strcmp(name + n - 4, ".exe") == 0)
        name[n - 4] = '\0';
    return name;
}

DBServ_ServiceFactory *MakeDbservServiceFactory(const char *programPath, TCS_HostLink *link)
{
    char *name = DbservServiceName(programPath);
    DBServ_ServiceFactory *factory = new DBServ_ServiceFactory(name, link);
    gen_free_hook(name);
    return factory;
}

bool SetupHostLink(TCS_HostLink *link, ServiceRouterClient *router)
{
    ASSERT(link->serviceMode && link->host == nullptr && link->port == 0,
           "serviceMode && host==(0L) && port==0", __FILE__, __LINE__, 0);
    link->serviceRouter = router;
    const int64_t deadline = ut_get_time_ms() + kServiceSetupMs;
    for (;;) {
        if (link->getTransport() && link->isNegotiated())
            break;
        // A client without a live broker connection can hand over none.
        if (router && !router->isAlive())
            break;
        // This turn services the broker's socket, which lets the factory attach the debugger's
        // transport. The deadline is tested after it, so the wait can run past 60 s by about one
        // turn.
        RetryTurn(500);
        if (ut_get_time_ms() > deadline)
            break;
    }
    // The loop has several exits, so success is judged here by state: a connection negotiated
    // during the last turn still counts even if the deadline has passed.
    if (!link->getTransport() || !link->isNegotiated())
        return true;
    // Installed now because the handler takes the link's transport at construction, and a
    // service-mode link had none earlier.
    link->installRetryHandler(new IdleConnRetryHandler(link, kLinkWaitMs, 1000));
    return false;
}

// ---- Start and serving loops --------------------------------------------------------------

void HostLinkStartConnection(TCS_HostLink *link, RetryHandler *retryHandler,
                             STPErrorInfo *error)
{
    STPErrorInfo local;
    // Callers may pass null, as ServeService does; the local object keeps the failure test at the
    // end valid.
    if (!error)
        error = &local;
    delete link->poller;
    link->poller = new TcsStatusPoller(link, TcsAskSimulatorStatus, 10, 300, 3000, LumbraMode());
    if (link->systemPolling)
        TcsPollerAddPollmePid(link->poller, 0);
    STPTransport *t = link->getTransport();
    if (link->serviceMode) {
        // The transport arrived through the broker already connected, so there is nothing to open.
        // The direct modes below open theirs and negotiate if that succeeds.
        link->synchronize(retryHandler, error);
    } else if (!t) {
        error->set(STP_ERR_STATE, "[HostLinkStartConnection]: no transport");
    } else if (link->listenMode) {
        if (t->listen(static_cast<int32_t>(link->port), retryHandler, error))
            link->negotiate(retryHandler, error);
    } else {
        if (t->connect(link->host, static_cast<int32_t>(link->port), error))
            link->negotiate(retryHandler, error);
    }
    // Both serving loops test this flag, so it must be set before they are entered.
    link->linkStarted = true;
    if (error->failed())
        gen_fatal(1, "Failed to synchronize, exiting.\n");
}

namespace {

int32_t ServeService(TCS_HostLink *link, bool runSimulator)
{
    HostLinkStartConnection(link, nullptr, nullptr);
    int32_t prev = 0;
    const int64_t start = ut_get_time_ms();
    ServiceRouterClient *router = link->serviceRouter ? link->serviceRouter : TcsServiceRouter();
    while (link->linkStarted && router->isAlive() && link->getTransport()) {
        int64_t wait;
        // Activity seen in the previous iteration restarts the poll ramp and forces a poll now,
        // whatever the poller's schedule says.
        if (targetActivity) {
            targetActivity = false;
            TcsPollerResetRamp(link->poller);
            wait = 0;
        } else {
            wait = TcsPollerTimeToNextPoll(link->poller, ut_get_time_ms());
        }
        if (wait <= 0) {
            wait = 0;
            TcsPollerPollPass(link->poller);
        }
        if (runSimulator) {
            const int32_t r = TcsRunSlice();
            // The slice before counts too, so the loop does not sleep right after the target
            // stops. With slices returning 1, 0, 0, the first two set targetActivity, the second
            // also polls at once because of the stop, and the third iteration polls once more
            // before normal waits resume.
            if (r == 1 || prev == 1) {
                targetActivity = true;
                wait = 0;
            }
            if (prev == 1 && r == 0)
                TcsPollerPollPass(link->poller);
            prev = r;
        }
        // The poll pass or the slice may have cost the link its transport, so it is tested again
        // before the turn waits on it.
        if (!link->getTransport())
            break;
        ServeTurn(static_cast<int32_t>(wait));
        link->reportDroppedUnasked();
        if (!router->hadConnectionRequest() && ut_get_time_ms() - start > kNoRequestQuitMs) {
            uint32_t result = 0;
            link->Quit(false, result);
        }
        // The session is over once the link was stopped, or once a connection had been requested
        // and none remains. The broker is then asked to disconnect.
        if (!link->linkStarted ||
            (router->hadConnectionRequest() && router->numServiceConnections() == 0))
            router->requestDisconnect(0);
    }
    // The debugger's connection (routed or its own) or the broker's closed
    // for a bound of this side's ended the session: a failure, said when
    // it closed.
    STPTransport *t = link->getTransport();
    // Read before the transport is detached below, since detaching may drop the last reference to
    // it.
    const bool lost = (t && t->closedForBound()) || router->linkClosedForBound();
    link->attachTransport(nullptr, 0, 0, 0);
    return lost ? 1 : 0;
}

int32_t ServeDirect(TCS_HostLink *link, bool runSimulator)
{
    STPTransport *t = link->getTransport();
    // The loop's own reference keeps the transport, and the error it records, readable even if the
    // link lets go of it meanwhile.
    t->addRef();
    STPSocketListener *listener = new STPSocketListener(t);
    STPErrorInfo error;
    TimeoutSTPRetryHandler *rh = new TimeoutSTPRetryHandler(t, kDirectLoopWaitMs);
    HostLinkStartConnection(link, rh, &error);
    int32_t prev = 0;
    while (!t->getError()->failed() && link->linkStarted) {
        if (targetActivity) {
            targetActivity = false;
            TcsPollerResetRamp(link->poller);
        }
        int64_t wait = TcsPollerTimeToNextPoll(link->poller, ut_get_time_ms());
        if (runSimulator) {
            const int32_t r = TcsRunSlice();
            if (r == 1 || prev == 1) {
                targetActivity = true;
                wait = 0;
            }
            // A stop is polled at once, so the debugger need not wait for the next scheduled poll
            // to learn of it.
            if (prev == 1 && r == 0)
                TcsPollerPollPass(link->poller);
            prev = r;
        }
        if (wait < 0) {
            wait = 0;
            TcsPollerPollPass(link->poller);
        }
        // The wait is 64-bit while the turn takes 32 bits; without the cap a distant poll time
        // could turn negative in the cast.
        ServeTurn(static_cast<int32_t>(wait > 0x7fffffff ? 0x7fffffff : wait));
        link->reportDroppedUnasked();
        t->freeQueues();
        // A connection gone without a failure on record ends the loop too:
        // turning a dead link would idle for ever.
        if (link->linkStarted && t->isDead() && !t->getError()->failed())
            t->getError()->set(STP_ERR_CLOSED, "[ServeDebugger]: debugger connection closed");
    }
    int32_t result = 0;
    if (t->getError()->failed()) {
        // A close for a bound of this side's was said, naming the bound.
        if (!t->closedForBound())
            gen_warning("%s\n", t->getError()->text);
        result = 1;
    } else {
        // After a normal end, queued output gets up to two seconds to leave before the close. A
        // failed transport skips this.
        TcsDrainOutput(t, kFlushLimitMs);
        STPErrorInfo closeError;
        t->close(&closeError);
        link->attachTransport(nullptr, 0, 0, 0);
    }
    // The listener and the handler were built on the transport, so both go before this function's
    // reference to it is released.
    delete listener;
    delete rh;
    t->release();
    return result;
}

} // namespace

int32_t ServeDebugger(TCS_HostLink *link, bool runSimulator)
{
    // The link outlives the loop: the calls to the debugger and the exit
    // flush still name it through currentHostLink, so the creator's
    // reference is kept until the process ends.
    link->addRef();
    const int32_t result =
        link->serviceMode ? ServeService(link, runSimulator) : ServeDirect(link, runSimulator);
    // Balances the addRef above and leaves the creator's reference in place.
    link->release();
    return result;
}
