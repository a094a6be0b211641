/*
 * Moves ports in and out of the chip's own-address slots and writes the BSSID that belongs to a
 * slot. A call first settles the port's slot and then uses that slot for the BSSID, so an assigned
 * port gets both in one call. MBssidTable and each port's OwnMACAddressIdx hold the shared state
 * and have to change together with the address register. A P2P role port takes over the slot of
 * the device port, which moves to another free one or waits without a slot until a release frees
 * one.
 */
#include "driver/frame/bss_slot.h"

#include "driver/chip/bss_sync.h"
#include "driver/chip/mac_ctrl.h"
#include "driver/frame/port.h"
#include "driver/p2p/p2p_ctrl.h"
#include "platform/trace/trace.h"

namespace {

const UCHAR kZeroAddr[MAC_ADDR_LEN] = {};

// Gives a port a free slot and writes its own address there; FALSE when none is free.
bool TakeFreeSlot(PADAPTER pAd, PPORT pPort) {
    // Only slots 1 and 2 can come back here. On failure the port's OwnMACAddressIdx is left
    // untouched, so callers that need it to say BSS_SLOT_NONE set it themselves.
    UCHAR slot = NdisCmmonMoreBSSID(pAd);
    if (slot == BSS_SLOT_NONE) return false;
    pAd->MBssidTable[slot] = 1;
    pPort->OwnMACAddressIdx = slot;
    KxAsicSetOwnMacAddr(pAd, pPort->CurrentAddress, slot);
    return true;
}

PPORT WfdDevicePort(PADAPTER pAd) { return pAd->pP2pCtrll != nullptr ? pAd->pP2pCtrll->pP2pDevicePort : nullptr; }

void Assign(PADAPTER pAd, PPORT pPort) {
    if (pPort->PortNumber == NDIS_DEFAULT_PORT_NUMBER) {
        pPort->OwnMACAddressIdx = 0;
        pAd->MBssidTable[0] = 1;
        KxAsicSetOwnMacAddr(pAd, pPort->CurrentAddress, 0);
        return;
    }
    if (pPort->PortType == PORT_TYPE_P2P_GO || pPort->PortType == PORT_TYPE_P2P_CLIENT) {
        PPORT pDevice = WfdDevicePort(pAd);
        if (pDevice == nullptr || pDevice == pPort) {
            // A role port without a device port to take over from gets a slot of its own.
            if (!TakeFreeSlot(pAd, pPort)) {
                pPort->OwnMACAddressIdx = BSS_SLOT_NONE;
                DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "%s(%d)   There is no more BSSID Index for using", __func__,
                         __LINE__);
            }
            return;
        }
        // The role port inherits the device port's slot and the device port then looks for
        // another: with the device in slot 1 and slot 2 free, the role port ends in 1 and the
        // device in 2.
        pPort->OwnMACAddressIdx = pDevice->OwnMACAddressIdx;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT,
                 "%s   This port is WFD role port so replace WFD device port OwnMACAddressIdx = %d \n", __func__,
                 pPort->OwnMACAddressIdx);
        // A device port without a slot hands over 255, which must not index the table or reach the
        // address register.
        if (pPort->OwnMACAddressIdx < 4) {
            pAd->MBssidTable[pPort->OwnMACAddressIdx] = 1;
            KxAsicSetOwnMacAddr(pAd, pPort->CurrentAddress, pPort->OwnMACAddressIdx);
        }
        if (!TakeFreeSlot(pAd, pDevice)) {
            pDevice->OwnMACAddressIdx = BSS_SLOT_NONE;
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "%s(%d)  There is no more BSSID Index for using", __func__,
                     __LINE__);
        }
        return;
    }
    if (!TakeFreeSlot(pAd, pPort)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "%s(%d)   There is no more BSSID Index for using", __func__,
                 __LINE__);
    }
}

// Port 0 is not released. For another port the slot is freed before the device port is looked at,
// so a device port that lost its slot can take the one just given back.
void Release(PADAPTER pAd, PPORT pPort) {
    if (pPort->PortNumber != NDIS_DEFAULT_PORT_NUMBER && pPort->OwnMACAddressIdx < 4) {
        pAd->MBssidTable[pPort->OwnMACAddressIdx] = 0;
        KxAsicSetOwnMacAddr(pAd, kZeroAddr, pPort->OwnMACAddressIdx);
        pPort->OwnMACAddressIdx = BSS_SLOT_NONE;
    }
    PPORT pDevice = WfdDevicePort(pAd);
    if (pDevice != nullptr && pDevice->OwnMACAddressIdx == BSS_SLOT_NONE && !TakeFreeSlot(pAd, pDevice)) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "%s(%d)   There is no more BSSID Index for using", __func__,
                 __LINE__);
    }
}

}  // namespace

// Searches upward, so slot 1 is preferred. The slot is not reserved until the caller marks it in
// MBssidTable.
UCHAR NdisCmmonMoreBSSID(PADAPTER pAd) {
    for (UCHAR slot = 1; slot <= 2; ++slot) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_INIT, "%s   pAd->MBssidTable[%d] = %d", __func__, slot,
                 pAd->MBssidTable[slot]);
        if (pAd->MBssidTable[slot] == 0) return slot;
    }
    return BSS_SLOT_NONE;
}

void NdisCommonMappingPortToBssIdx(PPORT pPort, UCHAR OwnMacOption, UCHAR BSSMacOption) {
    PADAPTER pAd = pPort->pAd;
    const UCHAR* a = pPort->CurrentAddress;
    const UCHAR* b = pPort->PortCfg.Bssid;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT,
             "%s   ==> port[%d]   PortType = %d OwnMacOption = %d  BSSMacOption = %d\n", __func__,
             static_cast<int>(pPort->PortNumber), static_cast<int>(pPort->PortType), OwnMacOption, BSSMacOption);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT,
             "%s   address %02x:%02x:%02x:%02x:%02x:%02x, BSSID %02x:%02x:%02x:%02x:%02x:%02x\n", __func__, a[0], a[1],
             a[2], a[3], a[4], a[5], b[0], b[1], b[2], b[3], b[4], b[5]);
    if (OwnMacOption == BSS_SLOT_ASSIGN) {
        Assign(pAd, pPort);
    } else if (OwnMacOption == BSS_SLOT_RELEASE) {
        Release(pAd, pPort);
    } else if (OwnMacOption == BSS_SLOT_KEEP) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_INIT, "%s (%d) do nothing for OwnMAC \n", __func__, __LINE__);
    }
    if (BSSMacOption == BSS_SLOT_KEEP) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_INIT, "%s (%d) do nothing for BSSMAC \n", __func__, __LINE__);
        return;
    }
    if (BSSMacOption == BSS_SLOT_ASSIGN) {
        AsicSetBssid(pAd, pPort->PortCfg.Bssid, pPort->OwnMACAddressIdx);
    } else if (BSSMacOption == BSS_SLOT_RELEASE) {
        AsicSetBssid(pAd, kZeroAddr, pPort->OwnMACAddressIdx);
    }
}
