// Service factories, connection-died listeners and the direct-connection
// socket listener (see sr_factory.h).
#include "servicerouter/sr_factory.h"

#include <cstring>

#include "base/genalloc.h"
#include "base/genexit.h"
#include "base/genformat.h"
#include "base/genstr.h"
#include "servicerouter/sr_proxy.h"
#include "stp/stp_log.h"
#include "stp/stp_specclass.h"
#include "stp/stp_transport.h"
#include "utility/ut_list.h"

namespace {

// Keeps the process-wide list of named factories, guards the making of service objects by an
// instance limit, and feeds direct connections from the socket loop. Factories enter either the
// global list or one proxy, and their destructor withdraws them from both. The two listener
// classes hold counted references on the connections they refer to, so those objects cannot vanish
// while a listener still points at them.
UTList *global_factories = nullptr;

ServiceFactory *FactoryOf(UTListNode *n)
{
    // The list stores plain 64-bit values; this undoes the cast made on registration, so only
    // ServiceFactory pointers may be put in it.
    return reinterpret_cast<ServiceFactory *>(static_cast<UTListValueNode *>(n)->value);
}

}  // namespace

UTList *ServiceFactoryGlobalList()
{
    return global_factories;
}

ServiceFactory *FindServiceFactory(const char *name)
{
    if (!name || !global_factories)
        return nullptr;
    // Names may repeat, since registration does not check for them: the earliest registered match
    // is returned. The comparison is case-sensitive, and factories without a name are skipped.
    for (UTListNode *n = global_factories->head; n; n = n->next) {
        ServiceFactory *f = FactoryOf(n);
        if (f->name() && std::strcmp(f->name(), name) == 0)
            return f;
    }
    return nullptr;
}

ServiceFactory::ServiceFactory(const char *name, int32_t maxInstances, bool registerGlobally)
    : name_(gen_strdup(name)), maxInstances_(maxInstances), instanceCount_(0), hasCreated_(0)
{
    ServiceRouterProxyInstance();
    if (registerGlobally) {
        // Created by the first registration, which is why readers of the list must accept null.
        if (!global_factories)
            global_factories = new UTList;
        global_factories->appendValue(reinterpret_cast<uint64_t>(this));
    }
}

ServiceFactory::ServiceFactory(ServiceRouter_Proxy *proxy, const char *name, int32_t maxInstances)
    : name_(gen_strdup(name)), maxInstances_(maxInstances), instanceCount_(0), hasCreated_(0)
{
    // With a null proxy the factory is registered nowhere, and FindServiceFactory does not find
    // it.
    if (proxy)
        proxy->registerFactory(this, nullptr);
}

ServiceFactory::~ServiceFactory()
{
    // A factory that is gone must not be announced or asked again.
    if (global_factories)
        global_factories->removeValue(reinterpret_cast<uint64_t>(this));
    if (theServiceRouterProxy)
        theServiceRouterProxy->forgetFactory(this);
    // Freed last, so name() stays valid while the proxy is dropping the factory.
    gen_free_hook(name_);
}

bool ServiceFactory::canCreate()
{
    // With a limit of 2, a count of 1 allows another instance and a count of 2 refuses; -1 skips
    // the count altogether.
    return maxInstances_ == -1 || instanceCount_ < maxInstances_;
}

void ServiceFactory::serviceNegotiated(STPSpecClass *) {}

STPSpecClass *ServiceFactory::tryCreate(STPTransport *transport, int32_t serviceRN,
                                        int32_t remoteRN)
{
    // Null comes back both when the limit is reached and when create refuses, so a caller cannot
    // tell the two apart.
    if (!canCreate())
        return nullptr;
    STPSpecClass *service = create(transport, serviceRN, remoteRN);
    // Set once and not cleared here, so it records that an object was ever made, not that one
    // exists now.
    if (service)
        hasCreated_ = 1;
    return service;
}

// ---- Connection-died listeners ----------------------------------------------------------------

ConnectionDiedListener::ConnectionDiedListener(STPSpecClass *watched) : watched_(watched)
{
    // Paired with the release in the destructor, so the watched pointer stays valid for the
    // listener's whole life.
    if (watched_)
        watched_->addRef();
}

ConnectionDiedListener::~ConnectionDiedListener()
{
    if (watched_)
        watched_->release();
}

void ConnectionDiedListener::connectionDied(STPSpecClass *) {}

bool ConnectionDiedListener::removeWhenDied()
{
    // By default the listener stays registered after the death; a subclass returns true to be
    // dropped.
    return false;
}

// ---- Direct connections ------------------------------------------------------------------------

DirectConnect_STPSocketListener::DirectConnect_STPSocketListener(STPTransport *transport,
                                                                 STPSpecClass *owner, STPLog *log)
    : STPSocketListener(transport), owner_(owner), referenceCount_(1), log_(log)
{
    // Only the owner is counted. The log pointer is kept without a reference, so the log must
    // outlive this listener.
    if (owner_)
        owner_->addRef();
}

DirectConnect_STPSocketListener::~DirectConnect_STPSocketListener()
{
    // The count is 0 only when release() got here; any other way of destroying the object is
    // treated as a fatal error.
    if (referenceCount_ != 0)
        gen_fatal(1, "Improper use of reference counting on DirectConnect object.\n");
    if (owner_)
        owner_->release();
}

void DirectConnect_STPSocketListener::release()
{
    // From the initial 1, one addRef gives 2, the first release leaves 1, and the second reaches 0
    // and deletes.
    if (--referenceCount_ < 1)
        delete this;
}

void DirectConnect_STPSocketListener::handleRead()
{
    // Handling the read may lead to others dropping their references; this one keeps the object
    // alive until the end of the method.
    addRef();
    STPTransport *t = transport();
    if (t) {
        t->handleRead(nullptr);
        // Asked after the read was handled, so it reflects the state the transport is in now.
        if (t->isListening()) {
            STPErrorInfo error;
            const bool accepted = t->tryAccept(true, &error);
            char *text;
            // Both tests are needed: the accept can return false without an error code, and an
            // error counts as failure even if it returned true.
            if (accepted && !error.failed()) {
                text = gen_strdup("Accepted direct connection.\n");
            } else {
                // Code 5 with text "refused" gives ": Error code 5: refused", without text ":
                // Error code 5", and code 0 adds nothing. Each branch yields an allocated string,
                // so the single free below fits them all.
                char *detail = error.code != 0
                                   ? (error.text && *error.text
                                          ? gen_asprintf(": Error code %d: %s",
                                                         static_cast<int32_t>(error.code), error.text)
                                          : gen_asprintf(": Error code %d",
                                                         static_cast<int32_t>(error.code)))
                                   : gen_strdup("");
                text = gen_asprintf("Failed to accept direct connection%s.\n", detail);
                gen_free_hook(detail);
            }
            if (log_) {
                log_->logStart(owner_);
                STPLogAppendString(log_, text);
                log_->logEnd(owner_);
            }
            gen_free_hook(text);
        }
    }
    // May delete this object, so no member may be touched after it.
    release();
}
