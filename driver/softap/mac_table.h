// The MAC table: the peers of each port, in MAC_TAB_ENTRY records (mac_tab_entry.h) taken from the
// adapter's pool and linked into the port's table; the SoftAP layer owns them.
#pragma once

#include "driver/frame/adapter.h"
#include "driver/security/cipher_key.h"
#include "driver/softap/mac_tab_entry.h"

static_assert(sizeof(MAC_TAB_ENTRY::Addr) == MAC_ADDR_LEN, "a peer address is a MAC address");

// The port's entry with that WCID, or nullptr.
PMAC_TAB_ENTRY MacTabFindEntryByWcid(PPORT pPort, USHORT Wcid);
// The WlanIdxRole of the port's entry with that WLAN index; WLAN_IDX_ROLE_NONE when the port has none.
// 0 is the broadcast and multicast entry.
USHORT MacTabGetRoleByWcid(PPORT pPort, USHORT Wcid);
// Initialises the adapter's pool: every entry with role WLAN_IDX_ROLE_NONE and WCID = its index.
void MacTabPoolInit(PADAPTER pAd);
// Trace-only dump of the port's MAC table.
void DumpMacTable(PPORT pPort);
