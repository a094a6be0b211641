// The utility's access-point requests against the driver's own SoftAP with three simulated client stations
// on the air, issued by the host through the miniport's OID handler: the station list (entry size, a short
// buffer refused without a byte written past it), the access list (a refused station is disassociated on
// the air and leaves the chip's client table), the hidden-SSID option (the next beacons on the air carry no
// SSID), the LED status (the firmware's LED command) and the block-ack table after a station's ADDBA.
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/chip/fw_cmd.h"
#include "driver/frame/user_cfg.h"
#include "driver/softap/ap.h"
#include "driver/softap/mac_table.h"
#include "host/native_wifi_os.h"
#include "platform/kernel/sim_kernel.h"
#include "sim/air/medium.h"
#include "sim/device/chip_usb_device.h"
#include "sim/device/firmware.h"
#include "sim/device/wtbl_model.h"
#include "sim/peers/client_station.h"
#include "tests/support/host_fixture.h"
#include "tests/vendoroid/vendor_own_ap.h"

namespace test_vendor_ap {

using Bytes = std::vector<uint8_t>;

constexpr NDIS_OID kQueryMacTable = 0xFF0C0029;
constexpr NDIS_OID kSetAcl = 0xFF8C0046;
constexpr NDIS_OID kSetApConfig = 0xFF8C0040;
constexpr NDIS_OID kQueryApConfig = 0x0D71010F;
constexpr NDIS_OID kSetLedMode = 0xFFF10294;
constexpr NDIS_OID kQueryBatable = 0xFF0C0025;

uint32_t Le32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
void PutLe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

class VendorApHost : public kxtest::HostFixture {
  protected:
    VendorApHost() : HostFixture(65) {}
    void SetUp() override {
        air_ = std::make_unique<kxsim::Medium>(9);
        pcap_ = ::testing::TempDir() + "vendor_ap_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pcap";
        ASSERT_TRUE(air_->OpenPcap(pcap_));
        const auto radio = host_.AttachAir(air_.get());
        ASSERT_TRUE(radio.has_value());
        chipRadio_ = *radio;
        HostFixture::SetUp();
        ASSERT_NE(pPort, nullptr);
        ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
        channel_ = air_->Channel(chipRadio_);
        air_->AddRadio("listener", channel_, [this](const kxsim::AirFrame& f) {
            if (f.from != chipRadio_ || f.bytes.size() < 24) return;
            std::lock_guard<std::mutex> lk(mu_);
            heard_.push_back(f.bytes);
        });
        os_ = std::make_unique<kxhost::NativeWifiOs>(host_);
        StartAp();
        for (uint8_t i = 0; i < 3; ++i) {
            kxpeer::StationConfig sc;
            sc.name = "sta" + std::to_string(i);
            sc.address = {0x02, 0x11, 0x22, 0x33, 0x44, static_cast<uint8_t>(0x60 + i)};
            sc.channel = channel_;
            stations_.push_back(std::make_unique<kxpeer::ClientStation>(*air_, sc));
            Join(*stations_.back());
        }
    }
    void TearDown() override {
        kxtest::VendorStopOwnAp(host_, pAd, pPort, os_.get());
        HostFixture::TearDown();
        os_.reset();
        stations_.clear();
        host_.DetachAir();
        air_->ClosePcap();
        air_.reset();
        if (!HasFailure() && std::getenv("KX_KEEP_PCAP") == nullptr) unlink(pcap_.c_str());
    }
    void StartAp() {
        kxtest::VendorStartOwnAp(host_, pAd, pPort, static_cast<UCHAR>(channel_), ssid_, DOT11_AUTH_ALGO_80211_OPEN,
                                 DOT11_CIPHER_ALGO_NONE);
    }
    void Join(kxpeer::ClientStation& sta) {
        sta.Scan({channel_}, 250);
        host_.Run(kxsim::Ms(300));
        ASSERT_TRUE(sta.Connect(ssid_));
        ASSERT_TRUE(host_.RunUntil([&] { return sta.Connected(); }, kxsim::Ms(3000)));
        host_.Run(kxsim::Ms(50));
    }
    std::vector<Bytes> TakeHeard() {
        std::lock_guard<std::mutex> lk(mu_);
        std::vector<Bytes> h;
        h.swap(heard_);
        return h;
    }
    bool InChip(const kxpeer::Mac& a) { return host_.Chip()->Wtbl().FindPeer(a.data()).has_value(); }
    // The SSID element's body of every beacon heard.
    std::vector<std::string> BeaconSsids(const std::vector<Bytes>& heard) {
        std::vector<std::string> out;
        for (const Bytes& f : heard) {
            if (f[0] != 0x80 || f.size() < 38 || f[36] != 0) continue;
            const size_t len = f[37];
            if (38 + len > f.size()) continue;
            out.emplace_back(f.begin() + 38, f.begin() + 38 + static_cast<long>(len));
        }
        return out;
    }

    std::unique_ptr<kxsim::Medium> air_;
    std::unique_ptr<kxhost::NativeWifiOs> os_;
    std::vector<std::unique_ptr<kxpeer::ClientStation>> stations_;
    kxsim::Medium::RadioId chipRadio_ = 0;
    unsigned channel_ = 1;
    std::string pcap_;
    std::string ssid_ = "kx-vendor";
    std::mutex mu_;
    std::vector<Bytes> heard_;
};

TEST_F(VendorApHost, TheStationListHasOneTwelveByteEntryPerStationAndNeverOverflows) {
    kxhost::OidResult r = os_->Query(kQueryMacTable, 388);
    ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(r.bytesWritten, 4u + 3 * 12);
    ASSERT_EQ(Le32(r.buffer, 0), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const uint8_t* e = r.buffer.data() + 4 + 12 * i;
        bool known = false;
        for (auto& s : stations_) {
            if (std::memcmp(e, s->Address().data(), 6) == 0) {
                known = true;
                EXPECT_EQ(e[6], s->Aid() & 0xFF);  // the association ID the station was given
            }
        }
        EXPECT_TRUE(known);
        EXPECT_EQ(e[7], 0);  // awake
    }
    // Room for two entries: refused with the full size needed; nothing is written into the buffer the
    // host handed down (and nothing past it: the host's buffer is exactly that long).
    r = os_->Query(kQueryMacTable, 4 + 2 * 12);
    EXPECT_EQ(r.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(r.bytesNeeded, 388u);
    EXPECT_EQ(r.bytesWritten, 0u);
}

TEST_F(VendorApHost, AnAccessListRefusingAStationDisassociatesItOnTheAir) {
    const kxpeer::Mac refused = stations_[1]->Address();
    Bytes acl(8 + 8, 0);
    PutLe32(acl, 0, 2);  // the listed stations are refused
    PutLe32(acl, 4, 1);
    std::memcpy(acl.data() + 8, refused.data(), 6);
    TakeHeard();
    ASSERT_EQ(os_->Set(kSetAcl, acl).status, NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(50));
    // On the air: a Disassociation to the refused station, reason 2, and to nobody else.
    std::vector<kxpeer::Mac> disassociated;
    for (const Bytes& f : TakeHeard()) {
        if (f[0] != 0xA0 || f.size() < 26) continue;
        EXPECT_EQ(f[24] | f[25] << 8, 2);
        kxpeer::Mac to;
        std::memcpy(to.data(), f.data() + 4, 6);
        disassociated.push_back(to);
    }
    EXPECT_EQ(disassociated, std::vector<kxpeer::Mac>{refused});
    EXPECT_FALSE(stations_[1]->Connected());
    EXPECT_FALSE(InChip(refused));
    EXPECT_TRUE(stations_[0]->Connected() && InChip(stations_[0]->Address()));
    EXPECT_TRUE(stations_[2]->Connected() && InChip(stations_[2]->Address()));
    // A record longer than the list is accepted and ignored: the refused station's list is kept.
    Bytes tooLong(265, 0);
    ASSERT_EQ(os_->Set(kSetAcl, tooLong).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->SoftAP.AccessControlList.Policy, 2u);
    EXPECT_EQ(pPort->SoftAP.AccessControlList.Num, 1u);
    // A record of exactly the list's size is taken: an empty allow-all list.
    Bytes full(264, 0);
    ASSERT_EQ(os_->Set(kSetAcl, full).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(pPort->SoftAP.AccessControlList.Policy, 0u);
    EXPECT_EQ(pPort->SoftAP.AccessControlList.Num, 0u);
    // A count larger than the entries the record carries takes only those carried: one of three claimed,
    // and none from a record of the two words alone.
    struct Case {
        size_t entries;  // carried
        ULONG num;       // claimed
        ULONG kept;
    };
    for (const Case& c : {Case{1, 3, 1}, Case{0, 2, 0}, Case{2, 2, 2}}) {
        SCOPED_TRACE(c.entries);
        Bytes record(8 + 8 * c.entries, 0);
        PutLe32(record, 0, 1);  // only the listed stations are allowed
        PutLe32(record, 4, c.num);
        for (size_t k = 0; k < c.entries; ++k) record[8 + 8 * k] = static_cast<uint8_t>(0x02 + k);
        ASSERT_EQ(os_->Set(kSetAcl, record).status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(pPort->SoftAP.AccessControlList.Num, c.kept);
    }
}

TEST_F(VendorApHost, AHiddenSsidSetTakesTheSsidOutOfTheBeaconsOnTheAir) {
    host_.Run(kxsim::Ms(300));
    for (const std::string& s : BeaconSsids(TakeHeard())) EXPECT_EQ(s, ssid_);
    Bytes config(32, 0);
    PutLe32(config, 12, 1);   // HideSsid
    PutLe32(config, 24, 60);  // AgeoutTime
    ASSERT_EQ(os_->Set(kSetApConfig, config).status, NDIS_STATUS_SUCCESS);
    // The chip beacons at each TBTT from the template it holds until the driver hands over its next beacon
    // (at the latest its 200 ms beacon timer).
    host_.Run(kxsim::Ms(250));
    TakeHeard();
    host_.Run(kxsim::Ms(500));
    const std::vector<std::string> hidden = BeaconSsids(TakeHeard());
    ASSERT_FALSE(hidden.empty());
    for (const std::string& s : hidden) EXPECT_EQ(s.find(ssid_), std::string::npos);
    const kxhost::OidResult q = os_->Query(kQueryApConfig, 32);
    ASSERT_EQ(q.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Le32(q.buffer, 12), 1u);
    EXPECT_EQ(Le32(q.buffer, 24), 60u);
    // A value of 2 is not 1: the SSID comes back into the beacons.
    PutLe32(config, 12, 2);
    ASSERT_EQ(os_->Set(kSetApConfig, config).status, NDIS_STATUS_SUCCESS);
    // The chip beacons at each TBTT from the template it holds until the driver hands over its next beacon
    // (at the latest its 200 ms beacon timer).
    host_.Run(kxsim::Ms(250));
    TakeHeard();
    host_.Run(kxsim::Ms(500));
    const std::vector<std::string> shown = BeaconSsids(TakeHeard());
    ASSERT_FALSE(shown.empty());
    for (const std::string& s : shown) EXPECT_EQ(s, ssid_);
}

TEST_F(VendorApHost, TheLedStatusReachesTheFirmwareAndAShortRecordDoesNot) {
    pAd->RegistryCfg.LedCustMode = 1;  // access point: statuses 0 to 3 are the LED behaviour
    auto ledCommands = [&] {
        std::vector<uint32_t> v;
        for (const auto& p : host_.Firmware()->Packets()) {
            if (p.extCommand == EXT_CMD_LED_CTRL && p.payload.size() >= 8) {
                v.push_back(Le32(Bytes(p.payload.begin(), p.payload.begin() + 8), 4));
            }
        }
        return v;
    };
    const size_t before = ledCommands().size();
    Bytes led(8, 0);
    led[4] = 2;
    ASSERT_EQ(os_->Set(kSetLedMode, led).status, NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(20));
    std::vector<uint32_t> after = ledCommands();
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_EQ(after.back(), 2u);
    // Four bytes: refused, and the LED is left alone.
    EXPECT_EQ(os_->Set(kSetLedMode, Bytes(4, 1)).status, NDIS_STATUS_INVALID_LENGTH);
    // A status the LED mode does not serve: a failure.
    led[4] = 9;
    EXPECT_EQ(os_->Set(kSetLedMode, led).status, NDIS_STATUS_FAILURE);
    host_.Run(kxsim::Ms(20));
    EXPECT_EQ(ledCommands().size(), before + 1);
}

TEST_F(VendorApHost, TheBlockAckTableShowsTheSessionAStationOpened) {
    kxhost::OidResult r = os_->Query(kQueryBatable, 3076);
    ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(r.bytesWritten, 3076u);
    EXPECT_EQ(r.buffer[3073], 0);  // no recipient session yet
    stations_[2]->RequestBlockAck(5, 32);
    host_.Run(kxsim::Ms(100));
    r = os_->Query(kQueryBatable, 3076);
    ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(r.buffer[3073], 1);
    const uint8_t* rec = r.buffer.data() + 1536;
    EXPECT_EQ(0, std::memcmp(rec, stations_[2]->Address().data(), 6));
    EXPECT_EQ(rec[6], 1 << 5);  // the TID's bit of the receive bitmap
    EXPECT_GT(rec[8 + 5], 0);   // the window size of TID 5
    EXPECT_LE(rec[8 + 5], 64);
    EXPECT_EQ(Le32(r.buffer, 1536 + 16 + 4 * 5), 1u);
    EXPECT_EQ(Le32(r.buffer, 1536 + 16 + 4 * 4), 0u);
    // One byte short: too short, the size needed.
    r = os_->Query(kQueryBatable, 3075);
    EXPECT_EQ(r.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(r.bytesNeeded, 3076u);
}

}  // namespace test_vendor_ap
