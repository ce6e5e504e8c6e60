/*
 * Converts host-link pointers to the target interface where TCS_HostLink's definition is visible.
 */
#include "tcserv/tcs_linktarget.h"

#include "tcserv/tcs_hostlink.h"

DBServ1_target_Impl *TcsLinkTarget(TCS_HostLink *link)
{
    return link;
}

DBServ1_target_Impl *TcsCurrentLinkTarget(void)
{
    return currentHostLink;
}
