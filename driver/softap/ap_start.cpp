// Start and stop of an access point: the driver's own SoftAP on the station port, the operating system's
// SoftAP and the shared steps of a group owner. The start picks channel, width and secondary channel,
// fills the SoftAP record (SSID, capability, EDCA, HT elements), installs the driver SoftAP's group key,
// starts beaconing and shows the driver's SoftAP to the operating system as an ad hoc network joined by one
// peer. Also the ERP and capability refresh, the skip-transmit reset and the AP event log.
//
// Runs on the command thread or in an MLME action (PASSIVE_LEVEL); start, stop, restart and reset never run
// at the same time. The MAC table is reset under its own lock by MacTableReset.
#include "driver/chip/bss_sync.h"
#include "driver/chip/channel_switch.h"
#include "driver/chip/edca.h"
#include "driver/chip/fw_cmd.h"
#include "driver/chip/key_install.h"
#include "driver/chip/led_ctrl.h"
#include "driver/chip/mac_ctrl.h"
#include "driver/chip/phy_cfg.h"
#include "driver/chip/protection.h"
#include "driver/chip/radio_power.h"
#include "driver/chip/reg_access.h"
#include "driver/chip/wtbl_format.h"
#include "driver/datapath/indicate.h"
#include "driver/frame/bss_slot.h"
#include "driver/frame/port.h"
#include "driver/linkext/vht.h"
#include "driver/mlme/mlme.h"
#include "driver/oid/oid.h"
#include "driver/security/eapol_key.h"
#include "driver/security/security.h"
#include "driver/softap/ap.h"
#include "driver/softap/ap_config.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/link_metrics.h"
#include "driver/sta/phy_mode.h"
#include "platform/trace/trace.h"

namespace {

// APStop raises this bit even when no access point is running, and only a start that reaches its
// end clears it, so a start that was put off or undone leaves it set.
constexpr ULONG kOpStatusApStopping = 0x00004000;
constexpr ULONG kOpModeOsAp = 2;  // the operating system's SoftAP runs on port 1
// There is no terminating zero: sizeof gives 9, which APStartUp stores as SsidLen, so adding one
// would put a zero byte into the announced name.
constexpr UCHAR kDefaultSsid[] = {'S', 'o', 'f', 't', 'A', 'P', '-', 'K', 'X'};
constexpr USHORT kCapEss = 0x0001;
constexpr USHORT kCapPrivacy = 0x0010;
constexpr USHORT kCapShortPreamble = 0x0020;
constexpr USHORT kCapShortSlot = 0x0400;
constexpr USHORT kHtCapChannelWidth = 0x0002;  // bit 1 of the HT capability word
// The low two bits of AddHtInfo hold the position of the secondary channel: 0 for none, 1 for
// above, 3 for below. They mean something only together with the width bit.
constexpr UCHAR kAddHtExtChanMask = 0x03;
constexpr UCHAR kAddHtRecomWidth = 0x04;
constexpr UCHAR kExtChaNone = 0;
constexpr UCHAR kExtChaAbove = 1;
constexpr UCHAR kExtChaBelow = 3;
constexpr USHORT kApTxOp = 0x60;
// Twenty milliseconds, which APStartUp waits between the EDCA setup and AsicSetTxOP, so each start
// takes at least that long.
constexpr ULONG kEdcaSettleUs = 20000;
constexpr ULONG kMaxLenCfgAtStart = 0xE2FFF;
constexpr ULONG kLedApMode = 1;
constexpr USHORT kRtsThresholdAtStart = 2347;
constexpr ULONG kRekeyFirstMs = 10240;
constexpr ULONG kBeaconTypeFirmware = 1;
constexpr ULONG kBeaconTypeSoftware = 2;
constexpr USHORT kDefaultBeaconPeriod = 100;
constexpr ULONG kWepStatusVendorMixed = 0x80000000;
constexpr ULONG kAuthModeVendorOpen = 0x80000004;
constexpr UCHAR kPhyMode11bOnly = 1;
constexpr UCHAR kErpNonErp = 0x01;
constexpr UCHAR kErpUseProtection = 0x02;
constexpr UCHAR kErpBarkerPreamble = 0x04;
constexpr ULONGLONG kOlbcWindow100ns = 100000000ULL;  // ten seconds
constexpr ULONG kWtblSkipTx = 0x80000000;
constexpr ULONG kWtblSkipTxClear = 0xA0000000;  // bits 31 and 29
constexpr ULONG kTxPhyModeOfdm = 1;
constexpr ULONG kBcastMcs = 3;
// The broadcast entry's peer in the chip's client table: a key written there keeps the entry naming the
// group, so that the beacons and management frames sent through it stay valid.
constexpr UCHAR kBcastAddr[MAC_ADDR_LEN] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Pre-TBTT, beacon-period and TBTT-control registers of the three beaconing BSS slots.
constexpr ULONG kBcnPeriodReg[3] = {KX_BCN_INTERVAL_BSS0_REG, KX_BCN_INTERVAL_BSS1_REG, KX_BCN_INTERVAL_BSS2_REG};
// This bit shares the register with the beacon period, so both have to go out in the same write.
constexpr ULONG kBcnPeriodEnable = 0x80000000;

// ApLogEvent uses the event code as the index, so the order of these texts must follow the
// AP_EVENT values. A code past the end is still logged, with an empty text in the trace.
const char* const kEventText[] = {"restart access point",   "successfully associated",
                                  "has disassociated",      "has been aged-out and disassociated",
                                  "active countermeasures", "has disassociated with invalid PSK password"};

// Both ends of the range count as HT. This test decides whether the start builds HT elements,
// whether 40 MHz is considered at all and whether ApUpdateErpProtection does any work.
bool HtPhyMode(UCHAR PhyMode) { return PhyMode >= 5 && PhyMode <= 12; }

// Port 0 carries a station link of its own (not the access point itself).
bool StationLinked(PADAPTER pAd, PPORT pAp) {
    // Both flags are needed, media connected and infrastructure mode. When port 0 is itself the
    // access point the answer is false, since it has no other link whose channel it would have to
    // follow.
    PPORT p0 = pAd->PortList[0];
    if (p0 == nullptr || p0 == pAp) return false;
    return (p0->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED) != 0 && (p0->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0;
}

// Whether the channel may carry a 40 MHz pair at all.
bool Bw40Channel(PPORT pPort, UCHAR Ch, bool* pTraceError) {
    *pTraceError = false;
    // Listed channels may carry a pair. Channels 140 and 165, and channel 14 when it is limited to
    // 11b, are refused quietly; whatever falls through both tests, such as 0 or 130, is refused
    // with the trace flag set.
    if ((Ch >= 1 && Ch <= 13) || (Ch >= 15 && Ch <= 128) || Ch == 132 || Ch == 136 || (Ch >= 149 && Ch <= 161))
        return true;
    if (Ch == 140 || Ch == 165 || (Ch == 14 && pPort->Ch14BOnly == 1)) return false;
    *pTraceError = true;
    return false;
}

// The two directions are not mirror images. Switching on sets only the width bits and leaves the
// secondary channel to SetExtChan, while switching off also clears the offset. A SetExtChan that
// follows a switch-off therefore puts an offset back, which ChooseWidth clears again in its last
// branch.
void SetWidthBits(AP_CFG& ap, bool b40) {
    if (b40) {
        ap.HtCapability.HtCapInfo |= kHtCapChannelWidth;
        ap.AddHtInfo.AddHtInfo |= kAddHtRecomWidth;
    } else {
        ap.HtCapability.HtCapInfo &= static_cast<USHORT>(~kHtCapChannelWidth);
        ap.AddHtInfo.AddHtInfo &= static_cast<UCHAR>(~(kAddHtRecomWidth | kAddHtExtChanMask));
    }
}

// Only the two offset bits are replaced, so the recommended-width bit set by SetWidthBits survives
// whichever of the two runs first.
void SetExtChan(AP_CFG& ap, UCHAR Offset) {
    ap.AddHtInfo.AddHtInfo = static_cast<UCHAR>((ap.AddHtInfo.AddHtInfo & ~kAddHtExtChanMask) | (Offset & 3));
}

UCHAR ExtChan(const AP_CFG& ap) { return ap.AddHtInfo.AddHtInfo & kAddHtExtChanMask; }

// Start: the HT/VHT settings record. Returns whether 40 MHz is allowed on the channel.
bool ApplyHtSettings(PADAPTER pAd, PPORT pPort) {
    HT_PHYMODE_RECORD rec;
    MlmeInfoBuildHtPhyModeRecord(pAd, pPort, pPort->SoftAP.ApCfg.PhyMode, &rec);
    // The record built above is then overridden from this packed word: bits 4 to 10 give the MCS,
    // bit 14 the short guard interval, bit 15 STBC and bits 18 to 20 the HT mode. For example,
    // 0x4000 gives SHORTGI 1 and zero in the other three.
    const ULONG ts = pPort->CommonCfg.RegTransmitSetting;
    rec.PhyMode = pPort->SoftAP.ApCfg.PhyMode;
    rec.HtMode = static_cast<UCHAR>((ts >> 18) & 0x7);
    rec.MCS = static_cast<UCHAR>((ts >> 4) & 0x7F);
    rec.STBC = static_cast<UCHAR>((ts >> 15) & 1);
    rec.SHORTGI = static_cast<UCHAR>((ts >> 14) & 1);
    // The offset starts as none, so a lookup that leaves it untouched yields no secondary channel.
    UCHAR offset = kExtChaNone;
    if (pPort->Channel <= 14) {
        ApGet24GExtChannelOffset(pAd, pPort->Channel, &offset);
    } else {
        ApGet5GExtChannelOffset(pPort->Channel, &offset);
    }
    rec.ExtOffset = offset;
    bool traceError = false;
    rec.BW = Bw40Channel(pPort, pPort->Channel, &traceError) ? BW_40 : BW_20;
    if (traceError) DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "[%s %d] Error Channel Not Support\n", __func__, __LINE__);
    // This comes after the channel test so that a forced 20 MHz wins even where the channel would
    // allow a pair. It also makes the function return false.
    if (pPort->CommonCfg.FixAPBW20) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "[%s %d] Fix BW to BW20\n", __func__, __LINE__);
        rec.BW = BW_20;
    }
    MlmeInfoSetHtVht(pAd, pPort, &rec);
    // The access point gets its own copy of the HT elements, so ChooseWidth can change width and
    // offset without touching the port's configuration. The copy overwrites the whole record, so
    // anything specific to this start, such as ControlChan, has to be written afterwards.
    PlatformMoveMemory(&pPort->SoftAP.ApCfg.HtCapability, &pPort->CommonCfg.HtCapability, SIZE_HT_CAP_IE);
    PlatformMoveMemory(&pPort->SoftAP.ApCfg.AddHtInfo, &pPort->CommonCfg.AddHtInfo, SIZE_ADD_HT_INFO_IE);
    return rec.BW == BW_40;
}

// Start: width and secondary channel of an access point that does not follow a station link.
void ChooseWidth(PADAPTER pAd, PPORT pPort, bool b40Allowed) {
    AP_CFG& ap = pPort->SoftAP.ApCfg;
    const UCHAR ch = pPort->Channel;
    const bool vht = pPort->CommonCfg.DesiredVhtPhy.bVhtEnable != 0;
    // The element bits, BBPCurrentBW and CentralChannel have to agree, so this shortcut sets all
    // of them before it leaves, just as the branches at the end of the function do.
    if (!HtPhyMode(ap.PhyMode) || pPort->CommonCfg.FixAPBW20) {
        SetWidthBits(ap, false);
        pPort->BBPCurrentBW = BW_20;
        pPort->CentralChannel = ch;
        AsicSwitchChannel(pPort, ch, ch, BW_20, FALSE);
        return;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "ApStartUp : current channel = %d \n", ch);
    if (ch < 15) {
        if (vht) {
            // On 2.4 GHz the VHT operation fields are zeroed so that nothing left from an earlier
            // 5 GHz start is announced; the width is then told by the HT elements alone.
            ap.VhtOperation.ChannelWidth = 0;
            ap.VhtOperation.ChannelCenterFreqSeg1 = 0;
            ap.VhtOperation.ChannelCenterFreqSeg2 = 0;
        }
        // The chip's disable bit holds for every port. A missing width bit in the port's own HT
        // capability counts only for the driver's and the operating system's SoftAP, so a group
        // owner is not narrowed by it.
        const bool noBw40 = pAd->HwCfg.NicConfig2.field.bDisableBW40ForG != 0 ||
                            ((pPort->CommonCfg.HtCapability.HtCapInfo & kHtCapChannelWidth) == 0 &&
                             (pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP || pPort->PortSubtype == PORTSUBTYPE_OS_AP));
        if (noBw40) {
            SetWidthBits(ap, false);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "[%s %d]BW40 for 2.4G band is NOT allowed\n", __func__,
                     __LINE__);
        } else {
            SetWidthBits(ap, !(ch == 14 && pPort->Ch14BOnly == 1));
        }
        // The offset is written even if the width was just switched off. That does no harm,
        // because the final decision needs both the width bit and an offset, and its 20 MHz branch
        // clears the two together.
        UCHAR offset = kExtChaNone;
        ApGet24GExtChannelOffset(pAd, ch, &offset);
        SetExtChan(ap, offset);
    } else if (pAd->HwCfg.NicConfig2.field.bDisableBW40ForA) {
        SetWidthBits(ap, false);
        if (vht) ap.VhtOperation.ChannelWidth = 0;
    } else if (vht) {
        // In the VHT operation element a width of 0 means 20 or 40 MHz, with the HT elements
        // telling which. So a VHT access point started here is announced with 40 MHz at most.
        ap.VhtOperation.ChannelWidth = 0;
        SetWidthBits(ap, b40Allowed);
        UCHAR centre = ch;
        // The side of the secondary channel follows from the centre of the pair: primary 36 with
        // centre 38 gives above, primary 40 with centre 38 gives below. The centre starts as the
        // primary, so if it stays equal the offset is none and the network ends up at 20 MHz.
        VhtGetCentralChannel(pAd, ch, b40Allowed ? BW_40 : BW_20, &centre);
        if (b40Allowed) SetExtChan(ap, ch < centre ? kExtChaAbove : ch > centre ? kExtChaBelow : kExtChaNone);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP,
                 "%s, LINE%d, SoftAP is VHTcapable, PrimaryChannel=%d, Bw = %d, CentralChannel=%d, ExtChOffset=%d \n",
                 __func__, __LINE__, ch, b40Allowed ? 1 : 0, centre, ExtChan(ap));
    } else {
        // Without VHT the width is assumed first and taken back for the three channels named
        // below; b40Allowed plays no part in this branch.
        SetWidthBits(ap, true);
        UCHAR offset = kExtChaBelow;
        ApGet5GExtChannelOffset(ch, &offset);
        if (ch == 165 || ch == 169 || ch == 173) {
            SetWidthBits(ap, false);
            offset = kExtChaNone;
        }
        SetExtChan(ap, offset);
    }
    // From here on only the element bits decide, whichever branch set them, so what is announced
    // and what the radio is tuned to come from one source. The centre lies two channel numbers
    // from the primary: 6 with the secondary above gives 8, and 11 with it below gives 9.
    const bool wide = (ap.HtCapability.HtCapInfo & kHtCapChannelWidth) != 0;
    if (wide && ExtChan(ap) == kExtChaAbove) {
        pPort->BBPCurrentBW = BW_40;
        pPort->CentralChannel = static_cast<UCHAR>(ch + 2);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP,
                 "%s : ExtAbove, ChannelWidth=%d, PrimaryChannel=%d, ExtChanOffset=%d, CentralChannel=%d\n", __func__,
                 1, ch, ExtChan(ap), pPort->CentralChannel);
    } else if (wide && ch > 2 && ExtChan(ap) == kExtChaBelow) {
        pPort->BBPCurrentBW = BW_40;
        // The test for ch > 2 keeps this subtraction from reaching zero or wrapping round in the
        // unsigned byte. Channel 14 is the exception to the distance of two and takes 13.
        pPort->CentralChannel = ch == 14 ? 13 : static_cast<UCHAR>(ch - 2);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP,
                 "%s : ExtBlow, ChannelWidth=%d, PrimaryChannel=%d, ExtChanOffset=%d, CentralChannel=%d\n", __func__, 1,
                 ch, ExtChan(ap), pPort->CentralChannel);
    } else {
        // A width bit without a usable secondary channel is no 40 MHz network: the elements say 20 MHz.
        SetWidthBits(ap, false);
        pPort->BBPCurrentBW = BW_20;
        pPort->CentralChannel = ch;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP,
                 "ApStartUp : 20MHz, ChannelWidth=%d, Channel=%d, ExtChanOffset=%d wmm = %d\n", 0, ch, ExtChan(ap),
                 pPort->CommonCfg.bWmmCapable);
    }
}

// The count is in units of 100 ns, which is the unit kOlbcWindow100ns and the time stamps of the
// event log rely on.
ULONGLONG SystemTime() {
    LARGE_INTEGER t{};
    NdisGetCurrentSystemTime(&t);
    return static_cast<ULONGLONG>(t.QuadPart);
}

}  // namespace

// Each call draws a new GMK and nonce, so a restart never goes on with the old group key. The
// 32-byte GTK is derived from them and the port's address. It is installed only for TKIP, CCMP and
// the vendor's mixed setting; for any other cipher nothing is installed and success is returned,
// so that an open network can start.
NDIS_STATUS ApInstallGroupKey(PADAPTER pAd, PPORT pPort, UCHAR BcastWcid) {
    AP_CFG& ap = pPort->SoftAP.ApCfg;
    ApWpaGenRandom(pAd, pPort, ap.GMK);
    ApWpaGenRandom(pAd, pPort, ap.GNonce);
    UCHAR gtk[32];
    ApWpaDeriveGtk(pAd, ap.GMK, ap.GNonce, pPort->CurrentAddress, gtk, sizeof(gtk));
    const ULONG wep = pPort->PortCfg.WepStatus;
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    if (wep == DOT11_CIPHER_ALGO_TKIP || wep == DOT11_CIPHER_ALGO_CCMP || wep == kWepStatusVendorMixed) {
        // The mask keeps the index within 0 to 3, as the same number picks the SharedKey slot and
        // names the key to the chip.
        const UCHAR id = pPort->PortCfg.DefaultKeyId & 3;
        CIPHER_KEY& k = pPort->SharedKey[id];
        // The slot is cleared first so that no field of an earlier key stays mixed into the new
        // one.
        PlatformZeroMemory(&k, sizeof(k));
        // The 32 bytes divide into 16 for the cipher key and 8 for each of the two MIC keys.
        k.KeyLen = 16;
        PlatformMoveMemory(k.Key, gtk, 16);
        PlatformMoveMemory(k.RxMic, gtk + 16, 8);
        PlatformMoveMemory(k.TxMic, gtk + 24, 8);
        // Only a pure CCMP setting selects AES. The mixed setting gets a TKIP group key, because
        // all stations share one group key and some of them may know only TKIP.
        k.CipherAlg = wep == DOT11_CIPHER_ALGO_CCMP ? CIPHER_AES : CIPHER_TKIP;
        k.Type = CIPHER_KEY_TYPE_GROUP;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP,
                 "SoftAp Start and set Group key!!! pPort->PortCfg.DefaultKeyId = %d, wcid = %d\n", id, BcastWcid);
        status = AsicAddRemoveKey(pAd, pPort, 1, pPort->OwnMACAddressIdx, id, BcastWcid, CIPHER_KEY_TYPE_GROUP, &k,
                                  kBcastAddr);
    }
    // This runs whether or not the key was installed, and with the secure variant, since a
    // compiler may drop a plain clearing of a buffer that is not read again.
    PlatformSecureZeroMemory(gtk, sizeof(gtk));
    return status;
}

// Only port 0 gets its timers and work item here, and APShutdown frees the same three. It has to
// run before the first start of that port, because APStartUp arms the rekey timer and APStop
// cancels both timers. The WDS table is cleared even when there is no port 0.
void APInitialize(PADAPTER pAd) {
    PPORT pPort = pAd->PortList[0];
    if (pPort != nullptr) {
        AP_CFG& ap = pPort->SoftAP.ApCfg;
        PlatformInitTimer(pPort, &ap.GREKEYPeriodicExecTimer, ApWpaGREKEYPeriodicExecTimerCallback, FALSE,
                          "GREKEYPeriodicExecTimer");
        PlatformInitTimer(pPort, &ap.CMTimerExecTimer, ApWpaCMTimerExecTimerCallback, FALSE, "CMTimerExecTimer");
        PlatformInitWorkitem(pPort, &ap.ApWpaTimerCanceler, ApWpaTimerCancelWorkItem, "ApWpaTimerCanceler");
        PlatformMoveMemory(pPort->SoftAP.IndicatePeerAddr, AP_INDICATE_PEER_ADDR, MAC_ADDR_LEN);
    }
    PlatformZeroMemory(pAd->WdsTab, sizeof(pAd->WdsTab));
}

// Nothing is returned, so callers read SoftAP.bAPStart to learn the outcome. The function leaves
// early if the port or its broadcast entry is missing, if a scan is running (the start is then
// noted as pending) or if the group key is refused, in which case APStop undoes what was done.
void APStartUp(PADAPTER pAd, PPORT pPort) {
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "%s - pPort is  NULL, Error, and return this function", __func__);
        return;
    }
    // The broadcast entry supplies the wcid for the group key and carries the transmit rate set
    // below. It is looked up before anything is changed, so a failure here leaves the port as it
    // was.
    PMAC_TAB_ENTRY pBcast = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_BSSID);
    if (pBcast == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "%s(), Line:%d, pMBCastMacTabEntry Entry is NULL\n", __func__,
                 __LINE__);
        return;
    }
    // The radio is away from its channel while a scan runs, so the start is only recorded, with
    // the port to resume. bAPStart is not touched, and ApStartApRequestHandler looks at
    // ApStartPending to tell this case from a failure.
    if (KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS) || pAd->bNeedIndicateScanStatus == 1) {
        pPort->ApStartPending = 1;
        pPort->pPendingApStartPort = pPort;
        pAd->BeaconPort.pApGoPort = pPort;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "%s - STA scanning, start SoftAp after scan done.", __func__);
        return;
    }
    AP_CFG& ap = pPort->SoftAP.ApCfg;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP,
             "===> %s. pPort->Channel = %d, pPort->CommonCfg.PhyMode = %d, pPort->SoftAP.ApCfg.PhyMode = %d, "
             "pAd->MlmeAux.VhtOperation.VhtOpInfo.ChannelCenterFreqSeg1 = %d\n",
             __func__, pPort->Channel, pPort->CommonCfg.PhyMode, ap.PhyMode, ap.VhtOperation.ChannelCenterFreqSeg1);
    // The mode has to be copied before the first HtPhyMode test, as the later steps, including the
    // two ERP refreshes, judge by the access point's copy and not by CommonCfg.
    ap.PhyMode = pPort->CommonCfg.PhyMode;
    // This is read once and decides two things: with a linked station the HT settings are not
    // rebuilt, and further down the width is taken over from the link instead of being chosen.
    const bool staLinked = StationLinked(pAd, pPort);
    // Channel 0 stands for not chosen yet, and the first entry of the channel list replaces it.
    // With an empty list it stays 0.
    if (pPort->Channel == 0 && pAd->HwCfg.ChannelListNum > 0) pPort->Channel = pAd->HwCfg.ChannelList[0].Channel;
    bool b40Allowed = false;
    if (!staLinked && HtPhyMode(ap.PhyMode)) b40Allowed = ApplyHtSettings(pAd, pPort);

    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "===> %s. PortSubtype = %d.\n", __func__, pPort->PortSubtype);
    pAd->BeaconPort.pApGoPort = pPort;
    LeavePM4(pAd);
    LeavePM5(pAd);
    // An empty or overlong name is replaced as a whole. The buffer is cleared first, so no bytes
    // of the old name remain behind the nine of the default.
    if (pPort->PortCfg.SsidLen == 0 || pPort->PortCfg.SsidLen > MAX_LEN_OF_SSID) {
        PlatformZeroMemory(pPort->PortCfg.Ssid, sizeof(pPort->PortCfg.Ssid));
        PlatformMoveMemory(pPort->PortCfg.Ssid, kDefaultSsid, sizeof(kDefaultSsid));
        pPort->PortCfg.SsidLen = sizeof(kDefaultSsid);
    }
    // This is the base value. APUpdateCapabilityAndErpIe later rewrites just the slot and preamble
    // bits, so the ESS and privacy bits set here last for the whole run.
    ap.CapabilityInfo = kCapEss | kCapShortPreamble;
    if (pPort->PortCfg.WepStatus != DOT11_CIPHER_ALGO_NONE) ap.CapabilityInfo |= kCapPrivacy;
    if (pPort->CommonCfg.bUseShortSlotTime) ap.CapabilityInfo |= kCapShortSlot;

    if (HtPhyMode(ap.PhyMode) || pPort->CommonCfg.bWmmCapable) {
        EDCA_PARM& e = ap.EdcaParm;
        // The defaults are filled in only once; a set already marked valid, whether configured or
        // left from an earlier start, is kept. The contention windows are exponents, so 4 means 15
        // slots and 10 means 1023. Txop counts units of 32 us, so 94 is about 3 ms.
        if (!e.bValid) {
            static constexpr UCHAR kAifsn[4] = {3, 7, 2, 2};
            static constexpr UCHAR kCwmin[4] = {4, 4, 3, 2};
            static constexpr UCHAR kCwmax[4] = {10, 10, 4, 3};
            static constexpr USHORT kTxop[4] = {0, 0, 94, 47};
            e.bValid = TRUE;
            for (ULONG i = 0; i < 4; ++i) {
                e.Aifsn[i] = kAifsn[i];
                e.Cwmin[i] = kCwmin[i];
                e.Cwmax[i] = kCwmax[i];
                e.Txop[i] = kTxop[i];
            }
        }
    } else {
        AsicSetEdcaParm(pAd, pPort, nullptr, FALSE);
    }
    PlatformStallExecution(kEdcaSettleUs);
    AsicSetTxOP(pAd, pPort, kApTxOp);
    if (!HtPhyMode(ap.PhyMode)) pPort->CommonCfg.HtCapability.HtCapInfo &= static_cast<USHORT>(~kHtCapChannelWidth);

    // The BSSID of an infrastructure network is the address of its access point, so it is taken
    // anew at each start in case the port's address has changed.
    PlatformMoveMemory(pPort->PortCfg.Bssid, pPort->CurrentAddress, MAC_ADDR_LEN);
    const UCHAR* b = pPort->PortCfg.Bssid;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "Bssid = %02x:%02x:%02x:%02x:%02x:%02x\n", b[0], b[1], b[2], b[3],
             b[4], b[5]);
    if (pPort->PortSubtype == PORTSUBTYPE_OS_AP) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "[%s][LINE_%d] Microsoft SOFTAP is starting ...\n", __func__,
                 __LINE__);
    } else {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "[%s][LINE_%d] QUORIN SOFTAP is starting ...\n", __func__,
                 __LINE__);
    }
    // The BSS slot has to be assigned before the key and the beacon registers are set up, as both
    // are addressed by it. APStop gives it back, except on port 0.
    NdisCommonMappingPortToBssIdx(pPort, BSS_SLOT_ASSIGN, BSS_SLOT_ASSIGN);

    // Bit 0 of the first byte marks a group address, so the entry can no longer match a single
    // station.
    pBcast->Addr[0] = 0x01;
    WRITE_PHY_CFG_MODE(pAd, &pBcast->TxPhyCfg, kTxPhyModeOfdm);
    WRITE_PHY_CFG_MCS(pAd, &pBcast->TxPhyCfg, kBcastMcs);
    // This is written only now because ApplyHtSettings copies the whole element and would
    // overwrite an earlier value.
    ap.AddHtInfo.ControlChan = pPort->Channel;

    // The station link already fixes the channel of the shared radio, so the announced width and
    // offset are taken from it. Only the elements change here; the centre and bandwidth passed to
    // the switch below are those the port already holds.
    if (staLinked) {
        const DESIRED_HT_PHY& link = pAd->StaActive.SupportedHtPhy;
        SetWidthBits(ap, link.HtChannelWidth != 0);
        SetExtChan(ap, link.ExtChanOffset);
    } else {
        ChooseWidth(pAd, pPort, b40Allowed);
    }
    AsicSwitchChannel(pPort, pPort->Channel, pPort->CentralChannel, pPort->BBPCurrentBW, FALSE);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP,
             "APStart: ch(%d) centralch(%d) currentBW(%d) sta_htvht(%d-%d), sta:ap= htBW(%d:%d) vhtBW(%d:%d) "
             "chOf(%d:%d) chctrFreqSeg1(%d:%d)\n",
             pPort->Channel, pPort->CentralChannel, pPort->BBPCurrentBW, pAd->StaActive.SupportedHtPhy.bHtEnable,
             pAd->StaActive.SupportedVhtPhy.bVhtEnable, pAd->StaActive.SupportedHtPhy.HtChannelWidth,
             (ap.HtCapability.HtCapInfo & kHtCapChannelWidth) ? 1 : 0, pAd->StaActive.VhtOperation.ChannelWidth,
             ap.VhtOperation.ChannelWidth, pAd->StaActive.SupportedHtPhy.ExtChanOffset, ExtChan(ap),
             pAd->StaActive.VhtOperation.ChannelCenterFreqSeg1, ap.VhtOperation.ChannelCenterFreqSeg1);
    MlmeUpdateTxRates(pAd, pPort, FALSE);
    pAd->ApCurrentPhyIdx = MlmeInfoGetCurrentPhyIdx(pAd, pPort->Channel);

    // This must be set before the group key is installed: APStop returns at once while it is
    // false, so the undo after a refused key would otherwise release nothing.
    pPort->SoftAP.bAPStart = TRUE;
    APUpdateCapabilityAndErpIe(pAd);
    pPort->SoftAP.bBeaconUpdate = 1;
    ApUpdateErpProtection(pAd);
    pPort->SoftAP.LastMaxLenCfg = kMaxLenCfgAtStart;
    LedCtrlSetLed(pAd, kLedApMode);

    const ULONG auth = pPort->PortCfg.AuthMode;
    if (auth < DOT11_AUTH_ALGO_WPA || auth == kAuthModeVendorOpen) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "AP AuthMode=%s, disable Pairwise Key Table\n",
                 GetDot11AuthAlgoName(auth));
    } else {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "AP AuthMode=%s, Pairwise Key Table in-used\n",
                 GetDot11AuthAlgoName(auth));
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, " APStartUp :  Group rekey method= %d , interval = 0x%x\n",
             pPort->SoftAP.ReKeyMethod, pPort->SoftAP.ReKeyInterval);
    // The timer is armed only with an interval set, a rekey method of 0 or 1 and no timer running
    // yet. The first expiry comes after 10240 ms whatever the interval is. RekeyTimerRunning is
    // what APStop checks, so it has to change together with the timer.
    if (pPort->SoftAP.ReKeyInterval != 0 && pPort->SoftAP.ReKeyMethod <= 1 && !pPort->SoftAP.RekeyTimerRunning) {
        pPort->SoftAP.RekeyTimerRunning = TRUE;
        PlatformSetTimer(pPort, &ap.GREKEYPeriodicExecTimer, kRekeyFirstMs);
        pPort->SoftAP.REKEYCOUNTER = 0;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "Port Subtype: %d\n", pPort->PortSubtype);
    // Only the driver's own SoftAP makes its group key here; for other subtypes the start goes on
    // without touching the key table.
    if (pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP) {
        const NDIS_STATUS keyed = ApInstallGroupKey(pAd, pPort, pBcast->wcid);
        if (keyed != NDIS_STATUS_SUCCESS) {
            // A protected BSS without its group key would beacon a network nobody can use: undo the start.
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "%s - the group key was refused (0x%x), SoftAP not started\n",
                     __func__, keyed);
            APStop(pAd, pPort);
            return;
        }
    }

    AsicUpdateProtect(pAd, 0, KX_PROTECT_ALL, 1, 0);
    ApLogEvent(pAd, pPort->CurrentAddress, AP_EVENT_RESTART);
    pAd->ApOneSecTick = 0;
    // The port is marked connected only after the key step, so a start undone there never gets
    // this far. The stopping bit left by an earlier APStop is cleared in the same stretch.
    pPort->OpStatusFlags |= fOP_STATUS_MEDIA_CONNECTED;
    if (pPort->CarrierDetect) pPort->SoftAP.bCarrierDetectRunning = 1;
    pPort->OpStatusFlags &= ~kOpStatusApStopping;
    pPort->SoftAP.ApPortNumber = pPort->PortNumber;
    pPort->SoftAP.ApChannel = pPort->Channel;
    pPort->SoftAP.ApCentralChannel = pPort->CentralChannel;
    pPort->RtsThreshold = kRtsThresholdAtStart;

    // On a radar channel no beacon is sent by this function: the switch state becomes 2, the
    // counters restart and detection begins. On other channels beaconing begins at once, but only
    // if bSoftApReady is 1. The indications further down are made in either case.
    if (RadarChannelCheck(pPort->bIEEE80211H, pPort->Channel)) {
        pPort->bChannelSwitchPending = 2;
        pPort->ChannelSwitchCount = 0;
        pPort->RadarCount = 0;
        RadarDetectionStart(pAd);
    } else if (pPort->SoftAP.bSoftApReady == 1) {
        if (pAd->BcnSendType == kBeaconTypeFirmware) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "[%s %d]Fw BCN PreTbtt Enable\n", __func__, __LINE__);
            // The fourth argument switches the beacon on; APStop makes the same call with 0.
            KxUpdateBeaconToMcu(pAd, pPort->OwnMACAddressIdx, pPort->OwnMACAddressIdx, 1,
                                pPort->CommonCfg.BeaconPeriod);
        }
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "SoftAp Start and send beacon!!!");
        MgntPktSendBeacon(pPort);
        // This takes its port from BeaconPort.pApGoPort and not from an argument, which is why
        // APStartUp fills that field long before this point.
        ApAsicEnableBssSync(pAd);
    }
    pPort->LastLinkQuality = 0;
    PlatformIndicateLinkQuality(pAd, pPort->PortNumber);
    if (pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP) {
        APIndicateConnectStatus(pAd, pPort);
        APPlatformIndicateAssociationStatus(pAd, pPort->SoftAP.IndicatePeerAddr, AP_INDICATE_MARKER_START);
    }
    PlatformZeroMemory(&ap.RssiSample, sizeof(ap.RssiSample));
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "<=== %s\n", __func__);
}

// This wraps APStartUp in the port's start state: starting before the call, then started or back
// to the initial state, depending on what the call left in bAPStart and ApStartPending.
void ApStartApRequestHandler(PADAPTER pAd, PPORT pPort) {
    if (pPort == nullptr) return;
    ApPortSetStartState(pPort, AP_START_STATE_STARTING);
    APStartUp(pAd, pPort);
    pPort->LastIndicatedLinkSpeed = 0;
    PlatformIndicateNewLinkSpeed(pAd, pPort->PortNumber, 0);
    // A start that failed leaves the port configurable; one put off until a scan ends counts as started.
    ApPortSetStartState(
        pPort, (pPort->SoftAP.bAPStart || pPort->ApStartPending) ? AP_START_STATE_STARTED : AP_START_STATE_INIT);
    // The operating mode changes only when the access point really runs, so a start waiting for a
    // scan leaves it alone. So does any other pairing of port and subtype, such as a group owner.
    if (pPort->SoftAP.bAPStart) {
        if (pPort->PortNumber == 0 && pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP) pAd->OpMode = OPMODE_AP;
        if (pPort->PortNumber == 1 && pPort->PortSubtype == PORTSUBTYPE_OS_AP) pAd->OpMode = kOpModeOsAp;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "ApStartApRequestHandler:pAd->OpMode(%d)\n", pAd->OpMode);
    }
}

// On a radar channel nothing is stopped or started here. State 1 asks for a channel switch
// announcement, so that the stations can follow. On other channels the access point is stopped and
// started again. Success says only that the request was taken; whether the new start worked has to
// be read from bAPStart.
NDIS_STATUS ApRestartAPHandler(PADAPTER pAd, PPORT pPort) {
    if (pPort == nullptr) return NDIS_STATUS_FAILURE;
    if (RadarChannelCheck(pPort->bIEEE80211H, pPort->Channel)) {
        pPort->bChannelSwitchPending = 1;
        pPort->ChannelSwitchCount = 0;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP,
                 "APSetInformation: Channel change to ch%d, will do Channel-Switch-Announcement\n", pPort->Channel);
        return NDIS_STATUS_SUCCESS;
    }
    pPort->bChannelSwitchPending = 0;
    pPort->ChannelSwitchCount = 0;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "[%s][LINE_%d] Restart SoftAP @ port %d\n", __func__, __LINE__,
             pPort->PortNumber);
    APStop(pAd, pPort);
    APStartUp(pAd, pPort);
    return NDIS_STATUS_SUCCESS;
}

// This may be called for a port that is not running: it then sets the stopping bit and returns.
// Otherwise it silences the chip, cancels the timers and gives back the BSS slot. APStartUp also
// uses it to undo a start that failed at the group key.
void APStop(PADAPTER pAd, PPORT pPort) {
    if (pPort == nullptr) return;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "===> APStop !!!, pPort->PortNumber = %d\n", pPort->PortNumber);
    pPort->OpStatusFlags |= kOpStatusApStopping;
    if (!pPort->SoftAP.bAPStart) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "<=== APStop !!!, pPort->SoftAP.bAPStart == FALSE\n");
        return;
    }
    // Clearing this before the teardown turns a second call into an early return, so the keys,
    // timers and slot are released once.
    pPort->SoftAP.bAPStart = FALSE;
    BOOLEAN cancelled = FALSE;
    PlatformCancelTimer(&pPort->SendBeaconTimer, &cancelled);
    // Once the adapter is gone, the steps that need the chip are skipped, together with the MAC
    // table reset in their midst. The timers and the BSS slot are still released below.
    if (!KX_TEST_FLAG(pAd, fZPMP_ADAPTER_NIC_NOT_EXIST)) {
        if (pAd->BcnSendType == kBeaconTypeFirmware) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "[%s %d]Fw BCN PreTbtt Disable\n", __func__, __LINE__);
            KxUpdateBeaconToMcu(pAd, pPort->OwnMACAddressIdx, pPort->OwnMACAddressIdx, 0,
                                pPort->CommonCfg.BeaconPeriod);
        }
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP,
                 "Call AsicAddRemoveSharedPairwiseKey to remove Shared and pairwise key.");
        // The wcid of the broadcast entry is looked up by role in the MAC table, so the key is
        // removed before the table is reset.
        AsicRemoveKey(pAd, pPort, 0, pPort->OwnMACAddressIdx, MacTabGetWcidByRole(pPort, ROLE_WLANIDX_BSSID),
                      kBcastAddr);
        MacTableReset(pAd, pPort->PortNumber);
        KxAsicSetPreTbtt(pAd, 0, pPort->OwnMACAddressIdx);
        AsicUpdateProtect(pAd, 0, 63, 1, 0);
        KxAsicDisableSync(pAd);
        if (pPort->CarrierDetect) pPort->SoftAP.bCarrierDetectRunning = 0;
        HwFlushBmcQ(pAd, pPort);
    }
    if (pPort->SoftAP.RekeyTimerRunning) {
        PlatformCancelTimer(&pPort->SoftAP.ApCfg.GREKEYPeriodicExecTimer, &cancelled);
        pPort->SoftAP.RekeyTimerRunning = FALSE;
    }
    // Port 0 keeps its slot when the access point stops; other ports hand theirs back.
    if (pPort->PortNumber != 0) NdisCommonMappingPortToBssIdx(pPort, BSS_SLOT_RELEASE, BSS_SLOT_RELEASE);
    PlatformCancelTimer(&pPort->SoftAP.ApCfg.CMTimerExecTimer, &cancelled);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "After cancel timer\n");
    // From here on ApAsicEnableBssSync finds no port and returns, so beaconing cannot be switched
    // on again until the next start.
    pAd->BeaconPort.pApGoPort = nullptr;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "<=== APStop !!!\n");
}

// This is the counterpart of APInitialize and works on port 0 only. The access point is stopped
// before its timers are freed, because APStop still cancels them.
void APShutdown(PADAPTER pAd) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "---> APShutdown\n");
    PPORT pPort = pAd->PortList[0];
    if (pPort != nullptr) {
        PlatformFreeWorkitem(&pPort->SoftAP.ApCfg.ApWpaTimerCanceler);
        if (pPort->bActive &&
            (pPort->PortSubtype == PORTSUBTYPE_DRIVER_AP || pPort->PortSubtype == PORTSUBTYPE_OS_AP)) {
            APStop(pAd, pPort);
        }
        BOOLEAN cancelled = FALSE;
        // APStop cancels nothing if the access point was not running, so both timers are cancelled
        // again here; a timer must not be freed while it may still fire.
        PlatformCancelTimer(&pPort->SoftAP.ApCfg.GREKEYPeriodicExecTimer, &cancelled);
        PlatformCancelTimer(&pPort->SoftAP.ApCfg.CMTimerExecTimer, &cancelled);
        PlatformFreeTimer(&pPort->SoftAP.ApCfg.GREKEYPeriodicExecTimer);
        PlatformFreeTimer(&pPort->SoftAP.ApCfg.CMTimerExecTimer);
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "<--- APShutdown\n");
}

// This switches on hardware beacon timing for the port in BeaconPort.pApGoPort: first the period,
// then the TBTT control and the arbiter, and last the slot's enable bit, so the slot does not go
// live half configured. With software beacons it returns without touching a register.
void ApAsicEnableBssSync(PADAPTER pAd) {
    PPORT pPort = pAd->BeaconPort.pApGoPort;
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "%s: AP/GO Port could not be NULL\n", __func__);
        return;
    }
    if (pAd->BcnSendType == kBeaconTypeSoftware) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "<---%s(): using swbeacon return \n", __func__);
        return;
    }
    const UCHAR slot = pPort->OwnMACAddressIdx;
    // Only slots 0 to 2 have a period register, so this test also guards the index into
    // kBcnPeriodReg.
    if (slot >= 3) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "%s: AP/GO Port not support on port number(=%d) \n", __func__, slot);
        return;
    }
    // The default is stored back in the configuration, so that later users of the period see the
    // same value as the register.
    if (pPort->CommonCfg.BeaconPeriod == 0) pPort->CommonCfg.BeaconPeriod = kDefaultBeaconPeriod;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "[%s %d]bss_idx=%d\n", __func__, __LINE__, slot);
    ULONG v = 0;
    HW_IO_READ32(pAd, kBcnPeriodReg[slot], &v);
    // Period and enable bit go out together: a period of 100 is written as 0x80000064.
    HW_IO_WRITE32(pAd, kBcnPeriodReg[slot], pPort->CommonCfg.BeaconPeriod | kBcnPeriodEnable);
    const bool fw = pAd->BcnSendType == kBeaconTypeFirmware;
    if (fw) DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "[%s %d]PreTbtt INT Enable\n", __func__, __LINE__);
    const ULONG pre = fw ? 0x99 : 0x09;
    if (slot == 2) {
        HW_IO_WRITE32(pAd, KX_TBTT_CTRL_BSS23_REG, pre);
    } else {
        // Slots 0 and 1 share this register, one byte each: with firmware beacons slot 0 writes
        // 0x99 and slot 1 writes 0x9900. Slot 2 uses the low byte of a register of its own.
        HW_IO_WRITE32(pAd, KX_TBTT_CTRL_BSS01_REG, slot == 0 ? pre : pre << 8);
    }
    v = 0;
    HW_IO_READ32(pAd, KX_ARB_SCR, &v);
    if (slot == 2) {
        v &= ~(0x40000000u | 0x80000000u);
    } else {
        v &= ~0x40000000u;
        v |= 0x80000000u | 0x10000000u;
    }
    // Each slot has a field two bits wide, so slots 0, 1 and 2 set bits 0, 2 and 4. The register
    // was read first, which keeps the bits of the other slots.
    v |= 1u << (2 * slot);
    HW_IO_WRITE32(pAd, KX_ARB_SCR, v);
    v = 0;
    HW_IO_READ32(pAd, KX_BSS_ENABLE_REG, &v);
    HW_IO_WRITE32(pAd, KX_BSS_ENABLE_REG, v | (1u << slot));
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "[%s %d]APTGN:Enable ARB_SCR_TBTT_BM_CTRL/ARB_SCR_BCNQ_EMPTY_CTRL\n",
             __func__, __LINE__);
}

// This derives the protection mode in the HT element of port 0 from the station flags in its MAC
// table. A mode that is already there is never lowered, only raised. With mode 0, a 20 MHz station
// in a 40 MHz network and a station without greenfield support, the low bits become 2 | 4 = 6.
void ApUpdateErpProtection(PADAPTER pAd) {
    PPORT pPort = pAd->PortList[0];
    if (pPort == nullptr || !HtPhyMode(pPort->SoftAP.ApCfg.PhyMode)) return;
    ADD_HT_INFO_IE& ht = pPort->SoftAP.ApCfg.AddHtInfo;
    USHORT mode = ht.AddHtInfo2 & 0x3;
    const MAC_TAB& tab = pPort->MacTab;
    // A station limited to 20 MHz matters only if the network is set to 40 MHz. The legacy test
    // comes second because its mode, 3, overrides this one.
    if (mode == 0 && tab.fAnyStation20Only && pPort->CommonCfg.DesiredHtPhy.HtChannelWidth == BW_40) mode = 2;
    if (tab.fAnyStationIsLegacy) mode = 3;
    ht.AddHtInfo2 = static_cast<USHORT>((ht.AddHtInfo2 & ~0x7) | mode | (tab.fAnyStationNonGF ? 0x4 : 0));
}

// This works out the ERP element and the slot and preamble bits of port 0 from its associated
// stations, then brings the chip into line. APStartUp calls it after setting the base capability,
// which it amends.
void APUpdateCapabilityAndErpIe(PADAPTER pAd) {
    PPORT pPort = pAd->PortList[0];
    if (pPort == nullptr) return;
    AP_CFG& ap = pPort->SoftAP.ApCfg;
    const UCHAR before = ap.ErpIeContent;
    // An 11b-only network has no ERP information to announce, so its capability and slot time stay
    // as the start set them.
    if (ap.PhyMode == kPhyMode11bOnly) return;
    BOOLEAN shortSlot = pPort->CommonCfg.bUseShortSlotTime;
    UCHAR erp = 0;
    for (PMAC_TAB_ENTRY e = pPort->MacTab.MacTabList.Head; e != nullptr; e = e->Next) {
        // Entries that are not clients, such as the broadcast entry, and stations still on their
        // way in have no say in the result.
        if (!e->ValidAsCLI || e->Sst != SST_ASSOC) continue;
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_AP, "%s    %d pEntry(%d)   MaxSupportedRate = %d\n", __func__, __LINE__,
                 e->wcid, e->MaxSupportedRate);
        // A highest rate index below 4 is taken as a station without OFDM rates. It sets the
        // non-ERP bit and also rules out the short slot.
        if (e->MaxSupportedRate < 4) {
            erp |= kErpNonErp;
            shortSlot = FALSE;
        }
        // The slot time holds for the whole network, so one station without short slot support is
        // enough to keep everyone on the long one.
        if ((e->CapabilityInfo & kCapShortSlot) == 0) shortSlot = FALSE;
    }
    if (pPort->CommonCfg.UseBGProtection == 0) {
        // In automatic mode one non-ERP station turns on both bits, giving 0x03. Setting 1 forces
        // protection on whoever is associated, and any other value announces a non-ERP station
        // without asking for protection.
        erp = erp != 0 ? (kErpNonErp | kErpUseProtection) : 0;
        // Zero means that no overlapping 11b network has been noted. Otherwise protection stays on
        // until ten seconds have passed since the last one, even if no own station needs it.
        if (pPort->SoftAP.LastOlbcTime != 0 && SystemTime() - pPort->SoftAP.LastOlbcTime < kOlbcWindow100ns) {
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP,
                     "APUpdateCapabilityAndErpIe - Legacy 802.11b BSS overlaped\n");
            erp |= kErpUseProtection;
        }
    } else if (pPort->CommonCfg.UseBGProtection == 1) {
        erp |= kErpUseProtection;
    }
    if ((ap.ErpIeContent & kErpNonErp) != (erp & kErpNonErp)) {
        // The chip's protection is reprogrammed only when the non-ERP bit flips. The new content
        // is stored before the call because one argument is computed from it: 1 when no non-ERP
        // station is left, 0 otherwise.
        ap.ErpIeContent = erp | kErpBarkerPreamble;
        AsicUpdateProtect(pAd, ap.AddHtInfo.AddHtInfo2 & 0x3, kErpUseProtection,
                          (ap.ErpIeContent & kErpNonErp) == 0 ? 1 : 0, pPort->MacTab.fAnyStationNonGF);
    }
    ap.ErpIeContent = erp | kErpBarkerPreamble;
    // Only the two bits decided here are replaced; the ESS and privacy bits from APStartUp pass
    // through.
    ap.CapabilityInfo = static_cast<USHORT>((ap.CapabilityInfo & ~(kCapShortSlot | kCapShortPreamble)) |
                                            (shortSlot ? kCapShortSlot : 0) |
                                            (pPort->CommonCfg.TxPreamble != 0 ? kCapShortPreamble : 0));
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "APUpdateCapabilityAndErpIe - Capability= 0x%04x, ERP is 0x%02x\n",
             ap.CapabilityInfo, ap.ErpIeContent);
    // The chip has to use the slot time that the capability word just announced, or the access
    // point and its stations would count backoff differently.
    AsicSetSlotTime(pAd, pPort, shortSlot, pPort->Channel);
    if (ap.ErpIeContent != before) pPort->SoftAP.bErpIeChanged = 1;
}

// This goes through the client entries and clears the chip's skip-transmit mark, so that frames to
// those stations are sent again. A station whose table entry cannot be found or read is passed
// over and the walk goes on.
void APMainCheckWlanTxStop(PADAPTER pAd, PPORT pPort) {
    for (PMAC_TAB_ENTRY e = pPort->MacTab.MacTabList.Head; e != nullptr; e = e->Next) {
        if (e->WlanIdxRole != ROLE_WLANIDX_CLIENT) continue;
        WTBL_ENTRY_LOC loc;
        if (!kx_wtbl_get_entry234(pAd, e->wcid, &loc)) {
            DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_AP, "%s():Cannot found WTBL2/3/4, wcid=%d\n", __func__, e->wcid);
            continue;
        }
        ULONG v = 0;
        // A failed read must not be followed by the write, which would put a made-up value into
        // the station's entry. The word sits 12 bytes into the block, so it is its fourth.
        if (!NT_SUCCESS(HW_IO_READ32(pAd, loc.wtbl_addr[1] + 12, &v))) continue;
        if (v & kWtblSkipTx) {
            HW_IO_WRITE32(pAd, loc.wtbl_addr[1] + 12, v & ~kWtblSkipTxClear);
            DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "%s():Reset SkipTx    WlanIdx %d\n", __func__, e->wcid);
        }
    }
}

// The log fills once and does not wrap: when the table is full, new events are dropped and the
// oldest stay. Events without an address are dropped too.
void ApLogEvent(PADAPTER pAd, const UCHAR* pAddr, USHORT Event) {
    RT_802_11_EVENT_TABLE& t = pAd->ApEventTab;
    if (t.Num >= MAX_NUM_OF_EVENT || pAddr == nullptr) return;
    RT_802_11_EVENT_LOG& r = t.Log[t.Num];
    r.SystemTime = SystemTime();
    PlatformMoveMemory(r.Addr, pAddr, MAC_ADDR_LEN);
    r.Event = Event;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_AP, "LOG#%d %02x:%02x:%02x:%02x:%02x:%02x %s\n", t.Num, pAddr[0],
             pAddr[1], pAddr[2], pAddr[3], pAddr[4], pAddr[5],
             Event < sizeof(kEventText) / sizeof(kEventText[0]) ? kEventText[Event] : "");
    ++t.Num;
}
