// The access point's association machine (machine 10): (re)association requests of authenticated stations,
// the station's capabilities into its MAC-table entry, the response, the start of the WPA authenticator,
// and disassociation by the peer, by the driver and after a class-3 frame. Actions run on the MLME handler
// (single runner); the class-3 entry point runs in the receive path and in the WPA retry timer.
#include "driver/chip/phy_cfg.h"
#include "driver/chip/txd.h"
#include "driver/chip/wtbl.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/platform_services.h"
#include "driver/frame/user_cfg.h"
#include "driver/linkext/ba_table.h"
#include "driver/linkext/linkext.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_cfg.h"
#include "driver/p2p/p2p_probe.h"
#include "driver/security/security.h"
#include "driver/softap/ap.h"
#include "driver/softap/ap_config.h"
#include "driver/softap/ap_frames.h"
#include "driver/softap/ap_mlme.h"
#include "driver/softap/ap_sanity.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/ht_cfg.h"
#include "driver/sta/phy_mode.h"
#include "driver/sta/sta_services.h"
#include "platform/trace/trace.h"

namespace {

// A peer's (re)association request is parsed into pool scratch, matched to the MAC-table entry
// that authentication left behind, judged and recorded by APBuildAssociation, answered, and
// finished by ApAssocPostAssocProc. One status word runs through the last three steps: the
// response carries it and may replace it, and the post-processing deletes the entry unless it says
// success. That entry is the state the functions share, so the response has to be built before a
// refused station is removed. Departures take a shorter path: the operating system and the Wi-Fi
// Direct code are told first, then the entry goes.
constexpr ULONG kFileNumber = 78;
constexpr ULONG kApAssocStates = 1;
constexpr ULONG kApAssocMsgs = 5;
constexpr ULONG kScratchTag = KxTag("00KX");
// Rate indices count the four CCK rates first (0 to 3) and the eight OFDM rates after them (4 to
// 11). The comparisons with 3 and 4 below separate 802.11b rates from OFDM ones on this basis.
constexpr UCHAR kRateIdxCck11 = 3;
constexpr UCHAR kRateIdxCck2 = 1;
constexpr UCHAR kRateIdxOfdm54 = 11;
constexpr ULONG kAssocIndicationMarker = 123;
// Added to the 802.11 reason code for the operating system: a station leaving with reason 8 is
// reported as 0x00020008.
constexpr ULONG kReasonBase = 0x00020000;
constexpr UCHAR kCapPrivacy = 0x10;
// Bit 16 of BACapability, the same word whose bits 8 to 15 give the block-ack window. With
// 0x00012000 the window is 0x20 (32) and block ack is set up at association.
constexpr ULONG kAutoBlockAck = 1UL << 16;
constexpr UCHAR kMinMpduDensity = 5;
constexpr ULONG kFixedMcsAuto = 33;   // TransmitSetting MCS: automatic
constexpr ULONG kVhtAdmittedMcs = 7;  // the VHT MCS a VHT station of an 80 MHz access point starts at
constexpr UCHAR kVhtWidth80 = 1;      // VHT Operation channel width: 80 MHz
constexpr LONG kWpaStateInitPmk = 4;
constexpr ULONG kP2pGroupOwnerAlive = 1;  // adapter Wi-Fi Direct control word: the group-owner port runs a group
constexpr UCHAR kGameConsoleOuis[5][3] = {
    {0x00, 0x09, 0xBF}, {0x00, 0x16, 0x56}, {0x00, 0x19, 0xFD}, {0x00, 0x1A, 0xE9}, {0x00, 0x1B, 0x7A}};

// The rate index of a rate byte (500 kb/s units, basic bit removed); a rate outside the legacy set counts as
// 11 Mb/s.
UCHAR RateIndexOf(UCHAR Rate) {
    const UCHAR idx = RateByteToIdx(Rate);
    // The fallback also bears on admission: an unlisted rate counts as index 3, so a PHY_11G port
    // refuses the station, and a port that admits it treats it as 802.11b-only.
    return idx <= kRateIdxOfdm54 ? idx : kRateIdxCck11;
}

bool AuthNeedsSecurityIe(ULONG AuthMode) {
    // The range test relies on the order of the native Wi-Fi constants, where the WPA and RSNA
    // algorithms follow one another without a gap. The two AP_AUTH values are compared one by one.
    return (AuthMode >= DOT11_AUTH_ALGO_WPA && AuthMode <= DOT11_AUTH_ALGO_RSNA_PSK) ||
           AuthMode == AP_AUTH_WPA_RSN_1X || AuthMode == AP_AUTH_WPA_RSN_PSK;
}

bool IsWepStatus(ULONG WepStatus) {
    // The three WEP ciphers are not neighbours in the native Wi-Fi numbering, so a range test like
    // the one above would not do.
    return WepStatus == DOT11_CIPHER_ALGO_WEP40 || WepStatus == DOT11_CIPHER_ALGO_WEP104 ||
           WepStatus == DOT11_CIPHER_ALGO_WEP;
}

// Puts the value together byte by byte, low byte first as 802.11 sends it, so the pointer needs no
// alignment. The bytes 08 00 give 8.
USHORT Le16(const UCHAR* p) { return static_cast<USHORT>(p[0] | (p[1] << 8)); }

void SetLegacyPhy(PADAPTER pAd, PMAC_TAB_ENTRY pEntry, UCHAR RateIdx) {
    ULONG phy = 0;
    // OFDM rates are numbered from 0 again in the rate word: index 11 (54 Mb/s) becomes OFDM MCS
    // 7. A CCK index is its own MCS, so index 1 (2 Mb/s) stays 1.
    if (RateIdx > kRateIdxCck11) {
        WRITE_PHY_CFG_MODE(pAd, &phy, MODE_OFDM);
        WRITE_PHY_CFG_MCS(pAd, &phy, static_cast<ULONG>(RateIdx - 4));
    } else {
        WRITE_PHY_CFG_MODE(pAd, &phy, MODE_CCK);
        WRITE_PHY_CFG_MCS(pAd, &phy, RateIdx);
    }
    // Highest, current and lowest rate word start out equal. For an HT station BuildHt takes
    // MaxPhyCfg as its starting value and then overwrites all three.
    pEntry->MaxPhyCfg = phy;
    pEntry->TxPhyCfg = phy;
    pEntry->MinPhyCfg = phy;
}

// The HT rate of an HT station: MCS 32 when the access point offers it, replaced by the highest MCS both sides
// support, capped by a fixed MCS; STBC when the station receives it and the access point sends it.
void ChooseHtMcs(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, const HT_CAPABILITY_IE& sta, ULONG* pPhy) {
    const DESIRED_HT_PHY& want = pPort->CommonCfg.DesiredHtPhy;
    const USHORT info = sta.HtCapInfo;
    ULONG& phy = *pPhy;
    ULONG mcs = 0;
    // Bit 0 of byte 4 is MCS 32. It survives only if the search below finds no MCS from 0 to 23
    // that both sides have.
    if ((want.MCSSet[4] & 0x01) != 0) mcs = 32;
    // Searches downwards so that the first hit is the highest; MCS n is bit n % 8 of byte n / 8.
    // If both sets begin FF FF 00, then 23 to 16 miss and n = 15 (byte 1, bit 7) is taken.
    for (LONG n = 23; n >= 0; --n) {
        const UCHAR bit = static_cast<UCHAR>(1u << (n % 8));
        if ((want.MCSSet[n / 8] & bit) != 0 && (sta.MCSSet[n / 8] & bit) != 0) {
            mcs = static_cast<ULONG>(n);
            break;
        }
    }
    // A fixed MCS configured for the access point caps it.
    const ULONG fixedMcs = (pPort->CommonCfg.RegTransmitSetting >> 4) & 0x7F;
    // The fixed value can lower the result but not raise it: fixed 7 with a common 15 gives 7,
    // fixed 15 with a common 7 stays 7. The value 33 means automatic and has to be left out of the
    // comparison.
    if (fixedMcs != kFixedMcsAuto && fixedMcs < mcs) mcs = fixedMcs;
    WRITE_PHY_CFG_MCS(pAd, &phy, mcs);
    if ((info & HT_CAP_INFO_RX_STBC_MASK) != 0 && (want.HtCapInfo & HT_CAP_INFO_TX_STBC) != 0) {
        WRITE_PHY_CFG_STBC(pAd, &phy, 1);
        pEntry->ClientStatusFlags |= fCLIENT_STATUS_TxSTBC_CAPABLE;
    }
    // Records what the station can receive, even when the access point sends no STBC. The TxSTBC
    // flag above needs both sides.
    if ((info & HT_CAP_INFO_RX_STBC_MASK) != 0) pEntry->ClientStatusFlags |= fCLIENT_STATUS_RxSTBC_CAPABLE;
}

// The rate word of a VHT station of an 80 MHz access point: VHT MCS 7 on one spatial stream at 80 MHz with
// short GI, no STBC. Only a rate word with room for the VHT mode and the 80 MHz width takes it; the
// first-generation word has two mode bits and one width bit, where the VHT mode would read as CCK: there the
// station keeps the HT rate its capabilities give.
bool VhtRateWord(PADAPTER pAd, ULONG* pPhy) {
    // Tested before the first write, so that on false *pPhy still holds the HT mode BuildHt has
    // put there and the HT steps can carry on from it.
    if (kx_phy_cfg::Field(pAd, kx_phy_cfg::F_MODE).Width < 3 || kx_phy_cfg::Field(pAd, kx_phy_cfg::F_BW).Width < 2)
        return false;
    WRITE_PHY_CFG_MODE(pAd, pPhy, MODE_VHT);
    WRITE_PHY_CFG_BW(pAd, pPhy, BW_80);
    WRITE_PHY_CFG_SHORT_GI(pAd, pPhy, 1);
    WRITE_PHY_CFG_STBC(pAd, pPhy, 0);
    WRITE_PHY_CFG_NSS(pAd, pPhy, 0);  // one spatial stream
    WRITE_PHY_CFG_MCS(pAd, pPhy, kVhtAdmittedMcs);
    return true;
}

// HT facts of an HT station of an HT access point, and the VHT ones (pVhtCap) of a VHT station of an 80 MHz one.
void BuildHt(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, const HT_CAPABILITY_IE& sta, const UCHAR* pVhtCap) {
    const DESIRED_HT_PHY& want = pPort->CommonCfg.DesiredHtPhy;
    AP_CFG& ap = pPort->SoftAP.ApCfg;
    // Starts from the legacy rate word, so SetLegacyPhy must have run for this entry before.
    ULONG phy = pEntry->MaxPhyCfg;
    const USHORT info = sta.HtCapInfo;
    // Greenfield needs both sides. One station without it marks the whole port, in the MAC table
    // and in the HT operation information; the marks are set here and not taken back here.
    if ((info & HT_CAP_INFO_GF) != 0 && (want.HtCapInfo & HT_CAP_INFO_GF) != 0) {
        WRITE_PHY_CFG_MODE(pAd, &phy, MODE_HTGREENFIELD);
    } else {
        WRITE_PHY_CFG_MODE(pAd, &phy, MODE_HTMIX);
        pPort->MacTab.fAnyStationNonGF = 1;
        ap.AddHtInfo.AddHtInfo2 = static_cast<USHORT>(ap.AddHtInfo.AddHtInfo2 | ADD_HT_INFO2_NON_GF_PRESENT);
    }
    bool vhtRate = false;
    // The caller passes a non-null pVhtCap only after checking the element's length, the port's
    // VHT setting, its 80 MHz width and its channel; nothing is checked again here.
    if (pVhtCap != nullptr) {
        // A VHT station of an 80 MHz access point: its capabilities are kept with it.
        pEntry->bVhtCapable = 1;
        PlatformMoveMemory(pEntry->VhtCapability, pVhtCap, sizeof(pEntry->VhtCapability));
        // False leaves the station marked VHT capable with its element stored, but sends it
        // through the HT branches below for width, guard interval and MCS.
        vhtRate = VhtRateWord(pAd, &phy);
    }
    if (vhtRate) {
        // Width, short GI and rate are the VHT ones.
    } else if ((info & HT_CAP_INFO_CHANNEL_WIDTH) != 0 && want.HtChannelWidth != 0) {
        // 40 MHz takes the station's capability and the port's setting together; short GI is then
        // decided for that width alone. A station that misses either one falls to the 20 MHz
        // branch, which also marks the port as having a 20 MHz station.
        WRITE_PHY_CFG_BW(pAd, &phy, 1);
        const bool sgi = (info & HT_CAP_INFO_SHORT_GI_40) != 0 && want.ShortGIfor40 != 0;
        WRITE_PHY_CFG_SHORT_GI(pAd, &phy, sgi ? 1 : 0);
        if (sgi) pEntry->ClientStatusFlags |= fCLIENT_STATUS_SGI40_CAPABLE;
    } else {
        WRITE_PHY_CFG_BW(pAd, &phy, 0);
        const bool sgi = (info & HT_CAP_INFO_SHORT_GI_20) != 0 && want.ShortGIfor20 != 0;
        WRITE_PHY_CFG_SHORT_GI(pAd, &phy, sgi ? 1 : 0);
        if (sgi) pEntry->ClientStatusFlags |= fCLIENT_STATUS_SGI20_CAPABLE;
        pPort->MacTab.fAnyStation20Only = 1;
    }
    if (!vhtRate) ChooseHtMcs(pAd, pPort, pEntry, sta, &phy);
    // A-MPDU parameters hold the length factor in bits 0 and 1 and the minimum spacing in bits 2
    // to 4. For 0x0B the factor is 3 and the spacing 2 (half a microsecond), which the next line
    // raises to 5 (4 microseconds). A station that asks for a wider spacing keeps it.
    UCHAR density = static_cast<UCHAR>((sta.AmpduParm & HT_AMPDU_DENSITY_MASK) >> HT_AMPDU_DENSITY_SHIFT);
    pEntry->MpduDensity = density < kMinMpduDensity ? kMinMpduDensity : density;
    pEntry->MaxRAmpduFactor = static_cast<UCHAR>(sta.AmpduParm & HT_AMPDU_FACTOR_MASK);
    pEntry->BaSizeInUse = static_cast<UCHAR>((pPort->CommonCfg.BACapability >> 8) & 0xFF);
    pEntry->MmpsMode = static_cast<UCHAR>((info & HT_CAP_INFO_MIMO_PS_MASK) >> HT_CAP_INFO_MIMO_PS_SHIFT);
    pEntry->AMsduSize = (info & HT_CAP_INFO_AMSDU_SIZE) != 0 ? 1 : 0;
    if ((want.HtCapInfo & HT_CAP_INFO_DELAYED_BA) != 0) pEntry->ClientStatusFlags |= fCLIENT_STATUS_AMSDU_INUSED;
    // Reverse direction takes both the port's setting and the station's responder bit.
    if (ap.bRdg && (sta.ExtHtCapInfo & EXT_HT_CAP_RD_RESPONDER) != 0) {
        pEntry->ClientStatusFlags |= fCLIENT_STATUS_RDG_CAPABLE;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "ASSOC, RDG enabled \n");
    }
    pEntry->MaxPhyCfg = phy;
    pEntry->TxPhyCfg = phy;
    pEntry->MinPhyCfg = phy;
    pEntry->bHTCapable = TRUE;
    pEntry->ClientStatusFlags |= fCLIENT_STATUS_HT_CAPABLE;
    // With automatic block ack on, an originator entry is put in the table for every TID already
    // at association, in the parked state. Bit n of TXBAbitmap stands for TID n, so TID 5 sets
    // 0x20.
    if ((pPort->CommonCfg.BACapability & kAutoBlockAck) != 0) {
        for (UCHAR tid = 0; tid < NUM_OF_TID; ++tid) {
            BATableInsertEntry(pAd, pPort, pEntry->Aid, 0, 0, tid, pEntry->BaSizeInUse,
                               static_cast<UCHAR>(Originator_Parked), FALSE);
            pEntry->TXBAbitmap = static_cast<USHORT>(pEntry->TXBAbitmap | (1u << tid));
        }
    }
}

}  // namespace

// Judges the request and fills the station's entry. The refusals come first, and once Sst is set
// to SST_ASSOC no later step can fail. A refusal may leave the entry partly changed (its RSN
// element, for example); that is harmless only because the caller then has ApAssocPostAssocProc
// delete the entry. A new refusal belongs before the Sst change.
USHORT APBuildAssociation(PADAPTER pAd, ULONG PortNumber, PMAC_TAB_ENTRY pEntry, USHORT CapabilityInfo,
                          UCHAR MaxSupportedRateIn500Kbps, const UCHAR* pRSN, UCHAR* pRSNLen, BOOLEAN bWmmCapable,
                          ULONG QuorinIe, const UCHAR* pP2pIe, ULONG P2pIeLen, const UCHAR* pWscIe, ULONG WscIeLen,
                          const UCHAR* pHtCapability, UCHAR HtCapabilityLen, const UCHAR* pVhtCapability,
                          UCHAR VhtCapabilityLen, USHORT* pAid) {
    PPORT pPort = PortNumber < MAX_NUM_OF_PORTS ? pAd->PortList[PortNumber] : nullptr;
    if (pPort == nullptr) return AP_STATUS_UNSPECIFIED;
    UCHAR rateIdx = RateIndexOf(MaxSupportedRateIn500Kbps);
    const UCHAR phyMode = pPort->CommonCfg.PhyMode;
    const bool htReq = pHtCapability != nullptr && HtCapabilityLen >= SIZE_HT_CAP_IE;
    // An 802.11g port turns away a station whose best rate is a CCK one (index below 4), and an
    // 802.11n port one without a complete HT capability element.
    if ((phyMode == PHY_11G && rateIdx < 4) || (phyMode == PHY_11N && !htReq)) return AP_STATUS_RATES_NOT_SUPPORTED;
    if (pEntry == nullptr) return AP_STATUS_UNSPECIFIED;
    const ULONG authMode = pPort->PortCfg.AuthMode;
    const bool needIe = AuthNeedsSecurityIe(authMode);
    // The station must have authenticated first. SST_ASSOC is admitted too, so an associated
    // station can associate again on the same entry; many fields below are therefore reset rather
    // than assumed fresh.
    if (pEntry->Sst != SST_AUTH && pEntry->Sst != SST_ASSOC) return AP_STATUS_NO_AID;
    *pAid = pEntry->Aid;
    // An element longer than the entry's buffer counts as absent, not as cut short. On a port that
    // requires a security element the station is then refused below.
    const UCHAR rsnLen = (pRSNLen != nullptr && *pRSNLen <= sizeof(pEntry->RSN_IE)) ? *pRSNLen : 0;
    if (rsnLen > 0 && pRSN != nullptr) PlatformMoveMemory(pEntry->RSN_IE, pRSN, rsnLen);
    pEntry->RSNIE_Len = rsnLen;
    // AID 0 is no station's number in 802.11: bit 0 of the TIM bitmap announces group traffic.
    if (pEntry->Aid == 0) return AP_STATUS_NO_AID;
    AP_CFG& ap = pPort->SoftAP.ApCfg;
    // Two cases get past a missing security element: WPS is enabled, where a station may come to
    // fetch its credentials, and a group-owner subtype port whose type is not PORT_TYPE_P2P_GO,
    // where ApAssocGoBuildAssociation settles the station's security later.
    if (needIe && rsnLen == 0 && !ap.bWpsEnable &&
        !(pPort->PortSubtype == PORTSUBTYPE_P2PGO && pPort->PortType != PORT_TYPE_P2P_GO)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP,
                 "ASSOC - The authentication mode of the STA is inconsistent with the SoftAP's. "
                 "(pEntry->RSNIE_Len = %d; pPort->PortCfg.AuthMode = %d).\n",
                 rsnLen, authMode);
        return AP_STATUS_SECURITY_MISMATCH;
    }
    // The open mode set here keeps the station out of the handshake block below. A station that
    // sets the privacy bit but sends no security element is taken for a WEP one and gets the
    // port's default key further down.
    if (ap.bWpsEnable && (pPort->PortSubtype == PORTSUBTYPE_OS_AP || pPort->PortType == PORT_TYPE_P2P_GO)) {
        pEntry->AuthMode = DOT11_AUTH_ALGO_80211_OPEN;
        if (rsnLen == 0 && (CapabilityInfo & kCapPrivacy) != 0) pEntry->WepStatus = DOT11_CIPHER_ALGO_WEP;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "[%s %d]Assoc-WITH WPS Enabled.\n", __func__, __LINE__);
    }
    pEntry->Sst = SST_ASSOC;
    // An 802.11b-only station is held at 2 Mb/s; the game consoles among them are known by their OUI.
    if (rateIdx == kRateIdxCck11) {
        // NdsClientState becomes 2 when the first three address bytes match a listed OUI and 1 for
        // another 802.11b-only station. Both are held at the same rate.
        bool console = false;
        for (const auto& oui : kGameConsoleOuis) console = console || PlatformEqualMemory(pEntry->Addr, oui, 3) == 1;
        pEntry->NdsClientState = console ? 2 : 1;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP,
                 console ? "==>Assoc-Req from Nintendo DS client.\n" : "%s:: is potential NDS Client\n", __func__);
        rateIdx = kRateIdxCck2;
    } else {
        pEntry->NdsClientState = 0;
    }
    // MaxTxRate is on the same index scale. The cap comes after the 802.11b adjustment and before
    // SetLegacyPhy, so the stored rate and the rate words agree.
    if (rateIdx > pPort->CommonCfg.MaxTxRate) rateIdx = pPort->CommonCfg.MaxTxRate;
    pEntry->MaxSupportedRate = rateIdx;
    SetLegacyPhy(pAd, pEntry, rateIdx);
    pEntry->CapabilityInfo = CapabilityInfo;
    // Authentication modes above shared key have a handshake ahead; AP_AUTH_NONE is excluded by
    // name.
    if (pEntry->AuthMode == DOT11_AUTH_ALGO_WPA_PSK ||
        (pEntry->AuthMode > DOT11_AUTH_ALGO_80211_SHARED_KEY && pEntry->AuthMode != AP_AUTH_NONE)) {
        pEntry->HandshakePending = 1;
        pEntry->WpaState = pEntry->AuthMode == DOT11_AUTH_ALGO_WPA_PSK ? AS_INITPSK : kWpaStateInitPmk;
        // The entry may still hold the outcome of an earlier association. Dropping the pairwise
        // cipher and closing the port makes the new handshake start from nothing.
        pEntry->PairwiseKey.CipherAlg = CIPHER_NONE;
        pEntry->GroupKeyDone = 0;
        pEntry->PortSecured = WPA_802_1X_PORT_NOT_SECURED;
        // Until the pairwise key is in, only 802.1X frames of the station pass.
        pEntry->PrivacyFilter = 1;
    }
    // The flag is set or cleared, not merely set, because a station may return on the same entry
    // without WMM. The Quorin flag below follows the same rule.
    pEntry->ClientStatusFlags = bWmmCapable ? (pEntry->ClientStatusFlags | fCLIENT_STATUS_WMM_CAPABLE)
                                            : (pEntry->ClientStatusFlags & ~fCLIENT_STATUS_WMM_CAPABLE);
    pEntry->QuorinIe = QuorinIe;
    pEntry->ClientStatusFlags = QuorinIe != 0 ? (pEntry->ClientStatusFlags | fCLIENT_STATUS_QUORIN_IE)
                                              : (pEntry->ClientStatusFlags & ~fCLIENT_STATUS_QUORIN_IE);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "%s(%d)  QuorinIe (0x%04x)\n", __func__, __LINE__, QuorinIe);
    HT_CAPABILITY_IE ht{};
    if (htReq) PlatformMoveMemory(&ht, pHtCapability, SIZE_HT_CAP_IE);
    // A VHT station of a 5 GHz access point whose VHT operation runs 80 MHz.
    const bool vhtReq = pVhtCapability != nullptr && VhtCapabilityLen >= SIZE_OF_VHT_CAP_IE &&
                        pPort->CommonCfg.DesiredVhtPhy.bVhtEnable == 1 &&
                        pPort->SoftAP.ApCfg.VhtOperation.ChannelWidth == kVhtWidth80 && pPort->Channel > 14;
    // Cleared first, so that a station coming back without VHT loses its old mark; BuildHt sets it
    // again where it applies.
    pEntry->bVhtCapable = 0;
    // Needs HT on both sides. An HT station on a port without HT is counted as legacy like any
    // other, although its HT element is still stored below.
    if (ApHtPhyMode(phyMode) && htReq) {
        BuildHt(pAd, pPort, pEntry, ht, vhtReq ? pVhtCapability : nullptr);
    } else {
        pPort->MacTab.fAnyStationIsLegacy = 1;
    }
    MlmeInfoSetSupportMCS(pAd, pPort, 1, pEntry, pEntry->SupRate, pEntry->SupRateLen, nullptr, 0, htReq ? &ht : nullptr,
                          htReq ? TRUE : FALSE);
    if (htReq) PlatformMoveMemory(pEntry->HtCapability, &ht, SIZE_HT_CAP_IE);
    pEntry->CurrTxRate = pEntry->MaxSupportedRate;
    RAInit(pAd, pEntry);
    // Stations without a handshake are logged as associated at this point; one with a handshake
    // ahead is not logged here.
    if (pEntry->AuthMode < DOT11_AUTH_ALGO_WPA || pEntry->AuthMode == AP_AUTH_NONE)
        ApLogEvent(pAd, pEntry->Addr, AP_EVENT_ASSOCIATED);
    // Placed after the port-wide station marks have been set and before the response is built, so
    // that the update can take the new station into account.
    APUpdateCapabilityAndErpIe(pAd);
    ApUpdateErpProtection(pAd);
    pEntry->ReTryCounter = 0;
    // The AID serves as the index, since on the access point a station's WCID equals its AID.
    AsicUpdateRxWCIDTable(pAd, pEntry->Aid, pEntry->Addr);
    // WEP has no handshake to deliver a pairwise key, so the station's entry gets a copy of the
    // port's default key. The modulo keeps the index inside SharedKey. 16 bytes are copied
    // whatever the key's length; KeyLen tells how many count.
    if (IsWepStatus(pEntry->WepStatus)) {
        const CIPHER_KEY& def = pPort->SharedKey[pPort->PortCfg.DefaultKeyId % SHARE_KEY_NUM];
        pEntry->PairwiseKey.CipherAlg = def.CipherAlg;
        pEntry->PairwiseKey.KeyLen = def.KeyLen;
        PlatformMoveMemory(pEntry->PairwiseKey.Key, def.Key, 16);
    }
    if (pPort->PortSubtype == PORTSUBTYPE_P2PGO) {
        ApAssocGoBuildAssociation(pAd, pPort, pEntry, pEntry->RSN_IE, rsnLen, pP2pIe, P2pIeLen, pWscIe, WscIeLen,
                                  pHtCapability, HtCapabilityLen);
    } else if (pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP) {
        APPlatformIndicateAssociationStatus(pAd, pEntry->Addr, kAssocIndicationMarker);
    }
    // Set last, as the mark of a completed association. ApAssocCls3errAction reads it to decide
    // whether the operating system must hear that the station is gone.
    pEntry->AcceptAssoc = 1;
    return AP_STATUS_SUCCESS;
}

void ApAssocStateMachineInit(PADAPTER pAd, STATE_MACHINE* S, STATE_MACHINE_FUNC Trans[]) {
    (void)pAd;
    // The machine has a single state, and messages without an action of their own fall to
    // MlmeNullAction. Association and reassociation share one action, which tells them apart by
    // message type.
    MlmeStateMachineInit(S, Trans, kApAssocStates, kApAssocMsgs, MlmeNullAction, 0, 0);
    MlmeStateMachineSetAction(S, 0, APKX2_MLME_DISASSOC_REQ, ApAssocMlmeDisassocReqAction);
    MlmeStateMachineSetAction(S, 0, APKX2_PEER_DISASSOC_REQ, ApAssocPeerDisassocReqAction);
    MlmeStateMachineSetAction(S, 0, APKX2_PEER_ASSOC_REQ, ApAssocPeerAssocReqAction);
    MlmeStateMachineSetAction(S, 0, APKX2_PEER_REASSOC_REQ, ApAssocPeerAssocReqAction);
}

void ApAssocPeerAssocReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = ApElemPort(pAd, Elem);
    if (pPort == nullptr) return;
    // The parsed request (with its WPS and P2P element copies) lives in pool scratch, not on the stack.
    PVOID v = nullptr;
    // Once this allocation has succeeded, the function must run through to the free at its end; an
    // early return added in between would leak the scratch.
    if (PlatformAllocateMemory(pAd, &v, sizeof(AP_ASSOC_REQ_FIELDS), kScratchTag) != STATUS_SUCCESS || v == nullptr)
        return;
    auto* req = static_cast<AP_ASSOC_REQ_FIELDS*>(v);
    const BOOLEAN bReassoc = Elem->MsgType == APKX2_PEER_REASSOC_REQ ? TRUE : FALSE;
    const ULONG len = ApElemLength(Elem);
    const BOOLEAN ok = bReassoc ? ApSanityPeerReassocReqSanity(pAd, Elem->PortNumber, Elem->Msg, len, req)
                                : ApSanityPeerAssocReqSanity(pAd, Elem->PortNumber, Elem->Msg, len, req);
    // Stays null after a failed parse, a wrong SSID, a refusal by the access list or an unknown
    // station. Such a request gets no response and changes no entry.
    PMAC_TAB_ENTRY pEntry = nullptr;
    if (ok) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "ASSOC - 0 receive %s request\n",
                 bReassoc ? "RE-ASSOC" : "ASSOC");
        // The lengths are compared before the bytes, so the memory compare never runs past either
        // SSID buffer.
        const bool ssidMatch = req->SsidLen == pPort->PortCfg.SsidLen && req->SsidLen <= MAX_LEN_OF_SSID &&
                               PlatformEqualMemory(req->Ssid, pPort->PortCfg.Ssid, req->SsidLen) == 1;
        if (ssidMatch && ApCheckAccessControlList(pAd, req->Addr2)) {
            pEntry = MacTableLookup(pAd, pPort, req->Addr2);
            if (pEntry == nullptr)
                DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP,
                         "[%s][%d] NO entry found in the software-based MAC table. "
                         "return.\n",
                         __func__, __LINE__);
        }
    }
    if (pEntry != nullptr) {
        // Withdrawn until APBuildAssociation succeeds, so a station that associates again does not
        // count as accepted during the attempt.
        pEntry->AcceptAssoc = 0;
        pEntry->Reason = 1;
        UCHAR maxRate = 0;
        for (ULONG i = 0; i < req->RatesLen && i < sizeof(req->Rates); ++i) {
            // The top bit marks a basic rate and has to go before the comparison: 0x96 becomes
            // 0x16, which is 22 or 11 Mb/s. Without the mask a basic 1 Mb/s (0x82) would beat 54
            // Mb/s (0x6C).
            const UCHAR r = static_cast<UCHAR>(req->Rates[i] & 0x7F);
            if (r > maxRate) maxRate = r;
        }
        const UCHAR n = req->RatesLen <= sizeof(pEntry->SupRate) ? req->RatesLen : sizeof(pEntry->SupRate);
        pEntry->SupRateLen = n;
        pEntry->SupRateLen2 = n;
        pEntry->ListenInterval = req->ListenInterval;
        PlatformMoveMemory(pEntry->SupRate, req->Rates, n);
        ApSetRateSupportFlags(pEntry);
        UCHAR rsnLen = req->RSNIE_Len;
        USHORT aid = 0;
        USHORT status =
            APBuildAssociation(pAd, Elem->PortNumber, pEntry, req->CapabilityInfo, maxRate, req->RSN_IE, &rsnLen,
                               req->bWmmCapable, req->QuorinIe, req->P2pIe, req->P2pIeLen, req->WscIe, req->WscIeLen,
                               req->HtCap, req->HtCapLen, req->VhtCap, req->VhtCapLen, &aid);
        // The status goes by pointer because the response step can overturn it: without a frame
        // buffer a success turns into AP_STATUS_NO_RESPONSE_BUFFER, and the next call then removes
        // a station that was never answered.
        ApAssocSendAssocRspAction(pAd, pPort, pEntry, bReassoc, &status, req->P2pIeLen != 0 ? TRUE : FALSE,
                                  req->HtCapLen != 0 ? TRUE : FALSE, req->VhtCapLen != 0 ? TRUE : FALSE);
        ApAssocPostAssocProc(pAd, pPort, pEntry, bReassoc, status);
    }
    PlatformFreeMemory(v, sizeof(AP_ASSOC_REQ_FIELDS));
}

void ApAssocSendAssocRspAction(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, BOOLEAN bReassoc, USHORT* pStatus,
                               BOOLEAN bP2pIe, BOOLEAN bHtCapable, BOOLEAN bVhtCapable) {
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "%s - pPort is  NULL, Error, and return this function\n", __func__);
        return;
    }
    if (pEntry == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "%s - pEntry is  NULL, Error, and return this function\n", __func__);
        return;
    }
    PVOID v = nullptr;
    if (MlmeAllocateMemoryEx(pAd, MlmeLocation(kFileNumber, __LINE__), &v) != NDIS_STATUS_SUCCESS || v == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "%s: Unable to allocate memory for association response frame.\n",
                 __func__);
        *pStatus = AP_STATUS_NO_RESPONSE_BUFFER;
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "ASSOC - Send %s response (Status=%d)...\n",
             bReassoc ? "RE-ASSOC" : "ASSOC", *pStatus);
    auto* buf = static_cast<PUCHAR>(v);
    ULONG len = 0;
    // Capability, AID and address are read from the entry, so it must still be in the table here,
    // for a refusal as well.
    MgntPktConstructAPPeerAssocActionFrame(pPort, pEntry->CapabilityInfo, pEntry, *pStatus, pEntry->Aid,
                                           pEntry->QuorinIe, bP2pIe, bHtCapable, bVhtCapable, pEntry->Addr, bReassoc,
                                           buf, &len);
    // An empty frame or one longer than the management buffer is not sent.
    if (len > 0 && len <= MLME_BUFFER_SIZE) NdisCommonMiniportMMRequest(pAd, buf, len, 0);
    MlmeFreeMemory(pAd, v);
}

void ApAssocPostAssocProc(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, BOOLEAN bReassoc, USHORT Status) {
    (void)bReassoc;
    if (pPort == nullptr || pEntry == nullptr) return;
    if (Status != AP_STATUS_SUCCESS) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP,
                 "%s: Remove this entry from MAC table due to Assoc Failed!!! (StatusCode=%d)\n", __func__, Status);
        // The address is copied out first, because the call below resets the very entry it would
        // otherwise point into.
        UCHAR addr[MAC_ADDR_LEN];
        PlatformMoveMemory(addr, pEntry->Addr, MAC_ADDR_LEN);
        MacTableDeleteAndResetEntry(pAd, pPort, pEntry->wcid, addr, TRUE);
        return;
    }
    MacTableResetRxSeq(pEntry);
    // The authenticator is started in two cases: a PSK station on the driver's own access point,
    // and a group-owner subtype port of another port type while P2pWpaFlag is 1. Elsewhere the
    // station is left as APBuildAssociation set it up.
    const bool apWpa = pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP &&
                       (pEntry->AuthMode == DOT11_AUTH_ALGO_WPA_PSK || pEntry->AuthMode == DOT11_AUTH_ALGO_RSNA_PSK);
    const bool goWpa =
        pPort->PortSubtype == PORTSUBTYPE_P2PGO && pPort->PortType != PORT_TYPE_P2P_GO && pAd->P2pWpaFlag == 1;
    if (goWpa) DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "%s: ASSOC -Enqueue WPA State machine. )\n", __func__);
    if (apWpa) DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "ASSOCC -SoftapAP Enqueue WPA State machine. )\n");
    if (apWpa || goWpa) {
        // Queued after the response has been handed over for sending, so the handshake follows the
        // association. The message carries the station's six address bytes, not a pointer to its
        // entry.
        MlmeEnqueue(pAd, pPort, MLME_MACHINE_AP_WPA, 1, MAC_ADDR_LEN, pEntry->Addr);
    }
}

void ApGoClientLeft(PADAPTER pAd, PPORT pPort, PMAC_TAB_ENTRY pEntry, const UCHAR* pAddr) {
    if (pAd == nullptr || pPort == nullptr) return;
    const ULONG state = pPort->P2PCfg.P2PConnectState;
    // A group owner is recognised in two ways: by port subtype with a connect state in or past the
    // group-owner phase, or by an active port of type PORT_TYPE_P2P_GO whose group is marked
    // alive. The state test depends on the numeric order of the P2P states.
    const bool goGroup =
        pPort->PortSubtype == PORTSUBTYPE_P2PGO && (state == P2P_GO_ASSOC_AUTH || state >= P2P_I_AM_GO_OP);
    const bool goPort =
        pPort->bActive && pPort->PortType == PORT_TYPE_P2P_GO && (pAd->P2pControl & kP2pGroupOwnerAlive) != 0;
    if (goGroup || goPort) GoPeerDisassocReq(pAd, pPort, pEntry, pAddr);
}

void ApAssocPeerDisassocReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = ApElemPort(pAd, Elem);
    if (pPort == nullptr) return;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "ASSOC - 1 receive DIS-ASSOC request \n");
    UCHAR addr2[MAC_ADDR_LEN];
    USHORT reason = 0;
    if (!ApSanityPeerDisassocSanity(pAd, Elem->Msg, ApElemLength(Elem), addr2, &reason)) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "ASSOC - receive DIS-ASSOC request, reason=%d\n", reason);
    PMAC_TAB_ENTRY pEntry = MacTableLookup(pAd, pPort, addr2);
    if (pEntry == nullptr) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_AP, "[%s][%d] DIS-ASSOC request, but cannot find entry in MacTable\n",
                 __func__, __LINE__);
        return;
    }
    // Elem->Wcid selects the entry to delete further down, so a value outside the table ends the
    // action before anything is reported.
    if (Elem->Wcid >= MAX_LEN_OF_MAC_TABLE || pEntry->Aid == 0) return;
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "DIS-ASS Elem->Wcid = %d\n", Elem->Wcid);
    // The reports and ApGoClientLeft come before the delete, since the Wi-Fi Direct code is handed
    // the entry itself.
    APPlatformIndicateDisassociationStatus(pAd, pPort, addr2, kReasonBase + reason, 0);
    ApLogEvent(pAd, addr2, AP_EVENT_DISASSOCIATED);
    ApGoClientLeft(pAd, pPort, pEntry, addr2);
    MacTableDeleteAndResetEntry(pAd, pPort, Elem->Wcid, addr2, TRUE);
}

void ApAssocMlmeDisassocReqAction(PADAPTER pAd, const MLME_QUEUE_ELEM* Elem) {
    PPORT pPort = ApElemPort(pAd, Elem);
    // The message is the station's address followed by a two-byte reason code, so at least 8 bytes
    // are needed. This action sends the frame and leaves the MAC-table entry alone.
    if (pPort == nullptr || ApElemLength(Elem) < MAC_ADDR_LEN + 2) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "ASSOC - MLME disassociates a station; Send DISASSOC request\n");
    ApSendReasonFrame(pAd, pPort, AP_SUBTYPE_DISASSOC, Elem->Msg, Le16(Elem->Msg + MAC_ADDR_LEN));
}

NDIS_STATUS ApAssocCls3errAction(PADAPTER pAd, UCHAR Wcid, const UCHAR* pAddr) {
    PPORT pPort = pAd != nullptr ? pAd->PortList[0] : nullptr;
    if (pPort == nullptr || pAddr == nullptr) return NDIS_STATUS_FAILURE;
    PMAC_TAB_ENTRY pEntry = MacTableLookup(pAd, pPort, pAddr);
    if (pEntry != nullptr) {
        // The frame came in under another WCID than the one the station's entry holds, for example
        // 7 instead of 3. Row 7 of the chip's table is then reset by a queued internal command,
        // while entry 3 is deleted below.
        if (pEntry->wcid != Wcid && Wcid < MAX_LEN_OF_MAC_TABLE) {
            const ULONG reported = Wcid;
            KXEnqueueInternalCmd(pAd, pPort, KX_CMD_RESET_WTBL, &reported, sizeof(reported));
        }
        // A station that had authenticated but not completed its association is removed without a
        // report to the operating system.
        if (pEntry->AcceptAssoc != 0)
            APPlatformIndicateDisassociationStatus(pAd, pPort, pAddr, kReasonBase + AP_REASON_CLS3ERR, 0);
        // pAddr is read again after the delete, for the trace and both frames, so it must stay
        // valid without the entry.
        MacTableDeleteAndResetEntry(pAd, pPort, pEntry->Aid, pAddr, TRUE);
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP,
             "ASSOC - Class 3 Error, Send DISASSOC frame to %02x:%02x:%02x:%02x:%02x:%02x\n", pAddr[0], pAddr[1],
             pAddr[2], pAddr[3], pAddr[4], pAddr[5]);
    // Sent even when no entry was found: a station this port does not know learns in this way that
    // it has to start over.
    const NDIS_STATUS status = ApSendReasonFrame(pAd, pPort, AP_SUBTYPE_DISASSOC, pAddr, AP_REASON_CLS3ERR);
    // With no frame buffers left, a second frame is not attempted. Otherwise a deauthentication
    // follows; its own result is dropped and the disassociation's status is returned.
    if (status == NDIS_STATUS_RESOURCES) return status;
    ApSendReasonFrame(pAd, pPort, AP_SUBTYPE_DEAUTH, pAddr, AP_REASON_CLS3ERR);
    return status;
}
