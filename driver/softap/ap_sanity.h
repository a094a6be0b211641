// Checks of the management frames an access point receives, before its machines act on them: association
// and reassociation requests, disassociation and deauthentication, authentication, probe requests, and the
// beacons and probe responses of other networks. Each check returns a BOOLEAN (TRUE: the frame is usable),
// zeroes its outputs first and reads the frame only within the length given: the fixed fields after a
// minimum-length test, and an element only when its header and its whole content lie inside the frame (the
// walk ends at the first element that does not fit). None of them changes the frame.
#pragma once

#include "driver/frame/port.h"
#include "driver/mlme/mlme_ie.h"

constexpr ULONG AP_SEC_IE_MAX_LEN = 90;  // a WPA or RSN element's content
constexpr ULONG AP_SEC_IE_MIN_LEN = 9;
constexpr ULONG AP_WSC_IE_BUF_LEN = 1024;
constexpr ULONG AP_P2P_IE_BUF_LEN = 2048;
constexpr ULONG AP_HT_CAP_LEN = 26;
constexpr ULONG AP_VHT_CAP_LEN = 12;

// What a (re)association request says. Rates holds the supported and extended rates together.
struct AP_ASSOC_REQ_FIELDS {
    UCHAR Addr2[MAC_ADDR_LEN];
    USHORT CapabilityInfo;
    USHORT ListenInterval;
    UCHAR ApAddr[MAC_ADDR_LEN];  // the current access point of a reassociation
    UCHAR SsidLen;
    UCHAR Ssid[MAX_LEN_OF_SSID];
    UCHAR RatesLen;
    UCHAR Rates[MAX_LEN_OF_SUPPORTED_RATES];
    UCHAR RSNIE_Len;  // the station's WPA or RSN element content, checked against the port's setting
    UCHAR RSN_IE[AP_SEC_IE_MAX_LEN];
    BOOLEAN bWmmCapable;
    ULONG QuorinIe;
    USHORT WscIeLen;  // the content of the last WPS element
    UCHAR WscIe[AP_WSC_IE_BUF_LEN];
    USHORT P2pIeLen;  // the P2P elements, whole, one after the other
    UCHAR P2pIe[AP_P2P_IE_BUF_LEN];
    UCHAR HtCapLen;
    UCHAR HtCap[AP_HT_CAP_LEN];
    UCHAR VhtCapLen;
    UCHAR VhtCap[AP_VHT_CAP_LEN];
};

// What the beacon or probe response of another network says.
struct AP_PEER_BEACON_FIELDS {
    UCHAR Addr2[MAC_ADDR_LEN];
    UCHAR Bssid[MAC_ADDR_LEN];
    UCHAR Ssid[MAX_LEN_OF_SSID];
    UCHAR SsidLen;
    UCHAR BssType;  // 1 infrastructure, 2 independent
    USHORT BeaconPeriod;
    UCHAR Channel;
    UCHAR TimeStamp[8];
    USHORT CapabilityInfo;
    UCHAR Rates[MAX_LEN_OF_SUPPORTED_RATES];
    UCHAR RatesLen;
    UCHAR HtCapLen;
    UCHAR VhtCapLen;
    BOOLEAN bExtRatesPresent;
    UCHAR Erp;
};

// An association request on port PortNumber. A station whose security element fails the port's cipher or
// key-management checks is sent a disassociation and removed before FALSE is returned.
BOOLEAN ApSanityPeerAssocReqSanity(PADAPTER pAd, ULONG PortNumber, const UCHAR* pFrame, ULONG FrameLen,
                                   AP_ASSOC_REQ_FIELDS* pOut);
// A reassociation request: the same, with the current access point's address.
BOOLEAN ApSanityPeerReassocReqSanity(PADAPTER pAd, ULONG PortNumber, const UCHAR* pFrame, ULONG FrameLen,
                                     AP_ASSOC_REQ_FIELDS* pOut);
// A disassociation or deauthentication sent to this station alone: sender and reason.
BOOLEAN ApSanityPeerDisassocSanity(PADAPTER pAd, const UCHAR* pFrame, ULONG FrameLen, PUCHAR pAddr2, USHORT* pReason);
// An authentication frame: sender, algorithm, sequence number, status and, for shared-key sequences 2 and
// 3, the 128-byte challenge text.
BOOLEAN ApSanityPeerAuthSanity(PADAPTER pAd, const UCHAR* pFrame, ULONG FrameLen, PUCHAR pAddr2, USHORT* pAlg,
                               USHORT* pSeq, USHORT* pStatus, PUCHAR pChlgText);
// A probe request: sender and the requested SSID (length 0: any).
BOOLEAN ApSanityPeerProbeReqSanity(PADAPTER pAd, const UCHAR* pFrame, ULONG FrameLen, PUCHAR pAddr2, PUCHAR pSsid,
                                   UCHAR* pSsidLen);
// The beacon or probe response of another network, as the access point on pPort reads it.
BOOLEAN ApSanityMlmeSyncPeerBeaconAndProbeRspSanity(PADAPTER pAd, PPORT pPort, const UCHAR* pFrame, ULONG FrameLen,
                                                    AP_PEER_BEACON_FIELDS* pOut);
