// The data path as the driver frame, the command dispatcher and the USB layer call it: status indications
// to the operating system (indicate.h) and the null frame of the transfer recovery.
#pragma once

#include "driver/datapath/indicate.h"
#include "driver/frame/adapter.h"

// The work of KX_CMD_USB_PSE_RESET: transfer recovery and a null frame to the access point when the
// watchdog is enabled.
NDIS_STATUS NdisCommonUsbSendNullToAp(PADAPTER pAd, PPORT pPort);
// Indicates NDIS_STATUS_DOT11_PHY_STATE_CHANGED when the software or hardware radio state differs from the
// one last indicated (always while testing for WHQL). PhyId: DOT11_PHY_ID_ANY (0xFFFFFFFF) from every caller.
void PlatformIndicateCurrentPhyPowerState(PADAPTER pAd, ULONG PortNumber, ULONG PhyId);
// Resumes the data transmission a scan held back.
void ZPMPResumeMsduTransmission(PADAPTER pAd);
// Control and null frames through the management ring: a block-ack request for a TID (compressed bitmap,
// starting sequence 0), a PS-Poll to the access point, a null or QoS-null frame to the access point at a
// legacy rate index, and a null frame to a direct-link peer at a PHY configuration word.
NDIS_STATUS XmitSendBAR(PADAPTER pAd, PPORT pPort, UCHAR Tid, const UCHAR* pPeerAddr);
void XmitSendPsPollFrame(PADAPTER pAd, PPORT pPort);
void XmitSendNullFrame(PADAPTER pAd, PPORT pPort, UCHAR TxRate, BOOLEAN bQosNull);
void XmitSendNullFrameForDirect(PADAPTER pAd, PPORT pPort, ULONG PhyCfg, BOOLEAN bQosNull, const UCHAR* pPeerAddr);
