// The MAC-table pool and its lookups by role and by WLAN index.
#include "driver/softap/mac_table.h"

#include "driver/frame/port.h"

void MacTabPoolInit(PADAPTER pAd) {
    for (ULONG i = 0; i < MAX_LEN_OF_MAC_TABLE; ++i) {
        pAd->MacTabPool[i].Wcid = static_cast<USHORT>(i);
        pAd->MacTabPool[i].WlanIdxRole = WLAN_IDX_ROLE_NONE;
    }
}

USHORT MacTabGetRoleByWcid(PPORT pPort, USHORT Wcid) {
    if (pPort == nullptr || pPort->pAd == nullptr || Wcid >= MAX_LEN_OF_MAC_TABLE) return WLAN_IDX_ROLE_NONE;
    const MAC_TAB_ENTRY& e = pPort->pAd->MacTabPool[Wcid];
    return e.pPort == pPort ? e.WlanIdxRole : WLAN_IDX_ROLE_NONE;
}

PMAC_TAB_ENTRY MacTabFindEntryByRole(PPORT pPort, USHORT Role) {
    if (pPort == nullptr || pPort->pAd == nullptr) return nullptr;
    for (auto& e : pPort->pAd->MacTabPool) {
        if (e.pPort == pPort && e.WlanIdxRole == Role) return &e;
    }
    return nullptr;
}

UCHAR MacTabGetWcidByRole(PPORT pPort, USHORT Role) {
    const MAC_TAB_ENTRY* e = MacTabFindEntryByRole(pPort, Role);
    return e != nullptr ? static_cast<UCHAR>(e->Wcid) : 0xFF;
}

void MlmeSyncInitMacTab(PPORT pPort) {
    if (pPort == nullptr || pPort->pAd == nullptr) return;
    for (USHORT role = 0; role < 2; ++role) {
        MAC_TAB_ENTRY& e = pPort->pAd->MacTabPool[role];
        e.pPort = pPort;
        e.WlanIdxRole = role;
        e.Wcid = role;
    }
}
