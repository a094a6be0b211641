// Channel decisions of Wi-Fi Direct on the one radio it shares with the station port: the discovery scan's
// default channels, the listen channel, the group's PHY mode, and the channel checks of GO negotiation and
// invitation. All run in the caller's context and take no lock.
#include "driver/frame/port.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/mac_table.h"
#include "platform/trace/trace.h"

namespace {

// Caps the walk over a peer's channel list that has no 0 byte, and sizes the candidate array in
// P2pCheckAndUpdateGroupChannel, so the two must stay the same number.
constexpr ULONG kMaxPeerChannels = 59;

// ChannelListNum is bounded by MAX_NUM_OF_CHANNELS as well, so a larger count cannot take the loop
// past the table.
bool InAdapterList(PADAPTER pAd, UCHAR Channel) {
    for (UCHAR i = 0; i < pAd->HwCfg.ChannelListNum && i < MAX_NUM_OF_CHANNELS; ++i)
        if (pAd->HwCfg.ChannelList[i].Channel == Channel) return true;
    return false;
}

// Entries of a peer's channel list before its 0 byte, at most 59.
ULONG PeerListLength(const UCHAR* pChannels) {
    // A null list and a list that starts with 0 both give length 0, which the callers take as "the
    // peer names no channels".
    ULONG n = 0;
    while (pChannels != nullptr && n < kMaxPeerChannels && pChannels[n] != 0) ++n;
    return n;
}

bool InfraLinkUp(const PORT* p) { return p != nullptr && (p->OpStatusFlags & fOP_STATUS_INFRA_ON) != 0; }

}  // namespace

// Restarts the scan at the first social channel. Only the first three entries are overwritten;
// older ones stay behind them, hidden by the count of 3.
void P2pScanChannelDefault(PADAPTER, PPORT pPort) {
    auto& pp = pPort->P2PCfg.P2pProprietary;
    pp.ListenChanel[0] = 1;
    pp.ListenChanel[1] = 6;
    pp.ListenChanel[2] = 11;
    pp.ListenChanelIndex = 0;
    pp.ListenChanelCount = 3;
    pPort->P2PCfg.P2pCounter.ScanRoundBase = 25;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
             "P2pScanChannelDefault <=== count = %d, Channels are %d, %d,%d separately   \n", pp.ListenChanelCount,
             pp.ListenChanel[0], pp.ListenChanel[1], pp.ListenChanel[2]);
}

namespace {

constexpr ULONG kScanEarlyStage = 40;  // periods after the scan button in which only the social channels run
constexpr ULONG kBusyTraffic = 80;     // frames a second that keep the scan on the social channels

// The whole channel list of a discovery round: the logo test's fixed order, the adapter's channels in
// reverse order for a short scan period, else the adapter's channels in order.
void FullChannelList(PADAPTER pAd, PPORT pPort) {
    // Rewrites the list and its count and puts the index back to 0, since an index into the
    // previous list would mean nothing in the new one. ScanRoundBase is left to the caller.
    auto& pp = pPort->P2PCfg.P2pProprietary;
    pp.ListenChanelIndex = 0;
    if (pAd->OnTestingWHQL) {
        static constexpr UCHAR kWhql[] = {8, 4, 11, 6, 3, 1, 7, 5, 2, 9, 10};
        for (UCHAR i = 0; i < sizeof(kWhql); ++i) pp.ListenChanel[i] = kWhql[i];
        pp.ListenChanelCount = sizeof(kWhql);
        return;
    }
    UCHAR n = pAd->HwCfg.ChannelListNum;
    // The count must fit both the adapter's table, which is read, and ListenChanel, which is
    // written.
    if (n > MAX_NUM_OF_CHANNELS) n = MAX_NUM_OF_CHANNELS;
    if (n > P2P_MAX_LISTEN_CHANNELS) n = P2P_MAX_LISTEN_CHANNELS;
    const auto& list = pAd->HwCfg.ChannelList;
    // Reversal needs 1 to 11 channels, so list[n - 1] exists whenever it is read. A list that
    // begins with 11 and ends with another channel counts as already descending and is copied as
    // it stands; 1 to 11 in ascending order becomes 11 down to 1.
    const bool reverse =
        pPort->P2PCfg.ScanPeriod < 10 && n >= 1 && n <= 11 && !(list[0].Channel == 11 && list[n - 1].Channel != 11);
    if (reverse) {
        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "Not OnTestingWHQL P2P scan ch in anti-clockwise %d \n", n);
        for (UCHAR i = 0; i < n; ++i) pp.ListenChanel[i] = list[n - 1 - i].Channel;
    } else {
        for (UCHAR i = 0; i < n; ++i) pp.ListenChanel[i] = list[i].Channel;
    }
    pp.ListenChanelCount = n;
}

bool IsSocial(UCHAR Channel) { return Channel == 1 || Channel == 6 || Channel == 11; }

}  // namespace

// Rebuilds the channel list for the next discovery round. The low four bits of DiscoverType select
// the method; the code after the switch then sets ScanRoundBase, replacing the 25 that
// P2pScanChannelDefault may have written.
void P2pScanChannelUpdate(PADAPTER pAd, PPORT pPort) {
    if (pPort == nullptr) return;
    P2P_CFG& c = pPort->P2PCfg;
    auto& pp = c.P2pProprietary;
    const ULONG t = c.DiscoverType & 0xF;
    switch (t) {
        case 1:
            FullChannelList(pAd, pPort);
            break;
        case 2:
            // A list that already has three entries is kept together with its index, so repeated
            // calls do not restart the scan.
            if (pp.ListenChanelCount != 3) P2pScanChannelDefault(pAd, pPort);
            break;
        case 3:
            // One round in four covers the full list: rounds 0, 4 and 8 do, while 1 to 3 and 5 to
            // 7 use the social channels. The round counter advances below, and its wrap from 255
            // to 0 keeps this rhythm.
            if ((pp.ListenChanelRound & 3) != 0) {
                P2pScanChannelDefault(pAd, pPort);
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "[WFDDBG] SCAN Default::Channel Count = %d \n",
                         pp.ListenChanelCount);
            } else {
                FullChannelList(pAd, pPort);
                DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P,
                         "[WFDDBG] SCAN AUTO/FORCED::Channel Count = %d OnTestingWHQL = %d\n", pp.ListenChanelCount,
                         pAd->OnTestingWHQL);
            }
            break;
        case 4:
            P2pScanChannelDefault(pAd, pPort);
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "[WFDDBG] SCAN ONLY on socail channel\n");
            break;
        default: {
            DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P,
                     "update switchchannel ??? P2pScanChannelUpdate CounterAftrScanButton = %d > P2P_SCAN_EARLYSTAGE "
                     "%d ??",
                     static_cast<int>(c.P2pCounter.CounterAftrScanButton), static_cast<int>(kScanEarlyStage));
            // At a count of 40 or less the function returns from here, so neither the round
            // counter nor the final ScanRoundBase choice is reached. Without an active non-zero
            // port and a station link on port 0, the list stays as it was.
            if (c.P2pCounter.CounterAftrScanButton <= kScanEarlyStage) {
                // Early stage: the social channels, and the station link's channel beside them.
                if (pPort->bActive && pPort->PortNumber != 0 && InfraLinkUp(pAd->PortList[0])) {
                    pp.ListenChanel[0] = 1;
                    pp.ListenChanel[1] = 6;
                    pp.ListenChanel[2] = 11;
                    // A social channel is already among the first three entries, and adding it
                    // again would visit it twice per round. With channel 6 the list is 1, 6, 11;
                    // with channel 3 it is 1, 6, 11, 3.
                    if (IsSocial(pPort->Channel)) {
                        pp.ListenChanelCount = 3;
                        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P,
                                 "infa port 0 CommonCfg channel is %d equal 1 6 11 so just scan ", pPort->Channel);
                    } else {
                        pp.ListenChanel[3] = pPort->Channel;
                        pp.ListenChanelCount = 4;
                        DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P,
                                 "infa port 0 CommonCfg channel is %d not 1 6 11 so scan 1 6 11 commonChannel",
                                 pPort->Channel);
                    }
                    pp.ListenChanelIndex = 0;
                    c.P2pCounter.ScanRoundBase = 25;
                }
                return;
            }
            const ZEV_COUNTERS& k = pAd->Counter.ZEVCounters;
            const ULONG tx = k.OneSecTxNoRetryOkCount + k.OneSecTxRetryOkCount + k.OneSecTxFailCount;
            // Both directions must be below 80; exactly 80 in either one counts as busy and leaves
            // the current list alone.
            if (tx < kBusyTraffic && pAd->OneSecRxOkDataCnt < kBusyTraffic) {
                // The present list length serves as the memory of the last choice: a short list of
                // 3 or 4 grows to the full one here, and a longer one falls back to the social
                // channels on the next quiet call. An operating client (29) keeps its long list.
                if (pp.ListenChanelCount == 3 || pp.ListenChanelCount == 4) {
                    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P, "update switchchannel to scan all channel");
                    UCHAR n = pAd->HwCfg.ChannelListNum;
                    if (n > MAX_NUM_OF_CHANNELS) n = MAX_NUM_OF_CHANNELS;
                    if (n > P2P_MAX_LISTEN_CHANNELS) n = P2P_MAX_LISTEN_CHANNELS;
                    // From state 30 up, only the first 11 entries of the adapter's list are used.
                    if (c.P2PConnectState >= P2P_I_AM_GO_OP && n > 11) n = 11;
                    for (UCHAR i = 0; i < n; ++i) pp.ListenChanel[i] = pAd->HwCfg.ChannelList[i].Channel;
                    pp.ListenChanelIndex = 0;
                    pp.ListenChanelCount = n;
                } else if (pp.ListenChanelCount > 4 && c.P2PConnectState != P2P_I_AM_CLIENT_OP) {
                    P2pScanChannelDefault(pAd, pPort);
                }
            }
            break;
        }
    }
    // This tests the whole word, not the low four bits: a DiscoverType of 0x10 takes the default
    // case above and still gets base 20 and a new round.
    if (c.DiscoverType != 0) {
        c.P2pCounter.ScanRoundBase = 20;
        ++pp.ListenChanelRound;
    } else {
        const UCHAR n = pp.ListenChanelCount;
        // Longer lists get a larger base: 3 channels give 20, 4 to 11 give 25, and 12 or more give
        // 40.
        c.P2pCounter.ScanRoundBase = n >= 12 ? 40 : (n >= 4 ? 25 : 20);
    }
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P,
             "P2pScanChannelUpdate <=== round = %d, count = %d, index = %d, scan-bias=%d, scan-bias2=%d, Channels are "
             "%d",
             pp.ListenChanelRound, pp.ListenChanelCount, pp.ListenChanelIndex,
             static_cast<int>(c.P2pCounter.ScanRoundBase), static_cast<int>(c.P2pCounter.ScanRoundExtra),
             pp.ListenChanel[0]);
}

// Moves the port to its listen channel unless Wi-Fi Direct is disabled, a station link holds the
// radio, or the device is or is becoming a group owner.
void P2pDefaultListenChannel(PADAPTER pAd, PPORT pPort) {
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "%s:%d Error. pPort is NULL\n", __func__, __LINE__);
        return;
    }
    P2P_CFG& c = pPort->P2PCfg;
    if (c.P2PDiscoProvState == P2P_DISABLE) return;
    const PORT* p0 = pAd->PortList[0];
    const bool defaultCounts = pAd->OpMode == 3 && pPort->bActive && pPort->PortNumber != 0;
    // Port 0's link matters only for an active non-zero port in OpMode 3; in other cases it counts
    // as absent without being looked at.
    const bool noLink = !defaultCounts || p0 == nullptr || (p0->OpStatusFlags & 0x3) == 0;
    const ULONG st = c.P2PConnectState;
    // States 16, 23 and 27 lie below 30 but belong to the group-owner side, so they are excluded
    // by name. Retuning there would take the channel from under the group; intent 16 is excluded
    // for the same reason.
    if (noLink && st < P2P_I_AM_GO_OP && st != P2P_ANY_IN_FORMATION_AS_GO && st != P2P_WPS_REGISTRA &&
        st != P2P_GO_ASSOC_AUTH && c.GoIntent != P2P_GO_INTENT_AUTONOMOUS) {
        // The three fields change together: a 20 MHz channel has its centre on the primary
        // channel, and a leftover 40 MHz centre or width would contradict it.
        pPort->Channel = c.ListenChannel;
        pPort->CentralChannel = c.ListenChannel;
        pPort->BBPCurrentBW = BW_20;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "%s - ListenChannel becomes = %d. !!! \n", __func__,
                 c.ListenChannel);
    }
}

// Copies the station link's channel and width to the group, as both share one radio. With OpMode 0
// or no link on port 0, OperatingChannel and GroupBw keep their values.
void P2pDecidePhyMode(PADAPTER pAd, PPORT pPort) {
    if (pAd->OpMode == 0 || !InfraLinkUp(pAd->PortList[0])) return;
    P2P_CFG& c = pPort->P2PCfg;
    c.OperatingChannel = pPort->Channel;
    // A centre away from the primary channel means 40 MHz: primary 6 with centre 8 gives GroupBw
    // 2, while 6 with 6 gives 1 or 0 depending on HT.
    if (pPort->CentralChannel != pPort->Channel)
        c.GroupBw = 2;
    else
        c.GroupBw = pAd->StaActive.SupportedHtPhy.bHtEnable ? 1 : 0;
}

BOOLEAN P2pCheckCommonChannel(PADAPTER pAd, const UCHAR* pChannels) {
    const ULONG n = PeerListLength(pChannels);
    // A peer that lists nothing sets no restriction, so this passes as a match.
    if (n == 0) return TRUE;
    for (ULONG i = 0; i < n; ++i)
        if (InAdapterList(pAd, pChannels[i])) return TRUE;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, " P2P - no common channel = %d...\n", pChannels[0]);
    return FALSE;
}

// Keeps OperatingChannel if the peer lists it, otherwise picks a random listed channel of the same
// band. With operating channel 6 and a peer list of 1, 36, 11, the candidates are 1 and 11. Only
// the configuration changes here; the port's own Channel is not touched.
void P2pCheckAndUpdateGroupChannel(PADAPTER pAd, PPORT pPort, const UCHAR* pChannels) {
    P2P_CFG& c = pPort->P2PCfg;
    const ULONG n = PeerListLength(pChannels);
    if (n == 0) return;
    for (ULONG i = 0; i < n; ++i)
        if (pChannels[i] == c.OperatingChannel) return;
    // Channel numbers up to 14 are 2.4 GHz.
    const bool fiveGhz = c.OperatingChannel > 14;
    UCHAR same[kMaxPeerChannels];
    ULONG m = 0;
    for (ULONG i = 0; i < n; ++i) {
        if ((pChannels[i] > 14) != fiveGhz) continue;
        same[m++] = pChannels[i];
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P,
                 fiveGhz ? "5 G ==> tempChannelList= %d\n" : "2.4 G ==> tempChannelList= %d\n", pChannels[i]);
    }
    // No channel of the operating channel's band: the group stays where it is (the peer's answer decides).
    if (m == 0) return;
    // The modulo relies on the return above for m equal to 0. A random byte of 7 with two
    // candidates selects index 1.
    const UCHAR chosen = same[RandomByte(pAd) % m];
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "%s==> Updating channel original = %d new = %d\n", __func__,
             c.OperatingChannel, chosen);
    c.OperatingChannel = chosen;
}

// Rates the link to the group peer from 0 to 100 out of signal, transmit retries and receive
// errors. Now is in 100 ns units on the clock of LastBeaconRxTime and must not be earlier than it,
// as the difference is unsigned. Without a table entry for the peer, the previous quality stays.
void P2pCalculateChannelQuality(PADAPTER pAd, PPORT pPort, ULONGLONG Now) {
    if (pPort == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "%s:%d Error. pPort is NULL\n", __func__, __LINE__);
        return;
    }
    const UCHAR wcid = P2pGetClientWcid(pAd, pPort);
    PMAC_TAB_ENTRY pEntry = MacTabFindEntryByWcid(pPort, wcid);
    if (pEntry == nullptr) {
        DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_P2P, "%s(), Line:%d, Mac Entry is NULL  Wcid = %d\n", __func__, __LINE__,
                 wcid);
        return;
    }
    const CHAR* avg = pPort->RssiSample.AvgRssi;
    // The averages are signed dBm passed as unsigned bytes; the cast back restores the sign, so
    // 196 reads as -60.
    const LONG rssi = static_cast<CHAR>(
        MlmeSelectByHwMode(pAd, static_cast<UCHAR>(avg[0]), static_cast<UCHAR>(avg[1]), static_cast<UCHAR>(avg[2])));
    const ZEV_COUNTERS& k = pAd->Counter.ZEVCounters;
    // Failures weigh a quarter. With 90 frames sent at once, 8 after retries and 8 failed, the
    // total is 90 + 8 + 2 = 100 and the retry ratio is 10.
    const ULONG txTotal = k.OneSecTxNoRetryOkCount + k.OneSecTxRetryOkCount + k.OneSecTxFailCount / 4;
    const ULONG retry =
        txTotal < 5 ? 0 : static_cast<ULONG>(ULONGLONG{txTotal - k.OneSecTxNoRetryOkCount} * 100 / txTotal);
    // As with transmit, fewer than 5 frames give a ratio of 0, so a nearly idle link is not marked
    // down on a tiny sample.
    const ULONG rxTotal = k.OneSecRxOkCnt + k.OneSecRxFcsErrCnt;
    const ULONG rxErr = rxTotal < 5 ? 0 : static_cast<ULONG>(ULONGLONG{k.OneSecRxFcsErrCnt} * 100 / rxTotal);
    constexpr ULONGLONG kBeaconLost = 300000000;  // 30 s in 100-ns units
    // Applies only to a port with a station-type link, which expects beacons from its peer. A
    // silence of more than 30 s overrides the score.
    if (InfraLinkUp(pPort) && Now - pEntry->LastBeaconRxTime > kBeaconLost) {
        pPort->P2PCfg.P2pChannelQuality = 0;
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_P2P, "(Wcid=%d) BEACON lost > %d msec with TxOkCnt=%d -> CQI=0\n",
                 wcid, 30000, txTotal);
        return;
    }
    // Linear between the limits and meeting them exactly: -40 gives 100, -60 gives 60, -90 gives
    // 0.
    const LONG score = rssi > -40 ? 100 : rssi < -90 ? 0 : 2 * rssi + 180;
    // A retry or error ratio above 100 (more failures than the total) counts as 100.
    const LONG r = retry > 100 ? 100 : static_cast<LONG>(retry);
    const LONG e = rxErr > 100 ? 100 : static_cast<LONG>(rxErr);
    // Signal weighs 50, retries 30 and receive errors 20. A signal score of 60 with 10 percent
    // retries and 5 percent errors gives (3000 + 2700 + 1900) / 100 = 76.
    LONG q = (score * 50 + (100 - r) * 30 + (100 - e) * 20) / 100;
    if (q > 100) q = 100;
    pPort->P2PCfg.P2pChannelQuality = static_cast<ULONG>(q);
    DBGPRINT(TRACE_LEVEL_VERBOSE, DBG_COMP_P2P,
             "(Wcid=%d) MMCHK - CQI= %d (Tx Fail=%d/Retry=%d/Total=%d, Rx Fail=%d/Total=%d, RSSI=%d dbm)\n", wcid, q,
             k.OneSecTxFailCount, retry, txTotal, k.OneSecRxFcsErrCnt, rxTotal, rssi);
}
