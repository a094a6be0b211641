// The MAC table: the peers of each port, in MAC_TAB_ENTRY records (mac_tab_entry.h) taken from the
// adapter's pool and linked into the port's table; the SoftAP layer owns them. An entry belongs to the port
// its pPort names.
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
// The WCID of the port's entry with that role, 255 when the port has none.
UCHAR MacTabGetWcidByRole(PPORT pPort, USHORT Role);
// The port's first entry with that role, or nullptr.
PMAC_TAB_ENTRY MacTabFindEntryByRole(PPORT pPort, USHORT Role);
// Initialises the adapter's pool: every entry with role WLAN_IDX_ROLE_NONE and WCID = its index.
void MacTabPoolInit(PADAPTER pAd);
// Links the port's broadcast entry (role 0, entry 0) and peer-AP entry (role 1, entry 1); entries 2 to 31
// are the pool's free list.
void MlmeSyncInitMacTab(PPORT pPort);
// Trace-only dump of the port's MAC table.
void DumpMacTable(PPORT pPort);
