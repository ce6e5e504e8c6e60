// Named values between plugins, path resolution against another plugin's
// directory, the protocol log forwarded to the broker and the broker's
// event-log dump requests (see sr_proxy.h).
#include <cstring>

#include "base/genalloc.h"
#include "base/genhost.h"
#include "base/genout.h"
#include "base/genpath.h"
#include "base/genstr.h"
#include "base/gensys.h"
#include "base/zepho.h"
#include "servicerouter/sr_proxy.h"
#include "stp/stp_transport.h"

namespace {

// A text whose first ':' starts its first "://".
bool IsUrl(const char *path)
{
    const char *colon = std::strchr(path, ':');
    const char *scheme = std::strstr(path, "://");
    return colon && colon == scheme;
}

}  // namespace

// ---- Resolvers -------------------------------------------------------------------------------

void ServiceRouter_Proxy::addNameValueResolver(NameValueResolver *resolver)
{
    nameValueResolvers_.push_back(resolver);
}

int32_t ServiceRouter_Proxy::numExportedResolvers() const
{
    int32_t n = 0;
    for (const NameValueResolver *r : nameValueResolvers_)
        n += r->exported() ? 1 : 0;
    return n;
}

void ServiceRouter_Proxy::ForwardedRequestValueOfNameOnPlugin(int32_t requesting_plugin_id,
                                                              int32_t my_plugin_id,
                                                              const char *name)
{
    // The last resolver of the name wins; an unknown name is answered null.
    const char *value = nullptr;
    for (NameValueResolver *r : nameValueResolvers_) {
        if (name && r->name() && std::strcmp(r->name(), name) == 0)
            value = r->resolve(name);
    }
    sendValueOfNameOnPluginResponseEvent(requesting_plugin_id, my_plugin_id, name, value);
}

void ServiceRouter_Proxy::ValueOfNameOnPluginEvent(int32_t plugin_id, const char *name,
                                                   const char *value)
{
    if (!name)
        return;
    const NameKey key{plugin_id, name};
    // A null value is an answer too: the wait ends, nothing is cached.
    if (value)
        nameValueCache_[key] = value;
    pendingNameValues_[key] = value ? value : "";
}

// ---- Asking another plugin ---------------------------------------------------------------------

const char *ServiceRouter_Proxy::valueOfNameOnPlugin(int32_t pluginId, const char *name,
                                                     RetryHandler *retryHandler)
{
    if (!name)
        return nullptr;
    const NameKey key{pluginId, name};
    auto cached = nameValueCache_.find(key);
    if (cached != nameValueCache_.end())
        return cached->second.c_str();
    STPErrorInfo error;
    sendRequestValueOfNameOnPlugin(pluginId, name, false, retryHandler, &error);
    if (error.failed())
        return nullptr;
    auto have = [&] { return pendingNameValues_.count(key) != 0; };
    if (!have())
        awaitRouter(retryHandler, have,
                    [this] { return !transport_ || transport_->isDead() || isConnectionDown(); });
    pendingNameValues_.erase(key);
    cached = nameValueCache_.find(key);
    return cached == nameValueCache_.end() ? nullptr : cached->second.c_str();
}

const char *ServiceRouter_Proxy::cwdOfPlugin(int32_t pluginId, RetryHandler *retryHandler)
{
    auto cached = nameValueCache_.find(NameKey{pluginId, "cwd"});
    if (cached != nameValueCache_.end())
        return cached->second.c_str();
    return valueOfNameOnPlugin(pluginId, "cwd", retryHandler);
}

char *ServiceRouter_Proxy::resolvePathOnPlugin(int32_t pluginId, const char *path,
                                               RetryHandler *retryHandler)
{
    if (!path)
        return nullptr;
    if (IsUrl(path))
        return gen_strdup(path);
    if (gen_is_absolute_path(path) || pluginId == -1 || !theServiceRouterProxy)
        return gen_full_path(path);
    const char *dir = theServiceRouterProxy->cwdOfPlugin(pluginId, retryHandler);
    if (!dir)
        return gen_full_path(path);
    char *resolved = gen_resolve_path(dir, path);
    if (resolved)
        gen_normalize_path(resolved);
    return resolved;
}

char *ServiceRouter_Proxy::resolvePathForConnection(STPSpecClass *service, const char *path,
                                                    RetryHandler *retryHandler)
{
    if (!path)
        return nullptr;
    if (IsUrl(path))
        return gen_strdup(path);
    const int32_t pluginId = pluginIdOf(service);
    if (pluginId != -1)
        return resolvePathOnPlugin(pluginId, path, retryHandler);
    return gen_strdup(path);
}

// ---- Forwarded protocol log ----------------------------------------------------------------------

void ForwardingSTPLog::beginLine(const STPSpecClass *originator)
{
    char stamp[64];
    STPFormatTimestamp(stamp, sizeof stamp, "");
    const char *program = gen_getprogname();
    STPLogPrintf(this, "%s: %s(%d): %s(%d,%d): ", stamp, program ? program : "",
                 static_cast<int>(gen_getpid()),
                 originator && originator->name() ? originator->name() : "",
                 originator ? originator->localRN() : 0, originator ? originator->remoteRN() : 0);
}

void ForwardingSTPLog::writeLine(const char *text)
{
    // Sending logs a line of its own wherever the router link logs; should
    // that ever be this log, the line is dropped instead of sending another.
    if (sending_ || !proxy_)
        return;
    sending_ = 1;
    proxy_->send_LogMessageEvent(text, false, nullptr, nullptr);
    sending_ = 0;
}

void ServiceRouter_Proxy::StartLogging(bool log_full_message)
{
    // Links made earlier may still write to the current log: it is kept,
    // not deleted. A forwarding log already in place is reused.
    auto *forwarding = dynamic_cast<ForwardingSTPLog *>(log_);
    if (!forwarding) {
        if (log_)
            retiredLogs_.push_back(log_);
        forwarding = new ForwardingSTPLog(this);
        log_ = forwarding;
    }
    forwarding->setGrowable(log_full_message);
}

void ServiceRouter_Proxy::RequestLogDump(const char *, bool, const char *, const char *history_dir,
                                         uint64_t history_buf_size)
{
    if (history_dir)
        ZEPHO_DumpAllRNEFiles(history_dir);
    if (history_buf_size != ~uint64_t{0})
        ZEPHO_SetThreadBufferSize(history_buf_size);
}
