// The error record of the message transport.
//
// Every transport and virtual-connection operation reports failure through
// a trailing STPErrorInfo pointer (which may be null) besides its result;
// nothing throws. The text is always a static string, never freed: "" when
// there is no error, else it begins with the failing operation in brackets
// ("[connect]: Already connected").
#ifndef OSTRIX_STP_STP_ERROR_H
#define OSTRIX_STP_STP_ERROR_H

#include <cstdint>

enum : uint32_t {
    STP_ERR_NONE = 0,
    // Socket or protocol failure (an invalid packet), or the virtual
    // connection is down.
    STP_ERR_SOCKET = 1,
    // Wrong state or missing object.
    STP_ERR_STATE = 3,
    // The connection was closed, by the peer or found dead while waiting.
    STP_ERR_CLOSED = 5,
    STP_ERR_TIMEOUT = 7,
    // The peer does not support the message being sent.
    STP_ERR_UNSUPPORTED = 8,
};

struct STPErrorInfo {
    const char *text = "";
    uint32_t code = STP_ERR_NONE;

    void clear()
    {
        text = "";
        code = STP_ERR_NONE;
    }
    void set(uint32_t c, const char *t)
    {
        code = c;
        text = t ? t : "";
    }
    bool failed() const { return code != STP_ERR_NONE; }
};

#endif  // OSTRIX_STP_STP_ERROR_H
