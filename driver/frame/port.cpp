/*
 * Creates, initialises and frees the adapter's port objects, and reports whether port 0 is a
 * connected station. A port is allocated zeroed, then given its NDIS work item, and its user
 * configuration is set to the start values of an unconnected open-authentication station. Teardown
 * runs from the adapter's port list and releases the work item before the port, because the port
 * holds the only handle used to free it.
 */
#include "driver/frame/port.h"

#include "driver/frame/nic_cfg.h"
#include "driver/mlme/mlme.h"
#include "platform/trace/trace.h"

namespace {
constexpr ULONG kPortTag = KxTag("21KX");
}

NDIS_STATUS NdisInitAllocPort(NDIS_HANDLE MiniportAdapterHandle, ULONG PortType, ULONG PortSubtype, PPORT* ppPort) {
    // The result is stored before the check, so the caller's pointer is null after a failed
    // allocation.
    auto* pPort = static_cast<PPORT>(PlatformAllocateBlock(MiniportAdapterHandle, sizeof(PORT), kPortTag));
    *ppPort = pPort;
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "NdisInitAllocPort: no memory for the port\n");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Zeroing leaves NdisIoWorkItem null, which N6FreePortWorkItem relies on when a port is freed
    // before NdisInitPort ran.
    PlatformZeroMemory(pPort, sizeof(PORT));
    pPort->PortType = PortType;
    pPort->PortSubtype = PortSubtype;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS NdisInitPort(PPORT pPort) {
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_INIT, "NdisInitPort: pPort == NULL\n");
        // A null port counts as success, so this status alone does not prove that a work item
        // exists.
        return NDIS_STATUS_SUCCESS;
    }
    // pAd must be set before this call for the work item to get the adapter's handle; allocation
    // leaves it null.
    pPort->NdisIoWorkItem = PlatformOs()->pfnAllocateWorkItem(pPort->pAd ? pPort->pAd->AdapterHandle : nullptr);
    if (pPort->NdisIoWorkItem == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    return NDIS_STATUS_SUCCESS;
}

void NdisInitPortUserCfg(PPORT pPort) {
    for (ULONG i = 0; i < SHARE_KEY_NUM; ++i) {
        pPort->SharedKey[i].CipherAlg = CIPHER_NONE;
        pPort->SharedKey[i].KeyLen = 0;
        pPort->SharedKey[i].IsWepUnicastKey = 0;
    }
    BATableReset(&pPort->BATable);

    // Only these filter bits change and others survive; from 0 the result is 0xD (directed,
    // all-multicast, broadcast).
    pPort->PortCfg.PacketFilter |= NDIS_PACKET_TYPE_DIRECTED;
    pPort->PortCfg.PacketFilter &= ~NDIS_PACKET_TYPE_MULTICAST;
    pPort->PortCfg.PacketFilter |= NDIS_PACKET_TYPE_BROADCAST | NDIS_PACKET_TYPE_ALL_MULTICAST;

    pPort->CurrentOpMode = DOT11_OPERATION_MODE_EXTENSIBLE_STATION;
    pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_80211_OPEN;
    pPort->PortCfg.UnicastCipherAlgorithm = 0;
    pPort->PortCfg.MulticastCipherAlgorithm = 0;
    pPort->PortCfg.PairCipher = 0;
    pPort->PortCfg.GroupCipher = 0;
    pPort->PortCfg.WepStatus = 0;
    pPort->PortCfg.DefaultKeyId = 0;

    pPort->State = INIT_STATE;
    // Any access point will do until the operating system names one: the one broadcast entry.
    pPort->AcceptAnyBSSID = TRUE;
    PlatformFillMemory(pPort->PortCfg.DesiredBSSIDList[0], MAC_ADDR_LEN, 0xFF);
    pPort->PortCfg.DesiredBSSIDCount = 1;
    pPort->CommonCfg.FragmentThreshold = MAX_FRAG_THRESHOLD;

    PlatformZeroMemory(&pPort->RssiSample, sizeof(pPort->RssiSample));
    PlatformZeroMemory(&pPort->SoftAP.ApCfg.RssiSample, sizeof(pPort->SoftAP.ApCfg.RssiSample));

    pPort->OpStatusFlags |= 0x20;
    // Other bits stay as they were, media-connected (0x80) included: 0x93 becomes 0xB3 above and
    // 0xA0 here.
    pPort->OpStatusFlags &= ~(0x2u | 0x1u | 0x10u);
}

void N6FreePort(PPORT pPort) { PlatformFreeMemory(pPort, sizeof(PORT)); }

void N6FreePortWorkItem(PPORT pPort) {
    if (pPort == nullptr || pPort->NdisIoWorkItem == nullptr) return;
    PlatformOs()->pfnFreeWorkItem(pPort->NdisIoWorkItem);
    pPort->NdisIoWorkItem = nullptr;
}

void N6FreePortMemory(PADAPTER pAd) {
    if (pAd == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "N6FreePortMemory: pAd == NULL\n");
        return;
    }
    for (ULONG i = 0; i < 1; ++i) {
        if (pAd->PortList[i] == nullptr) continue;
        N6FreePortWorkItem(pAd->PortList[i]);
        N6FreePort(pAd->PortList[i]);
        // Clearing the slot makes a repeated call skip the freed port.
        pAd->PortList[i] = nullptr;
    }
}

void N6ClearPortExcludeAndHidden(PPORT pPort) {
    pPort->ExcludeUnencrypted = FALSE;
    pPort->bHiddenNetworkEnabled = FALSE;
}

// *pPortNumber is written only on success, so callers must test *pFound first.
void Ndis6CommonGetActiveStaChannel(PADAPTER pAd, PULONG pPortNumber, PUCHAR pFound) {
    *pFound = 0;
    if (pAd == nullptr) return;
    const PPORT pPort = pAd->PortList[0];
    if (pPort == nullptr || !pPort->bActive || pPort->PortType != PORT_TYPE_EXT_STA ||
        (pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED) == 0) {
        return;
    }
    *pPortNumber = pPort->PortNumber;
    *pFound = 1;
}
