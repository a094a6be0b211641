// The beacon and probe-response parser, its second pass for the 20/40 MHz coexistence elements, the TIM
// decoder, the channel-list check and the rate classification. Runs in the sync machine's actions.
#include "driver/frame/platform_memory.h"
#include "driver/sta/ie_parse.h"
#include "driver/sta/sanity.h"
#include "platform/trace/trace.h"

namespace {

// These bits collect in one byte which required elements the parser has met. SSID, rates and
// channel must all be present at the end.
constexpr UCHAR FOUND_SSID = 0x01;
constexpr UCHAR FOUND_RATES = 0x02;
constexpr UCHAR FOUND_CHANNEL = 0x04;
// Not one of the required bits; it shows in the logged value. For example, 0x13 means SSID, rates
// and HT capabilities without a channel.
constexpr UCHAR FOUND_HT_CAP = 0x10;
constexpr ULONG VIE_COPY_LIMIT = MAX_VIE_LEN - 1;  // the kept elements stay within 1,023 bytes
constexpr ULONG VENDOR5_IE_LONGEST = 253;          // a longer 00-50-F2-05 element is kept as 236 bytes
constexpr ULONG VENDOR5_IE_CUT = 236;

// The fields are set one by one because the record also carries the caller's four buffer pointers,
// which zeroing the whole record would destroy. A new output field therefore needs its own line
// here. SupRate and ExtRate are not cleared, so they are valid only up to their lengths.
void SetBeaconDefaults(PEER_BEACON_FIELDS* f) {
    f->VarIELen = 0;
    f->BcnWscIELen = 0;
    f->ProbeRspWscIELen = 0;
    PlatformZeroMemory(f->Addr2, sizeof(f->Addr2));
    PlatformZeroMemory(f->Bssid, sizeof(f->Bssid));
    f->TimeStamp = 0;
    f->BeaconPeriod = 0;
    f->CapabilityInfo = 0;
    f->BssType = BSS_TYPE_INFRASTRUCTURE;
    PlatformZeroMemory(f->Ssid, sizeof(f->Ssid));
    f->SsidLen = 0;
    f->SupRateLen = 0;
    f->ExtRateLen = 0;
    f->Channel = 0;
    f->NewChannel = 0;
    PlatformZeroMemory(&f->CfParm, sizeof(f->CfParm));
    f->AtimWin = 0;
    f->Erp = 0;
    f->DtimCount = 0;
    f->DtimPeriod = 0;
    f->BcastFlag = 0;
    f->MessageToMe = 0;
    PlatformZeroMemory(&f->QbssLoad, sizeof(f->QbssLoad));
    PlatformZeroMemory(&f->EdcaParm, sizeof(f->EdcaParm));
    PlatformZeroMemory(&f->QosCapability, sizeof(f->QosCapability));
    PlatformZeroMemory(&f->HtCapability, sizeof(f->HtCapability));
    f->HtCapabilityLen = 0;
    f->PreNHtCapabilityLen = 0;
    PlatformZeroMemory(&f->AddHtInfo, sizeof(f->AddHtInfo));
    f->AddHtInfoLen = 0;
    // 0 would mean that no secondary channel is announced, so the absent case needs its own value.
    f->NewExtChannelOffset = EXTCHA_UNCHANGED;
    PlatformZeroMemory(f->ExtCapInfo, sizeof(f->ExtCapInfo));
    PlatformZeroMemory(&f->VhtCapability, sizeof(f->VhtCapability));
    PlatformZeroMemory(&f->VhtOpInfo, sizeof(f->VhtOpInfo));
    f->bVhtCapable = FALSE;
    f->bOperatingModeNotify = FALSE;
    f->OperatingModeNotify = 0;
    f->QuorinIeFlags = 0;
    // 0 dBm and a constraint of 0 dB are real values, hence the separate marker for unknown.
    f->MaxTxPowerLevel = TX_POWER_UNKNOWN;
    f->LocalPowerConstraint = TX_POWER_UNKNOWN;
}

// Appends a WPS element to the caller's block: the first one whole, each further one as its content
// after the OUI type. A part that does not fit is dropped.
void KeepWscIe(const UCHAR* pEid, PUCHAR pBuf, USHORT* pLen) {
    // A caller that gave no buffer gets no block, and the length stays 0.
    if (pBuf == nullptr) return;
    const UCHAR* src = pEid;
    ULONG n = static_cast<ULONG>(pEid[1]) + 2;
    // A sender splits long WPS data over several elements, and dropping the repeated OUI and type
    // joins the data again. Lengths 100 and 50 give 102 + 46 = 148 bytes. The first element's
    // length byte still says 100, so a reader must go by *pLen.
    if (*pLen != 0) {
        src = pEid + 2 + VENDOR_IE_MIN_LEN;
        // ParseVendorIe has already turned away elements shorter than VENDOR_IE_MIN_LEN, so this
        // difference cannot go below 0.
        n = pEid[1] - VENDOR_IE_MIN_LEN;
    }
    // The part is dropped whole, not cut. A later, shorter part may still be added if it fits.
    if (*pLen + n > MAX_WSC_IE_LEN) return;
    PlatformMoveMemory(pBuf + *pLen, src, n);
    *pLen = static_cast<USHORT>(*pLen + n);
}

// Vendor elements, first match wins. Returns true for a WPS element (not kept with the other elements).
bool ParseVendorIe(PPORT pPort, const UCHAR* pEid, BOOLEAN bBeacon, PEER_BEACON_FIELDS* f) {
    const UCHAR len = pEid[1];
    const UCHAR* c = pEid + 2;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_STA, "%s - Receive IE_WPA\n", __func__);
    // The tests below read c[3], so the OUI and type byte must be there. A shorter element is not
    // decoded, but the false result lets it be kept with the others.
    if (len < VENDOR_IE_MIN_LEN) return false;
    if (len == QUORIN_IE_LEN && IeStartsWith(pEid, QUORIN_OUI, 3)) {
        f->QuorinIeFlags = IeQuorinFlags(pEid);
    } else if (IeStartsWith(pEid, PRE_N_HT_OUI, 3) && IsHtPhyMode(pPort->CommonCfg.PhyMode)) {
        // The pre-standard element fills in while no HT capabilities have been stored; a standard
        // element that follows overwrites it. More than 29 bytes are needed because the 26-byte
        // body starts after the 4 bytes of OUI and type.
        if (c[3] == PRE_N_TYPE_HT_CAP && len > 29 && f->HtCapabilityLen == 0 && f->PreNHtCapabilityLen == 0) {
            PlatformMoveMemory(&f->HtCapability, c + 4, SIZE_HT_CAP_IE);
            f->PreNHtCapabilityLen = SIZE_HT_CAP_IE;
        } else if (c[3] == PRE_N_TYPE_ADD_HT && len > 25 && f->AddHtInfoLen == 0) {
            // By the same reckoning 4 + 22 = 26 bytes are needed here, which is what a length
            // above 25 ensures.
            PlatformMoveMemory(&f->AddHtInfo, c + 4, SIZE_ADD_HT_INFO_IE);
            f->AddHtInfoLen = SIZE_ADD_HT_INFO_IE;
        }
    } else if (len == WMM_PARM_IE_LEN && IeStartsWith(pEid, WMM_PARM_OUI_TYPE, 6)) {
        IeParseWmmParameter(pEid, &f->EdcaParm);
    } else if (len == WMM_INFO_IE_LEN && IeStartsWith(pEid, WMM_INFO_OUI_TYPE, 6)) {
        // Both WMM forms feed the same EdcaParm, and their length and six-byte prefix tell them
        // apart.
        IeParseWmmInfo(pEid, &f->EdcaParm);
    } else if (IeStartsWith(pEid, WPA_OUI, 3) && c[3] == WPA_OUI_TYPE_5) {
        // Its subtype byte is read only when the element holds it.
        if (len >= 6 && c[5] != 0 && f->pVendor5IE != nullptr) {
            // The stored length byte is rewritten to match what is copied: a content of 254 bytes
            // is stored as 236 with length 236, one of 253 unchanged. A second such element
            // overwrites the first.
            const ULONG keep = len > VENDOR5_IE_LONGEST ? VENDOR5_IE_CUT : len;
            f->pVendor5IE[0] = pEid[0];
            f->pVendor5IE[1] = static_cast<UCHAR>(keep);
            PlatformMoveMemory(f->pVendor5IE + 2, c, keep);
        }
    } else if (IeStartsWith(pEid, WPA_OUI, 3) && c[3] == WPA_OUI_TYPE_WSC) {
        // Beacon and probe response have separate blocks, as their WPS content can differ.
        if (bBeacon)
            KeepWscIe(pEid, f->pBcnWscIE, &f->BcnWscIELen);
        else
            KeepWscIe(pEid, f->pProbeRspWscIE, &f->ProbeRspWscIELen);
        // This holds even when the matching buffer is absent or full, so a WPS element does not
        // reach pVarIE.
        return true;
    }
    return false;
}

// The maximum transmit power for the channel from the Country element's triplets, or TX_POWER_UNKNOWN.
UCHAR CountryMaxTxPower(const UCHAR* pCountry, UCHAR Channel) {
    // The content starts with a three-byte country string. The caller passes no element shorter
    // than 6, so the subtraction cannot wrap and there is at least one triplet. Integer division
    // drops a padding byte: length 10 gives 7 / 3 = 2 triplets.
    const ULONG count = (static_cast<ULONG>(pCountry[1]) - 3) / 3;
    const UCHAR* t = pCountry + 2 + 3;
    for (ULONG i = 0; i < count; ++i, t += 3) {
        const ULONG first = t[0];
        // A triplet is first channel, number of channels, maximum power. Channels count by one up
        // to 14 and by four above: first 1 with 13 channels ends at 13, first 36 with 4 channels
        // ends at 36 + 16 - 4 = 48.
        const ULONG last = first <= 14 ? first + t[1] - 1 : first + 4 * static_cast<ULONG>(t[1]) - 4;
        // A triplet of no channels must be excluded explicitly. With first channel 0 the unsigned
        // last would wrap to a huge number and match any channel.
        if (t[1] != 0 && Channel >= first && Channel <= last) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA,
                     "TPC: %s: The maximum transmit power level = %d dBm (channel = %d)\n", __func__, t[2], Channel);
            return t[2];
        }
    }
    return TX_POWER_UNKNOWN;
}

// Either the port type or the subtype is enough to mark an access point or group owner. The parser
// asks this when it must derive a frame's channel from the receiving channel.
bool PortRunsApOrGo(PPORT pPort) {
    return pPort->PortType == PORT_TYPE_EXT_AP || pPort->PortType == PORT_TYPE_P2P_GO ||
           pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP || pPort->PortSubtype == PORTSUBTYPE_P2PGO ||
           pPort->PortSubtype == PORTSUBTYPE_OS_AP;
}

}  // namespace

// The stored count is capped at the array size, so the search stays inside ChannelList even if the
// count is larger.
BOOLEAN MlmeChannelInList(PADAPTER pAd, UCHAR Channel) {
    const ULONG n = pAd->HwCfg.ChannelListNum < MAX_NUM_OF_CHANNELS ? pAd->HwCfg.ChannelListNum : MAX_NUM_OF_CHANNELS;
    for (ULONG i = 0; i < n; ++i) {
        if (pAd->HwCfg.ChannelList[i].Channel == Channel) return TRUE;
    }
    return FALSE;
}

// The outputs are cleared first, so a TIM that is too short returns FALSE with zeros. TRUE means
// the element was decoded, not that traffic is waiting; that is in pMessageToMe.
BOOLEAN MlmeSyncParseTimIe(const UCHAR* pTimIe, USHORT Aid, PUCHAR pTimLen, PUCHAR pBcastFlag, PUCHAR pDtimCount,
                           PUCHAR pDtimPeriod, PUCHAR pMessageToMe) {
    *pTimLen = 0;
    *pBcastFlag = 0;
    *pDtimCount = 0;
    *pDtimPeriod = 0;
    *pMessageToMe = 0;
    const UCHAR len = pTimIe[1];
    if (len < 4) return FALSE;  // DTIM count, DTIM period, bitmap control and one bitmap octet at least
    const UCHAR* c = pTimIe + 2;
    *pTimLen = len;
    *pDtimCount = c[0];
    *pDtimPeriod = c[1];
    // Buffered group traffic follows a beacon whose DTIM count is 0. With a count of 2 the flag
    // stays 0 even if the group bit is set.
    if (c[0] == 0 && (c[2] & 0x01)) *pBcastFlag = 1;
    // Bit 0 of the bitmap control is the group traffic bit. The upper seven bits hold half the
    // number of the first bitmap octet sent, so masking bit 0 gives that number directly: 0x05
    // gives octet 4, whose first AID is 32.
    const ULONG n1 = c[2] & 0xFE;
    const ULONG aid = Aid;
    // The sender leaves out zero octets at both ends of the bitmap, so an AID outside the part
    // sent has nothing waiting. With length 5 and first octet 4 the element covers AIDs 32 to 47.
    // The test also keeps the read below inside the element.
    if (aid < 8 * n1 || aid >= 8 * (len - 4 + n1) + 8) return TRUE;
    // Continuing that example, AID 42 lies in octet 42 / 8 = 5, the second one sent, so c[4] is
    // read and bit 42 % 8 = 2 is tested.
    const UCHAR octet = c[3 + aid / 8 - n1];
    *pMessageToMe = (octet >> (aid % 8)) & 0x1;
    return TRUE;
}

UCHAR MlmeSyncPeerRatesClassify(UCHAR Channel, const UCHAR* pSupRate, UCHAR SupRateLen, const UCHAR* pExtRate,
                                UCHAR ExtRateLen) {
    // There are no CCK rates on 5 GHz, so the rate lists are not read there.
    if (Channel > 14) return 2;
    auto isCck = [](UCHAR rate) {
        // The top bit marks a basic rate and is masked off. Rates count in units of 500 kb/s, so
        // 2, 4, 11 and 22 are 1, 2, 5.5 and 11 Mb/s: 0x82 is CCK, 0x0C (6 Mb/s) is not.
        const UCHAR r = rate & 0x7F;
        return r == 2 || r == 4 || r == 11 || r == 22;
    };
    UCHAR bits = 0;
    for (ULONG i = 0; i < SupRateLen; ++i) {
        if (isCck(pSupRate[i])) {
            bits |= 0x1;
        } else {
            bits |= 0x2;
            break;
        }
    }
    // The extended rates are searched only while no other rate is known. The four CCK rates alone
    // give 1; adding 0x0C as an extended rate gives 3. Two empty lists give 0.
    if (!(bits & 0x2)) {
        for (ULONG i = 0; i < ExtRateLen; ++i) {
            if (!isCck(pExtRate[i])) {
                bits |= 0x2;
                break;
            }
        }
    }
    return bits;
}

// The parse stores the fixed fields, walks the elements once, then makes the checks that need the
// whole frame: transmit power, channel, ad hoc policy and required elements. FALSE may come at any
// of these stages, with the record partly filled, so its fields count only on TRUE.
BOOLEAN MlmeSyncPeerBeaconAndProbeRspSanity(PADAPTER pAd, PPORT pPort, const VOID* Msg, ULONG MsgLen, UCHAR MsgChannel,
                                            PEER_BEACON_FIELDS* f) {
    SetBeaconDefaults(f);
    const auto* frame = static_cast<const UCHAR*>(Msg);
    if (frame == nullptr || MsgLen < LENGTH_802_11 + LENGTH_BEACON_FIXED) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "%s - frame too short (len=%u)\n", __func__, MsgLen);
        return FALSE;
    }
    // The subtype is the upper half of the first byte: 0x80 is a beacon, 0x50 a probe response. A
    // frame of any subtype other than beacon is treated as a probe response below.
    const BOOLEAN bBeacon = ((frame[0] >> 4) & 0x0F) == SUBTYPE_BEACON;
    PlatformMoveMemory(f->Addr2, frame + 10, MAC_ADDR_LEN);
    PlatformMoveMemory(f->Bssid, frame + 16, MAC_ADDR_LEN);
    const UCHAR* body = frame + LENGTH_802_11;
    // The timestamp is little-endian, so the bytes are shifted in from the last to the first. This
    // relies on TimeStamp being 0 from the defaults.
    for (int i = 7; i >= 0; --i) f->TimeStamp = (f->TimeStamp << 8) | body[i];
    f->BeaconPeriod = IeReadLe16(body + 8);
    f->CapabilityInfo = IeReadLe16(body + 10);
    // Bit 1 of the capability field marks an independent (ad hoc) network.
    f->BssType = (f->CapabilityInfo & 0x0002) ? BSS_TYPE_INDEPENDENT : BSS_TYPE_INFRASTRUCTURE;

    UCHAR found = 0;
    BOOLEAN bDsSeen = FALSE;
    BOOLEAN bVhtCapSeen = FALSE;
    BOOLEAN bVhtOpSeen = FALSE;
    // The Country element may precede the one that names the channel, so it is remembered here and
    // evaluated after the loop.
    const UCHAR* pCountry = nullptr;
    // One RSN and one WPA element go on with the kept elements: the first well-formed one of each kind.
    const SECURITY_IE_CHOICE security = IeChooseSecurityIes(frame, MsgLen, LENGTH_802_11 + LENGTH_BEACON_FIXED);
    IE_CURSOR cursor = {frame, MsgLen, LENGTH_802_11 + LENGTH_BEACON_FIXED};
    const UCHAR* pEid = nullptr;
    for (;;) {
        const IE_NEXT next = IeCursorNext(&cursor, &pEid);
        if (next == IE_NEXT_END) break;
        if (next == IE_NEXT_MALFORMED) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "%s - malformed element at %u (len=%u)\n", __func__,
                     cursor.Offset, MsgLen);
            return FALSE;
        }
        const UCHAR len = pEid[1];
        const UCHAR* c = pEid + 2;
        // The room is tested before the element is decoded. With 1,000 bytes kept, an element of
        // length 21 still fits (1,023), one of length 22 does not. The walk then ends without
        // decoding the rest, but the final checks still run, and the frame is accepted if the
        // required elements came earlier.
        if (static_cast<ULONG>(f->VarIELen) + 2 + len > VIE_COPY_LIMIT) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA,
                     "%s - Variable IEs out of resource [len(=%d) > MAX_VIE_LEN(=%d)]\n", __func__,
                     f->VarIELen + 2 + len, MAX_VIE_LEN);
            break;
        }
        bool bWsc = false;
        switch (pEid[0]) {
            case IE_SSID:
                // The first SSID counts and a repeated one is ignored. With the rates and most
                // other elements the last one wins.
                if (found & FOUND_SSID) break;
                if (len > MAX_LEN_OF_SSID) {
                    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "%s - wrong IE_SSID (len=%d)\n", __func__, len);
                    return FALSE;
                }
                PlatformMoveMemory(f->Ssid, c, len);
                f->SsidLen = len;
                found |= FOUND_SSID;
                break;
            case IE_SUPP_RATES:
                if (len > MAX_LEN_OF_SUPPORTED_RATES) {
                    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "%s - wrong IE_SUPP_RATES (len=%d)\n", __func__, len);
                    return FALSE;
                }
                PlatformMoveMemory(f->SupRate, c, len);
                f->SupRateLen = len;
                found |= FOUND_RATES;
                break;
            case IE_FH_PARM:
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_STA, "%s - IE_FH_PARM\n", __func__);
                break;
            case IE_DS_PARM:
                if (len != 1) {
                    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "%s - wrong IE_DS_PARM (len=%d)\n", __func__, len);
                    return FALSE;
                }
                // A DS channel outside the adapter's list rejects the frame at once.
                if (!MlmeChannelInList(pAd, c[0])) {
                    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "%s - wrong IE_DS_PARM (ch=%d)\n", __func__, c[0]);
                    return FALSE;
                }
                f->Channel = c[0];
                // Kept apart from FOUND_CHANNEL, which the HT Operation element and the 5 GHz
                // fallback also set: the transmit power lookup runs only if a DS element was seen.
                bDsSeen = TRUE;
                found |= FOUND_CHANNEL;
                break;
            case IE_CF_PARM:
                if (len != 6) {
                    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "%s - wrong IE_CF_PARM\n", __func__);
                    return FALSE;
                }
                f->CfParm.bValid = TRUE;
                f->CfParm.CfpCount = c[0];
                f->CfParm.CfpPeriod = c[1];
                f->CfParm.CfpMaxDuration = IeReadLe16(c + 2);
                f->CfParm.CfpDurRemaining = IeReadLe16(c + 4);
                break;
            case IE_TIM:
                // The TIM matters to a station joined to an infrastructure network, and a probe
                // response carries none. Without that state or with fewer than 4 bytes, the DTIM
                // fields keep their zeros and the frame stays valid.
                if (bBeacon && (pPort->OpStatusFlags & fOP_STATUS_INFRA_ON) && len >= 4) {
                    UCHAR timLen = 0;
                    MlmeSyncParseTimIe(pEid, pPort->MlmeAux.Aid & 0x3FFF, &timLen, &f->BcastFlag, &f->DtimCount,
                                       &f->DtimPeriod, &f->MessageToMe);
                }
                break;
            case IE_IBSS_PARM:
                if (len != 2) {
                    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "%s - wrong IE_IBSS_PARM\n", __func__);
                    return FALSE;
                }
                f->AtimWin = IeReadLe16(c);
                break;
            case IE_COUNTRY:
                // Three bytes of country string and one triplet make 6. CountryMaxTxPower relies
                // on this minimum when it subtracts the string.
                if (len < 6) {
                    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA,
                             "TPC: %s: Country IE is too short, pEid->Length = %d\n", __func__, len);
                } else {
                    pCountry = pEid;
                }
                break;
            case IE_QBSS_LOAD:
                if (len == 5) {
                    f->QbssLoad.bValid = TRUE;
                    f->QbssLoad.StaNum = IeReadLe16(c);
                    f->QbssLoad.ChannelUtilization = c[2];
                    f->QbssLoad.RemainingAdmissionControl = IeReadLe16(c + 3);
                    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_STA,
                             "[%02x-%02x-%02x-%02x-%02x-%02x] QBSS - Load, StaNum = %d, CHUtil=%d, AC=%d \n",
                             f->Bssid[0], f->Bssid[1], f->Bssid[2], f->Bssid[3], f->Bssid[4], f->Bssid[5],
                             f->QbssLoad.StaNum, f->QbssLoad.ChannelUtilization, f->QbssLoad.RemainingAdmissionControl);
                }
                break;
            case IE_POWER_CONSTRAINT:
                if (len >= 1) {
                    f->LocalPowerConstraint = c[0];
                    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_STA,
                             "TPC: %s: Power constraint IE, pPowerConstraintIE->LocalPowerConstraint = %d dB\n",
                             __func__, c[0]);
                }
                break;
            case IE_CHANNEL_SWITCH_ANNOUNCEMENT:
                // The content is switch mode, new channel and count, so the target is the second
                // byte.
                if (len == 3) f->NewChannel = c[1];
                break;
            case IE_ERP:
                if (len == 1) f->Erp = c[0];
                break;
            case IE_HT_CAP:
                // Unlike the HT Operation element below, the HT capabilities are stored whatever
                // PHY mode the port has.
                if (len < SIZE_HT_CAP_IE) {
                    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "%s - wrong IE_HT_CAP. pEid->Len = %d\n", __func__,
                             len);
                } else {
                    PlatformMoveMemory(&f->HtCapability, c, SIZE_HT_CAP_IE);
                    f->HtCapabilityLen = SIZE_HT_CAP_IE;
                    // The standard element has overwritten whatever a pre-standard vendor element
                    // left in HtCapability, so that element's length is withdrawn. At most one of
                    // the two lengths is nonzero.
                    f->PreNHtCapabilityLen = 0;
                    found |= FOUND_HT_CAP;
                }
                break;
            case IE_QOS_CAPABILITY:
                // Its body is the one QoS Info byte; an element of another length is passed over.
                if (len == 1) {
                    f->QosCapability.bValid = TRUE;
                    f->QosCapability.EdcaUpdateCount = c[0] & 0x0F;
                    f->QosCapability.bQAck = (c[0] >> 4) & 0x1;
                    f->QosCapability.bQueueRequest = (c[0] >> 5) & 0x1;
                    f->QosCapability.bTxopRequest = (c[0] >> 6) & 0x1;
                } else {
                    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "%s - wrong IE_QOS_CAPABILITY (len=%d)\n", __func__,
                             len);
                }
                break;
            case IE_RSN:
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_STA, "IE_RSN length = %d\n", len);
                break;
            case IE_EXT_SUPP_RATES:
                if (len < 13) {
                    PlatformMoveMemory(f->ExtRate, c, len);
                    f->ExtRateLen = len;
                }
                break;
            case IE_ADD_HT:
                if (!IsHtPhyMode(pPort->CommonCfg.PhyMode)) break;
                if (len < SIZE_ADD_HT_INFO_IE) {
                    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "%s - wrong IE_ADD_HT. \n", __func__);
                } else {
                    PlatformMoveMemory(&f->AddHtInfo, c, SIZE_ADD_HT_INFO_IE);
                    f->AddHtInfoLen = SIZE_ADD_HT_INFO_IE;
                    // On a 5 GHz port the primary channel named here replaces one from an earlier
                    // DS element. On 2.4 GHz the DS element remains the source. The port's own
                    // channel decides, not the one the frame arrived on.
                    if (pPort->Channel > 14) {
                        f->Channel = f->AddHtInfo.ControlChan;
                        found |= FOUND_CHANNEL;
                    }
                }
                break;
            case IE_NEW_EXT_CHA_OFFSET:
                if (!IsHtPhyMode(pPort->CommonCfg.PhyMode)) break;
                if (len == 1)
                    f->NewExtChannelOffset = c[0];
                else
                    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "%s - wrong IE_NEW_EXT_CHA_OFFSET. \n", __func__);
                break;
            case IE_EXT_CAPABILITY:
                // A longer element is cut to the size of ExtCapInfo; a shorter one fills the
                // leading bytes and leaves the rest as they were.
                if (len != 0) PlatformMoveMemory(f->ExtCapInfo, c, len < EXT_CAP_INFO_LEN ? len : EXT_CAP_INFO_LEN);
                break;
            case IE_VHT_CAP:
                // While the port has VHT switched off, both VHT elements are passed over
                // undecoded, so bVhtCapable stays FALSE. They are still kept in pVarIE.
                if (!pPort->CommonCfg.DesiredVhtPhy.bVhtEnable) break;
                bVhtCapSeen = TRUE;
                if (len == SIZE_OF_VHT_CAP_IE)
                    PlatformMoveMemory(&f->VhtCapability, c, SIZE_OF_VHT_CAP_IE);
                else
                    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "%s - wrong IE_VHT_CAP. pEid->Len = %d\n", __func__,
                             len);
                break;
            case IE_VHT_OP:
                if (!pPort->CommonCfg.DesiredVhtPhy.bVhtEnable) break;
                bVhtOpSeen = TRUE;
                if (len == SIZE_OF_VHT_OP_IE)
                    PlatformMoveMemory(&f->VhtOpInfo, c, SIZE_OF_VHT_OP_IE);
                else
                    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "%s - wrong IE_VHT_OP. pEid->Len = %d\n", __func__,
                             len);
                break;
            case IE_OPERATING_MODE_NOTIFY:
                if (len == 1) {
                    f->bOperatingModeNotify = TRUE;
                    f->OperatingModeNotify = c[0];
                }
                break;
            case IE_VENDOR_SPECIFIC:
                bWsc = ParseVendorIe(pPort, pEid, bBeacon, f);
                break;
            default:
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_STA, "%s - unrecognized EID = %d\n", __func__, pEid[0]);
                break;
        }
        // Updated on each pass, so the result is also right when the walk stops early for lack of
        // room.
        f->bVhtCapable = (bVhtCapSeen && bVhtOpSeen) ? TRUE : FALSE;
        // The SSID has its own field and WPS its own blocks, so neither is kept here; unrecognised
        // elements are. Without pVarIE the length stays 0, and the room test above cannot end the
        // walk.
        if (pEid[0] != IE_SSID && !bWsc && f->pVarIE != nullptr && !IeIsSurplusSecurityIe(pEid, security)) {
            // The copy includes the ID and length bytes, so the block can be walked as elements
            // again. The room test has already made sure that it fits.
            PlatformMoveMemory(f->pVarIE + f->VarIELen, pEid, static_cast<ULONG>(len) + 2);
            f->VarIELen = static_cast<USHORT>(f->VarIELen + len + 2);
        }
    }

    if (bDsSeen && pCountry != nullptr) f->MaxTxPowerLevel = CountryMaxTxPower(pCountry, f->Channel);

    // On 5 GHz a frame may name no channel at all; the one it was received on then stands in. On
    // 2.4 GHz there is no such fallback, and a frame without a DS element is refused below.
    if (pPort->Channel > 14 && !(found & FOUND_CHANNEL)) {
        f->Channel = MsgChannel;
        // A 40 MHz access point is tuned to the centre of its channel pair, so a received frame
        // can be reported with the centre channel. With primary 36 and centre 38, the frame is
        // recorded on 36.
        if (PortRunsApOrGo(pPort) && pPort->BBPCurrentBW == BW_40 && MsgChannel == pPort->CentralChannel)
            f->Channel = pPort->Channel;
        found |= FOUND_CHANNEL;
    }
    // This covers the channels that were not checked when stored, those from the HT Operation
    // element and from the fallback.
    if (!MlmeChannelInList(pAd, f->Channel)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "[%s %d]Error wrong channel (ch=%d)\n", __func__, __LINE__,
                 f->Channel);
        return FALSE;
    }
    // The target of a channel switch counts as well, so an ad hoc network about to move to 5 GHz
    // is refused too. The Wi-Fi Direct search and listen states are exempt.
    if (pAd->Adhoc5GDisable && f->BssType == BSS_TYPE_INDEPENDENT && (f->Channel > 14 || f->NewChannel > 14) &&
        pPort->P2PCfg.P2PDiscoProvState != P2P_SEARCH && pPort->P2PCfg.P2PDiscoProvState != P2P_LISTEN) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_STA, "%s - ad hoc on 5 GHz is disabled\n", __func__);
        return FALSE;
    }
    // A present SSID element is enough even if it is empty, as in the beacon of a hidden network.
    // A logged value of 0x05, for example, tells that the rates were missing.
    const UCHAR required = FOUND_SSID | FOUND_RATES | FOUND_CHANNEL;
    if ((found & required) != required) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "%s - missing field, Sanity=0x%02x\n", __func__, found);
        return FALSE;
    }
    return TRUE;
}

// The return value speaks for the scan parameters alone: pRegClass may be set although the result
// is FALSE. A malformed element also gives FALSE, possibly after an output was written.
BOOLEAN MlmeSyncPeerBeaconAndProbeRspSanity2(PADAPTER pAd, const VOID* Msg, ULONG MsgLen, PUCHAR pObssScanParm,
                                             PUCHAR pRegClass) {
    (void)pAd;
    PlatformZeroMemory(pObssScanParm, OVERLAP_BSS_SCAN_PARM_LEN);
    *pRegClass = 0;
    const auto* frame = static_cast<const UCHAR*>(Msg);
    if (frame == nullptr || MsgLen < LENGTH_802_11 + LENGTH_BEACON_FIXED) return FALSE;
    BOOLEAN bFound = FALSE;
    IE_CURSOR cursor = {frame, MsgLen, LENGTH_802_11 + LENGTH_BEACON_FIXED};
    const UCHAR* pEid = nullptr;
    // This walk keeps no elements and so has no room limit. It also reaches elements behind the
    // point where the first parser stopped.
    for (;;) {
        const IE_NEXT next = IeCursorNext(&cursor, &pEid);
        if (next == IE_NEXT_END) break;
        if (next == IE_NEXT_MALFORMED) return FALSE;
        const UCHAR len = pEid[1];
        switch (pEid[0]) {
            case IE_SUPP_REG_CLASS:
                // The first content byte is the current operating class. The alternative classes
                // that may follow it are not read.
                if (len != 0)
                    *pRegClass = pEid[2];
                else
                    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "%s - wrong IE_SUPP_REG_CLASS (len=%d)\n", __func__,
                             len);
                break;
            case IE_EXT_CHANNEL_SWITCH_ANNOUNCEMENT:
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_STA, "%s - IE_EXT_CHANNEL_SWITCH_ANNOUNCEMENT\n", __func__);
                break;
            case IE_OVERLAPBSS_SCAN_PARM:
                // The exact length is required because the caller's buffer holds just these 14
                // bytes. An element of another length leaves the zeros written at the start, or
                // the values of an earlier valid one.
                if (len == OVERLAP_BSS_SCAN_PARM_LEN) {
                    PlatformMoveMemory(pObssScanParm, pEid + 2, OVERLAP_BSS_SCAN_PARM_LEN);
                    bFound = TRUE;
                } else {
                    DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_STA, "%s - wrong IE_OVERLAPBSS_SCAN_PARM (len=%d)\n",
                             __func__, len);
                }
                break;
            default:
                break;
        }
    }
    return bFound;
}
