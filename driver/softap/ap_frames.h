// The management frames an access point (or a Wi-Fi Direct group owner) sends on its own account: the
// beacon, the reduced beacon of the configuration paths, the probe response and the (re)association
// response, with the element writers they share. Every builder writes into a buffer of MLME_BUFFER_SIZE
// bytes (an MLME frame buffer) and never past its end.
#pragma once

#include "driver/frame/port.h"
#include "driver/mlme/mlme_struct.h"
#include "driver/softap/mac_tab_entry.h"

// Sizes of the shared vendor elements, header included.
constexpr ULONG AP_WMM_PARM_IE_LEN = 26;
constexpr ULONG AP_QUORIN_IE_LEN = 9;
// The Quorin capability bit of the first flag byte: reverse direction grant.
constexpr UCHAR QUORIN_CAP_RDG = 0x04;
// Offset of the capability field in a beacon: 24-byte header, 8-byte timestamp, 2-byte interval.
constexpr UCHAR AP_BEACON_CAPABILITY_OFFSET = 34;

// A frame being built: elements are appended while they fit in Size bytes; one that does not fit is left
// out whole and reported by FALSE.
struct AP_FRAME_BUF {
    PUCHAR pBuf;
    ULONG Len;
    ULONG Size;
};
BOOLEAN ApFrameAppend(AP_FRAME_BUF* pFrame, const UCHAR* pData, ULONG Length);
BOOLEAN ApFrameAppendIe(AP_FRAME_BUF* pFrame, UCHAR Id, const UCHAR* pBody, ULONG BodyLength);

// The 26-byte WMM parameter element of the port's access-point EDCA set into pOut; bResponse 1 for probe
// and association responses (the U-APSD bit of a group owner). Returns the length written.
ULONG ApMakeWmmParmIe(PADAPTER pAd, PPORT pPort, BOOLEAN bResponse, PUCHAR pOut);
// The 9-byte Quorin vendor element into pOut, with the RDG bit when bRdg is 1. Returns the length written.
ULONG ApMakeQuorinIe(BOOLEAN bRdg, PUCHAR pOut);

// The access-point beacon of the port into pBuf (MLME_BUFFER_SIZE bytes); counts the DTIM down and
// refreshes the transmit block's BeaconBuf copy. *pLength receives the frame's length.
void MgntPktConstructBeaconFrame(PPORT pPort, PUCHAR pBuf, ULONG* pLength);
// The probe response of an access point or group owner to PeerAddr (the request in Elem).
void MgntPktConstructAPProbRspFrame(PADAPTER pAd, PPORT pPort, const MLME_QUEUE_ELEM* Elem, const UCHAR* PeerAddr,
                                    const UCHAR* pSsid, UCHAR SsidLen, PUCHAR pBuf, ULONG* pLength);
// The association response (subtype 1) or, with bReassoc, the reassociation response (subtype 3) to
// PeerAddr. PeerVendorFlags is the station's Quorin element value (0: none); bP2pIe, bHtCapable and
// bVhtCapable tell what the request carried.
void MgntPktConstructAPPeerAssocActionFrame(PPORT pPort, USHORT CapabilityInfo, PMAC_TAB_ENTRY pEntry,
                                            USHORT StatusCode, USHORT Aid, ULONG PeerVendorFlags, BOOLEAN bP2pIe,
                                            BOOLEAN bHtCapable, BOOLEAN bVhtCapable, const UCHAR* PeerAddr,
                                            BOOLEAN bReassoc, PUCHAR pBuf, ULONG* pLength);

// ---- pieces the builders share (ap_beacon.cpp) ----------------------------------------------------------
// The 24-byte header (Addr1 pDA, Addr2 the port's own address, Addr3 pAddr3), the zero timestamp, the
// beacon interval and the access point's capability field.
BOOLEAN ApAppendHeaderAndFixed(AP_FRAME_BUF* pFrame, PADAPTER pAd, PPORT pPort, UCHAR SubType, const UCHAR* pDA,
                               const UCHAR* pAddr3);
// Elements the operating system asked to append (pWhat names them in the trace), when they fit whole.
void ApAppendExtraIes(AP_FRAME_BUF* pFrame, const void* pIes, ULONG Length, const char* pWhat);
// Channel 14 with Ch14BOnly: the access point advertises 802.11b only.
BOOLEAN ApCh14BOnly(PPORT pPort);
// PHY modes 5 to 12 carry HT.
BOOLEAN ApHtPhyMode(UCHAR PhyMode);
// Supported Rates (with the 5 GHz set when bOfdmOnly or on 5 GHz, four rates under ApCh14BOnly) and,
// when bWithExt, the Extended Supported Rates element; *pExtLen receives the extended-rate count.
BOOLEAN ApAppendSupportedRates(AP_FRAME_BUF* pFrame, PPORT pPort, BOOLEAN bOfdmOnly, PUCHAR pExtLen);
BOOLEAN ApAppendExtendedRates(AP_FRAME_BUF* pFrame, PPORT pPort, BOOLEAN bOfdmOnly);
// The security elements of the port's AuthMode: in a beacon (bBeacon 1) the mixed modes carry the RSN
// element only, elsewhere the WPA element and then the RSN element.
BOOLEAN ApAppendSecurityIes(AP_FRAME_BUF* pFrame, PPORT pPort, BOOLEAN bBeacon);
// Channel Switch Announcement while one is pending.
BOOLEAN ApAppendChannelSwitch(AP_FRAME_BUF* pFrame, PPORT pPort);
// HT Capabilities (second MCS byte by the transmit paths) and HT Operation (primary channel the port's).
BOOLEAN ApAppendHtIes(AP_FRAME_BUF* pFrame, PADAPTER pAd, PPORT pPort);
// VHT Capabilities and VHT Operation on 5 GHz while the port's VHT switch is on.
BOOLEAN ApAppendVhtIes(AP_FRAME_BUF* pFrame, PPORT pPort);
// The two pre-standard HT vendor elements (capabilities, then operation) with the bodies ApAppendHtIes sends.
BOOLEAN ApAppendPreNHtIes(AP_FRAME_BUF* pFrame, PADAPTER pAd, PPORT pPort);
