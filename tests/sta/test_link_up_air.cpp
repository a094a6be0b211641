// Link up and link down on an adapter the host initialised over the emulated chip, whose radio shares a
// simulated medium with an access point. The station authenticates and associates with the access point
// through its own management ring (the access point's record says so), the test leaves in MlmeAux what the
// join and the association would have, and the control machine's indications before link up are made as it
// makes them. What link up and down did is read from the emulated chip and its firmware (channel, slot,
// EDCA, BSSID, beacon sync, the WTBL entry and its key), from the MAC table, from the templates' bytes and
// from the status indications the operating system received.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "driver/chip/channel_switch.h"
#include "driver/chip/key_install.h"
#include "driver/chip/phy_cfg.h"
#include "driver/chip/txd.h"
#include "driver/chip/wtbl.h"
#include "driver/datapath/indicate.h"
#include "driver/frame/ndis_common.h"
#include "driver/frame/port.h"
#include "driver/frame/user_cfg.h"
#include "driver/mlme/bss_table.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/sta_services.h"
#include "platform/ndis/dot11_status.h"
#include "platform/ndis/nbl_host.h"
#include "sim/device/mac_regs.h"
#include "sim/device/wtbl_model.h"
#include "tests/mlme/host_air_fixture.h"
#include "tests/mlme/mgmt_to_ap.h"
#include "tests/support/tshark_oracle.h"

namespace test_link_up_air {

constexpr UCHAR kChannel = 6;
constexpr char kSsid[] = "kx-linkup";
const kxpeer::Mac kBssid = {0x02, 0x4B, 0x58, 0xC0, 0x01, 0x06};
// The access point's EDCA set as its beacons would give it (entries: best effort, background, video, voice).
constexpr UCHAR kAifsn[4] = {3, 7, 2, 2};
constexpr UCHAR kCwmin[4] = {4, 4, 3, 2};
constexpr UCHAR kCwmax[4] = {10, 10, 4, 3};
constexpr USHORT kTxop[4] = {0, 0, 94, 47};

kxpeer::ApConfig LinkUpAp() {
    kxpeer::ApConfig c;
    c.ssid = kSsid;
    c.bssid = kBssid;
    c.channel = kChannel;
    return c;
}

class LinkUpOnAir : public kxtest::HostApOnAir {
  protected:
    LinkUpOnAir() : HostApOnAir(61, 61, LinkUpAp()) {}
    void SetUp() override {
        HostApOnAir::SetUp();
        AsicSwitchChannel(pPort, kChannel, kChannel, 0, FALSE);
        host_.Run(kxsim::Ms(20));
        ASSERT_EQ(host_.Firmware()->State().controlChannel, kChannel);
        pPort->bActive = TRUE;
        pPort->Channel = pPort->CentralChannel = kChannel;
    }
    kxpeer::Mac Own() const { return kxtest::OwnMac(pPort); }
    // A management frame from the station through its management ring.
    void Send(uint8_t fc0, const std::vector<uint8_t>& body) {
        ASSERT_EQ(kxtest::SendMgmtToAp(pAd, pPort, fc0, kBssid, body), NDIS_STATUS_SUCCESS);
        host_.Run(kxsim::Ms(5));
    }
    // Open authentication and association with the access point; its record of the station.
    uint16_t Associate() {
        Send(0xB0, {0x00, 0x00, 0x01, 0x00, 0x00, 0x00});
        std::vector<uint8_t> assoc = {0x01, 0x04, 0x0A, 0x00, 0, 9, 'k', 'x', '-', 'l', 'i', 'n', 'k', 'u', 'p'};
        assoc.insert(assoc.end(), {1, 8, 0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24});
        Send(0x00, assoc);
        const kxpeer::ApStationInfo* s = ap_->Station(Own());
        EXPECT_NE(s, nullptr);
        if (s == nullptr) return 0;
        EXPECT_TRUE(s->associated);
        return s->aid;
    }
    // What the join and the association leave for link up, the peer's entry the association takes, the
    // network in the scan table, and the indications the control machine makes before link up.
    PMAC_TAB_ENTRY Prepare(uint16_t aid) {
        MLME_AUX& aux = pPort->MlmeAux;
        aux.SsidLen = static_cast<UCHAR>(std::strlen(kSsid));
        std::memcpy(aux.Ssid, kSsid, aux.SsidLen);
        std::memcpy(aux.Bssid, kBssid.data(), 6);
        aux.BssType = BSS_TYPE_INFRASTRUCTURE;
        aux.Aid = aid;
        aux.BeaconPeriod = 100;
        aux.CapabilityInfo = 0x0401;  // ESS, short slot time
        const UCHAR sup[8] = {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24};
        std::memcpy(aux.SupRate, sup, sizeof(sup));
        aux.SupRateLen = sizeof(sup);
        aux.ExtRateLen = 0;
        EDCA_PARM& e = aux.APEdcaParm;
        std::memset(&e, 0, sizeof(e));
        e.bValid = TRUE;
        for (int i = 0; i < 4; ++i) {
            e.Aifsn[i] = kAifsn[i];
            e.Cwmin[i] = kCwmin[i];
            e.Cwmax[i] = kCwmax[i];
            e.Txop[i] = kTxop[i];
        }
        pAd->StaActive.SupportedHtPhy.bHtEnable = FALSE;
        PMAC_TAB_ENTRY pEntry = MacTableInsertEntry(pAd, pPort, kBssid.data(), TRUE);
        BSS_ENTRY& b = pAd->ScanTab.BssEntry[0];
        std::memset(&b, 0, sizeof(b));
        std::memcpy(b.Bssid, kBssid.data(), 6);
        b.Channel = b.CentralChannel = kChannel;
        b.BssType = BSS_TYPE_INFRASTRUCTURE;
        b.SsidLen = aux.SsidLen;
        std::memcpy(b.Ssid, kSsid, b.SsidLen);
        pAd->ScanTab.BssNr = 1;
        pAd->bConnectRequestPending = 1;  // the operating system's connect request
        PlatformIndicateConnectionStart(pAd, pPort, 1, nullptr, nullptr, 0, 1);
        PlatformIndicateAssociationStart(pAd, pPort, &b, 1, 2);
        PlatformIndicateAssociationCompletion(pAd, pPort, 0, 3);
        kxsim::NdisHostClearStatusIndications();
        return pEntry;
    }
    PMAC_TAB_ENTRY LinkUp() {
        const uint16_t aid = Associate();
        PMAC_TAB_ENTRY pEntry = Prepare(aid);
        EXPECT_NE(pEntry, nullptr);
        MlmeCntLinkUp(pPort, BSS_TYPE_INFRASTRUCTURE);
        host_.Run(kxsim::Ms(20));
        return pEntry;
    }
    static std::vector<NDIS_STATUS> Codes() {
        std::vector<NDIS_STATUS> v;
        for (const auto& r : kxsim::NdisHostStatusIndications()) v.push_back(r.code);
        return v;
    }
    static size_t Count(NDIS_STATUS code) {
        const auto v = Codes();
        return static_cast<size_t>(std::count(v.begin(), v.end(), code));
    }
    bool InScanTable() { return BssTableSearch(pAd, pPort, &pAd->ScanTab, kBssid.data(), kChannel) != BSS_NOT_FOUND; }
    kxdev::WtblModel& Wtbl() { return host_.Chip()->Wtbl(); }
    kxdev::MacRegsModel& Mac() { return host_.Chip()->Mac(); }
};

TEST_F(LinkUpOnAir, AnAssociationProgramsTheChipForTheAccessPoint) {
    PMAC_TAB_ENTRY pEntry = LinkUp();
    ASSERT_NE(pEntry, nullptr);
    const UCHAR wcid = pEntry->wcid;

    const kxdev::FirmwareState fw = host_.Firmware()->State();
    EXPECT_EQ(fw.controlChannel, kChannel);
    EXPECT_EQ(fw.centralChannel, kChannel);
    EXPECT_EQ(fw.bandwidth, 0) << "an AP without 40 MHz: 20 MHz";
    EXPECT_EQ(fw.slotTime, 9) << "short slot";
    // The chip's queues 0-3 are background, best effort, video, voice.
    const int entryOfQueue[4] = {1, 0, 2, 3};
    for (int q = 0; q < 4; ++q) {
        SCOPED_TRACE(q);
        const int m = entryOfQueue[q];
        EXPECT_TRUE(fw.edca[q].valid);
        EXPECT_EQ(fw.edca[q].aifsn, kAifsn[m]);
        EXPECT_EQ(fw.edca[q].cwMin, (1u << kCwmin[m]) - 1);
        EXPECT_EQ(fw.edca[q].cwMax, (1u << kCwmax[m]) - 1);
        EXPECT_EQ(fw.edca[q].txop, kTxop[m]);
    }
    const auto bssid = Mac().Bssid(pPort->OwnMACAddressIdx);
    ASSERT_TRUE(bssid.has_value());
    EXPECT_TRUE(std::equal(kBssid.begin(), kBssid.end(), bssid->begin()));
    const auto sync = Mac().SyncOf(0);
    EXPECT_TRUE(sync.enabled);
    EXPECT_EQ(sync.interval, 100);

    // The AP's receive entry; the entry's transmit word from the rates both sides have (OFDM up to 18 Mb/s).
    EXPECT_EQ(Wtbl().FindPeer(kBssid.data()), std::optional<uint32_t>(wcid));
    EXPECT_EQ(READ_PHY_CFG_MODE(pAd, &pEntry->TxPhyCfg), MODE_OFDM);

    EXPECT_TRUE(std::equal(kBssid.begin(), kBssid.end(), pEntry->Addr));
    EXPECT_EQ(pEntry->ValidAsCLI, 1);
    EXPECT_EQ(pEntry->Sst, SST_ASSOC);
    EXPECT_EQ(pEntry->Aid, wcid);
    EXPECT_TRUE(pPort->OpStatusFlags & fOP_STATUS_INFRA_ON);
    EXPECT_TRUE(pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED);
    EXPECT_EQ(pAd->IndicateMediaState, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pPort->PortCfg.Ssid), pPort->PortCfg.SsidLen), kSsid);
}

TEST_F(LinkUpOnAir, ThePsPollAndNullTemplatesAreTheLinksFrames) {
    LinkUp();
    const uint16_t aid = ap_->Station(Own())->aid;
    const kxpeer::Mac own = Own();
    // PS-Poll: frame control 0xA4 0x10 (control, PS-Poll, power management), AID with bits 14-15 set,
    // BSSID, transmitter.
    std::vector<uint8_t> psPoll = {0xA4, 0x10, static_cast<uint8_t>(aid & 0xFF),
                                   static_cast<uint8_t>(((aid >> 8) & 0x3F) | 0xC0)};
    psPoll.insert(psPoll.end(), kBssid.begin(), kBssid.end());
    psPoll.insert(psPoll.end(), own.begin(), own.end());
    const auto* p = reinterpret_cast<const uint8_t*>(&pPort->PsPollFrame);
    EXPECT_EQ(std::vector<uint8_t>(p, p + 16), psPoll);
    // Null data to the AP: frame control 0x48 0x01 (data, null, To DS), duration 0, BSSID, SA, BSSID, seq 0.
    std::vector<uint8_t> null = {0x48, 0x01, 0, 0};
    null.insert(null.end(), kBssid.begin(), kBssid.end());
    null.insert(null.end(), own.begin(), own.end());
    null.insert(null.end(), kBssid.begin(), kBssid.end());
    null.insert(null.end(), {0, 0});
    const auto* n = reinterpret_cast<const uint8_t*>(&pPort->NullFrame);
    EXPECT_EQ(std::vector<uint8_t>(n, n + 24), null);
}

TEST_F(LinkUpOnAir, TheFirstLinkCompletesTheConnectionAndALaterOneTheRoaming) {
    LinkUp();
    EXPECT_EQ(Count(NDIS_STATUS_DOT11_CONNECTION_COMPLETION), 1u);
    EXPECT_EQ(Count(NDIS_STATUS_DOT11_ROAMING_COMPLETION), 0u);
    EXPECT_TRUE(pPort->MlmeAux.bStaCanRoam);

    kxsim::NdisHostClearStatusIndications();
    PlatformIndicateRoamingStart(pAd, pPort, 12, 5);
    MlmeCntLinkUp(pPort, BSS_TYPE_INFRASTRUCTURE);
    host_.Run(kxsim::Ms(20));
    EXPECT_EQ(Count(NDIS_STATUS_DOT11_ROAMING_COMPLETION), 1u);
    EXPECT_EQ(Count(NDIS_STATUS_DOT11_CONNECTION_COMPLETION), 0u);
}

// The linked LED status (1) reaches the emulated chip's LED unless a WPS LED pattern holds the LED. With
// the station beside Wi-Fi Direct (operation mode 3) and customer LED mode 1, statuses 0 to 3 are LED
// behaviours of the firmware; the later link up of each row is a roaming one.
TEST_F(LinkUpOnAir, AHeldWpsLedPatternKeepsTheLinkedStatusOffTheLed) {
    pAd->RegistryCfg.LedCustMode = 1;
    pAd->OpMode = 3;
    const struct {
        UCHAR held;
        uint32_t commands;
    } rows[] = {{1, 0}, {0, 1}, {1, 0}};
    bool first = true;
    for (const auto& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.held));
        pPort->WscControl.WscSkipTurnOffLED = r.held;
        const uint32_t before = host_.Firmware()->State().ledCommands;
        if (first) {
            LinkUp();
            first = false;
        } else {
            MlmeCntLinkUp(pPort, BSS_TYPE_INFRASTRUCTURE);
            host_.Run(kxsim::Ms(20));
        }
        ASSERT_TRUE(pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED);
        EXPECT_EQ(host_.Firmware()->State().ledCommands - before, r.commands);
        if (r.commands != 0) {
            EXPECT_EQ(host_.Firmware()->State().ledBehavior.at(0), 1u);
        }
    }
    pPort->WscControl.WscSkipTurnOffLED = 0;
    pAd->OpMode = 0;
}

// At link down the idle status (0) reaches the LED unless the WPS LED mode (6 in the low seven bits of the
// LED mode byte) has a WPS run going. When the access point deauthenticates the station, the LED thread
// also shows the WPS link-down status (0) in that mode during a WPS run, and nothing extra otherwise (the
// no-WPS link-down status is no LED behaviour of the firmware). Customer LED mode 1 beside Wi-Fi Direct, as
// above: what counts is the LED commands the firmware received after link up.
TEST_F(LinkUpOnAir, TheWpsLedModeKeepsTheIdleStatusOffTheLedDuringAWpsRun) {
    pAd->RegistryCfg.LedCustMode = 1;
    pAd->OpMode = 3;
    const struct {
        const char* what;
        UCHAR ledMode;
        LONG wscState;
        UCHAR skipTurnOff;
        bool apDeauth;
        uint32_t commands;
    } kCases[] = {
        {"WPS LED mode, no WPS run", 6, WSC_STATE_OFF, 0, false, 1},
        {"WPS LED mode, WPS run", 6, WSC_STATE_CONN_AP, 0, false, 0},
        {"WPS LED mode with the high bit, WPS run", 128 + 6, WSC_STATE_CONN_AP, 0, false, 0},
        {"another LED mode, WPS run", 0, WSC_STATE_CONN_AP, 0, false, 1},
        {"deauthenticated: WPS LED mode, WPS run", 6, WSC_STATE_CONN_AP, 0, true, 1},
        {"deauthenticated: another LED mode, WPS run", 0, WSC_STATE_CONN_AP, 0, true, 1},
        {"deauthenticated: WPS LED mode, LED held, no WPS run", 6, WSC_STATE_OFF, 1, true, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        LinkUp();
        ASSERT_TRUE(pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED);
        pAd->LedMode = c.ledMode;
        pPort->WscControl.WscState = c.wscState;
        pPort->WscControl.WscSkipTurnOffLED = c.skipTurnOff;
        const uint32_t before = host_.Firmware()->State().ledCommands;
        if (c.apDeauth) {
            // A scan has just run: the deauthentication starts none (which would take the radio off the
            // channel for the next rows).
            LARGE_INTEGER now;
            NdisGetCurrentSystemTime(&now);
            pAd->LastScanTime = static_cast<ULONGLONG>(now.QuadPart);
            ap_->Deauthenticate(Own(), 7);
        } else {
            MlmeCntLinkDown(pPort, FALSE);
        }
        host_.Run(kxsim::Ms(20));
        ASSERT_FALSE(pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED);
        EXPECT_EQ(host_.Firmware()->State().ledCommands - before, c.commands);
        EXPECT_EQ(host_.Firmware()->State().ledBehavior.at(0), c.commands != 0 ? 0u : 1u) << "idle, or still linked";
        pAd->LedMode = 0;
        pPort->WscControl.WscState = WSC_STATE_OFF;
        pPort->WscControl.WscSkipTurnOffLED = 0;
        pPort->MlmeAux.bStaCanRoam = FALSE;
        PlatformIndicateResetAllStatus(pAd, pPort);
    }
    pAd->OpMode = 0;
}

TEST_F(LinkUpOnAir, WithoutThePeerEntryNothingIsProgrammed) {
    Associate();
    Prepare(1);
    PMAC_TAB_ENTRY pAp = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
    ASSERT_NE(pAp, nullptr);
    pAp->WlanIdxRole = ROLE_WLANIDX_UNKNOW;  // the port has no peer-AP entry
    const uint32_t switches = host_.Firmware()->State().channelSwitches;
    MlmeCntLinkUp(pPort, BSS_TYPE_INFRASTRUCTURE);
    host_.Run(kxsim::Ms(20));
    pAp->WlanIdxRole = ROLE_WLANIDX_AP;
    EXPECT_EQ(host_.Firmware()->State().channelSwitches, switches);
    EXPECT_FALSE(pPort->OpStatusFlags & fOP_STATUS_INFRA_ON);
    EXPECT_EQ(Count(NDIS_STATUS_DOT11_CONNECTION_COMPLETION), 0u);
    EXPECT_FALSE(Wtbl().FindPeer(kBssid.data()).has_value());
}

// Link down after link up, by who ended it: the keys go when the peer ended a WPA2-PSK link, the departing
// network stays in the scan table only when the operating system asked for another one.
TEST_F(LinkUpOnAir, LinkDownUndoesTheLink) {
    const struct {
        const char* what;
        BOOLEAN peerEnded;
        UCHAR keepDeparting;
        bool keysKept;
        bool stillInScanTable;
    } kCases[] = {
        {"the access point ended it", TRUE, 0, false, false},
        {"the operating system asked for another network", FALSE, 1, true, true},
        {"the station ended it", FALSE, 0, true, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        PMAC_TAB_ENTRY pEntry = LinkUp();
        ASSERT_NE(pEntry, nullptr);
        const UCHAR wcid = pEntry->wcid;
        pPort->PortCfg.AuthMode = 7;  // RSNA-PSK
        CIPHER_KEY key{};
        key.CipherAlg = CIPHER_AES;
        key.KeyLen = 16;
        std::fill_n(key.Key, 16, 0x5C);
        key.Type = CIPHER_KEY_TYPE_PAIRWISE;
        pPort->SharedKey[0] = key;
        ASSERT_EQ(AsicAddRemoveKey(pAd, pPort, 1, 0, 0, wcid, CIPHER_KEY_TYPE_PAIRWISE, &key, kBssid.data()),
                  NDIS_STATUS_SUCCESS);
        ASSERT_TRUE(Wtbl().KeyOf(wcid).has_value());
        ASSERT_TRUE(InScanTable());
        pAd->bKeepDepartingNetwork = c.keepDeparting;

        MlmeCntLinkDown(pPort, c.peerEnded);
        host_.Run(kxsim::Ms(20));

        EXPECT_FALSE(Wtbl().FindPeer(kBssid.data()).has_value()) << "the AP's receive entry is cleared";
        EXPECT_FALSE(Wtbl().KeyOf(wcid).has_value()) << "and its key with it";
        EXPECT_TRUE(std::all_of(pEntry->Addr, pEntry->Addr + 6, [](UCHAR b) { return b == 0; })) << "entry reset";
        EXPECT_NE(pEntry->Sst, SST_ASSOC);
        EXPECT_EQ(pPort->OpStatusFlags & (fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED), 0u);
        EXPECT_EQ(pPort->SharedKey[0].CipherAlg != CIPHER_NONE, c.keysKept);
        EXPECT_EQ(InScanTable(), c.stillInScanTable);
        EXPECT_EQ(pAd->bKeepDepartingNetwork, 0);
        EXPECT_FALSE(Mac().SyncOf(0).enabled);
        EXPECT_EQ(host_.Firmware()->State().edcaEntries, 0u) << "EDCA off";
        EXPECT_EQ(pAd->IndicateMediaState, 1u);
        EXPECT_EQ(pAd->StaCfg.PortSecured, WPA_802_1X_PORT_NOT_SECURED);
        EXPECT_TRUE(std::equal(kBssid.begin(), kBssid.end(), pPort->LastBssid));
        EXPECT_EQ(pPort->State, INIT_STATE);
        EXPECT_EQ(Count(NDIS_STATUS_DOT11_DISASSOCIATION), 0u) << "the callers indicate";

        // A second link down on a port no longer associated changes nothing.
        pPort->PortCfg.SsidLen = 3;
        MlmeCntLinkDown(pPort, c.peerEnded);
        EXPECT_EQ(pPort->PortCfg.SsidLen, 3);
        pPort->PortCfg.SsidLen = 0;
        pPort->MlmeAux.bStaCanRoam = FALSE;
        PlatformIndicateResetAllStatus(pAd, pPort);
    }
}

TEST_F(LinkUpOnAir, LinkDownAtFortyMegahertzReturnsToTwenty) {
    const struct {
        UCHAR bw;
        UCHAR after;
    } kCases[] = {{BW_40, BW_20}, {BW_80, BW_80}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.bw));
        LinkUp();
        pPort->BBPCurrentBW = c.bw;
        MlmeCntLinkDown(pPort, FALSE);
        EXPECT_EQ(pPort->BBPCurrentBW, c.after);
        pPort->MlmeAux.bStaCanRoam = FALSE;
        PlatformIndicateResetAllStatus(pAd, pPort);
    }
}

// The efuse's word may forbid 40 MHz in one band: a link up in the 2.4 GHz band drops the port's own 40 MHz
// capability only when the 2.4 GHz bit is set; the 5 GHz bit leaves it be.
TEST_F(LinkUpOnAir, TheEfuseBandBitLimitsFortyMegahertzOnlyInItsBand) {
    const struct {
        bool forG, forA;
        UCHAR width;
    } kCases[] = {{true, false, BW_20}, {false, true, BW_40}, {false, false, BW_40}, {true, true, BW_20}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "G " << c.forG << ", A " << c.forA);
        pPort->CommonCfg.PhyMode = PHY_11BGN_MIXED;
        pPort->CommonCfg.DesiredHtPhy.HtChannelWidth = BW_40;
        pAd->HwCfg.NicConfig2.field.bDisableBW40ForG = c.forG;
        pAd->HwCfg.NicConfig2.field.bDisableBW40ForA = c.forA;
        LinkUp();
        EXPECT_EQ(pPort->CommonCfg.DesiredHtPhy.HtChannelWidth, c.width);
        MlmeCntLinkDown(pPort, FALSE);
        pPort->MlmeAux.bStaCanRoam = FALSE;
        PlatformIndicateResetAllStatus(pAd, pPort);
    }
}

// The band of the link's channel picks the efuse bit: channel 14 is the last of the 2.4 GHz band, channel 36
// the first of the 5 GHz band the adapter uses.
TEST_F(LinkUpOnAir, TheEfuseBandBitFollowsTheBandOfTheLinksChannel) {
    const struct {
        UCHAR channel;
        bool forG, forA;
        UCHAR width;
    } kCases[] = {
        {14, true, false, BW_20}, {14, false, true, BW_40}, {36, false, true, BW_20}, {36, true, false, BW_40}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "channel " << int{c.channel} << ", G " << c.forG << ", A " << c.forA);
        AsicSwitchChannel(pPort, kChannel, kChannel, 0, FALSE);
        host_.Run(kxsim::Ms(20));
        pPort->Channel = pPort->CentralChannel = kChannel;
        pPort->CommonCfg.PhyMode = PHY_11ABGN_MIXED;
        pPort->CommonCfg.DesiredHtPhy.HtChannelWidth = BW_40;
        pAd->HwCfg.NicConfig2.field.bDisableBW40ForG = c.forG;
        pAd->HwCfg.NicConfig2.field.bDisableBW40ForA = c.forA;
        ASSERT_NE(Prepare(Associate()), nullptr);
        // The join left the port on the network's channel.
        pPort->Channel = pPort->CentralChannel = c.channel;
        MlmeCntLinkUp(pPort, BSS_TYPE_INFRASTRUCTURE);
        host_.Run(kxsim::Ms(20));
        EXPECT_EQ(pPort->CommonCfg.DesiredHtPhy.HtChannelWidth, c.width);
        MlmeCntLinkDown(pPort, FALSE);
        pPort->MlmeAux.bStaCanRoam = FALSE;
        PlatformIndicateResetAllStatus(pAd, pPort);
    }
}

// An IBSS this station formed in HT mode whose central channel is its channel comes up at 20 MHz with the
// ad hoc EDCA defaults; its link down resets every peer and clears their chip entries.
TEST_F(LinkUpOnAir, AdhocLinkUpAndDown) {
    pAd->StaCfg.bAdhocNMode = TRUE;
    pPort->CommonCfg.PhyMode = PHY_11BGN_MIXED;
    pPort->CommonCfg.DesiredHtPhy.HtChannelWidth = 1;
    pPort->CommonCfg.DesiredHtPhy.ExtChanOffset = EXTCHA_ABOVE;
    pPort->EdcaParm.bValid = FALSE;
    pAd->AdhocCreator = 1;
    pAd->StaActive.SupportedHtPhy.bHtEnable = TRUE;
    pAd->StaActive.SupportedHtPhy.HtChannelWidth = 1;
    MLME_AUX& aux = pPort->MlmeAux;
    const UCHAR ibss[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(aux.Bssid, ibss, 6);
    aux.BssType = BSS_TYPE_INDEPENDENT;
    aux.SsidLen = 4;
    std::memcpy(aux.Ssid, "kxib", 4);
    aux.BeaconPeriod = 100;
    aux.HtCapability.HtCapInfo = HT_CAP_INFO_CHANNEL_WIDTH;

    MlmeCntLinkUp(pPort, BSS_TYPE_INDEPENDENT);
    host_.Run(kxsim::Ms(20));

    EXPECT_TRUE(pPort->OpStatusFlags & fOP_STATUS_ADHOC_ON);
    EXPECT_FALSE(pPort->OpStatusFlags & fOP_STATUS_INFRA_ON);
    EXPECT_EQ(pPort->BBPCurrentBW, BW_20);
    EXPECT_EQ(pPort->CommonCfg.DesiredHtPhy.HtChannelWidth, 0) << "the port's own 40 MHz capability is rolled back";
    const kxdev::FirmwareState fw = host_.Firmware()->State();
    EXPECT_EQ(fw.bandwidth, 0);
    const struct {
        uint8_t aifsn, cwMin;
        uint16_t cwMax, txop;
    } kAdhocQueues[4] = {{7, 15, 63, 0}, {3, 15, 1023, 0}, {1, 7, 15, 96}, {1, 3, 7, 48}};
    for (int q = 0; q < 4; ++q) {
        SCOPED_TRACE(q);
        EXPECT_TRUE(fw.edca[q].valid);
        EXPECT_EQ(fw.edca[q].aifsn, kAdhocQueues[q].aifsn);
        EXPECT_EQ(fw.edca[q].cwMin, kAdhocQueues[q].cwMin);
        EXPECT_EQ(fw.edca[q].cwMax, kAdhocQueues[q].cwMax);
        EXPECT_EQ(fw.edca[q].txop, kAdhocQueues[q].txop);
    }

    // Two peers join; both have chip entries.
    const UCHAR peers[2][6] = {{0x02, 0x66, 0, 0, 0, 1}, {0x02, 0x66, 0, 0, 0, 2}};
    for (const auto& a : peers) {
        PMAC_TAB_ENTRY e = MacTableInsertEntry(pAd, pPort, a, TRUE);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->WlanIdxRole, ROLE_WLANIDX_CLIENT);
        e->ValidAsCLI = 1;
        ASSERT_TRUE(AsicUpdateRxWCIDTable(pAd, e->wcid, a));
        ASSERT_TRUE(Wtbl().FindPeer(a).has_value());
    }
    // One peer is on the ad hoc peer list.
    NdisAcquireSpinLock(&pAd->AdhocKeyLock);
    ADHOC_PEER_RECORD* r = pAd->pAdhocPeerFree;
    ASSERT_NE(r, nullptr);
    pAd->pAdhocPeerFree = r->pNext;
    pAd->AdhocPeerFreeCount--;
    r->pNext = pAd->pAdhocPeerInUse;
    pAd->pAdhocPeerInUse = r;
    pAd->AdhocPeerInUseCount++;
    const ULONG freeBefore = pAd->AdhocPeerFreeCount;
    NdisReleaseSpinLock(&pAd->AdhocKeyLock);

    MlmeCntLinkDown(pPort, FALSE);
    host_.Run(kxsim::Ms(20));
    EXPECT_FALSE(pPort->OpStatusFlags & fOP_STATUS_ADHOC_ON);
    EXPECT_EQ(pAd->AdhocPeerFreeCount, freeBefore + 1);
    EXPECT_EQ(pAd->AdhocCreator, 0);
    for (const auto& a : peers) {
        EXPECT_FALSE(Wtbl().FindPeer(a).has_value());
        EXPECT_EQ(MacTabFindEntryByAddr(pPort, a), nullptr);
    }
    EXPECT_EQ(pAd->pAdhocPeerInUse, nullptr);
}

// A station in a WPS session (joining the registrar's access point) opens the exchange at link up with one
// EAPOL-Start to the access point, which tshark reads as such.
TEST_F(LinkUpOnAir, AWpsSessionOpensWithEapolStart) {
    std::vector<std::vector<uint8_t>> heard;
    const std::string pcap = ::testing::TempDir() + "link_up_wps_eapol_start.pcap";
    ASSERT_TRUE(air_->OpenPcap(pcap));
    const kxsim::Medium::RadioId listener =
        air_->AddRadio("listener", kChannel, [&heard](const kxsim::AirFrame& f) { heard.push_back(f.bytes); });
    pPort->WscControl.WscConfigMode = WSC_ENROLLEE;
    pPort->WscControl.WscState = WSC_STATE_CONN_AP;
    LinkUp();
    air_->RemoveRadio(listener);
    air_->ClosePcap();
    const kxpeer::Mac own = Own();
    std::vector<std::vector<uint8_t>> eapol;
    for (const auto& f : heard) {
        const uint8_t llc[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E};
        if (f.size() >= 32 && (f[0] & 0x0C) == 0x08 && std::equal(own.begin(), own.end(), f.begin() + 10) &&
            std::equal(llc, llc + 8, f.begin() + 24)) {
            eapol.push_back(f);
        }
    }
    ASSERT_EQ(eapol.size(), 1u);
    const auto& f = eapol[0];
    ASSERT_EQ(f.size(), 36u);
    EXPECT_EQ(f[0], 0x08);
    EXPECT_EQ(f[1] & 0x03, 0x01) << "To DS";
    EXPECT_TRUE(std::equal(kBssid.begin(), kBssid.end(), f.begin() + 4));
    EXPECT_TRUE(std::equal(kBssid.begin(), kBssid.end(), f.begin() + 16));
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 32, f.end()), (std::vector<uint8_t>{1, 1, 0, 0}));
    EXPECT_EQ(pPort->WscControl.WscState, WSC_STATE_LINK_UP);
    EXPECT_EQ(pPort->WscControl.WscStatus, STATUS_WSC_EAPOL_START_SENT);
    if (kxtest::HaveTshark()) {
        const std::string out = kxtest::RunCommand("tshark -n -r " + pcap +
                                                   " -Y eapol -T fields -E separator=, -e eapol.version -e eapol.type"
                                                   " -e eapol.len -e _ws.malformed -e _ws.expert 2>/dev/null");
        EXPECT_EQ(out, "1,1,0,,\n");
    }
    pPort->WscControl.WscState = WSC_STATE_OFF;
}

}  // namespace test_link_up_air
