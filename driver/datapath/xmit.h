// The station transmit entry of the shared core: the send pre-check, the station send onto the six
// software queues with the EAPOL-Start hold, the null frame to the access point, the classifier entry of
// the hard transmit, and the older USB transmit information word and TXWI of a few special frames.
#pragma once

#include "driver/datapath/tx_unit.h"
#include "driver/frame/adapter.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/port.h"

// The tests of XmitCheckHWReadyToSend one by one, in their order: the first that fails decides.
NDIS_STATUS XmitCheckHWReadyToSendInOrder(PADAPTER pAd, PPORT pPort);
// Adapter or port not able to send: the refusal, else NDIS_STATUS_SUCCESS. First failing test decides:
// no port, low power (NDIS 6.30 and D3), removed, paused, halting, resetting or radio off, idle port.
// Inline: every test passes at once when no flag stops sending, the miniport runs, the port has a link
// and the device is not in D3 (whatever the NDIS version); anything else takes the tests in their order.
inline NDIS_STATUS XmitCheckHWReadyToSend(PADAPTER pAd, PPORT pPort) {
    constexpr ULONG kNotReadyFlags = fZPMP_ADAPTER_SURPRISE_REMOVED | fZPMP_ADAPTER_NIC_NOT_EXIST |
                                     fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_RESET_IN_PROGRESS |
                                     fZPMP_ADAPTER_RADIO_OFF;
    constexpr ULONG kMiniportRunning = 2;
    if (pAd != nullptr && pPort != nullptr && (pAd->Flags & kNotReadyFlags) == 0 &&
        pAd->MiniportState == kMiniportRunning &&
        (pPort->OpStatusFlags & (fOP_STATUS_INFRA_ON | fOP_STATUS_ADHOC_ON)) != 0 &&
        pAd->DevicePowerState != NdisDeviceStateD3) [[likely]]
        return NDIS_STATUS_SUCCESS;
    return XmitCheckHWReadyToSendInOrder(pAd, pPort);
}

// Chooses priority and queue, holds back the first EAPOL-Start of a WEP 802.1X connection set-up, and
// appends the unit at the tail of its software queue. Always NDIS_STATUS_SUCCESS.
NDIS_STATUS XmitStaSendPacket(PADAPTER pAd, ULONG PortNumber, PXCU pXcu, UCHAR Flag);
// The access-point send (driver/softap/ap.h).
NDIS_STATUS ApDataSendPacket(PADAPTER pAd, ULONG PortNumber, PXCU pXcu);
// The send of a filled unit on port PortNumber: the access-point send for ports of subtype 2, 3 and 4,
// else the station send. STATUS_UNSUCCESSFUL for no port or no unit. Inline: the send handler calls it
// for every frame.
inline NDIS_STATUS XmitSendPacket(PADAPTER pAd, ULONG PortNumber, PXCU pXcu) {
    PPORT pPort = pAd != nullptr && PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[PortNumber] : nullptr;
    if (pPort == nullptr || pXcu == nullptr) return STATUS_UNSUCCESSFUL;
    const ULONG subtype = pPort->PortSubtype;
    if (subtype == PORTSUBTYPE_OS_AP || subtype == PORTSUBTYPE_P2PGO || subtype == PORTSUBTYPE_DRIVER_AP)
        return ApDataSendPacket(pAd, PortNumber, pXcu);
    return XmitStaSendPacket(pAd, PortNumber, pXcu, 0);
}

// The EAPOL-Start hold (pTxCfg): set while the connection authenticates and associates.
void XmitSetEapolStartHold(PADAPTER pAd, BOOLEAN bHold);
// Ends the hold: a held frame goes to the tail of software queue QueIdx (HeldQueIdx when QueIdx is
// XMIT_HELD_QUEUE) and the dequeue is woken. TRUE when a frame was released.
constexpr UCHAR XMIT_HELD_QUEUE = 0xFF;
BOOLEAN XmitReleaseHeldEapolStart(PADAPTER pAd, UCHAR QueIdx);
// Ends the hold and completes a held frame with Status (link down, reset, pause, power down). TRUE when
// a frame was completed.
BOOLEAN XmitCompleteHeldEapolStart(PADAPTER pAd, NDIS_STATUS Status);

// Forwards to the build's DHCP/ARP classifier (N6XmitCheckDHCPFrame in pennoc); FALSE without one. Inline:
// the hard transmit asks it for every frame.
inline BOOLEAN XmitCheckDHCPFrame(PADAPTER pAd, PXCU pXcu, USHORT* pEtherType, UCHAR* pbGroupKey, UCHAR* pbIcmpv6) {
    const PLATFORM_OS_OPS* pOs = PlatformOs();
    if (pOs == nullptr || pOs->pfnCheckDHCPFrame == nullptr) return FALSE;
    return pOs->pfnCheckDHCPFrame(pAd, pXcu, pEtherType, pbGroupKey, pbIcmpv6);
}
// The build's EAPOL classifier; FALSE without one.
BOOLEAN XmitCheckEAPFrame(PADAPTER pAd, PXCU pXcu, UCHAR* pPacketType);

// The hex dump of debug output: no effect.
void DebugHexDumpStub(ULONG ComponentMask, ULONG Level, const char* pTitle, ULONG Length, const UCHAR* pBuffer,
                      BOOLEAN Flag);

// USB transmit information word (4 bytes, little-endian) and TXWI (pAd->chipCap.TXWISize bytes) after it.
constexpr UCHAR FIFO_EDCA = 2;
constexpr ULONG TX_USB_INFO_SIZE = 4;
void XmitWriteTxInfo(PADAPTER pAd, PPORT pPort, PUCHAR pTxUsbInfo, USHORT PacketLength, UCHAR WiValid, UCHAR QueueSel,
                     UCHAR NextValid, UCHAR TxBurst);
// Peer MIMO power-save modes of the TXWI writer.
constexpr UCHAR MMPS_STATIC = 0;
constexpr UCHAR MMPS_DYNAMIC = 1;
void XmitWriteTxWI(PADAPTER pAd, PPORT pPort, PUCHAR pTxWI, UCHAR Frag, UCHAR InsTimestamp, UCHAR Ampdu, UCHAR Ack,
                   UCHAR NSeq, UCHAR BaWinSize, UCHAR Wcid, ULONG Length, UCHAR PacketId, UCHAR MimoPs, UCHAR Txop,
                   UCHAR CfAck, ULONG PhyCfg, UCHAR Reserved, UCHAR bNoBeamforming, UCHAR bUseFixedRate);
