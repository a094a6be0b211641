// The legacy 802.11 infrastructure mode (NDIS_802_11_NETWORK_INFRASTRUCTURE) and the desired BSS type the
// core keeps (a DOT11_BSS_TYPE): the set request maps the legacy value in, the query maps the stored one back.
#pragma once

#include "driver/sta/sanity.h"

// NDIS_802_11_NETWORK_INFRASTRUCTURE.
constexpr ULONG Ndis802_11IBSS = 0;
constexpr ULONG Ndis802_11Infrastructure = 1;
constexpr ULONG Ndis802_11AutoUnknown = 2;
constexpr ULONG kDot11BssTypeAny = 3;  // DOT11_BSS_TYPE: any

// The DOT11_BSS_TYPE of a legacy infrastructure mode: IBSS 2, infrastructure 1, automatic 3 (which the
// desired-BSS-type setter takes as infrastructure); 0 for a value that is none of the three.
constexpr ULONG N5BssTypeOfInfrastructureMode(ULONG Mode) {
    switch (Mode) {
        case Ndis802_11IBSS:
            return BSS_TYPE_INDEPENDENT;
        case Ndis802_11Infrastructure:
            return BSS_TYPE_INFRASTRUCTURE;
        case Ndis802_11AutoUnknown:
            return kDot11BssTypeAny;
        default:
            return 0;
    }
}

// The legacy infrastructure mode of a stored DOT11_BSS_TYPE: independent is IBSS, infrastructure is
// infrastructure, anything else (the monitor's "any") automatic.
constexpr ULONG N5InfrastructureModeOfBssType(ULONG BssType) {
    return BssType == BSS_TYPE_INDEPENDENT      ? Ndis802_11IBSS
           : BssType == BSS_TYPE_INFRASTRUCTURE ? Ndis802_11Infrastructure
                                                : Ndis802_11AutoUnknown;
}
