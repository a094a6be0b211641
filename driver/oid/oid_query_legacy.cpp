// The legacy 802.11 queries (OID_802_11_*) and the few general and 802.3 counters served with them, in
// both builds: pennoc reaches them through the OID table after the native range, ostrel through its NDIS 5
// query entry. They run in N5QueryFrame (oid_query_general.cpp); where the answer differs between the
// builds, the build's PLATFORM_OS_OPS says how. Nothing here changes driver state; the two allocated answer
// blocks live only for the call.
#include "driver/byte_order.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/port.h"
#include "driver/oid/n5_bss_type.h"
#include "driver/oid/oid.h"
#include "driver/oid/oid_query.h"
#include "driver/oid/oid_query_general.h"
#include "driver/oid/oid_set_legacy.h"
#include "driver/security/cipher_key.h"
#include "platform/ndis/dot11_records.h"
#include "platform/trace/trace.h"

namespace {

constexpr ULONG kAnswerTag = KxTag("25KX");
constexpr ULONG kP2PGoAssocAuth = 27;  // P2P_GO_ASSOC_AUTH
constexpr ULONG kP2PIAmGoOp = 30;      // P2P_I_AM_GO_OP

// The OIDs N5QueryOidGeneralOID serves.
constexpr NDIS_OID kOidGenMaximumSendPackets = 0x00010115;
constexpr NDIS_OID kOidGenSupportedGuids = 0x00010117;
constexpr NDIS_OID kOid8023RcvErrorAlignment = 0x01020101;
constexpr NDIS_OID kOid8023XmitOneCollision = 0x01020102;
constexpr NDIS_OID kOid8023XmitMoreCollisions = 0x01020103;
constexpr NDIS_OID kOid80211Ssid = 0x0D010102;
constexpr NDIS_OID kOid80211InfrastructureMode = 0x0D010108;
constexpr NDIS_OID kOid80211AssociationInformation = 0x0D01011F;
constexpr NDIS_OID kOid80211PowerMode = 0x0D010216;
constexpr NDIS_OID kOid80211Rssi = 0x0D010206;
constexpr NDIS_OID kOid80211RssiTrigger = 0x0D010207;
constexpr NDIS_OID kOid80211NumberOfAntennas = 0x0D01020B;
constexpr NDIS_OID kOid80211RxAntennaSelected = 0x0D01020C;
constexpr NDIS_OID kOid80211TxAntennaSelected = 0x0D01020D;
constexpr NDIS_OID kOid80211SupportedRates = 0x0D01020E;
constexpr NDIS_OID kOid80211FragmentationThreshold = 0x0D010209;
constexpr NDIS_OID kOid80211WepStatus = 0x0D01011B;
constexpr NDIS_OID kOid80211Capability = 0x0D010122;
constexpr NDIS_OID kOid80211PrivacyFilter = 0x0D010119;
constexpr NDIS_OID kOid80211AuthenticationMode = 0x0D010118;
constexpr NDIS_OID kOid80211NetworkTypeInUse = 0x0D010204;
constexpr NDIS_OID kOid80211NetworkTypesSupported = 0x0D010203;
constexpr NDIS_OID kOid80211TxPowerLevel = 0x0D010205;
constexpr NDIS_OID kOid80211Statistics = 0x0D020212;
constexpr NDIS_OID kOid80211Test = 0x0D010120;

constexpr ULONG kConfigurationLen = sizeof(NDIS_802_11_CONFIGURATION);
constexpr ULONG kAssocInfoFixedLen = sizeof(NDIS_802_11_ASSOCIATION_INFORMATION);
constexpr ULONG kCapabilityLen = sizeof(NDIS_802_11_CAPABILITY);
constexpr ULONG kSupportedRatesLen = 8;
constexpr ULONG kRateListLen = 12;

// NDIS_802_11_NETWORK_TYPE and NDIS_802_11_NETWORK_INFRASTRUCTURE values.
constexpr ULONG kNdis80211DS = 1;
constexpr ULONG kNdis80211OFDM5 = 2;
constexpr ULONG kNdis80211OFDM24 = 3;
constexpr ULONG kNdis80211Infrastructure = 1;
constexpr ULONG kBssTypeIndependent = 2;

// The (authentication mode, encryption status) pairs OID_802_11_CAPABILITY reports: open and shared with
// WEP disabled or enabled, then WPA, WPA-PSK, WPA-None, WPA2 and WPA2-PSK each with TKIP (4) and AES (6).
constexpr ULONG AuthEncryptPairs[NDIS_802_11_CAPABILITY_PAIRS][2] = {
    {0, 1}, {0, 0}, {1, 1}, {1, 0}, {3, 4}, {3, 6}, {4, 4}, {4, 6}, {5, 4}, {5, 6}, {6, 4}, {6, 6}, {7, 4}, {7, 6}};

BOOLEAN Scalar(N5_QUERY* q, ULONG Value, ULONG Length = sizeof(ULONG)) {
    q->QueryValue = Value;
    q->QueryLength = Length;
    return TRUE;
}

BOOLEAN Answer(N5_QUERY* q, const VOID* p, ULONG Length) {
    q->QueryData = p;
    q->QueryLength = Length;
    return TRUE;
}

// A block of Length bytes for the answer, cleared, freed by the frame after the tail; NULL when none.
PUCHAR AnswerBlock(PADAPTER pAd, N5_QUERY* q, ULONG Length) {
    PVOID p = nullptr;
    if (!NT_SUCCESS(PlatformAllocateMemory(pAd, &p, Length, kAnswerTag)) || p == nullptr) return nullptr;
    PlatformZeroMemory(p, Length);
    q->pBlock = p;
    q->BlockLength = Length;
    return static_cast<PUCHAR>(p);
}

bool Station(const ADAPTER* pAd) { return pAd->OpMode == OPMODE_STA; }

BOOLEAN LegacyWepStatus() {
    const PLATFORM_OS_OPS* pOs = PlatformOs();
    return pOs != nullptr && pOs->bLegacyWepStatus;
}

// OID_802_11_WEP_STATUS: the stored encryption status (1 without any key read as 2), and under access-point
// operation the value the access point's settings are read as. A station keeps the native cipher in both
// builds: pennoc answers it as stored, ostrel (whose system speaks only NDIS 5.1) as the legacy status ("key
// absent" for WEP without keys).
ULONG WepStatusAnswer(PADAPTER pAd, PPORT pPort) {
    ULONG value = pPort->PortCfg.WepStatus;
    bool keyless = true;
    for (ULONG i = 0; i < SHARE_KEY_NUM && i < 4; i++)
        if (pPort->SharedKey[i].KeyLen != 0) keyless = false;
    if (pAd->OpMode != OPMODE_AP && LegacyWepStatus()) return N5EncryptionOfNativeCipher(value, keyless ? FALSE : TRUE);
    if (value == 1 && keyless) value = 2;
    if (pAd->OpMode != OPMODE_AP) return value;
    if (LegacyWepStatus()) {
        if (value == 1 || value == 0 || value == 4 || value == 6) return value;
        return value == 8 ? 0x80000000 : 1;
    }
    switch (value) {
        case 0:
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_OID, "[%s %d] WEP Security\n", __func__, __LINE__);
            return 0x101;
        case 4:
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_OID, "[%s %d] TKIP Security\n", __func__, __LINE__);
            return 2;
        case 6:
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_OID, "[%s %d] AES Security\n", __func__, __LINE__);
            return 4;
        case 8:
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_OID, "[%s %d] TKIP/AES mix mod Security\n", __func__, __LINE__);
            return 0x80000000;
        default:
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_OID, "[%s %d] Open None Security\n", __func__, __LINE__);
            return 0;
    }
}

// OID_802_11_SUPPORTED_RATES: the adapter's supported rates and, when they fit in 12, its extended rates,
// sorted by rate (the basic-rate bit staying with its byte); the 8 highest in ascending order.
BOOLEAN SupportedRatesAnswer(PADAPTER pAd, N5_QUERY* q) {
    UCHAR list[kRateListLen] = {};
    ULONG n = pAd->SupRateLen <= kRateListLen ? pAd->SupRateLen : kRateListLen;
    PlatformMoveMemory(list, pAd->SupRate, n);
    if (pAd->ExtRateLen != 0 && n + pAd->ExtRateLen <= kRateListLen) {
        PlatformMoveMemory(list + n, pAd->ExtRate, pAd->ExtRateLen);
        n += pAd->ExtRateLen;
    }
    for (ULONG j = 0; j < n; j++)
        for (ULONG k = j + 1; k < n; k++)
            if ((list[k] & 0x7F) < (list[j] & 0x7F)) {
                const UCHAR t = list[j];
                list[j] = list[k];
                list[k] = t;
            }
    if (n < kSupportedRatesLen) n = kSupportedRatesLen;
    PlatformMoveMemory(q->Record, list + (n - kSupportedRatesLen), kSupportedRatesLen);
    return Answer(q, q->Record, kSupportedRatesLen);
}

// OID_802_11_ASSOCIATION_INFORMATION: the fixed part, then the request's and the response's elements. The
// lengths are read once (and bounded by their buffers) for both the size and the copies.
BOOLEAN AssociationInformationAnswer(PADAPTER pAd, PNDIS_OID_REQUEST r, N5_QUERY* q) {
    const STA_CFG& sta = pAd->StaCfg;
    const ULONG req = sta.ReqVarIELen <= MAX_ASSOC_VAR_IE_LEN ? sta.ReqVarIELen : MAX_ASSOC_VAR_IE_LEN;
    const ULONG res = sta.ResVarIELen <= MAX_ASSOC_VAR_IE_LEN ? sta.ResVarIELen : MAX_ASSOC_VAR_IE_LEN;
    const ULONG length = kAssocInfoFixedLen + req + res;
    q->QueryLength = length;
    if (r->DATA.QUERY_INFORMATION.InformationBufferLength < length) return TRUE;  // the tail: too short
    PUCHAR p = AnswerBlock(pAd, q, length);
    if (p == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_OID, "Query::OID_802_11_ASSOCIATION_INFORMATION NDIS_STATUS_RESOURCE\n");
        r->DATA.QUERY_INFORMATION.BytesNeeded = length;
        r->DATA.QUERY_INFORMATION.BytesWritten = 0;
        q->Status = NDIS_STATUS_RESOURCES;
        return TRUE;
    }
    PlatformMoveMemory(p, &sta.AssocInfo, kAssocInfoFixedLen);
    PlatformMoveMemory(p + kAssocInfoFixedLen, sta.ReqVarIEs, req);
    PlatformMoveMemory(p + kAssocInfoFixedLen + req, sta.ResVarIEs, res);
    return Answer(q, p, length);
}

// OID_802_11_CAPABILITY: NDIS_802_11_CAPABILITY with the 14 pairs.
BOOLEAN CapabilityAnswer(PADAPTER pAd, PNDIS_OID_REQUEST r, N5_QUERY* q) {
    const ULONG given = r->DATA.QUERY_INFORMATION.InformationBufferLength;
    q->QueryLength = kCapabilityLen;
    if (given < kCapabilityLen) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_OID,
                 "%s: OID_802_11_CAPABILITY (NDIS_STATUS_BUFFER_TOO_SHORT): ulInfoLen = %d, "
                 "InformationBufferLength = %d\n",
                 __func__, kCapabilityLen, given);
        return TRUE;  // the tail: too short
    }
    PUCHAR p = AnswerBlock(pAd, q, kCapabilityLen);
    if (p == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_OID, "Query::OID_802_11_CAPABILITY NDIS_STATUS_RESOURCE\n");
        q->Status = NDIS_STATUS_RESOURCES;
        return TRUE;
    }
    NDIS_802_11_CAPABILITY cap;
    cap.Length = kCapabilityLen;
    cap.Version = 2;
    cap.NoOfPMKIDs = 4;
    cap.NoOfAuthEncryptPairsSupported = NDIS_802_11_CAPABILITY_PAIRS;
    for (ULONG i = 0; i < NDIS_802_11_CAPABILITY_PAIRS; i++) {
        cap.AuthenticationEncryptionSupported[i].AuthModeSupported = AuthEncryptPairs[i][0];
        cap.AuthenticationEncryptionSupported[i].EncryptStatusSupported = AuthEncryptPairs[i][1];
    }
    PlatformMoveMemory(p, &cap, sizeof(cap));
    return Answer(q, p, kCapabilityLen);
}

BOOLEAN InfrastructureModeAnswer(PADAPTER pAd, PPORT pPort, PNDIS_OID_REQUEST r, N5_QUERY* q) {
    if (pAd->OpMode == OPMODE_AP) return Scalar(q, kNdis80211Infrastructure);
    if (!Station(pAd)) return TRUE;
    if (r->DATA.QUERY_INFORMATION.InformationBufferLength < sizeof(ULONG)) {
        r->DATA.QUERY_INFORMATION.BytesNeeded = sizeof(ULONG);
        q->Status = NDIS_STATUS_INVALID_LENGTH;
        return TRUE;
    }
    // The stored DOT11_BSS_TYPE, the group owner an independent network; ostrel answers it as the legacy
    // value its set request took.
    const ULONG bssType = N6QueryIsGroupOwner(pAd, pPort) ? kBssTypeIndependent : pAd->StaCfg.BssType;
    return Scalar(q, LegacyWepStatus() ? N5InfrastructureModeOfBssType(bssType) : bssType);
}

BOOLEAN SsidAnswer(PPORT pPort, N5_QUERY* q) {
    const UCHAR len = pPort->PortCfg.SsidLen <= MAX_LEN_OF_SSID ? pPort->PortCfg.SsidLen : MAX_LEN_OF_SSID;
    KxPutLe32(q->Record, len);
    PlatformMoveMemory(q->Record + 4, pPort->PortCfg.Ssid, len);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_OID, "Query::OID_802_11_SSID (Len=%d, ssid=%.*s)\n", len, len,
             reinterpret_cast<const char*>(pPort->PortCfg.Ssid));
    return Answer(q, q->Record, 4u + len);
}

ULONG NetworkTypeInUse(PADAPTER pAd) {
    const ULONG ports = pAd->NumberOfPorts < MAX_NUM_OF_PORTS ? pAd->NumberOfPorts : MAX_NUM_OF_PORTS;
    for (ULONG i = 0; i < ports; i++)
        if (pAd->PortList[i] != nullptr && pAd->PortList[i]->Channel > 14) return kNdis80211OFDM5;
    return kNdis80211OFDM24;
}

BOOLEAN PrepareGeneral(PADAPTER pAd, PPORT pPort, PNDIS_OID_REQUEST r, N5_QUERY* q) {
    switch (r->DATA.QUERY_INFORMATION.Oid) {
        case kOidGenMaximumSendPackets:
            return Scalar(q, 64);
        case kOid8023RcvErrorAlignment:
            return Scalar(q, pAd->Counters8023.RcvErrorAlignment);
        case kOid8023XmitOneCollision:
            return Scalar(q, pAd->Counters8023.XmitOneCollision);
        case kOid8023XmitMoreCollisions:
            return Scalar(q, pAd->Counters8023.XmitMoreCollisions);
        case kOid80211Ssid:
            return SsidAnswer(pPort, q);
        case kOid80211InfrastructureMode:
            return InfrastructureModeAnswer(pAd, pPort, r, q);
        case kOid80211AssociationInformation:
            return Station(pAd) ? AssociationInformationAnswer(pAd, r, q) : TRUE;
        case kOid80211PowerMode:
            return Station(pAd) ? Scalar(q, pAd->PowerMode) : TRUE;
        case kOid80211Rssi:
            // The signed dBm value, sign-extended; its low byte is the answer.
            return Station(pAd) ? Scalar(q, static_cast<ULONG>(static_cast<LONG>(pPort->RssiSample.LastRssi[0])), 1)
                                : TRUE;
        case kOid80211RssiTrigger:
            return Station(pAd) ? Scalar(q, (pAd->RssiTrigger - pAd->HwCfg.RssiToDbmDelta) & 0xFFu, 1) : TRUE;
        case kOid80211NumberOfAntennas:
            return Scalar(q, 2);
        case kOid80211SupportedRates:
            return SupportedRatesAnswer(pAd, q);
        case kOid80211FragmentationThreshold:
            return Scalar(q, pPort->CommonCfg.FragmentThreshold);
        case kOid80211WepStatus:
            return Scalar(q, WepStatusAnswer(pAd, pPort));
        case kOid80211Capability:
            return Station(pAd) ? CapabilityAnswer(pAd, r, q) : TRUE;
        case kOid80211PrivacyFilter:
            return Station(pAd) ? Scalar(q, pAd->PrivacyFilterMode) : TRUE;
        case kOid80211AuthenticationMode:
            // The stored mode; an ostrel station answers its native algorithm as the legacy mode.
            return Scalar(q, Station(pAd) && LegacyWepStatus() ? N5ModeOfNativeAuth(pPort->PortCfg.AuthMode)
                                                               : pPort->PortCfg.AuthMode);
        case kOid80211NetworkTypeInUse:
            return Scalar(q, NetworkTypeInUse(pAd));
        case kOid80211NetworkTypesSupported:
            KxPutLe32(q->Record + 0, 2);
            KxPutLe32(q->Record + 4, kNdis80211DS);
            KxPutLe32(q->Record + 8, kNdis80211OFDM24);
            return Answer(q, q->Record, 12);
        case kOid80211TxPowerLevel:
            return Scalar(q, pAd->TxPowerLevel, 1);
        case kOid80211Statistics:
            q->Status = NDIS_STATUS_NOT_SUPPORTED;
            return TRUE;
        case kOidGenSupportedGuids:
        case kOid80211RxAntennaSelected:
        case kOid80211TxAntennaSelected:
        case kOid80211Test:
        default:
            return TRUE;  // success, no data
    }
}

BOOLEAN PrepareConfiguration(PADAPTER pAd, PPORT pPort, PNDIS_OID_REQUEST r, N5_QUERY* q) {
    const USHORT beaconPeriod = pPort->CommonCfg.BeaconPeriod;
    const bool softAp = pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP;
    const USHORT atim = softAp ? pPort->AtimWindow : pAd->StaActive.AtimWin;
    PUCHAR c = q->Record;
    NDIS_802_11_CONFIGURATION config;
    PlatformZeroMemory(&config, sizeof(config));  // FHConfig stays zero
    config.Length = kConfigurationLen;
    config.BeaconPeriod = beaconPeriod;
    config.ATIMWindow = atim;
    config.DSConfig = N5ChannelToDsConfig(pPort->Channel);
    PlatformMoveMemory(c, &config, sizeof(config));
    if (softAp) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_OID,
                 "Query::ZEV_OID_N6_QUERY_CONFIGURATION (BeacnPeriod=%d,AtimW=%d,Ch=%d)\n", beaconPeriod, atim,
                 pPort->Channel);
        // The driver's own access point takes exactly the record's size.
        if (r->DATA.QUERY_INFORMATION.InformationBufferLength != kConfigurationLen) {
            r->DATA.QUERY_INFORMATION.BytesNeeded = kConfigurationLen;
            q->Status = NDIS_STATUS_INVALID_LENGTH;
            return TRUE;
        }
    } else {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_OID,
                 "Query::OID_802_11_CONFIGURATION(BeaconPeriod=%d,AtimW=%d,Channel=%d) \n", beaconPeriod, atim,
                 pPort->Channel);
    }
    return Answer(q, c, kConfigurationLen);
}

BOOLEAN PrepareBssid(PADAPTER pAd, PPORT pPort, PNDIS_OID_REQUEST, N5_QUERY* q) {
    if (pAd->OpMode == OPMODE_AP) return Answer(q, q->Record, MAC_ADDR_LEN);  // an access-point BSSID nothing fills
    if (!Station(pAd)) return TRUE;
    if ((pPort->OpStatusFlags & (fOP_STATUS_INFRA_ON | fOP_STATUS_ADHOC_ON)) == 0) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_OID, "Query::OID_802_11_BSSID(=EMPTY)\n");
        q->Status = NDIS_STATUS_ADAPTER_NOT_READY;
        return TRUE;
    }
    return Answer(q, pPort->PortCfg.Bssid, MAC_ADDR_LEN);
}

BOOLEAN PrepareBssidList(PADAPTER pAd, PPORT, PNDIS_OID_REQUEST r, N5_QUERY* q) {
    const PLATFORM_OS_OPS* pOs = PlatformOs();
    if (pOs == nullptr || pOs->pfnBuildBssidList == nullptr || !Station(pAd)) return TRUE;
    auto& info = r->DATA.QUERY_INFORMATION;
    ULONG written = 0;
    ULONG needed = 0;
    q->Status = pOs->pfnBuildBssidList(pAd, info.InformationBuffer, info.InformationBufferLength, &written, &needed);
    info.BytesWritten = written;
    info.BytesNeeded = needed;
    return TRUE;
}

}  // namespace

ULONG N5ChannelToDsConfig(UCHAR Channel) {
    static constexpr UCHAR k5GHz[] = {34,  36,  38,  40,  42,  44,  46,  48,  52,  56,  60,  64,  100, 104, 108, 112,
                                      116, 120, 124, 128, 132, 136, 140, 149, 153, 157, 161, 165, 167, 169, 171, 173};
    if (Channel >= 1 && Channel <= 13) return 2407000 + 5000u * Channel;
    if (Channel == 14) return 2484000;
    for (const UCHAR c : k5GHz)
        if (c == Channel) return 5000000 + 5000u * Channel;
    // A 5 GHz channel the list above misses (144, for one) is still a 5 GHz channel: report where it is
    // rather than channel 1's frequency.
    if (Channel >= 32 && Channel <= 177) return 5000000 + 5000u * Channel;
    return 2412000;
}

// Kept by the station port that runs the driver's own Wi-Fi Direct group owner: it then reports itself as
// an independent network (the native security queries and the legacy infrastructure-mode query).
BOOLEAN N6QueryIsGroupOwner(PADAPTER pAd, PPORT pPort) {
    const ULONG state = pPort->P2PCfg.P2PConnectState;
    return pPort->PortSubtype == PORTSUBTYPE_P2PGO && pAd->OpMode == OPMODE_STA &&
           pPort->PortType == PORT_TYPE_EXT_STA && (state == kP2PGoAssocAuth || state >= kP2PIAmGoOp);
}

NDIS_STATUS N5OidQuery80211Configuration(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    pNdisRequest->DATA.QUERY_INFORMATION.BytesWritten = 0;
    pNdisRequest->DATA.QUERY_INFORMATION.BytesNeeded = 0;
    return N5QueryFrame(pAd, pNdisRequest, __func__, TRUE, PrepareConfiguration);
}

NDIS_STATUS N5QueryOid80211BSSID(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return N5QueryFrame(pAd, pNdisRequest, __func__, FALSE, PrepareBssid);
}

NDIS_STATUS N5QueryOid80211BssidList(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return N5QueryFrame(pAd, pNdisRequest, __func__, FALSE, PrepareBssidList);
}

NDIS_STATUS N5QueryOidGeneralOID(PADAPTER pAd, PNDIS_OID_REQUEST pNdisRequest) {
    return N5QueryFrame(pAd, pNdisRequest, __func__, FALSE, PrepareGeneral);
}
