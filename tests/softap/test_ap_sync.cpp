// The access point's sync machine on an adapter the host initialised over the emulated chip, whose radio
// sits on a simulated medium with a listening radio. Probe requests handed to machine 13 are answered on
// the air (or not) by the SSID rules, and tshark dissects every answer cleanly; the beacons of other
// networks record a legacy network and switch HT protection on in the chip's protection register.
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/chip/protection.h"
#include "driver/chip/reg_access.h"
#include "driver/frame/user_cfg.h"
#include "driver/mlme/mlme.h"
#include "driver/softap/ap.h"
#include "sim/air/medium.h"
#include "sim/device/chip_usb_device.h"
#include "tests/support/host_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace test_ap_sync {

using Bytes = std::vector<uint8_t>;
// kSta asks in the probe requests and kOther sends the foreign beacons. Both first bytes are 0x02,
// so the addresses are unicast and locally administered.
const UCHAR kSta[6] = {0x02, 0x5A, 0x00, 0x00, 0x00, 0x09};
const UCHAR kOther[6] = {0x02, 0x3C, 0x00, 0x00, 0x00, 0x04};
const UCHAR kBcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const Bytes kOwnSsid = {'k', 'x', '-', 's', 'y', 'n', 'c'};

// One information element: id, length, body. The length is a single byte, so a body must stay
// within 255 bytes; an empty body gives the two bytes 0, 0, which as an SSID element is the
// wildcard.
Bytes Ie(UCHAR id, const Bytes& body) {
    Bytes e = {id, static_cast<UCHAR>(body.size())};
    e.insert(e.end(), body.begin(), body.end());
    return e;
}

// Fixture for an access point with a listener beside it. Deliver runs machine 13 on a frame and
// lets simulated time pass; whatever probe response the chip sends then lands in heard_ and in the
// pcap. Tests change the port's fields directly between deliveries.
class ApSyncHost : public kxtest::HostFixture {
  protected:
    ApSyncHost() : HostFixture(131) {}
    void SetUp() override {
        air_ = std::make_unique<kxsim::Medium>(9);
        // The process id and the test name keep runs side by side from writing to the same
        // capture.
        path_ = ::testing::TempDir() + "ap_sync_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pcap";
        ASSERT_TRUE(air_->OpenPcap(path_));
        const auto radio = host_.AttachAir(air_.get());
        ASSERT_TRUE(radio.has_value());
        chipRadio_ = *radio;
        // The radio is attached before the adapter initialises, so the chip is already on the
        // medium when the driver comes up.
        HostFixture::SetUp();
        ASSERT_NE(pPort, nullptr);
        const unsigned ch = air_->Channel(chipRadio_);
        air_->AddRadio("listener", ch, [this](const kxsim::AirFrame& f) {
            // Only probe responses (first byte 0x50) from the chip's own radio are kept, so
            // beacons or other frames cannot disturb the answer counts.
            if (f.from == chipRadio_ && !f.bytes.empty() && f.bytes[0] == 0x50) heard_.push_back(f.bytes);
        });
        // Port 0 runs the driver's own access point.
        pAd->OpMode = OPMODE_AP;
        pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
        pPort->SoftAP.bAPStart = TRUE;
        pPort->Channel = static_cast<UCHAR>(ch);
        // The BSSID is the port's own address, which the answers are later expected to carry as
        // Address 2.
        std::memcpy(pPort->PortCfg.Bssid, pPort->CurrentAddress, 6);
        std::memcpy(pPort->PortCfg.Ssid, kOwnSsid.data(), kOwnSsid.size());
        pPort->PortCfg.SsidLen = static_cast<UCHAR>(kOwnSsid.size());
        pPort->CommonCfg.BeaconPeriod = 100;
        pPort->SoftAP.ApCfg.CapabilityInfo = 0x0421;
        pPort->SoftAP.ApCfg.PhyMode = PHY_11BGN_MIXED;
    }
    void TearDown() override {
        if (pAd != nullptr) {
            // The port goes back to a stopped station before the host is torn down, undoing what
            // SetUp and the tests set by hand.
            pAd->OpMode = 0;
            pPort->PortSubtype = PORTSUBTYPE_STA;
            pPort->SoftAP.bAPStart = FALSE;
        }
        HostFixture::TearDown();
        // The host was given a raw pointer to the medium, so it must let go before air_ is
        // destroyed.
        host_.DetachAir();
        air_->ClosePcap();
        air_.reset();
        // A failed test leaves its capture on disk for inspection.
        if (!HasFailure()) unlink(path_.c_str());
    }

    // A received frame handed to machine 13 as the MLME hands it over.
    void Deliver(ULONG msgType, const Bytes& frame, CHAR rssi = -40) {
        auto e = std::make_unique<MLME_QUEUE_ELEM>();
        e->Machine = 13;
        e->MsgType = msgType;
        e->PortNumber = 0;
        e->Rssi0 = rssi;
        e->Channel = pPort->Channel;
        // Checked before the copy, since the element's buffer has a fixed size. A failed ASSERT
        // here leaves only this helper, not the calling test.
        ASSERT_LE(frame.size(), sizeof(e->Msg));
        e->MsgLen = static_cast<ULONG>(frame.size());
        std::memcpy(e->Msg, frame.data(), frame.size());
        STATE_MACHINE* s = MlmeGetStateMachine(pPort, 13);
        ASSERT_NE(s, nullptr);
        // The action runs directly in this call, without going through the message queue, so the
        // state change is done on return; the 5 ms that follow are for an answer to reach the
        // listener.
        MlmeStateMachinePerformAction(pAd, s, e.get());
        host_.Run(kxsim::Ms(5));
    }
    static Bytes Mgmt(UCHAR subtype, const UCHAR* a1, const UCHAR* a2, const UCHAR* a3, const Bytes& rest) {
        // Management frames have type 0, so the subtype shifted by four is the whole first byte: 4
        // gives 0x40 (probe request), 8 gives 0x80 (beacon). The three addresses then start at
        // offsets 4, 10 and 16, sequence control at 22 and the body at 24.
        Bytes f = {static_cast<UCHAR>(subtype << 4), 0, 0, 0};
        f.insert(f.end(), a1, a1 + 6);
        f.insert(f.end(), a2, a2 + 6);
        f.insert(f.end(), a3, a3 + 6);
        f.insert(f.end(), {0x20, 0x00});
        f.insert(f.end(), rest.begin(), rest.end());
        return f;
    }
    Bytes ProbeRequest(const Bytes& ssidIe) const {
        // The caller's element goes first. Passing one with another id therefore yields a request
        // that does not open with an SSID, as the "rates before the SSID" case needs.
        Bytes ies = ssidIe;
        const Bytes rates = Ie(1, {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24});
        ies.insert(ies.end(), rates.begin(), rates.end());
        return Mgmt(4, kBcast, kSta, kBcast, ies);
    }
    // A beacon of another network on channel ch.
    Bytes OtherBeacon(UCHAR ch, size_t rates, int erp, bool ht) const {
        // Twelve bytes of fixed fields: timestamp, beacon interval 100 and capabilities. The
        // elements therefore begin at frame offset 36.
        Bytes body = {0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0x01, 0x04};
        const Bytes ssid = Ie(0, {'n', 'e', 'x', 't'});
        body.insert(body.end(), ssid.begin(), ssid.end());
        const Bytes all = {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
        // The first eight rates go in element 1 and the rest in element 50 below: 12 rates split
        // into 8 and 4, while 4 rates give no element 50. The count must not exceed the 12 in the
        // list.
        const Bytes sup = Ie(1, Bytes(all.begin(), all.begin() + static_cast<long>(std::min<size_t>(rates, 8))));
        body.insert(body.end(), sup.begin(), sup.end());
        const Bytes ds = Ie(3, {ch});
        body.insert(body.end(), ds.begin(), ds.end());
        if (erp >= 0) {
            const Bytes e = Ie(42, {static_cast<UCHAR>(erp)});
            body.insert(body.end(), e.begin(), e.end());
        }
        if (rates > 8) {
            const Bytes ext = Ie(50, Bytes(all.begin() + 8, all.begin() + static_cast<long>(rates)));
            body.insert(body.end(), ext.begin(), ext.end());
        }
        if (ht) {
            // The element has the HT capabilities length of 26 bytes; its content is filler, as
            // the cases turn on its presence.
            const Bytes h = Ie(45, Bytes(26, 0x11));
            body.insert(body.end(), h.begin(), h.end());
        }
        return Mgmt(8, kBcast, kOther, kOther, body);
    }
    // Reads the emulated chip's register itself, at the remapped bus address, so the test sees
    // what reached the chip rather than a copy in the driver.
    uint32_t ProtectReg() { return host_.Chip()->Register(KxRemapCrAddress(KX_PROT_CTRL_REG)); }
    void SetProtectReg(uint32_t v) { host_.Chip()->SetRegister(KxRemapCrAddress(KX_PROT_CTRL_REG), v); }

    std::unique_ptr<kxsim::Medium> air_;
    kxsim::Medium::RadioId chipRadio_ = 0;
    // Whole frames in order of arrival; tests clear it before a delivery so that its size is the
    // number of answers to that one request.
    std::vector<Bytes> heard_;
    std::string path_;
};

// Each row sends one request and expects exactly one answer or none. A hidden SSID must be asked
// for by its full name, and an SSID starting with "DIRECT-" is answered only when the port is a
// group owner.
TEST_F(ApSyncHost, ProbeRequestsAreAnsweredBySsid) {
    struct Case {
        const char* name;
        ULONG subtype;
        bool hidden;
        Bytes ssidIe;
        bool answered;
    } cases[] = {
        {"wildcard", PORTSUBTYPE_DRIVER_AP, false, Ie(0, {}), true},
        {"own SSID", PORTSUBTYPE_DRIVER_AP, false, Ie(0, kOwnSsid), true},
        {"other SSID of the same length", PORTSUBTYPE_DRIVER_AP, false, Ie(0, {'k', 'x', '-', 's', 'y', 'n', 'k'}),
         false},
        {"prefix of the own SSID", PORTSUBTYPE_DRIVER_AP, false, Ie(0, {'k', 'x', '-'}), false},
        {"own SSID and more", PORTSUBTYPE_DRIVER_AP, false, Ie(0, {'k', 'x', '-', 's', 'y', 'n', 'c', '2'}), false},
        {"wildcard to a hidden SSID", PORTSUBTYPE_DRIVER_AP, true, Ie(0, {}), false},
        {"own SSID to a hidden SSID", PORTSUBTYPE_DRIVER_AP, true, Ie(0, kOwnSsid), true},
        {"SSID of 33 bytes", PORTSUBTYPE_DRIVER_AP, false, Ie(0, Bytes(33, 'k')), false},
        {"rates before the SSID", PORTSUBTYPE_DRIVER_AP, false, Ie(1, {0x82}), false},
        {"DIRECT- SSID to an access point", PORTSUBTYPE_DRIVER_AP, false,
         Ie(0, {'D', 'I', 'R', 'E', 'C', 'T', '-', 'a', 'b'}), false},
        {"DIRECT- SSID to a group owner", PORTSUBTYPE_P2PGO, false,
         Ie(0, {'D', 'I', 'R', 'E', 'C', 'T', '-', 'x', 'Y'}), true},
        {"DIRECT SSID without the dash to a group owner", PORTSUBTYPE_P2PGO, false,
         Ie(0, {'D', 'I', 'R', 'E', 'C', 'T', 'x', 'Y'}), false},
    };
    size_t answers = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pPort->PortSubtype = c.subtype;
        pPort->SoftAP.ApCfg.bHideSsid = c.hidden ? 1 : 0;
        heard_.clear();
        Deliver(APKX2_PEER_PROBE_REQ, ProbeRequest(c.ssidIe));
        // An exact count, so a request answered twice fails as well.
        ASSERT_EQ(heard_.size(), c.answered ? 1u : 0u);
        if (!c.answered) continue;
        ++answers;
        const Bytes& f = heard_[0];
        // 24 bytes of header, 12 of fixed fields and 2 of element header make 38; with the 7 bytes
        // of "kx-sync" the frame must have at least 45.
        ASSERT_GE(f.size(), 38u + kOwnSsid.size());
        EXPECT_EQ(Bytes(f.begin() + 4, f.begin() + 10), Bytes(kSta, kSta + 6)) << "to the asking station";
        EXPECT_EQ(Bytes(f.begin() + 10, f.begin() + 16), Bytes(pPort->CurrentAddress, pPort->CurrentAddress + 6));
        // The SSID element is the first after the fixed fields. It holds the port's own name even
        // where the request asked for a "DIRECT-" one.
        EXPECT_EQ(Bytes(f.begin() + 36, f.begin() + 38 + static_cast<long>(kOwnSsid.size())), Ie(0, kOwnSsid))
            << "the full SSID, hidden or not";
    }
    // The last rows left the port a group owner.
    pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;

    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    // The capture is closed before tshark reads it, so that it is complete on disk.
    air_->ClosePcap();
    size_t responses = 0;
    for (const kxtest::DissectedFrame& d : kxtest::Dissect(path_)) {
        if (d.typeSubtype != "0x0005") continue;
        ++responses;
        EXPECT_FALSE(d.malformed);
        EXPECT_FALSE(d.expertError);
    }
    // The capture must hold as many probe responses as there were answered rows, four with this
    // table.
    EXPECT_EQ(responses, answers);
    std::string ssids =
        kxtest::RunCommand("tshark -n -r " + path_ + " -Y wlan.fc.type_subtype==5 -T fields -e wlan.ssid 2>/dev/null");
    // tshark names the SSID in text or, in some versions, in hex.
    std::string text, hex;
    for (size_t i = 0; i < answers; ++i) text += "kx-sync\n";
    for (size_t i = 0; i < answers; ++i) hex += "6b782d73796e63\n";
    EXPECT_TRUE(ssids == text || ssids == hex) << ssids;
}

TEST_F(ApSyncHost, AStoppedAccessPointOnPortOneIgnoresProbeRequests) {
    // Port 0 stands in for port number 1 here: the rule looks at the port's number.
    pPort->PortNumber = 1;
    // The same port object now stands in slots 0 and 1, so the element's port number 1 has an
    // entry in the list.
    pAd->PortList[1] = pPort;
    pPort->SoftAP.bAPStart = FALSE;
    // Builds its own element because Deliver fixes the port number at 0. Returns how many answers
    // one wildcard request drew.
    auto probe = [&] {
        heard_.clear();
        auto e = std::make_unique<MLME_QUEUE_ELEM>();
        const Bytes f = ProbeRequest(Ie(0, {}));
        e->MsgType = APKX2_PEER_PROBE_REQ;
        e->PortNumber = 1;
        e->MsgLen = static_cast<ULONG>(f.size());
        std::memcpy(e->Msg, f.data(), f.size());
        MlmeStateMachinePerformAction(pAd, MlmeGetStateMachine(pPort, 13), e.get());
        host_.Run(kxsim::Ms(5));
        return heard_.size();
    };
    EXPECT_EQ(probe(), 0u);
    // bAPStart is still FALSE here, so the subtype alone makes the difference.
    pPort->PortSubtype = PORTSUBTYPE_P2PGO;
    EXPECT_EQ(probe(), 1u) << "a group owner answers";
    pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
    pPort->SoftAP.bAPStart = TRUE;
    EXPECT_EQ(probe(), 1u) << "a started access point answers";
    // Undone before TearDown, which would otherwise meet one port object in two slots.
    pAd->PortList[1] = nullptr;
    pPort->PortNumber = 0;
}

// Up to 4 rates without an ERP element, or ERP bit 0, count as legacy and stamp LastOlbcTime.
// Protection is wider: 5 rates, ERP bit 1 or a plain non-HT network switch it on too. An rssi of
// 56 suppresses it where 55 does not, and a beacon naming another channel has no effect.
TEST_F(ApSyncHost, BeaconsOfOtherNetworksSetProtection) {
    struct Case {
        const char* name;
        int channelOffset;
        size_t rates;
        int erp;  // -1: no ERP element
        bool ht;
        CHAR rssi;
        bool legacy;
        bool htProtect;
    } cases[] = {
        {"802.11b network of 4 rates", 0, 4, -1, false, -60, true, true},
        {"802.11g network of 5 rates", 0, 5, -1, false, -60, false, true},
        {"802.11g network with non-ERP stations", 0, 12, 0x01, false, -60, true, true},
        {"802.11g network with protection only", 0, 12, 0x02, false, -60, false, true},
        {"HT network", 0, 12, 0x00, true, -60, false, false},
        {"strong non-HT network", 0, 12, 0x00, false, 56, false, false},
        {"non-HT network just under the floor", 0, 12, 0x00, false, 55, false, true},
        {"802.11b network on another channel", 1, 4, -1, false, -60, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A marker no real clock reading will equal: if it is still there after the delivery, no
        // legacy network was recorded.
        pPort->SoftAP.LastOlbcTime = ~0ULL;
        pPort->CommonCfg.AddHtInfo2.OperaionMode = 0;
        pPort->CommonCfg.AddHtInfo2.Rest = 0x15;
        SetProtectReg(0);
        // Deliver lets simulated time run, so the recorded time is checked against a range taken
        // around it, not one exact value.
        const ULONGLONG before = pAd->Mlme.MlmeCurrentTime;
        Deliver(APKX2_PEER_BEACON,
                OtherBeacon(static_cast<UCHAR>(pPort->Channel + c.channelOffset), c.rates, c.erp, c.ht), c.rssi);
        const ULONGLONG after = pAd->Mlme.MlmeCurrentTime;
        if (c.legacy) {
            EXPECT_GE(pPort->SoftAP.LastOlbcTime, before);
            EXPECT_LE(pPort->SoftAP.LastOlbcTime, after);
        } else {
            EXPECT_EQ(pPort->SoftAP.LastOlbcTime, ~0ULL);
        }
        EXPECT_EQ(pPort->CommonCfg.AddHtInfo2.OperaionMode, c.htProtect ? 1 : 0);
        EXPECT_EQ(pPort->CommonCfg.AddHtInfo2.Rest, 0x15) << "the rest of the HT operation word is kept";
        // The mask is bits 16, 17 and 20, and protection counts as on only when all three are set.
        // The register was zeroed above, so they can only come from this delivery.
        EXPECT_EQ((ProtectReg() & 0x130000u) == 0x130000u, c.htProtect) << std::hex << ProtectReg();
    }

    // Already in mode 1: nothing is programmed again.
    pPort->CommonCfg.AddHtInfo2.OperaionMode = 1;
    // With the register zeroed and the mode already 1, any new programming would show as a nonzero
    // value.
    SetProtectReg(0);
    Deliver(APKX2_PEER_BEACON, OtherBeacon(pPort->Channel, 12, 0, false), -60);
    EXPECT_EQ(ProtectReg(), 0u);
    // A non-HT access point never switches HT protection on.
    pPort->CommonCfg.AddHtInfo2.OperaionMode = 0;
    pPort->SoftAP.ApCfg.PhyMode = PHY_11BG_MIXED;
    Deliver(APKX2_PEER_BEACON, OtherBeacon(pPort->Channel, 12, 0, false), -60);
    EXPECT_EQ(pPort->CommonCfg.AddHtInfo2.OperaionMode, 0);
    // A probe response of another network to an access point changes nothing and sends nothing.
    heard_.clear();
    pPort->SoftAP.LastOlbcTime = 0;
    // Four rates and ERP bit 0 would mark a legacy network if this came as a beacon. Changing the
    // first byte to 0x50 makes it a probe response, whose fixed fields have the same layout.
    Bytes rsp = OtherBeacon(pPort->Channel, 4, 1, false);
    rsp[0] = 0x50;
    Deliver(APKX2_PEER_PROBE_RSP, rsp, -60);
    EXPECT_EQ(pPort->SoftAP.LastOlbcTime, 0u);
    EXPECT_TRUE(heard_.empty());
}

}  // namespace test_ap_sync
