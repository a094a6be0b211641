// The utility's status, PHY, configuration, QoS, power and block-ack requests issued by the host through
// the miniport's OID handler on an adapter over the emulated chip: the answers and their sizes, what the
// sets store and read back, the firmware's state after the power commands, the configuration set's channel
// read back by the configuration query, and block-ack and beamforming sets that change the settings they
// name and nothing else of the port or the adapter.
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/chip/phy_cfg.h"
#include "driver/frame/user_cfg.h"
#include "driver/linkext/ba_table.h"
#include "driver/softap/mac_table.h"
#include "host/native_wifi_os.h"
#include "platform/kernel/sim_kernel.h"
#include "sim/device/firmware.h"
#include "tests/support/host_fixture.h"

namespace test_vendor_settings {

using Bytes = std::vector<uint8_t>;

uint32_t Le32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
Bytes U32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

class VendorSettings : public kxtest::HostFixture {
  protected:
    VendorSettings() : HostFixture(66) {}
    void SetUp() override {
        HostFixture::SetUp();
        os_ = std::make_unique<kxhost::NativeWifiOs>(host_);
    }
    void TearDown() override {
        host_.Run(kxsim::Ms(20));
        os_->ReturnHeldNow();
        os_.reset();
        HostFixture::TearDown();
    }
    uint32_t Query32(NDIS_OID oid) {
        const kxhost::OidResult r = os_->Query(oid, 4);
        EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS) << std::hex << oid;
        EXPECT_EQ(r.bytesWritten, 4u) << std::hex << oid;
        return r.buffer.size() >= 4 ? Le32(r.buffer, 0) : 0xDEADBEEF;
    }
    NDIS_STATUS Set(NDIS_OID oid, const Bytes& b) { return os_->Set(oid, b).status; }

    std::unique_ptr<kxhost::NativeWifiOs> os_;
};

TEST_F(VendorSettings, StatusAnswersAndTheirSizes) {
    EXPECT_EQ(Query32(0xFF0C0001), 0x00715A02u);
    EXPECT_EQ(Query32(0xFF0C0023), 44u);  // SNR 0 of a raw byte nothing stores
    EXPECT_EQ(Query32(0x0D710135), 44u);
    EXPECT_EQ(Query32(0xFF0C000A), 0u);  // noise
    EXPECT_EQ(Query32(0xFF7101DF), 0x80000001u);
    EXPECT_EQ(Query32(0xFF710155), 2u);  // the emulated chip is a high-speed device
    EXPECT_EQ(Query32(0xFF0C0005), pAd->FwVersion);
    // Port usage with five bytes: invalid length, nothing needed.
    kxhost::OidResult r = os_->Query(0xFF7101DF, 5);
    EXPECT_EQ(r.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(r.bytesNeeded, 0u);
    // Link status: exactly 20 bytes; the fifth word is the central channel.
    r = os_->Query(0xFF0C0009, 24);
    EXPECT_EQ(r.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(r.bytesNeeded, 20u);
    r = os_->Query(0xFF0C0009, 20);
    ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.bytesWritten, 20u);
    EXPECT_EQ(Le32(r.buffer, 16), pPort->CentralChannel);
    EXPECT_EQ(Le32(r.buffer, 0), 12u);  // rate index 4 after start-up: 6 Mb/s in 500 kb/s units
    // Statistics into 256 bytes: 184 written, slots 0 and 13-21 zero.
    r = os_->Query(0xFF0C000B, 256);
    ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.bytesWritten, 184u);
    for (size_t slot : {0u, 13u, 14u, 15u, 16u, 17u, 18u, 19u, 20u, 21u}) {
        EXPECT_EQ(Le32(r.buffer, 8 * slot) | Le32(r.buffer, 8 * slot + 4), 0u) << slot;
    }
    // The hardware capability record: 4 bytes are too few; 8 give version 1 and flags 2 (no VHT).
    r = os_->Query(0xFF710335, 4);
    EXPECT_EQ(r.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(r.bytesNeeded, 8u);
    r = os_->Query(0xFF710335, 8);
    ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Le32(r.buffer, 0), 1u);
    EXPECT_EQ(Le32(r.buffer, 4), 2u);
    // Before any association there is no peer to report a receive rate of.
    EXPECT_EQ(os_->Query(0xFF0C000E, 4).status, NDIS_STATUS_FAILURE);
    // Chip generation 1: the transmit rate word has 2 bytes, and 2 bytes take it.
    r = os_->Query(0x0D71011C, 2);
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.bytesWritten, 2u);
    // On an access-point port the firmware version answers and the EEPROM version is refused.
    pPort->PortType = PORT_TYPE_EXT_AP;
    EXPECT_EQ(os_->Query(0xFF0C0005, 4).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(os_->Query(0xFF0C0004, 4).status, NDIS_STATUS_INVALID_OID);
    pPort->PortType = PORT_TYPE_EXT_STA;
}

TEST_F(VendorSettings, ResetCountersEmptiesTheLinkByteCountsAndTheStatistics) {
    host_.Run(kxsim::Sec(2));
    kxhost::OidResult r = os_->Query(0xFF0C0009, 20);
    ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_GT(Le32(r.buffer, 8), 0u);  // start-up sent commands and firmware over the bulk-out pipes
    ASSERT_EQ(Set(0xFF8C000C, Bytes(3, 0xAA)), NDIS_STATUS_SUCCESS);
    r = os_->Query(0xFF0C0009, 20);
    ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
    // The query itself went by control transfer: nothing was sent in bulk since the reset.
    EXPECT_EQ(Le32(r.buffer, 8), 0u);
    EXPECT_EQ(Le32(r.buffer, 12), 0u);
    r = os_->Query(0xFF0C000B, 184);
    ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
    for (size_t i = 8; i < 184; ++i) EXPECT_EQ(r.buffer[i], 0) << i;
}

TEST_F(VendorSettings, TheEventLogIsReadOnceOnTheOwnSoftAp) {
    EXPECT_EQ(os_->Query(0xFF0C0043, 4104).status, NDIS_STATUS_INVALID_OID);
    pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
    pAd->ApEventTab.Num = 2;
    pAd->ApEventTab.Log[1].Event = 3;
    pAd->ApEventTab.Log[1].Addr[5] = 0x42;
    pAd->ApEventTab.Log[1].SystemTime = 0x0102030405060708ull;
    // Refused for its length: the log stays.
    kxhost::OidResult r = os_->Query(0xFF0C0043, 4103);
    EXPECT_EQ(r.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(r.bytesNeeded, 4104u);
    EXPECT_EQ(pAd->ApEventTab.Num, 2u);
    r = os_->Query(0xFF0C0043, 4104);
    ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.bytesWritten, 8u + 2 * 16);
    EXPECT_EQ(Le32(r.buffer, 0), 2u);
    EXPECT_EQ(Le32(r.buffer, 4), 0u);
    EXPECT_EQ(Le32(r.buffer, 24), 0x05060708u);
    EXPECT_EQ(r.buffer[24 + 13], 0x42);
    EXPECT_EQ(r.buffer[24 + 14], 3);
    r = os_->Query(0xFF0C0043, 4104);
    ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Le32(r.buffer, 0), 0u);
    pPort->PortSubtype = PORTSUBTYPE_STA;
}

TEST_F(VendorSettings, PhyRateAndRegionSetsReadBack) {
    const struct {
        uint32_t set;
        uint32_t read;
    } kPower[] = {{150, 0xFFFFFFFF}, {100, 100}, {0, 0}};
    for (const auto& p : kPower) {
        ASSERT_EQ(Set(0xFF8C0007, U32(p.set)), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(Query32(0x0D710118), p.read);
        EXPECT_EQ(pPort->CommonCfg.TxPowerDefault, p.read);
    }
    // Regions: the query word carries both codes and the highest the utility may offer.
    ASSERT_EQ(Set(0xFF8C0003, {1, 7, 0, 0}), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Query32(0x0D710107), 0x11070701u);
    // The same codes again keep the scan table; other codes empty it.
    pAd->ScanTab.BssNr = 1;
    ASSERT_EQ(Set(0xFF8C0003, {1, 7, 0, 0}), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAd->ScanTab.BssNr, 1u);
    ASSERT_EQ(Set(0x0DF10107, {0, 7, 0, 0}), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAd->ScanTab.BssNr, 0u);
    // A fixed CCK rate keeps neither short GI nor 40 MHz; enable 0 gives automatic selection back.
    ASSERT_EQ(Set(0xFFF10336, {1, 0, 0, 1, 1, 3, 1}), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAd->bFixedTxRate, 1);
    EXPECT_EQ(READ_PHY_CFG_SHORT_GI(pAd, &pAd->FixedTxPhyCfg), 0u);
    EXPECT_EQ(READ_PHY_CFG_BW(pAd, &pAd->FixedTxPhyCfg), 0u);
    EXPECT_EQ(READ_PHY_CFG_MCS(pAd, &pAd->FixedTxPhyCfg), 3u);
    EXPECT_FALSE(pPort->CommonCfg.bAutoTxRateSwitch);
    ASSERT_EQ(Set(0xFFF10336, {0, 2, 1, 1, 1, 7, 2}), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAd->bFixedTxRate, 0);
    EXPECT_TRUE(pPort->CommonCfg.bAutoTxRateSwitch);
    // The PHY mode: what the set asked for is what the query reads.
    ASSERT_EQ(Set(0xFF8C0002, U32(PHY_11BG_MIXED)), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Query32(0xFF0C0002), PHY_11BG_MIXED);
    EXPECT_EQ(pPort->CommonCfg.InitPhyMode, PHY_11BG_MIXED);
    // An HT record while the mode is legacy is accepted and changes no HT setting.
    const HT_CAPABILITY_IE ht = pPort->CommonCfg.HtCapability;
    Bytes rec(12, 0);
    rec[0] = 9;
    rec[8] = 1;
    ASSERT_EQ(Set(0xFF8C0028, rec), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(0, std::memcmp(&ht, &pPort->CommonCfg.HtCapability, sizeof(ht)));
    // Stream number: always 0; its set changes nothing on a station port.
    EXPECT_EQ(Query32(0xFF7101BF), 0u);
    EXPECT_EQ(Set(0xFFF101BF, {}), NDIS_STATUS_SUCCESS);
}

TEST_F(VendorSettings, TheConfigurationSetIsWhatTheConfigurationQueryReads) {
    Bytes cfg(32, 0);
    auto put = [&](size_t at, uint32_t v) {
        const Bytes b = U32(v);
        std::copy(b.begin(), b.end(), cfg.begin() + static_cast<long>(at));
    };
    const USHORT beaconBefore = pPort->CommonCfg.BeaconPeriod;
    put(0, 32);
    put(4, 10);  // outside 20-400 on a station port: ignored
    put(8, 7);
    put(12, 2437000);
    ASSERT_EQ(Set(0xFF8C003B, cfg), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->Channel, 6);
    EXPECT_EQ(pPort->ScaningChannel, 6) << "the channel the next join looks the network up on";
    EXPECT_EQ(pPort->CommonCfg.BeaconPeriod, beaconBefore);
    kxhost::OidResult r = os_->Query(0xFF0C003B, 32);
    ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Le32(r.buffer, 12), 2437000u);
    // The ATIM window waits for the next ad hoc start; the query answers the network in use (none yet).
    EXPECT_EQ(Le32(r.buffer, 8), 0u);
    EXPECT_EQ(pPort->AtimWindow, 7);
    // A 16-byte query on a station port is too short; on the own SoftAP it is the wrong length.
    r = os_->Query(0xFF0C003B, 16);
    EXPECT_EQ(r.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(r.bytesNeeded, 32u);
    pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
    r = os_->Query(0xFF0C003B, 16);
    EXPECT_EQ(r.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(r.bytesNeeded, 32u);
    // The own SoftAP takes a beacon period of 10 and picks 1, 6 or 11 for DSConfig 0.
    put(12, 0);
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(Set(0x0D810211, cfg), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(pPort->CommonCfg.BeaconPeriod, 10);
        const UCHAR ch = pPort->Channel;
        EXPECT_TRUE(ch == 1 || ch == 6 || ch == 11) << int(ch);
        EXPECT_EQ(pPort->CentralChannel, ch);
        host_.Run(kxsim::Ms(7));
    }
    put(4, 0);
    EXPECT_EQ(Set(0xFF8C003B, cfg), NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(pPort->CommonCfg.BeaconPeriod, 10);
    pPort->PortSubtype = PORTSUBTYPE_STA;
}

TEST_F(VendorSettings, QosAndPowerRequestsStoreAndReachTheFirmware) {
    ASSERT_EQ(Set(0xFFF1012A, U32(0x7F)), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Query32(0xFF71012A), 0x7Fu);
    ASSERT_EQ(Set(0xFFF1012A, U32(0xFF)), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Query32(0xFF71012A), 0x7Fu);
    EXPECT_EQ(Set(0xFFF1012D, U32(1)), NDIS_STATUS_INVALID_LENGTH);
    ASSERT_EQ(Set(0xFFF1012D, {0}), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Query32(0xFF71012D), 0u);
    // Firmware radio off and on: the firmware's own state follows; 'Z' does nothing.
    ASSERT_EQ(Set(0xFFF10505, U32('a')), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(20));
    EXPECT_FALSE(host_.Firmware()->State().radioOn);
    EXPECT_EQ(pAd->FwRadioOffMark, 1);
    const uint32_t radioCommands = host_.Firmware()->State().radioCommands;
    ASSERT_EQ(Set(0xFFF10505, U32('Z')), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(20));
    EXPECT_EQ(host_.Firmware()->State().radioCommands, radioCommands);
    ASSERT_EQ(Set(0xFFF10505, U32('b')), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(20));
    EXPECT_TRUE(host_.Firmware()->State().radioOn);
    EXPECT_EQ(pAd->FwRadioOffMark, 0);
    // PM state commands.
    ASSERT_EQ(Set(0xFFF10505, U32('B')), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(20));
    EXPECT_EQ(host_.Firmware()->State().pmNumber, 4);
    EXPECT_EQ(host_.Firmware()->State().pmState, 2);
    // Power levels: 24 is taken (as no power save), 25 is not.
    EXPECT_EQ(Set(0xFF81017B, U32(24)), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Set(0xFF81017B, U32(25)), NDIS_STATUS_INVALID_DATA);
    // The radio set answers success and switches nothing.
    EXPECT_EQ(Set(0xFFF10503, {1}), NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(host_.Firmware()->State().radioOn);
}

TEST_F(VendorSettings, BlockAckAndBeamformingSetsChangeOnlyWhatTheyName) {
    auto portSnapshot = [&] {
        PORT copy;
        std::memcpy(static_cast<void*>(&copy), pPort, sizeof(PORT));
        copy.CommonCfg.BACapability = 0;
        copy.CommonCfg.BACapabilityCfg = 0;
        copy.CommonCfg.HtCapability.HtCapInfo = 0;
        copy.CommonCfg.HtCapability.AmpduParm = 0;
        copy.CommonCfg.DesiredHtPhy.HtCapInfo = 0;
        copy.CommonCfg.DesiredHtPhy.AmpduParm = 0;
        const auto* p = reinterpret_cast<const uint8_t*>(&copy);
        return Bytes(p, p + sizeof(PORT));
    };
    const ULONG baBefore = pPort->CommonCfg.BACapability;
    const Bytes before = portSnapshot();
    // Policy 1, window limit 32 (not applied), density 5, A-MSDU on, size 1, MIMO PS 1, automatic off.
    ASSERT_EQ(Set(0xFF8C0026, {32, 32, 1, 5, 1, 1, 1, 0}), NDIS_STATUS_SUCCESS);
    const ULONG ba = pPort->CommonCfg.BACapability;
    EXPECT_EQ(ba & 0xFF, baBefore & 0xFF);
    EXPECT_EQ((ba >> 17) & 3, 1u);
    EXPECT_EQ((ba >> 19) & 7, 5u);
    EXPECT_EQ((ba >> 24) & 3, 1u);
    EXPECT_EQ(ba & (1u << 16), 0u);
    EXPECT_EQ(pPort->CommonCfg.BACapabilityCfg, ba);
    EXPECT_EQ((pPort->CommonCfg.HtCapability.HtCapInfo >> 2) & 3, 1);
    EXPECT_EQ((pPort->CommonCfg.HtCapability.HtCapInfo >> 11) & 1, 1);
    EXPECT_EQ((pPort->CommonCfg.DesiredHtPhy.HtCapInfo >> 10) & 1, 1);
    EXPECT_EQ((pPort->CommonCfg.HtCapability.AmpduParm >> 2) & 7, 5);
    EXPECT_TRUE(portSnapshot() == before) << "a setting the request does not name changed";
    // The query reads the record back.
    kxhost::OidResult r = os_->Query(0xFF0C0026, 8);
    ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.buffer, (Bytes{static_cast<uint8_t>(baBefore), static_cast<uint8_t>(baBefore >> 8), 1, 5, 1, 1, 1, 0}));
    // Policy 3 is refused, yet the MIMO power-save field is applied.
    EXPECT_EQ(Set(0xFF8C0026, {0, 0, 3, 5, 1, 1, 3, 0}), NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ((pPort->CommonCfg.BACapability >> 24) & 3, 3u);
    EXPECT_EQ((pPort->CommonCfg.BACapability >> 17) & 3, 1u);
    // Beamforming: the adapter's switch and nothing else of the adapter.
    std::vector<uint8_t> adBefore(reinterpret_cast<uint8_t*>(pAd), reinterpret_cast<uint8_t*>(pAd) + sizeof(ADAPTER));
    ASSERT_EQ(Set(0x0DF1020A, U32(1)), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pAd->ETxBfEn, 1u);
    pAd->ETxBfEn = Le32(adBefore, offsetof(ADAPTER, ETxBfEn));
    EXPECT_EQ(0, std::memcmp(pAd, adBefore.data(), sizeof(ADAPTER)));
    EXPECT_EQ(Set(0x0DF1020A, U32(2)), NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(Set(0x0DF10206, U32(5)), NDIS_STATUS_NOT_SUPPORTED);
}

TEST_F(VendorSettings, AddBlockAckOpensAnOriginatorSessionOfTheAskedOrThePeersSize) {
    const std::array<UCHAR, 6> peer = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    PMAC_TAB_ENTRY e = MacTableInsertEntryWithRole(pAd, pPort, peer.data(), TRUE, ROLE_WLANIDX_AP);
    ASSERT_NE(e, nullptr);
    e->ValidAsCLI = 1;
    e->Sst = SST_ASSOC;
    e->BaSizeInUse = 64;
    auto add = [&](UCHAR tid, UCHAR n) {
        Bytes b(14, 0);
        std::memcpy(b.data() + 1, peer.data(), 6);
        b[7] = tid;
        b[8] = n;
        return b;
    };
    // TID 16: invalid; TID 9: accepted, no session; an unknown peer: accepted, no session.
    EXPECT_EQ(Set(0xFF8C0025, add(16, 8)), NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(Set(0xFF8C0025, add(9, 8)), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->BATable.numAsOriginator, 0u);
    Bytes stranger = add(1, 8);
    stranger[6] = 0x99;
    EXPECT_EQ(Set(0x0DF10138, stranger), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->BATable.numAsOriginator, 0u);
    // 80 is more than a window holds: the peer's own 64; then 16 as asked.
    ASSERT_EQ(Set(0xFF8C0025, add(3, 80)), NDIS_STATUS_SUCCESS);
    const UCHAR slot = e->BAOriWcidArray[3];
    ASSERT_NE(slot, 0);
    EXPECT_EQ(pPort->BATable.BAOriEntry[slot].BAWinSize, 64);
    ASSERT_EQ(Set(0xFF8C0025, add(4, 16)), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->BATable.BAOriEntry[e->BAOriWcidArray[4]].BAWinSize, 16);
    // Tear TID 3: its session ends (under automatic block-ack a parked slot takes its place); TID 4 stays.
    ASSERT_EQ(Set(0xFF8C0027, add(3, 0)), NDIS_STATUS_SUCCESS);
    const UCHAR after = e->BAOriWcidArray[3];
    EXPECT_TRUE(after == 0 || pPort->BATable.BAOriEntry[after].ORI_BA_Status == Originator_Parked);
    ASSERT_NE(e->BAOriWcidArray[4], 0);
    EXPECT_EQ(pPort->BATable.BAOriEntry[e->BAOriWcidArray[4]].ORI_BA_Status, Originator_WaitRes);
    MacTableDeleteAndResetEntry(pAd, pPort, e->wcid, peer.data(), TRUE);
}

TEST_F(VendorSettings, AddBlockAckKeepsARetrySeenPeerTo16AndUnderTheWepTkipRetryFlagGivesItAmsdu) {
    const std::array<UCHAR, 6> peer = {0x02, 0x11, 0x22, 0x33, 0x44, 0x56};
    struct Case {
        const char* name;
        UCHAR retrySeen, wepTkipRetries, asked;
        UCHAR window;  // 0: no session
        bool amsdu;
    };
    const Case cases[] = {
        {"unmarked, more than a window", 0, 0, 80, 64, false},
        {"retry seen, more than a window", 1, 0, 80, 16, false},
        {"retry seen, the peer's new size", 1, 0, 16, 16, false},
        {"retry seen, another size", 1, 0, 32, 32, false},
        {"retry seen, the largest window", 1, 0, 64, 64, false},
        {"retry seen, one past the largest window", 1, 0, 65, 16, false},
        {"WEP/TKIP retries, retry seen", 1, 1, 32, 0, true},
        {"WEP/TKIP retries, unmarked", 0, 1, 32, 32, false},
        {"WEP/TKIP retries, unmarked, more than a window", 0, 1, 80, 64, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PMAC_TAB_ENTRY e = MacTableInsertEntryWithRole(pAd, pPort, peer.data(), TRUE, ROLE_WLANIDX_AP);
        ASSERT_NE(e, nullptr);
        e->ValidAsCLI = 1;
        e->Sst = SST_ASSOC;
        e->BaSizeInUse = 64;
        e->bAtherosProtect = c.retrySeen;
        e->ClientStatusFlags &= ~fCLIENT_STATUS_AMSDU_INUSED;
        pPort->bNextDisableRxBA = c.wepTkipRetries;
        Bytes b(14, 0);
        std::memcpy(b.data() + 1, peer.data(), 6);
        b[7] = 2;
        b[8] = c.asked;
        ASSERT_EQ(Set(0xFF8C0025, b), NDIS_STATUS_SUCCESS);
        const UCHAR slot = e->BAOriWcidArray[2];
        if (c.window == 0) {
            EXPECT_EQ(slot, 0);
        } else {
            ASSERT_NE(slot, 0);
            EXPECT_EQ(pPort->BATable.BAOriEntry[slot].BAWinSize, c.window);
            EXPECT_EQ(pPort->BATable.BAOriEntry[slot].ORI_BA_Status, Originator_WaitRes);
        }
        EXPECT_EQ((e->ClientStatusFlags & fCLIENT_STATUS_AMSDU_INUSED) != 0, c.amsdu);
        EXPECT_EQ(e->BaSizeInUse, c.retrySeen ? 16 : 64);
        MacTableDeleteAndResetEntry(pAd, pPort, e->wcid, peer.data(), TRUE);
    }
    pPort->bNextDisableRxBA = 0;
}

}  // namespace test_vendor_settings
