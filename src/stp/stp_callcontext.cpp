/*
 * Tracks which call the program is currently serving, as a linked stack of contexts with a default
 * one beneath it, along with counters for message depth, sends and exclusive waits. Popped
 * contexts go to a free list that later pushes draw from. All of this is plain global state
 * without locking, so it must not be used by several threads at once.
 */
#include "stp/stp_callcontext.h"

#include "base/genexit.h"
#include "stp/stp_transport.h"

namespace {

STPCallContext *g_top = nullptr;
STPCallContext *g_free = nullptr;
STPCallContext g_default = {0, 0, 0, 0, nullptr};
uint16_t g_call_counter = 0;
int32_t g_message_depth = 0;
int32_t g_sending = 0;
int32_t g_exclusive_waits = 0;

}  // namespace

STPCallContext *STPCurrentCallContext()
{
    return g_top ? g_top : &g_default;
}

STPCallContext *STPCallContextForNewCall()
{
    if (g_top)
        return g_top;
    // The 16-bit counter goes from 65535 to 0 and is then set to 1, so a new call is not given
    // number 0.
    if (++g_call_counter == 0)
        g_call_counter = 1;
    g_default.callNumber = g_call_counter;
    return &g_default;
}

void STPPushCallContext(uint32_t callChain, uint32_t depth, uint32_t flags)
{
    STPCallContext *c = g_free;
    if (c)
        g_free = c->next;
    else
        c = new STPCallContext();
    // The high half is the origin and the low half the call number: 0x00120034 gives 0x12 and
    // 0x34.
    c->origin = static_cast<uint16_t>(callChain >> 16);
    c->callNumber = static_cast<uint16_t>(callChain & 0xFFFF);
    c->depth = static_cast<uint16_t>(depth);
    c->flags = flags;
    c->next = g_top;
    g_top = c;
}

void STPPopCallContext()
{
    STPCallContext *c = g_top;
    if (!c)
        return;
    g_top = c->next;
    c->next = g_free;
    g_free = c;
    // Once the stack is empty the default context is current again, and it must not show an old
    // call number.
    if (!g_top)
        g_default.callNumber = 0;
}

void STPSetCallOrigin(uint16_t origin)
{
    g_default.origin = origin;
}

bool STPCallStackEmpty()
{
    return g_top == nullptr;
}

void STPFreeCallContexts()
{
    for (STPCallContext **list : {&g_top, &g_free}) {
        while (*list) {
            STPCallContext *next = (*list)->next;
            delete *list;
            *list = next;
        }
    }
    g_default.callNumber = 0;
}

void STPIncrementMessageDepth()
{
    if (g_message_depth < 0)
        gen_fatal(1, "Incrementing with negative message depth! %d", g_message_depth);
    ++g_message_depth;
}

void STPDecrementMessageDepth()
{
    // The count drops before the check, so an unmatched decrement at 0 reports -1.
    --g_message_depth;
    if (g_message_depth < 0)
        gen_fatal(1, "Decrement with negative message depth! %d", g_message_depth);
}

int32_t STPGetMessageDepth()
{
    return g_message_depth;
}

bool STPIsNestedDelivery()
{
    return g_message_depth > 0;
}

int32_t STPSendingCount()
{
    return g_sending;
}

void STPAdjustSendingCount(int32_t delta)
{
    g_sending += delta;
}

int32_t STPExclusiveWaitCount()
{
    return g_exclusive_waits;
}

void STPAdjustExclusiveWaitCount(int32_t delta)
{
    g_exclusive_waits += delta;
}

STPMessageDepthGuard::STPMessageDepthGuard(bool active)
    : active_(active ? 1 : 0), transport_(nullptr)
{
    if (active_)
        STPIncrementMessageDepth();
}

STPMessageDepthGuard::~STPMessageDepthGuard()
{
    if (active_)
        STPDecrementMessageDepth();
    if (transport_)
        transport_->release();
}

void STPMessageDepthGuard::setTransport(STPTransport *transport)
{
    // The new reference is taken before the old one is released, so setting the same transport
    // again cannot drop its last reference.
    if (transport)
        transport->addRef();
    if (transport_)
        transport_->release();
    transport_ = transport;
}
