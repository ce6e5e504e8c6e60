// Target runtime numbers and host numbers.
#include "platform/plattargetio.h"

#include <cerrno>
#include <fcntl.h>

// Maps flag by flag, so bits without a host meaning are dropped. Target 0x0109 (write only,
// append, create) becomes O_WRONLY, O_APPEND and O_CREAT, with O_CLOEXEC added.
int32_t PlatHostOpenFlags(uint32_t target_flags)
{
    int32_t flags = O_CLOEXEC;
    // The access mode is a two-bit number rather than separate flags: read only is 0 and cannot be
    // found by testing a bit.
    switch (target_flags & TARGET_O_ACCMODE) {
    case TARGET_O_RDONLY:
        flags |= O_RDONLY;
        break;
    case TARGET_O_WRONLY:
        flags |= O_WRONLY;
        break;
    case TARGET_O_RDWR:
        flags |= O_RDWR;
        break;
    default:
        // Both bits: no access mode the runtime knows; the host refuses it.
        flags |= O_ACCMODE;
        break;
    }
    if (target_flags & TARGET_O_APPEND)
        flags |= O_APPEND;
    if (target_flags & TARGET_O_CREAT)
        flags |= O_CREAT;
    if (target_flags & TARGET_O_TRUNC)
        flags |= O_TRUNC;
    if (target_flags & TARGET_O_EXCL)
        flags |= O_EXCL;
    return flags;
}

// Host numbers up to ERANGE (34) pass through apart from two; above that the numberings part, so
// the switch goes by name. On Linux ECONNREFUSED is 111 and comes out as 107, while EAGAIN stays
// 11.
int32_t PlatTargetErrno(int32_t host_errno)
{
    if (host_errno >= 1 && host_errno <= 34) {
        // The two numbers in that range the runtime does not use.
        if (host_errno == ENOTBLK)
            return TARGET_EINVAL;
        // ETXTBSY lies inside the shared range on the host but has a number outside it in the
        // target's runtime.
        if (host_errno == ETXTBSY)
            return 139;
        return host_errno;
    }
    switch (host_errno) {
    // Zero falls outside the range above and needs its own case, or the default would turn success
    // into EINVAL.
    case 0:
        return 0;
    case EDEADLK:
        return 36;
    case ENAMETOOLONG:
        return 38;
    case ENOLCK:
        return 39;
    case ENOSYS:
        return 40;
    case ENOTEMPTY:
        return 41;
    case EILSEQ:
        return 42;
    case EADDRINUSE:
        return 100;
    case EADDRNOTAVAIL:
        return 101;
    case EAFNOSUPPORT:
        return 102;
    case EALREADY:
        return 103;
    case EBADMSG:
        return 104;
    case ECANCELED:
        return 105;
    case ECONNABORTED:
        return 106;
    case ECONNREFUSED:
        return 107;
    case ECONNRESET:
        return 108;
    case EDESTADDRREQ:
        return 109;
    case EHOSTUNREACH:
        return 110;
    case EIDRM:
        return 111;
    case EINPROGRESS:
        return 112;
    case EISCONN:
        return 113;
    case ELOOP:
        return 114;
    case EMSGSIZE:
        return 115;
    case ENETDOWN:
        return 116;
    case ENETRESET:
        return 117;
    case ENETUNREACH:
        return 118;
    case ENOBUFS:
        return 119;
    case ENODATA:
        return 120;
    case ENOLINK:
        return 121;
    case ENOMSG:
        return 122;
    case ENOPROTOOPT:
        return 123;
    case ENOSR:
        return 124;
    case ENOSTR:
        return 125;
    case ENOTCONN:
        return 126;
    case ENOTRECOVERABLE:
        return 127;
    case ENOTSOCK:
        return 128;
    case EOPNOTSUPP:  // the same number as ENOTSUP on this host
        return 130;
    case EOVERFLOW:
        return 132;
    case EOWNERDEAD:
        return 133;
    case EPROTO:
        return 134;
    case EPROTONOSUPPORT:
        return 135;
    case EPROTOTYPE:
        return 136;
    case ETIME:
        return 137;
    case ETIMEDOUT:
        return 138;
    case EDQUOT:
        return 28;  // out of space, as far as the target can tell
    // Negative numbers end up here too.
    default:
        return TARGET_EINVAL;
    }
}
