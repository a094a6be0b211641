// Every statistics answer the adapter gives, under both drivers, against counts kept outside it. On a
// WPA2-PSK link the operating system made, the access point sends frames to the station and to all, the
// operating system sends frames to the distribution system, a radio beside the access point sends a frame as
// the access point whose CCMP MIC is broken, and one bulk-out transfer is lost on its way to the chip (the
// chip answers it with an error; the driver sends it again). Then each answer's growth over the run is held
// against what was counted outside the driver: the frames the emulated chip passed up on its frame pipe
// (without an error bit, with one), the frames of this station that carry an MSDU on the air (tshark's
// reading of the capture), the frames the operating system was indicated and the sends it saw fail.
// Answers: the general counters (both drivers), OID_GEN_STATISTICS, OID_DOT11_STATISTICS and the utility's
// statistics request (pennoc), the 802.3 and legacy 802.11 queries and the utility's link status (the bytes
// received, both drivers).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/native_wifi_os.h"
#include "host/ndis5_os.h"
#include "host/os_adhoc.h"
#include "host/os_connect.h"
#include "sim/device/chip_usb_device.h"
#include "sim/device/rx_device.h"
#include "sim/peers/access_point.h"
#include "sim/peers/ieee80211.h"
#include "sim/peers/peer_crypto.h"
#include "tests/mlme/host_air_fixture.h"
#include "tests/support/air_evidence.h"
#include "tests/support/ostrel_air_fixture.h"

namespace test_statistics_air {

using kxhost::Bytes;
using kxpeer::Mac;

constexpr uint16_t kEtherTypeTest = 0x88B5;
constexpr int kToStation = 20;
constexpr int kToAll = 3;
constexpr int kFromOs = 20;
constexpr int kAfterLoss = 5;
constexpr int kWhileDown = 3;  // the last to all
const char* const kPassphrase = "kx-statistics-passphrase";
const Mac kDsHost = {0x02, 0xD5, 0x00, 0x00, 0x00, 0x0B};

// The general counters (8 bytes each) and the queries both drivers answer alike.
constexpr NDIS_OID kXmitOk = 0x00020101;
constexpr NDIS_OID kRcvOk = 0x00020102;
constexpr NDIS_OID kXmitError = 0x00020103;
constexpr NDIS_OID kRcvError = 0x00020104;
constexpr NDIS_OID kRcvNoBuffer = 0x00020105;
constexpr NDIS_OID kRcvCrcError = 0x0002020D;
constexpr NDIS_OID kGeneral[] = {kXmitOk, kRcvOk, kXmitError, kRcvError, kRcvNoBuffer, kRcvCrcError};
constexpr NDIS_OID k8023Counters[] = {0x01020101, 0x01020102, 0x01020103};  // alignment errors, collisions
constexpr NDIS_OID kLegacyStatistics = 0x0D020212;                          // OID_802_11_STATISTICS
// pennoc's own.
constexpr NDIS_OID kGenStatistics = 0x00020106;
constexpr NDIS_OID kDot11Statistics = 0x0E020183;
constexpr NDIS_OID kVendorStatistics = 0xFF0C000B;
constexpr NDIS_OID kDot11DisconnectRequest = 0x0E01018E;
constexpr NDIS_OID kDot11HardwarePhyState = 0x0E010190;
constexpr NDIS_OID kVendorLinkStatusN6 = 0xFF0C0009;
constexpr NDIS_OID kVendorLinkStatusN5 = 0x0D710102;

kxpeer::ApConfig Network() {
    kxpeer::ApConfig c;
    c.ssid = "kx-statistics";
    c.channel = 6;
    c.bssid = {0x02, 0x11, 0xBB, 0xCC, 0xDD, 0x0B};  // an odd second byte: only byte 0 tells a group
    c.security = kxpeer::SecurityConfig::Wpa2Psk(kPassphrase);
    return c;
}

uint64_t Le(const Bytes& b, size_t at, size_t n = 8) {
    uint64_t v = 0;
    for (size_t i = 0; i < n && at + i < b.size(); ++i) v |= static_cast<uint64_t>(b[at + i]) << (8 * i);
    return v;
}

Bytes Body(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed * 31 + i * 7);
    return b;
}

// A radio beside the access point that only sends what the test forges.
class Forger : public kxpeer::RadioPeer {
  public:
    Forger(kxsim::Medium& air, unsigned channel)
        : RadioPeer(air, "forger", {0x02, 0xBA, 0xD0, 0x00, 0x00, 0x0B}, channel) {}
    using RadioPeer::Inject;

  protected:
    void OnFrame(const kxsim::AirFrame&) override {}
};

// A data frame of the access point to the station under its pairwise key, its MIC broken.
Bytes BrokenMicFrame(const Mac& bssid, const Mac& station, const Bytes& tk) {
    Bytes h = {0x08, 0x02, 0, 0};
    h.insert(h.end(), station.begin(), station.end());
    h.insert(h.end(), bssid.begin(), bssid.end());
    h.insert(h.end(), kDsHost.begin(), kDsHost.end());
    h.insert(h.end(), {0x10, 0x7D});
    Bytes body = kxpeer::Snap(kEtherTypeTest);
    const Bytes rest = Body(60, 9);
    body.insert(body.end(), rest.begin(), rest.end());
    Bytes f = kxpeer::CcmpEncrypt(tk, h, body, 5000000, 0);
    f.back() ^= 0x5A;
    return f;
}

// The access point's frames from the distribution system: kToStation to the station, then kToAll to all,
// `step` run after each.
void ApSends(kxpeer::AccessPoint& ap, const Mac& station, const std::function<void()>& step) {
    for (int i = 0; i < kToStation + kToAll; ++i) {
        kxpeer::Msdu m;
        m.da = i < kToStation ? station : kxpeer::kBroadcastMac;
        m.sa = kDsHost;
        m.payload = kxpeer::Snap(kEtherTypeTest);
        const Bytes body = Body(80, static_cast<uint8_t>(i));
        m.payload.insert(m.payload.end(), body.begin(), body.end());
        ap.SendFromDs(m);
        step();
    }
}

// What the adapter answers, as numbers: each query's value (or the status of one that gives none).
struct Answers {
    std::vector<uint64_t> general;  // kGeneral's order
    std::vector<uint64_t> dot3;     // k8023Counters' order
    NDIS_STATUS legacyStatus = NDIS_STATUS_SUCCESS;
    uint64_t rxBytes = 0;  // the utility's link status: bytes received
    // pennoc only.
    Bytes genStatistics, dot11, vendor;
};

// One query's answer, under either driver.
struct Reply {
    NDIS_STATUS status;
    uint32_t written;
    Bytes buffer;
};

// The queries both drivers answer: the general counters, the 802.3 counters, the legacy 802.11 statistics
// and the utility's link status (its code in the build).
Answers AskBoth(const std::function<Reply(NDIS_OID, uint32_t)>& query, NDIS_OID linkStatus) {
    Answers a;
    for (NDIS_OID oid : kGeneral) {
        const Reply r = query(oid, 8);
        EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS) << std::hex << oid;
        EXPECT_EQ(r.written, 8u) << std::hex << oid;
        a.general.push_back(Le(r.buffer, 0));
    }
    for (NDIS_OID oid : k8023Counters) {
        const Reply r = query(oid, 4);
        EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS) << std::hex << oid;
        a.dot3.push_back(Le(r.buffer, 0, 4));
    }
    a.legacyStatus = query(kLegacyStatistics, 64).status;
    const Reply r = query(linkStatus, 20);
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    a.rxBytes = Le(r.buffer, 12, 4);
    return a;
}

// What was counted outside the driver.
struct Outside {
    kxdev::RxCounts chip;
    uint64_t osReceived = 0;  // frames of the test EtherType the operating system was indicated
    uint64_t osGroupReceived = 0;
    uint64_t osIndicated = 0;  // every frame indicated
    uint64_t osFailedSends = 0;
    uint64_t airSent = 0;  // this station's frames carrying an MSDU on the air, first transmissions
    uint64_t airSentGroup = 0;
};

kxdev::RxCounts Minus(const kxdev::RxCounts& a, const kxdev::RxCounts& b) {
    kxdev::RxCounts d;
    d.clean = a.clean - b.clean;
    d.cleanLong = a.cleanLong - b.cleanLong;
    d.cleanLongBytes = a.cleanLongBytes - b.cleanLongBytes;
    d.cleanGroupData = a.cleanGroupData - b.cleanGroupData;
    d.failedCheck = a.failedCheck - b.failedCheck;
    d.fcsErrors = a.fcsErrors - b.fcsErrors;
    return d;
}

void CountAir(const std::string& pcap, const Mac& self, Outside* out) {
    const std::string me = kxtest::AirAddress(self.data());
    for (const kxtest::AirRecord& r : kxtest::ReadAir(pcap)) {
        if (r.ta != me || !r.CarriesPayload() || r.retry) continue;
        ++out->airSent;
        if (r.GroupAddressed()) ++out->airSentGroup;
    }
}

// The growth of every answer against its outside count, under either driver.
void CheckGeneral(const Answers& before, const Answers& after, const Outside& o) {
    auto grew = [&](size_t i) { return after.general[i] - before.general[i]; };
    EXPECT_EQ(grew(0), o.airSent) << "OID_GEN_XMIT_OK against this station's frames on the air";
    EXPECT_EQ(o.airSent, static_cast<uint64_t>(kFromOs + kAfterLoss)) << "every frame the OS sent is on the air once";
    EXPECT_EQ(grew(1), o.chip.clean) << "OID_GEN_RCV_OK against the frames the chip passed up whole";
    EXPECT_GE(o.chip.clean, static_cast<uint64_t>(kToStation + kToAll));
    EXPECT_EQ(grew(2), o.osFailedSends) << "OID_GEN_XMIT_ERROR against the sends the OS saw fail";
    EXPECT_EQ(grew(3), o.chip.failedCheck) << "OID_GEN_RCV_ERROR against the frames the chip flagged";
    EXPECT_EQ(o.chip.failedCheck, 1u) << "the chip flagged the broken MIC";
    EXPECT_EQ(grew(4), 0u) << "OID_GEN_RCV_NO_BUFFER: the OS returned every frame it was indicated";
    EXPECT_EQ(grew(5), o.chip.fcsErrors) << "OID_GEN_RCV_CRC_ERROR against the chip's FCS errors";
    EXPECT_EQ(o.osReceived, static_cast<uint64_t>(kToStation + kToAll)) << "the broken frame never reached the OS";
    EXPECT_EQ(o.osGroupReceived, static_cast<uint64_t>(kToAll));
    // A wireless adapter has no 802.3 collisions or alignment errors; the legacy 802.11 statistics are not kept.
    for (size_t i = 0; i < after.dot3.size(); ++i) EXPECT_EQ(after.dot3[i], 0u) << std::hex << k8023Counters[i];
    EXPECT_EQ(after.legacyStatus, NDIS_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(after.rxBytes - before.rxBytes, o.chip.cleanLongBytes)
        << "the utility's bytes received against the bytes of the frames the chip passed up whole";
}

// ---------------------------------------------------------------------------------------------- pennoc

class PennocStatistics : public kxtest::HostOsApOnAir {
  protected:
    PennocStatistics() : HostOsApOnAir(11, 23, Network()) {}
    void SetUp() override {
        HostOsApOnAir::SetUp();
        pcap_ = ::testing::TempDir() + "kx_statistics_air_" + std::to_string(getpid()) + ".pcap";
    }
    void TearDown() override {
        forger_.reset();
        HostOsApOnAir::TearDown();
        ::unlink(pcap_.c_str());
    }

    Answers Ask() {
        Answers a = AskBoth(
            [this](NDIS_OID oid, uint32_t length) {
                const kxhost::OidResult r = os_->Query(oid, length);
                return Reply{r.status, r.bytesWritten, r.buffer};
            },
            kVendorLinkStatusN6);
        kxhost::OidResult r = os_->Query(kGenStatistics, 152);
        EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
        a.genStatistics = r.buffer;
        r = os_->Query(kDot11Statistics, 400 + 144 * 8);
        EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
        a.dot11 = r.buffer;
        r = os_->Query(kVendorStatistics, 184);
        EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
        a.vendor = r.buffer;
        return a;
    }

    void CountOs(uint64_t mark, Outside* o) {
        for (const kxsim::ReceiveIndication& ind : os_->ReceiveIndicationsSince(mark)) {
            for (const Bytes& f : ind.frames) {
                // A native 802.11 data frame: the LLC/SNAP header behind the 24- or 26-byte header.
                if (f.size() < 24) continue;
                const size_t hdr = (f[0] & 0x80) != 0 ? 26 : 24;
                ++o->osIndicated;
                if (f.size() < hdr + 8 || f[hdr + 6] != (kEtherTypeTest >> 8) || f[hdr + 7] != (kEtherTypeTest & 0xFF))
                    continue;
                ++o->osReceived;
                if ((f[4] & 0x01) != 0) ++o->osGroupReceived;
            }
        }
        for (const kxhost::SendCompletion& c : os_->TakeSendCompletions())
            if (c.status != NDIS_STATUS_SUCCESS) ++o->osFailedSends;
    }

    std::string pcap_;
    std::unique_ptr<Forger> forger_;
};

TEST_F(PennocStatistics, EveryAnswerGrowsByWhatTheChipTheAirAndTheOsCounted) {
    ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
    kxhost::OsConnectProfile p;
    p.ssid = Network().ssid;
    p.security = "wpa2-psk";
    p.passphrase = kPassphrase;
    ASSERT_TRUE(kxhost::OsConnect(host_, *os_, p, kxsim::Sec(12)).connected);
    const auto self = kxhost::OsCurrentAddress(*os_);
    ASSERT_TRUE(self.has_value());
    const Mac me = {(*self)[0], (*self)[1], (*self)[2], (*self)[3], (*self)[4], (*self)[5]};
    const auto ptk = ap_->PairwiseKeyOf(me);
    ASSERT_TRUE(ptk.has_value());
    forger_ = std::make_unique<Forger>(*air_, Network().channel);
    RunUntilSent(kxsim::Ms(300));
    os_->TakeSendCompletions();

    const Answers before = Ask();
    const kxdev::RxCounts chipBefore = host_.RxSide()->Counts();
    const uint64_t mark = os_->ReceiveMark();
    ASSERT_TRUE(air_->OpenPcap(pcap_));
    ApSends(*ap_, me, [this] { host_.Run(kxsim::Ms(2)); });
    ASSERT_TRUE(forger_->Inject(BrokenMicFrame(Network().bssid, me, ptk->key), 108));
    std::vector<Bytes> frames;
    for (int i = 0; i < kFromOs; ++i)
        frames.push_back(kxhost::ToDsDataFrame(Network().bssid, *self, kDsHost, kEtherTypeTest,
                                               Body(120, static_cast<uint8_t>(0x40 + i))));
    os_->Send(frames);
    RunUntilSent(kxsim::Ms(100));
    // The next transfer on every data endpoint fails once: it goes again.
    for (uint8_t endpoint = 0x05; endpoint <= 0x09; ++endpoint)
        host_.Chip()->InjectBulkFault(endpoint, kxdev::UsbFault::Error, 1);
    frames.clear();
    for (int i = 0; i < kAfterLoss; ++i)
        frames.push_back(kxhost::ToDsDataFrame(Network().bssid, *self, kDsHost, kEtherTypeTest,
                                               Body(100, static_cast<uint8_t>(0x80 + i))));
    os_->Send(frames);
    RunUntilSent(kxsim::Ms(300));
    host_.Chip()->ClearFaults();
    air_->ClosePcap();
    ASSERT_FALSE(host_.Chip()->FaultHits().empty()) << "a transfer met the fault";

    Outside o;
    o.chip = Minus(host_.RxSide()->Counts(), chipBefore);
    CountOs(mark, &o);
    CountAir(pcap_, me, &o);
    const Answers after = Ask();
    CheckGeneral(before, after, o);

    // OID_GEN_STATISTICS: the same counts in the NDIS record.
    auto gen = [&](size_t at) { return Le(after.genStatistics, at) - Le(before.genStatistics, at); };
    EXPECT_EQ(gen(32), o.chip.clean) << "ifHCInUcastPkts";
    EXPECT_EQ(gen(64), o.airSent) << "ifHCOutUcastPkts";
    EXPECT_EQ(gen(16), o.chip.failedCheck) << "ifInErrors";
    EXPECT_EQ(gen(8), o.chip.failedCheck) << "ifInDiscards";
    EXPECT_EQ(gen(88), o.osFailedSends) << "ifOutErrors";
    // OID_DOT11_STATISTICS: unicast and multicast MAC counters at 32 and 144, the first PHY block at 256.
    auto dot11 = [&](size_t at) { return Le(after.dot11, at) - Le(before.dot11, at); };
    EXPECT_EQ(dot11(32 + 0), o.airSent - o.airSentGroup) << "unicast transmitted";
    EXPECT_EQ(dot11(144 + 0), o.airSentGroup) << "multicast transmitted";
    EXPECT_EQ(dot11(32 + 16) + dot11(144 + 16), o.osFailedSends) << "transmitted failures";
    EXPECT_EQ(dot11(32 + 24) + dot11(144 + 24), o.chip.failedCheck) << "received failures";
    EXPECT_EQ(dot11(256 + 48), o.airSent) << "PHY transmitted fragments";
    EXPECT_EQ(dot11(256 + 120), o.chip.clean) << "PHY received fragments";
    EXPECT_EQ(dot11(256 + 136), o.chip.fcsErrors) << "PHY FCS errors";
    // The utility's statistics: frames sent (slots 1, 2, 4), their failures (3, 5, 6), frames received longer
    // than a header (10), group data received (11), receive buffers missing (12), frames indicated (22).
    auto slot = [&](size_t n) { return Le(after.vendor, 8 * n) - Le(before.vendor, 8 * n); };
    EXPECT_EQ(slot(1), o.airSent);
    EXPECT_EQ(slot(2), o.airSent);
    EXPECT_EQ(slot(4), o.airSent);
    EXPECT_EQ(slot(3) + slot(5) + slot(6), o.osFailedSends);
    EXPECT_EQ(slot(10), o.chip.cleanLong);
    EXPECT_EQ(slot(11), o.chip.cleanGroupData);
    EXPECT_EQ(slot(12), 0u);
    EXPECT_EQ(slot(22), o.osIndicated);

    // The hardware radio switch reads on: the chip's radio is on and frames went both ways.
    const kxhost::OidResult hw = os_->Query(kDot11HardwarePhyState, 1);
    ASSERT_EQ(hw.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(hw.buffer.at(0), 1);

    // Sends after the link went down fail: each counts once as a transmit error, by its receiver (the last
    // one's, to all, read from a first MDL of 10 bytes).
    ASSERT_EQ(os_->Set(kDot11DisconnectRequest, {}).status, NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(200));
    os_->TakeSendCompletions();
    const Answers up = Ask();
    frames.clear();
    const kxhost::MacAddress broadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (int i = 0; i < kWhileDown; ++i)
        frames.push_back(kxhost::ToDsDataFrame(i + 1 < kWhileDown ? Network().bssid : broadcast, *self, kDsHost,
                                               kEtherTypeTest, Body(60, static_cast<uint8_t>(0xC0 + i))));
    os_->Send(frames, {10});
    host_.Run(kxsim::Ms(200));
    Outside down;
    CountOs(os_->ReceiveMark(), &down);
    EXPECT_EQ(down.osFailedSends, static_cast<uint64_t>(kWhileDown));
    const Answers gone = Ask();
    EXPECT_EQ(gone.general[2] - up.general[2], down.osFailedSends) << "OID_GEN_XMIT_ERROR";
    EXPECT_EQ(gone.general[0] - up.general[0], 0u) << "OID_GEN_XMIT_OK";
    EXPECT_EQ(Le(gone.genStatistics, 88) - Le(up.genStatistics, 88), down.osFailedSends) << "ifOutErrors";
    EXPECT_EQ(Le(gone.dot11, 32 + 16) - Le(up.dot11, 32 + 16), kWhileDown - 1u) << "unicast transmit failures";
    EXPECT_EQ(Le(gone.dot11, 144 + 16) - Le(up.dot11, 144 + 16), 1u) << "multicast transmit failures";
    EXPECT_EQ(Le(gone.vendor, 8 * 5) - Le(up.vendor, 8 * 5), kWhileDown - 1u) << "the utility's slot 5";
    EXPECT_EQ(Le(gone.vendor, 8 * 6) - Le(up.vendor, 8 * 6), 1u) << "the utility's slot 6";
}

// ---------------------------------------------------------------------------------------------- ostrel

class OstrelStatistics : public kxtest::OstrelAirFixture {
  protected:
    void SetUp() override {
        StartAir("ostrel_statistics", 29);
        if (HasFatalFailure()) return;
        ap_ = std::make_unique<kxpeer::AccessPoint>(*air_, Network());
        StartOstrel(OSTREL_MODULE_PATH, kxhost::ParseRegistryText(""));
    }
    void DropPeers() override {
        forger_.reset();
        ap_.reset();
    }

    Answers Ask() {
        return AskBoth(
            [this](NDIS_OID oid, uint32_t length) {
                const kxhost::N51Result r = os_->Query(oid, length);
                return Reply{r.status, r.bytesDone, r.buffer};
            },
            kVendorLinkStatusN5);
    }

    Bytes Ethernet(const Mac& to, const Bytes& body) const {
        Bytes e(to.begin(), to.end());
        e.insert(e.end(), own_.begin(), own_.end());
        e.push_back(static_cast<uint8_t>(kEtherTypeTest >> 8));
        e.push_back(static_cast<uint8_t>(kEtherTypeTest & 0xFF));
        e.insert(e.end(), body.begin(), body.end());
        return e;
    }

    std::unique_ptr<kxpeer::AccessPoint> ap_;
    std::unique_ptr<Forger> forger_;
};

TEST_F(OstrelStatistics, EveryAnswerGrowsByWhatTheChipTheAirAndTheOsCounted) {
    ASSERT_EQ(os_->Scan(kxsim::Sec(5)).list.status, NDIS_STATUS_SUCCESS);
    const kxhost::Ndis51Os::PskOutcome c = os_->ConnectWpa2Psk(Network().ssid, kPassphrase, kxsim::Sec(10));
    ASSERT_TRUE(c.connect.connected);
    ASSERT_TRUE(c.complete) << c.error;
    const auto ptk = ap_->PairwiseKeyOf(own_);
    ASSERT_TRUE(ptk.has_value());
    forger_ = std::make_unique<Forger>(*air_, Network().channel);
    host_->Run(kxsim::Ms(300));
    air_->ClosePcap();
    const std::string pcap = pcap_ + ".window.pcap";

    const Answers before = Ask();
    const kxdev::RxCounts chipBefore = host_->RxSide()->Counts();
    const uint64_t received = os_->ReceivedCount();
    const kxhost::SendAccount sendsBefore = os_->CurrentSendAccount();
    ASSERT_TRUE(air_->OpenPcap(pcap));
    ApSends(*ap_, own_, [this] { host_->Run(kxsim::Ms(2)); });
    ASSERT_TRUE(forger_->Inject(BrokenMicFrame(Network().bssid, own_, ptk->key), 108));
    std::vector<Bytes> frames;
    for (int i = 0; i < kFromOs; ++i) frames.push_back(Ethernet(kDsHost, Body(120, static_cast<uint8_t>(0x40 + i))));
    const size_t first = os_->Send(frames);
    host_->Run(kxsim::Ms(200));
    for (uint8_t endpoint = 0x05; endpoint <= 0x09; ++endpoint)
        host_->Chip()->InjectBulkFault(endpoint, kxdev::UsbFault::Error, 1);
    frames.clear();
    for (int i = 0; i < kAfterLoss; ++i) frames.push_back(Ethernet(kDsHost, Body(100, static_cast<uint8_t>(0x80 + i))));
    os_->Send(frames);
    host_->Run(kxsim::Ms(500));
    host_->Chip()->ClearFaults();
    air_->ClosePcap();
    ASSERT_FALSE(host_->Chip()->FaultHits().empty()) << "a transfer met the fault";

    Outside o;
    o.chip = Minus(host_->RxSide()->Counts(), chipBefore);
    for (const Bytes& e : os_->ReceivedSince(received)) {
        if (e.size() < 14 || e[12] != (kEtherTypeTest >> 8) || e[13] != (kEtherTypeTest & 0xFF)) continue;
        ++o.osReceived;
        if ((e[0] & 0x01) != 0) ++o.osGroupReceived;
    }
    for (size_t i = first; i < first + kFromOs + kAfterLoss; ++i) {
        const auto status = os_->CompletionOf(i);
        EXPECT_TRUE(status.has_value()) << "send " << i << " completed";
        if (status.has_value() && *status != NDIS_STATUS_SUCCESS) ++o.osFailedSends;
    }
    EXPECT_EQ(os_->CurrentSendAccount().completed - sendsBefore.completed, static_cast<size_t>(kFromOs + kAfterLoss));
    CountAir(pcap, own_, &o);
    std::remove(pcap.c_str());
    const Answers after = Ask();
    CheckGeneral(before, after, o);

    // Sends after the link went down fail: each counts once as a transmit error.
    ASSERT_TRUE(os_->Disconnect(kxsim::Sec(2)).disconnected);
    const Answers up = Ask();
    frames.clear();
    for (int i = 0; i < kWhileDown; ++i) frames.push_back(Ethernet(kDsHost, Body(60, static_cast<uint8_t>(0xC0 + i))));
    const size_t late = os_->Send(frames);
    host_->Run(kxsim::Ms(200));
    uint64_t failed = 0;
    for (size_t i = late; i < late + kWhileDown; ++i) {
        const auto status = os_->CompletionOf(i);
        if (status.has_value() && *status != NDIS_STATUS_SUCCESS) ++failed;
    }
    EXPECT_EQ(failed, static_cast<uint64_t>(kWhileDown));
    const Answers gone = Ask();
    EXPECT_EQ(gone.general[2] - up.general[2], failed) << "OID_GEN_XMIT_ERROR";
    EXPECT_EQ(gone.general[0] - up.general[0], 0u) << "OID_GEN_XMIT_OK";
}

}  // namespace test_statistics_air
