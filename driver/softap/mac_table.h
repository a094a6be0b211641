// MAC_TAB_ENTRY: one station or peer of a port. The entries live in the
// adapter's pool and are linked into the port's MAC table; the SoftAP layer
// owns them.
#pragma once

#include "driver/frame/adapter.h"
#include "driver/security/cipher_key.h"

constexpr USHORT WLAN_IDX_ROLE_NONE = 99;

struct MAC_TAB_ENTRY {
    USHORT Wcid;               // WLAN index
    UCHAR Addr[MAC_ADDR_LEN];  // peer address
    USHORT WlanIdxRole;        // 0 broadcast, 1 peer AP, ..., 99 none
    CIPHER_KEY PairwiseKey;
    PPORT pPort;
};
using PMAC_TAB_ENTRY = MAC_TAB_ENTRY*;

// The port's entry with that WCID, or nullptr.
PMAC_TAB_ENTRY MacTabFindEntryByWcid(PPORT pPort, USHORT Wcid);
