// Leaving the broker: disconnect, shutdown listeners, the broker's shutdown
// order, plugins started for the broker and the proxy's destruction (see
// sr_proxy.h).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "base/genhost.h"
#include "base/genout.h"
#include "base/genpath.h"
#include "base/genstr.h"
#include "base/gensys.h"
#include "platform/platclock.h"
#include "servicerouter/sr_negotiator.h"
#include "servicerouter/sr_proxy.h"
#include "servicerouter/sr_support.h"
#include "stp/stp_listener.h"
#include "stp/stp_log.h"
#include "utility/children/ut_system.h"
#include "utility/ut_idle.h"
#include "utility/ut_scoped_chdir.h"

namespace {

// Ends a proxy's session with the broker and looks after the plugins it started. An orderly end
// goes through requestDisconnect, which runs the shutdown listeners, marks the shutdown as orderly
// and tells a live broker; destroyGlobalServiceRouterProxy does this before it gives up its
// reference. StartPlugin launches children and records them by process id, and those records serve
// getChildPluginHandles, forgetChildPlugin and finally the destructor. The destructor takes down
// connections, logs and transport before it deals with the children, and can report a shutdown
// that was not orderly.
bool report_abnormal_shutdown = false;

// Applies to each child in turn, not to all together: three children that keep running can hold up
// the destructor for about 3 * 30000 ms, or 90 seconds.
constexpr int32_t kChildWaitMs = 30000;

}  // namespace

void ServiceRouter_Proxy::setReportAbnormalShutdown(bool on)
{
    report_abnormal_shutdown = on;
}

// ---- Disconnect --------------------------------------------------------------------------------

void ServiceRouter_Proxy::runShutdownListeners()
{
    // The loop runs over a copy, so a listener may add or remove listeners from its callback
    // without invalidating the iteration. Such changes don't affect the running round.
    const std::vector<SRProxyShutdownListener *> listeners = shutdownListeners_;
    for (SRProxyShutdownListener *l : listeners)
        l->proxyShuttingDown(this);
    // Emptying the list means a second disconnect doesn't notify the same listeners again. A
    // listener added during the loop is dropped without being called.
    shutdownListeners_.clear();
    orderlyShutdown_ = 1;
}

void ServiceRouter_Proxy::requestDisconnect(RetryHandler *retryHandler)
{
    // Runs even if the connection is already gone, so listeners are told and the shutdown counts
    // as orderly in either case.
    runShutdownListeners();
    if (isAlive())
        sendRequestServiceRouterDisconnect(true, retryHandler, nullptr);
}

void ServiceRouter_Proxy::addShutdownListener(SRProxyShutdownListener *listener)
{
    // Duplicates are kept: a listener added twice is called twice and needs two removals. The
    // proxy doesn't own listeners and never deletes them.
    shutdownListeners_.push_back(listener);
}

bool ServiceRouter_Proxy::removeShutdownListener(SRProxyShutdownListener *listener)
{
    auto it = std::find(shutdownListeners_.begin(), shutdownListeners_.end(), listener);
    if (it == shutdownListeners_.end())
        return false;
    shutdownListeners_.erase(it);
    return true;
}

void destroyGlobalServiceRouterProxy(bool waitForChildren)
{
    ServiceRouter_Proxy *proxy = theServiceRouterProxy;
    if (!proxy)
        return;
    proxy->requestDisconnect(nullptr);
    // Must be set before the release, since that may run the destructor, which reads the flag to
    // decide how long to wait.
    proxy->setWaitForChildren(waitForChildren);
    proxy->release();
    theServiceRouterProxy = nullptr;
}

bool ServiceRouter_Proxy::shutdownRouter(const char *message)
{
    if (!ensureConnected(nullptr))
        return false;
    send_ShutdownNow(message, true, nullptr, nullptr);
    return true;
}

void ServiceRouter_Proxy::ShutdownNowEvent(const char *)
{
    // The broker's orderly end of the session, like the debugger's Quit.
    gen_exit_hook(0);
}

// ---- Persistent services ---------------------------------------------------------------------

namespace {

int32_t CountPersistent(const ConnectedPluginInfoList &list)
{
    int32_t n = 0;
    for (uint32_t i = 0; list.data && i < list.count; ++i)
        n += list.data[i]._persistent ? 1 : 0;
    return n;
}

}  // namespace

bool ServiceRouter_Proxy::waitForPersistentServices(RetryHandler *retryHandler, int32_t timeoutMs)
{
    const int64_t start = ut_get_time_ms();
    // The time is checked before each query, so a timeout of 0 returns false without asking. With
    // 250 ms and quick answers, the queries fall at about 0, 100 and 200 ms, and the check at 300
    // ms ends the loop.
    while (static_cast<int32_t>(ut_get_time_ms() - start) < timeoutMs) {
        ConnectedPluginInfoList list = {};
        const bool ok = getConnectedPluginInfo(retryHandler, &list);
        // One persistent service may remain. A failed query also counts as settled, so true
        // doesn't prove that the others have gone.
        const bool settled = !ok || list.count < 2 || CountPersistent(list) < 2;
        ConnectedPluginInfoListFree(&list);
        if (settled)
            return true;
        plat_sleep_ms(100);
    }
    return false;
}

bool ServiceRouter_Proxy::reportPersistentServices(RetryHandler *retryHandler)
{
    ConnectedPluginInfoList list = {};
    bool reported = false;
    // The query runs once and must succeed before the list is looked at. The list starts zeroed,
    // so it can be freed below on either outcome.
    if (getConnectedPluginInfo(retryHandler, &list) && list.count >= 2 &&
        CountPersistent(list) > 1) {
        std::fprintf(stderr,
                     "ERROR: %d persistent services still alive, only 1 expected. Still "
                     "connected:\n",
                     CountPersistent(list));
        for (uint32_t i = 0; i < list.count; ++i) {
            const ConnectedPluginInfo &p = list.data[i];
            // This proxy is left out of the listing but not out of the count above: with three
            // persistent services including itself, the message says 3 and two lines follow.
            if (!p._persistent || static_cast<int32_t>(p._pluginID) == myPluginId_)
                continue;
            if (p._exec && *p._exec)
                std::fprintf(stderr, "\t%s, PluginId: %d, persistent: %d\n", p._exec,
                             static_cast<int32_t>(p._pluginID), p._persistent ? 1 : 0);
            else
                std::fprintf(stderr, "\tUnnamed, PluginId: %d, persistent: %d\n",
                             static_cast<int32_t>(p._pluginID), p._persistent ? 1 : 0);
        }
        reported = true;
    }
    ConnectedPluginInfoListFree(&list);
    return reported;
}

// ---- Plugins started for the broker ---------------------------------------------------------------

void ServiceRouter_Proxy::StartPlugin(const CountedStringList &args, int32_t cookie,
                                      const char *working_dir, const CountedStringList &envs)
{
    const uint32_t n = args.data ? args.count : 0;
    if (n < 7) {
        sendStartPluginEvent(cookie, false,
                             "Invalid arguments specified when attempting to launch plugin.",
                             false, nullptr, nullptr);
        return;
    }
    // Only the pointers are copied; the texts still belong to args. The closing null isn't counted
    // in n, so 7 arguments give 8 slots and the command is told 7.
    std::vector<char *> argv(args.data, args.data + n);
    argv.push_back(nullptr);

    // An empty directory arrives as an empty text: no directory either.
    UTScopedChdir directory;
    if (working_dir && *working_dir)
        directory.change(working_dir, false);

    // The started plugin inherits the variables; this process gets its own
    // values back afterwards.
    const uint32_t m = envs.data ? envs.count : 0;
    std::vector<std::pair<std::string, char *>> saved;
    // The list alternates names and values, so four entries set two variables: 0 with 1, and 2
    // with 3. With an odd count no variable is set at all.
    if (m % 2 == 0) {
        for (uint32_t i = 0; i + 1 < m; i += 2) {
            const char *name = envs.data[i];
            if (!name)
                continue;
            const char *old = gen_getenv_or_null(name);
            // The old value is copied because setting the variable on the next line may invalidate
            // the pointer just read.
            saved.emplace_back(name, gen_strdup(old));
            SrSetEnvironment(name, envs.data[i + 1]);
        }
    }

    UTCommand *command = new UTCommand(argv.data(), static_cast<int32_t>(n));
    // The program's own directory goes in front of the child's library path.
    if (const char *self = gen_getprogpath()) {
        char *dir = gen_dirname(self);
        if (dir && *dir) {
            // Read after the requested variables were set, so a library path among them is kept
            // behind the program's directory: with "/opt/app/bin" and "/lib1" the child gets
            // "/opt/app/bin:/lib1".
            const char *old = gen_getenv_or_null("LD_LIBRARY_PATH");
            std::string value = old ? std::string(dir) + ":" + old : std::string(dir);
            command->addEnvironment("LD_LIBRARY_PATH", value.c_str());
        }
        gen_free_hook(dir);
    }
    // Neither outcome returns early, because the saved variables still have to be put back below.
    if (!command->launch()) {
        sendStartPluginEvent(cookie, false, "Unable to launch plugin.", false, nullptr, nullptr);
        delete command;
    } else {
        // The started plugin reports itself when it connects with the cookie.
        command->setKillOnDestroy(false);
        const char *program = args.data[0] ? args.data[0] : "";
        // The name is stored under the process id, the same key that forgetChildPlugin and the
        // destructor look up.
        childPluginNames_[command->getPid(false)] = gen_basename(program);
        childPlugins_.push_back(command);
    }

    for (auto &s : saved) {
        SrSetEnvironment(s.first.c_str(), s.second);
        gen_free_hook(s.second);
    }
}

UTList *ServiceRouter_Proxy::getChildPluginHandles() const
{
    // The handles are process ids in the form forgetChildPlugin accepts. The list is newly
    // allocated and passes to the caller.
    UTList *handles = new UTList;
    for (UTCommand *c : childPlugins_) {
        const uint32_t handle = static_cast<uint32_t>(c->getPid(false));
        AppendU32Node(handles, &handle);
    }
    return handles;
}

bool ServiceRouter_Proxy::forgetChildPlugin(int32_t handle)
{
    for (auto it = childPlugins_.begin(); it != childPlugins_.end(); ++it) {
        if ((*it)->getPid(false) == handle) {
            // Drops the record without waiting for the child. Erasing invalidates the iterator, so
            // the function returns straight away.
            delete *it;
            childPlugins_.erase(it);
            childPluginNames_.erase(handle);
            return true;
        }
    }
    return false;
}

// ---- Destruction ------------------------------------------------------------------------------

ServiceRouter_Proxy::~ServiceRouter_Proxy()
{
    // Written first, while the logs that are taken down further on still exist.
    writeLog("Destroying ServiceRouter_Proxy.\n");
    gen_free_hook(debuggerPath);
    gen_free_hook(debuggerOptions);
    gen_free_hook(startupDebugger);
    gen_free_hook(startupDebuggerOptions);
    gen_free_hook(routerDir);
    factoryByRN_.clear();
    delete negotiator_;
    negotiator_ = nullptr;

    for (auto *list : {&localConnections_, &routedConnections_}) {
        std::vector<ServiceConnectionEntry *> entries;
        // The member list is emptied before any entry is touched, so code that runs from
        // markConnectionDown can't meet a half-deleted entry there.
        entries.swap(*list);
        for (ServiceConnectionEntry *e : entries) {
            e->connection()->markConnectionDown();
            delete e;
        }
    }

    // Detaches the logs before they are deleted, so that nothing is written through a stale
    // pointer later in the destructor.
    setLogs(nullptr);
    delete log_;
    log_ = nullptr;
    for (STPLog *retired : retiredLogs_)
        delete retired;
    retiredLogs_.clear();
    for (SrConnectionReply *reply : connectionReplies_)
        delete reply;
    connectionReplies_.clear();
    for (auto &result : pluginConnectResults_)
        gen_free_hook(result.second.errors);
    pluginConnectResults_.clear();
    if (logFile)
        std::fclose(logFile);
    logFile = nullptr;
    nameValueCache_.clear();

    delete routerSocketListener_;
    routerSocketListener_ = nullptr;
    if (transport_) {
        STPErrorInfo error;
        transport_->close(&error);
        attachTransport(nullptr, 0, 0, 0);
    }

    // The resolvers belong to the proxy and are deleted; the two listener lists after them hold
    // borrowed pointers and are only cleared.
    for (NameValueResolver *r : nameValueResolvers_)
        delete r;
    nameValueResolvers_.clear();
    connectionDiedListeners_.clear();
    shutdownListeners_.clear();

    // The children come after the transport was closed, so this proxy's own connection is no
    // longer open while it waits for them. Without waitForChildren_ the timeout is 0.
    const int32_t timeout = waitForChildren_ ? kChildWaitMs : 0;
    for (UTCommand *c : childPlugins_) {
        std::string name = "plugin";
        auto it = childPluginNames_.find(c->getPid(false));
        // A child with a recorded name "viewer" is waited for as "plugin viewer"; one without a
        // record is just "plugin".
        if (it != childPluginNames_.end()) {
            name += " " + it->second;
            childPluginNames_.erase(it);
        }
        ut_wait_for_child(c->getPid(false), name.c_str(), timeout, waitForChildren_ != 0,
                          waitForChildren_ != 0, nullptr);
        delete c;
    }
    childPlugins_.clear();

    gen_free_hook(zoneName_);
    gen_free_hook(zoneArgument_);
    gen_free_hook(routerHost_);
    gen_free_hook(debugPluginName);
    SrCountedStringListFree(&debugFormat);
    freeRNs_.clearAndFree();

    // Covers a proxy whose last reference is released elsewhere than in
    // destroyGlobalServiceRouterProxy, and leaves the global alone if it already points to another
    // proxy.
    if (theServiceRouterProxy == this)
        theServiceRouterProxy = nullptr;
    // Needs both conditions: runShutdownListeners never marked the end as orderly, and reporting
    // was switched on, which it isn't by default.
    if (!orderlyShutdown_ && report_abnormal_shutdown) {
        const char *prog = gen_getprogname();
        std::fprintf(stderr, "%s: Abnormal servicerouter proxy shutdown.\n", prog ? prog : "");
    }
}
