// Shared-object services: the host loads a service library from the build
// tree and pairs with it in-process. The library's entry points pass the
// calls on to the service half of this client running in the test.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

#include "base/message_capture.h"
#include "servicerouter/sr_sharedobject.h"
#include "sr_fixture.h"

namespace {

// Runs both halves of a shared-object service inside the test process. When the host opens a
// library, the library's entry points call the functions the fixture installed, and these hand the
// call to the SharedObjectServiceTable that holds the service half. The table pointer and the
// recorded values are globals because plain function pointers carry no object. The table must
// therefore exist before a library is opened and outlive the connections made through it, since
// deleting a connection calls back into Shutdown.
struct SrTestBackend {
    int32_t (*initialize)(void *const *args);
    int32_t (*shutdown)(int32_t handle);
    uint8_t (*negotiate)(int32_t handle);
};

SharedObjectServiceTable *table = nullptr;
std::string last_library_path;
int32_t last_shutdown_handle = 0;
bool fail_initialize = false;

// Undoes the packing done by initializeService: slot n holds argument n + 1. Slots 6 and 14 carry
// 64-bit integers in the pointer value itself, so they are cast back to integers. Slot 15, the
// library path, is recorded and not passed to the table. Recording comes before the failure
// switch, so a refused call leaves its path too.
int32_t Initialize(void *const *a)
{
    last_library_path = static_cast<const char *>(a[15]);
    if (fail_initialize)
        return -1;
    return table->initialize(
        static_cast<const char *>(a[0]), static_cast<int32_t *>(a[1]),
        static_cast<int32_t *>(a[2]), static_cast<int32_t *>(a[3]), static_cast<uint8_t **>(a[4]),
        reinterpret_cast<STPInProcessDeliverFn>(a[5]), reinterpret_cast<int64_t>(a[6]),
        static_cast<int32_t **>(a[7]), static_cast<int32_t **>(a[8]),
        static_cast<int32_t **>(a[9]), static_cast<uint8_t ***>(a[10]),
        static_cast<STPInProcessDeliverFn *>(a[11]), static_cast<int32_t *>(a[12]),
        reinterpret_cast<SrHostDriveFn>(a[13]), reinterpret_cast<int64_t>(a[14]));
}
int32_t Shutdown(int32_t handle)
{
    last_shutdown_handle = handle;
    table->shutdown(handle);
    return 0;
}
// An unknown handle and a failed send both give 0. A result of 1 says that the send raised no
// error, not that the peer has answered.
uint8_t Negotiate(int32_t handle)
{
    STPSpecClass *service = table->connectionOf(handle);
    if (!service)
        return 0;
    STPErrorInfo error;
    service->sendNegotiate(true, nullptr, &error);
    return error.failed() ? 0 : 1;
}

class EchoFactory : public ServiceFactory {
public:
    EchoFactory() : ServiceFactory("Echo", -1, true) {}
    STPSpecClass *create(STPTransport *transport, int32_t serviceRN, int32_t remoteRN) override
    {
        auto *r = new ServiceRouter_Recorder;
        r->attachTransport(transport, serviceRN, remoteRN, 0);
        return r;
    }
};

const std::string kDir = SRTEST_SOLIBS;

class SrShared : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Cleared first so that a pointer left by another test cannot stand in for the proxy made
        // with the factory.
        theServiceRouterProxy = nullptr;
        factory_ = new EchoFactory;  // makes the global proxy
        table = new SharedObjectServiceTable;
        for (const char *lib : {"sr_test_service.so", "sr_test_service_noidle.so"}) {
            // The handle is not closed. A library that is already loaded is shared by later dlopen
            // calls for the same file, so the functions installed here are still in place when the
            // host opens it.
            void *h = dlopen((kDir + "/" + lib).c_str(), RTLD_NOW);
            ASSERT_NE(h, nullptr) << dlerror();
            auto install =
                reinterpret_cast<void (*)(const SrTestBackend *)>(dlsym(h, "srtest_install"));
            ASSERT_NE(install, nullptr);
            // A local is enough because srtest_install copies the struct.
            const SrTestBackend backend = {Initialize, Shutdown, Negotiate};
            install(&backend);
        }
        fail_initialize = false;
    }
    void TearDown() override
    {
        delete table;
        table = nullptr;
        delete factory_;
        if (theServiceRouterProxy)
            theServiceRouterProxy->release();
        theServiceRouterProxy = nullptr;
    }
    EchoFactory *factory_ = nullptr;
};

TEST_F(SrShared, HostAndServiceHalvesPairAndNegotiate)
{
    EXPECT_FALSE(table->shutdown(1));
    SharedObjectService_DriveHost(999);  // unknown: nothing happens

    auto *service = new ServiceRouter_Recorder;
    auto *conn = new SharedObjectConnection;
    // Loaded under the name given plus ".so", which the library is told.
    EXPECT_TRUE(OpenSharedObjectService(conn, (kDir + "/sr_test_service").c_str(), "Echo",
                                        service));
    EXPECT_EQ(last_library_path, kDir + "/sr_test_service.so");
    EXPECT_STREQ(conn->libraryPath, last_library_path.c_str());
    EXPECT_EQ(findSharedObjectService(conn->connectionId), conn);
    EXPECT_EQ(conn->serviceHandle, 1);
    EXPECT_EQ(table->count(), 1);
    EXPECT_TRUE(service->isNegotiated());
    EXPECT_EQ(service->localRN(), 1);
    EXPECT_EQ(service->remoteRN(), 2);
    STPSpecClass *far = table->connectionOf(conn->serviceHandle);
    ASSERT_NE(far, nullptr);
    // The far half is checked only after its handle has been driven, whereas the host's half is
    // already negotiated when the open returns.
    table->drive(conn->serviceHandle);
    EXPECT_TRUE(far->isNegotiated());
    EXPECT_EQ(table->transportOf(conn->serviceHandle), far->getTransport());

    // Copied because the lookup after the delete needs the id, and conn can no longer be read
    // then.
    const int32_t id = conn->connectionId;
    delete conn;  // shuts the service down
    EXPECT_EQ(last_shutdown_handle, 1);
    EXPECT_EQ(findSharedObjectService(id), nullptr);
    EXPECT_EQ(table->count(), 0);
    service->release();
}

TEST_F(SrShared, RefusedLibrariesAndFailedServices)
{
    // One recorder serves all four failed opens and is released once at the end, so a failed open
    // must leave the caller's reference alone.
    auto *service = new ServiceRouter_Recorder;
    MessageCapture capture;
    auto *noIdle = new SharedObjectConnection;
    EXPECT_FALSE(OpenSharedObjectService(noIdle, (kDir + "/sr_test_service_noidle").c_str(),
                                         "Echo", service));
    EXPECT_EQ(capture.texts(),
              std::vector<std::string>{"Failed to get pointer to driveIdle function.\n"});
    delete noIdle;
    // Without this the driveIdle message would still be there and the check for a silent failure
    // below could not pass.
    capture.clear();

    auto *missing = new SharedObjectConnection;
    EXPECT_FALSE(OpenSharedObjectService(missing, (kDir + "/no_such_library").c_str(), "Echo",
                                         service));
    EXPECT_TRUE(capture.texts().empty());
    delete missing;

    // Ids count on after a failure past the id step; the connection stays
    // registered until deleted, and the service then gets -1.
    fail_initialize = true;
    auto *first = new SharedObjectConnection;
    EXPECT_FALSE(
        OpenSharedObjectService(first, (kDir + "/sr_test_service").c_str(), "Echo", service));
    EXPECT_EQ(capture.texts(),
              std::vector<std::string>{"Unable to get handle to shared object transport.\n"});
    EXPECT_EQ(findSharedObjectService(first->connectionId), first);
    auto *second = new SharedObjectConnection;
    EXPECT_FALSE(
        OpenSharedObjectService(second, (kDir + "/sr_test_service").c_str(), "Echo", service));
    EXPECT_EQ(second->connectionId, first->connectionId + 1);
    // Shutdown from an earlier test may have left a value here; after the reset, -1 can only come
    // from deleting first, whose Initialize returned -1.
    last_shutdown_handle = 0;
    delete first;
    EXPECT_EQ(last_shutdown_handle, -1);
    delete second;
    service->release();
}

}  // namespace
