// Checks of received management frames and of the internal request records, before the state machines
// act on them. Each check returns a BOOLEAN (FALSE: drop the frame or request) and fills its outputs; every
// output has its default written before the frame is read. Frames are read only within the length given:
// the fixed fields after a minimum-length test, every element after its header and its whole content are
// known to lie inside the frame, and a frame with an element running past its end is refused.
#pragma once

#include "driver/frame/port.h"
#include "driver/linkext/vht_ie.h"
#include "driver/mlme/mlme_ie.h"
#include "driver/sta/ht_cfg.h"

constexpr ULONG LENGTH_802_11 = 24;           // management header
constexpr ULONG LENGTH_BEACON_FIXED = 12;     // timestamp, beacon interval, capability
constexpr ULONG BSS_TYPE_INFRASTRUCTURE = 1;  // DOT11_BSS_TYPE
constexpr ULONG BSS_TYPE_INDEPENDENT = 2;
constexpr UCHAR SUBTYPE_PROBE_RSP = 5;
constexpr UCHAR SUBTYPE_BEACON = 8;
constexpr USHORT AUTH_MODE_OPEN = 0;  // authentication algorithm numbers
constexpr USHORT AUTH_MODE_KEY = 1;
constexpr UCHAR ADHOC_11G_ONLY = 2;       // StaCfg.AdhocMode: 802.11g-only ad hoc
constexpr UCHAR EXTCHA_UNCHANGED = 0xFF;  // no new secondary channel offset announced
constexpr UCHAR TX_POWER_UNKNOWN = 0xFF;  // no maximum power or power constraint announced

// What a beacon or probe response says, and the element blocks kept from it. The caller points the four
// buffers at its own storage (each may be absent: the element kind is then not kept); the parser writes
// the lengths.
struct PEER_BEACON_FIELDS {
    // Buffers of the caller.
    PUCHAR pVarIE;          // MAX_VIE_LEN bytes: every element but SSID and WPS, as received
    PUCHAR pBcnWscIE;       // MAX_WSC_IE_LEN bytes: the WPS elements of a beacon
    PUCHAR pProbeRspWscIE;  // MAX_WSC_IE_LEN bytes: the WPS elements of a probe response
    PUCHAR pVendor5IE;      // MAX_VENDOR5_IE_LEN bytes: the 00-50-F2-05 element
    USHORT VarIELen;
    USHORT BcnWscIELen;
    USHORT ProbeRspWscIELen;
    // Header and fixed fields.
    UCHAR Addr2[MAC_ADDR_LEN];
    UCHAR Bssid[MAC_ADDR_LEN];
    ULONGLONG TimeStamp;
    USHORT BeaconPeriod;
    USHORT CapabilityInfo;
    UCHAR BssType;  // BSS_TYPE_*
    // Elements.
    UCHAR Ssid[MAX_LEN_OF_SSID];
    UCHAR SsidLen;
    UCHAR SupRate[MAX_LEN_OF_SUPPORTED_RATES];
    UCHAR SupRateLen;
    UCHAR ExtRate[MAX_LEN_OF_SUPPORTED_RATES];
    UCHAR ExtRateLen;
    UCHAR Channel;
    UCHAR NewChannel;  // target of a channel switch announcement, 0 none
    CF_PARM CfParm;
    USHORT AtimWin;
    UCHAR Erp;
    UCHAR DtimCount;
    UCHAR DtimPeriod;
    UCHAR BcastFlag;
    UCHAR MessageToMe;
    QBSS_LOAD_PARM QbssLoad;
    EDCA_PARM EdcaParm;
    QOS_CAPABILITY_PARM QosCapability;  // the QoS Capability element (one QoS Info byte)
    HT_CAPABILITY_IE HtCapability;
    UCHAR HtCapabilityLen;
    UCHAR PreNHtCapabilityLen;  // HT capabilities from the pre-standard vendor element
    ADD_HT_INFO_IE AddHtInfo;
    UCHAR AddHtInfoLen;
    UCHAR NewExtChannelOffset;
    UCHAR ExtCapInfo[EXT_CAP_INFO_LEN];
    VHT_CAP_IE VhtCapability;
    VHT_OP_IE VhtOpInfo;
    BOOLEAN bVhtCapable;
    BOOLEAN bOperatingModeNotify;
    UCHAR OperatingModeNotify;
    ULONG QuorinIeFlags;  // flags of the vendor element with OUI 02-5A-71
    UCHAR MaxTxPowerLevel;
    UCHAR LocalPowerConstraint;
    // The network was recognised as one of the access points that misbehave at 40 MHz. No element of the
    // frame marks one: the parse leaves it 0.
    UCHAR bIsCiscoAP;
};

// The QoS capability as the five bytes a BSS entry, MlmeAux and the port keep.
inline const UCHAR* QosCapabilityBytes(const PEER_BEACON_FIELDS& f) {
    return reinterpret_cast<const UCHAR*>(&f.QosCapability);
}

// The fields of an association or reassociation response.
struct PEER_ASSOC_RSP_FIELDS {
    UCHAR Addr2[MAC_ADDR_LEN];
    USHORT CapabilityInfo;
    USHORT Status;
    USHORT Aid;
    UCHAR SupRate[MAX_LEN_OF_SUPPORTED_RATES];
    UCHAR SupRateLen;
    UCHAR ExtRate[MAX_LEN_OF_SUPPORTED_RATES];
    UCHAR ExtRateLen;
    HT_CAPABILITY_IE HtCapability;
    UCHAR HtCapabilityLen;
    ADD_HT_INFO_IE AddHtInfo;
    UCHAR AddHtInfoLen;
    UCHAR NewExtChannelOffset;
    UCHAR ExtCapInfo[EXT_CAP_INFO_LEN];
    VHT_CAP_IE VhtCapability;
    VHT_OP_IE VhtOpInfo;
    BOOLEAN bVhtCapable;
    UCHAR P2pIeLen;  // length of the Wi-Fi Direct element, 0 none
    EDCA_PARM EdcaParm;
    ULONG QuorinIeFlags;
};

// Internal request records of the connection-control machine.
struct MLME_START_REQ_STRUCT {
    UCHAR Ssid[MAX_LEN_OF_SSID];
    UCHAR SsidLen;
};
struct MLME_ASSOC_REQ_STRUCT {
    UCHAR Addr[MAC_ADDR_LEN];
    USHORT CapabilityInfo;
    USHORT ListenIntv;
    ULONG Timeout;  // ms
};
struct MLME_AUTH_REQ_STRUCT {
    UCHAR Addr[MAC_ADDR_LEN];
    USHORT Alg;     // AUTH_MODE_*
    ULONG Timeout;  // ms
};
// A disassociation or deauthentication request: the peer and the reason code.
struct MLME_DISASSOC_REQ_STRUCT {
    UCHAR Addr[MAC_ADDR_LEN];
    USHORT Reason;
};

// Beacons and probe responses. MsgChannel is the channel the frame was received on.
BOOLEAN MlmeSyncPeerBeaconAndProbeRspSanity(PADAPTER pAd, PPORT pPort, const VOID* Msg, ULONG MsgLen, UCHAR MsgChannel,
                                            PEER_BEACON_FIELDS* pFields);
// The overlapping-BSS scan parameters (14 bytes) and the current operating class of a beacon or probe
// response; TRUE when the scan parameters were found.
BOOLEAN MlmeSyncPeerBeaconAndProbeRspSanity2(PADAPTER pAd, const VOID* Msg, ULONG MsgLen, PUCHAR pObssScanParm,
                                             PUCHAR pRegClass);
// Decodes a TIM element (ID and length bytes first) for the station with the given AID.
BOOLEAN MlmeSyncParseTimIe(const UCHAR* pTimIe, USHORT Aid, PUCHAR pTimLen, PUCHAR pBcastFlag, PUCHAR pDtimCount,
                           PUCHAR pDtimPeriod, PUCHAR pMessageToMe);
// TRUE when the channel is one of the adapter's channel list.
BOOLEAN MlmeChannelInList(PADAPTER pAd, UCHAR Channel);
// Bit 0: the peer has CCK rates; bit 1: it has other rates; 2 on 5 GHz.
UCHAR MlmeSyncPeerRatesClassify(UCHAR Channel, const UCHAR* pSupRate, UCHAR SupRateLen, const UCHAR* pExtRate,
                                UCHAR ExtRateLen);

BOOLEAN PeerAssocRspSanity(PADAPTER pAd, PPORT pPort, const VOID* Msg, ULONG MsgLen, PEER_ASSOC_RSP_FIELDS* pFields);
BOOLEAN PeerDisassocSanity(PADAPTER pAd, const VOID* Msg, ULONG MsgLen, PUCHAR pAddr2, PUSHORT pReason);
// pChlgText receives CIPHER_TEXT_LEN bytes.
BOOLEAN PeerAuthSanity(PADAPTER pAd, const VOID* Msg, ULONG MsgLen, PUCHAR pAddr, PUSHORT pAlg, PUSHORT pSeq,
                       PUSHORT pStatus, PUCHAR pChlgText);
// pSsid receives up to MAX_LEN_OF_SSID bytes.
BOOLEAN PeerProbeReqSanity(PADAPTER pAd, const VOID* Msg, ULONG MsgLen, PUCHAR pAddr2, PUCHAR pSsid, PUCHAR pSsidLen);
BOOLEAN MlmeStartReqSanity(PADAPTER pAd, const VOID* Msg, ULONG MsgLen, PUCHAR pSsid, PUCHAR pSsidLen);
BOOLEAN MlmeAssocReqSanity(PADAPTER pAd, const VOID* Msg, ULONG MsgLen, PUCHAR pApAddr, PUSHORT pCapabilityInfo,
                           PULONG pTimeout, PUSHORT pListenIntv);
BOOLEAN MlmeAuthReqSanity(PADAPTER pAd, const VOID* Msg, ULONG MsgLen, PUCHAR pAddr, PULONG pTimeout, PUSHORT pAlg);
