// ostrel, loaded as a module, against simulated access points through the NDIS 5.1 operating system's side
// (host/ndis5_os): the BSSID list after a real scan, each item against one built here from the beacons and
// probe responses the medium recorded (tshark's bytes), and a buffer one byte short answering the length
// needed; an open connect indicated as media connect, ARP and IPv4 echoes sent as NDIS_PACKETs reaching the
// access point's distribution system and coming back as receive indications, the frames on the air read by
// tshark (To-DS, Address 1 the BSSID, RFC 1042 SNAP, the TID of each TOS, sequence numbers counting up by one
// per TID), and a disassociation indicated as media disconnect.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/ndis5_os.h"
#include "host/registry_file.h"
#include "host/scenario.h"
#include "host/scenario_adapters.h"
#include "host/scenario_run.h"
#include "platform/ndis/ndis51_host.h"
#include "platform/wdm/wdm_host.h"
#include "sim/air/medium.h"
#include "sim/device/chip_usb_device.h"
#include "sim/device/mac_regs.h"
#include "sim/peers/access_point.h"
#include "tests/support/air_evidence.h"
#include "tests/support/ostrel_air_fixture.h"
#include "tests/support/pmf_air.h"
#include "tests/support/trace_probe.h"
#include "tests/support/tshark_oracle.h"

namespace test_ostrel_air {

using kxhost::Bytes;

constexpr NDIS_STATUS kMediaConnect = static_cast<NDIS_STATUS>(0x4001000B);
constexpr NDIS_STATUS kMediaDisconnect = static_cast<NDIS_STATUS>(0x4001000C);
constexpr NDIS_STATUS kBufferTooShort = static_cast<NDIS_STATUS>(0xC0010016);
constexpr NDIS_STATUS kMediaSpecific = static_cast<NDIS_STATUS>(0x40010012);
const kxpeer::Mac kDsHost = {0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
const char* const kPassphrase = "kx-home-passphrase";

// The media connect and disconnect indications from the `from`th status on, in order.
std::vector<NDIS_STATUS> MediaStatesSince(const std::vector<kxsim::Ndis51AdapterRecord::StatusIndication>& statuses,
                                          size_t from) {
    std::vector<NDIS_STATUS> states;
    for (size_t k = from; k < statuses.size(); ++k)
        if (statuses[k].status == kMediaConnect || statuses[k].status == kMediaDisconnect)
            states.push_back(statuses[k].status);
    return states;
}

kxpeer::ApConfig Ap(const std::string& ssid, unsigned channel, uint8_t last, bool ht) {
    kxpeer::ApConfig c;
    c.ssid = ssid;
    c.channel = channel;
    c.bssid = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, last};
    c.ht = ht;
    c.dsEcho = true;
    return c;
}

class OstrelOnAir : public kxtest::OstrelAirFixture {
  protected:
    void SetUp() override {
        StartAir("ostrel_air", 7);
        if (HasFatalFailure()) return;
        open_ = std::make_unique<kxpeer::AccessPoint>(*air_, Ap("kx-open", 6, 0x01, true));
        legacy_ = std::make_unique<kxpeer::AccessPoint>(*air_, Ap("kx-legacy-b", 1, 0x02, false));
        StartOstrel(OSTREL_MODULE_PATH, kxhost::ParseRegistryText(Registry()));
    }
    void DropPeers() override {
        open_.reset();
        legacy_.reset();
    }
    // The adapter's registry key: WMM where the network offers it.
    virtual std::string Registry() const { return "WMMCapable = 1\n"; }
    // Everything on the air so far, as tshark reads it.
    std::vector<kxtest::DissectedFrame> Air() {
        air_->ClosePcap();
        return kxtest::Dissect(pcap_);
    }

    std::unique_ptr<kxpeer::AccessPoint> open_;
    std::unique_ptr<kxpeer::AccessPoint> legacy_;
};

uint32_t Le32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The item a beacon or probe response announces, built from its bytes alone (IEEE 802.11 frame layout,
// the published NDIS_WLAN_BSSID_EX meaning of each field). Fields no frame carries (signal) are left 0.
kxhost::N51Bss ItemFromFrame(const Bytes& f) {
    kxhost::N51Bss b;
    std::copy(f.begin() + 16, f.begin() + 22, b.mac.begin());
    const uint16_t interval = static_cast<uint16_t>(f[32] | f[33] << 8);
    const uint16_t capability = static_cast<uint16_t>(f[34] | f[35] << 8);
    b.privacy = (capability >> 4) & 1;
    b.beaconPeriod = interval;
    b.configLength = 32;
    b.infrastructureMode = capability & 1 ? 1 : 0;
    Bytes rates;
    bool ofdm = false;
    for (size_t at = 36; at + 2 <= f.size() && at + 2 + f[at + 1] <= f.size(); at += 2 + f[at + 1]) {
        const uint8_t id = f[at];
        const uint8_t len = f[at + 1];
        const uint8_t* v = f.data() + at + 2;
        if (id == 0) b.ssid.assign(reinterpret_cast<const char*>(v), len);
        if (id == 3 && len == 1) b.dsConfig = v[0] == 14 ? 2484000 : 2407000 + 5000 * v[0];
        if (id == 1 || id == 50) {
            for (uint8_t k = 0; k < len; ++k) {
                rates.push_back(v[k]);
                const uint8_t r = v[k] & 0x7F;
                if (r != 2 && r != 4 && r != 11 && r != 22) ofdm = true;
            }
        }
    }
    for (size_t k = 0; k < rates.size() && k < 16; ++k) b.supportedRates[k] = rates[k];
    b.networkTypeInUse = ofdm ? 3 : 1;  // OFDM 2.4 GHz, or DS
    // Timestamp, interval and capability, then every element but the SSID (which has its own field).
    b.ies.assign(f.begin() + 24, f.begin() + 36);
    for (size_t at = 36; at + 2 <= f.size() && at + 2 + f[at + 1] <= f.size(); at += 2 + f[at + 1]) {
        const auto from = f.begin() + static_cast<long>(at);
        if (f[at] != 0) b.ies.insert(b.ies.end(), from, from + 2 + f[at + 1]);
    }
    b.length = static_cast<uint32_t>((kxhost::kBssidExFixedLength + b.ies.size() + 3) & ~size_t{3});
    return b;
}

TEST_F(OstrelOnAir, TheBssidListAfterAScanIsWhatTheBeaconsSay) {
    const kxhost::Ndis51Os::ScanOutcome scan = os_->Scan(kxsim::Sec(5));
    ASSERT_EQ(scan.scan.status, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(scan.list.status, NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(scan.error.empty()) << scan.error;
    ASSERT_EQ(scan.networks.size(), 2u);
    uint32_t total = 4;
    for (const auto& n : scan.networks) total += n.length;
    EXPECT_EQ(scan.list.bytesDone, total);

    // Every beacon and probe response each access point sent, as tshark read them.
    std::map<std::array<uint8_t, 6>, std::vector<Bytes>> announced;
    for (const kxtest::DissectedFrame& f : Air()) {
        if ((f.typeSubtype != "0x0008" && f.typeSubtype != "0x0005") || f.bytes.size() < 36) continue;
        std::array<uint8_t, 6> bssid{};
        std::copy(f.bytes.begin() + 16, f.bytes.begin() + 22, bssid.begin());
        announced[bssid].push_back(f.bytes);
    }
    if (announced.empty()) GTEST_SKIP() << "tshark could not read the capture";
    for (const kxhost::N51Bss& item : scan.networks) {
        SCOPED_TRACE(item.ssid);
        ASSERT_EQ(announced.count(item.mac), 1u);
        // The item stands for one frame of that network: the one whose timestamp it carries.
        const Bytes* source = nullptr;
        for (const Bytes& f : announced[item.mac])
            if (std::equal(f.begin() + 24, f.begin() + 32, item.ies.begin()) && item.ies.size() >= 8) source = &f;
        ASSERT_NE(source, nullptr) << "no frame on the air carries the item's timestamp";
        const kxhost::N51Bss want = ItemFromFrame(*source);
        EXPECT_EQ(item.ssid, want.ssid);
        EXPECT_EQ(item.privacy, want.privacy);
        EXPECT_EQ(item.beaconPeriod, want.beaconPeriod);
        EXPECT_EQ(item.atimWindow, 0u);
        EXPECT_EQ(item.configLength, want.configLength);
        EXPECT_EQ(item.dsConfig, want.dsConfig);
        EXPECT_EQ(item.infrastructureMode, want.infrastructureMode);
        EXPECT_EQ(item.supportedRates, want.supportedRates);
        EXPECT_EQ(item.networkTypeInUse, want.networkTypeInUse);
        EXPECT_EQ(item.ies, want.ies);
        EXPECT_EQ(item.length, want.length);
        EXPECT_TRUE(std::all_of(item.padding.begin(), item.padding.end(), [](uint8_t b) { return b == 0; }));
        EXPECT_LT(item.rssi, 0);
        EXPECT_GT(item.rssi, -100);
    }

    // One byte short: nothing but the item count, and the length needed.
    const kxhost::N51Result shorter = os_->Query(kxhost::kOid80211BssidList, total - 1);
    EXPECT_EQ(shorter.status, kBufferTooShort);
    EXPECT_EQ(shorter.bytesNeeded, total);
    EXPECT_EQ(shorter.bytesDone, 0u);
    EXPECT_EQ(Le32(shorter.buffer, 0), 2u);
    EXPECT_TRUE(std::all_of(shorter.buffer.begin() + 4, shorter.buffer.end(), [](uint8_t b) { return b == 0; }));
    // Exactly the length: the same list.
    const kxhost::N51Result exact = os_->Query(kxhost::kOid80211BssidList, total);
    EXPECT_EQ(exact.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(exact.bytesDone, total);
}

// An Ethernet frame from the adapter to `to`, of the type and body given.
Bytes Ethernet(const kxpeer::Mac& to, const kxpeer::Mac& from, uint16_t type, const Bytes& body) {
    Bytes f(to.begin(), to.end());
    f.insert(f.end(), from.begin(), from.end());
    f.push_back(static_cast<uint8_t>(type >> 8));
    f.push_back(static_cast<uint8_t>(type));
    f.insert(f.end(), body.begin(), body.end());
    return f;
}
// An IPv4 ICMP echo request with the TOS given and a payload marked by `mark`.
Bytes Echo(uint8_t tos, uint8_t mark) {
    Bytes ip = {0x45, tos, 0, 0, 0, 1, 0, 0, 64, 1, 0, 0, 192, 168, 1, 10, 192, 168, 1, 1};
    Bytes icmp = {8, 0, 0, 0, 0, 1, 0, mark};
    for (int i = 0; i < 32; ++i) icmp.push_back(static_cast<uint8_t>(mark + i));
    const uint16_t total = static_cast<uint16_t>(ip.size() + icmp.size());
    ip[2] = static_cast<uint8_t>(total >> 8);
    ip[3] = static_cast<uint8_t>(total);
    ip.insert(ip.end(), icmp.begin(), icmp.end());
    return ip;
}

TEST_F(OstrelOnAir, AnOpenConnectCarriesArpAndEchoesBothWays) {
    std::vector<kxpeer::Msdu> intoDs;
    open_->SetDsObserver([&](const kxpeer::Msdu& m) { intoDs.push_back(m); });
    ASSERT_EQ(os_->Scan(kxsim::Sec(5)).list.status, NDIS_STATUS_SUCCESS);
    const size_t statusesBefore = os_->Statuses().size();
    const kxhost::Ndis51Os::ConnectOutcome c =
        os_->Connect("kx-open", kxhost::kNdis80211AuthModeOpen, kxhost::kNdis80211EncryptionDisabled, kxsim::Sec(10));
    ASSERT_FALSE(c.refused);
    ASSERT_TRUE(c.connected);
    const kxhost::N51Result media = os_->Query(kxhost::kOidGenMediaConnectStatus, 4);
    EXPECT_EQ(media.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Le32(media.buffer, 0), 0u);  // connected
    bool associated = false;
    for (const auto& s : open_->Stations()) associated |= s.mac == own_ && s.associated;
    EXPECT_TRUE(associated);

    // ARP (broadcast), then echoes whose TOS picks the access category; the first cut into small buffers
    // behind its Ethernet header.
    const kxpeer::Mac broadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    Bytes arp = {0, 1, 8, 0, 6, 4, 0, 1};
    arp.insert(arp.end(), own_.begin(), own_.end());
    arp.insert(arp.end(), {192, 168, 1, 10, 0, 0, 0, 0, 0, 0, 192, 168, 1, 1});
    struct Sent {
        const char* name;
        Bytes frame;
        unsigned tid;  // the user priority the TOS gives (0 none)
    };
    const std::vector<Sent> sent = {
        {"ARP", Ethernet(broadcast, own_, 0x0806, arp), 0},
        {"echo TOS 0x20 (background)", Ethernet(kDsHost, own_, 0x0800, Echo(0x20, 1)), 1},
        {"echo TOS 0xB8 (video)", Ethernet(kDsHost, own_, 0x0800, Echo(0xB8, 2)), 5},
        {"echo TOS 0 (best effort)", Ethernet(kDsHost, own_, 0x0800, Echo(0x00, 3)), 0},
        {"second echo TOS 0x20", Ethernet(kDsHost, own_, 0x0800, Echo(0x20, 4)), 1},
        {"second echo TOS 0xB8", Ethernet(kDsHost, own_, 0x0800, Echo(0xB8, 5)), 5},
        {"second echo TOS 0", Ethernet(kDsHost, own_, 0x0800, Echo(0x00, 6)), 0},
    };
    const size_t first = os_->Send({sent[0].frame}, {14, 7, 3});
    for (size_t i = 1; i < sent.size(); ++i) os_->Send({sent[i].frame});
    host_->Run(kxsim::Sec(1));
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(sent[i].name);
        EXPECT_EQ(os_->CompletionOf(first + i), std::optional<NDIS_STATUS>(NDIS_STATUS_SUCCESS));
    }
    EXPECT_EQ(os_->StrayCompletions(), 0u);

    // Each reached the distribution system whole (the access categories may reorder them); the echoes came
    // back to the stack as Ethernet frames.
    ASSERT_EQ(intoDs.size(), sent.size());
    const std::vector<Bytes> received = os_->Received();
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(sent[i].name);
        const Bytes& f = sent[i].frame;
        Bytes llc = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, f[12], f[13]};
        llc.insert(llc.end(), f.begin() + 14, f.end());
        const auto m =
            std::find_if(intoDs.begin(), intoDs.end(), [&](const kxpeer::Msdu& x) { return x.payload == llc; });
        ASSERT_NE(m, intoDs.end());
        EXPECT_TRUE(std::equal(f.begin(), f.begin() + 6, m->da.begin()));
        EXPECT_EQ(m->sa, own_);
        if (i == 0) continue;  // a broadcast is not echoed
        Bytes back(own_.begin(), own_.end());
        back.insert(back.end(), kDsHost.begin(), kDsHost.end());
        back.insert(back.end(), f.begin() + 12, f.end());
        EXPECT_EQ(std::count(received.begin(), received.end(), back), 1);
    }

    // The frames on the air, as tshark read them.
    const kxhost::Ndis51Os::DisconnectOutcome d = os_->Disconnect(kxsim::Sec(2));
    EXPECT_EQ(d.request.status, NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(d.disconnected);
    // The media state as indicated since the connect: connected, then disconnected, nothing else.
    const auto statuses = os_->Statuses();
    EXPECT_EQ(MediaStatesSince(statuses, statusesBefore), (std::vector<NDIS_STATUS>{kMediaConnect, kMediaDisconnect}));

    const std::string ownText = kxtest::AirAddress(own_.data());
    const std::vector<kxtest::DissectedFrame> raw = Air();
    const std::vector<kxtest::AirRecord> air = kxtest::ReadAir(pcap_);
    if (air.empty()) GTEST_SKIP() << "tshark could not read the capture";
    ASSERT_EQ(raw.size(), air.size());
    // Each sent frame's first transmission, found by its body behind the 802.11 and LLC/SNAP headers.
    std::map<unsigned, std::vector<std::pair<size_t, unsigned>>> onAir;  // TID (16: none): position, number
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(sent[i].name);
        const Bytes& f = sent[i].frame;
        std::optional<size_t> at;
        for (size_t k = 0; k < air.size() && !at; ++k) {
            const kxtest::AirRecord& r = air[k];
            const Bytes& b = raw[k].bytes;
            const size_t hdr = r.IsQosData() ? 26 : 24;
            if (r.ta == ownText && r.CarriesPayload() && !r.retry && b.size() == hdr + 8 + f.size() - 14 &&
                std::equal(f.begin() + 14, f.end(), b.begin() + static_cast<long>(hdr + 8)))
                at = k;
        }
        ASSERT_TRUE(at.has_value()) << "not on the air";
        const kxtest::AirRecord& r = air[*at];
        const Bytes& b = raw[*at].bytes;
        const size_t hdr = r.IsQosData() ? 26 : 24;
        EXPECT_EQ(b[1] & 0x03, 0x01) << "To-DS, not From-DS";
        EXPECT_EQ(r.ra, kxtest::AirAddress(open_->Config().bssid.data())) << "Address 1 = BSSID";
        EXPECT_TRUE(std::equal(b.begin() + 16, b.begin() + 22, f.begin())) << "Address 3 = destination";
        EXPECT_EQ(Bytes(b.begin() + static_cast<long>(hdr), b.begin() + static_cast<long>(hdr) + 6),
                  (Bytes{0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00}))
            << "RFC 1042 SNAP";
        EXPECT_EQ(r.etherType, (f[12] << 8) | f[13]);
        // The access point announces WMM: every unicast frame is QoS data whose TID is the TOS's user
        // priority; the broadcast goes as plain data.
        EXPECT_EQ(r.IsQosData(), i != 0);
        if (i != 0) {
            EXPECT_EQ(r.tid, std::optional<unsigned>(sent[i].tid)) << "access category of the TOS";
        }
        ASSERT_TRUE(r.seq.has_value());
        onAir[r.tid.value_or(16)].emplace_back(*at, *r.seq);
    }
    // Sequence numbers count up by one on the air: per TID for unicast QoS data (the two frames of each
    // access category), on the shared counter otherwise.
    for (auto& [tid, frames] : onAir) {
        SCOPED_TRACE(tid);
        std::sort(frames.begin(), frames.end());
        if (tid != 16) {
            EXPECT_EQ(frames.size(), 2u);
        }
        for (size_t k = 1; k < frames.size(); ++k) EXPECT_EQ(frames[k].second, (frames[k - 1].second + 1) & 0xFFF) << k;
    }
    EXPECT_TRUE(kxtest::CheckSequenceNumbers(air).empty())
        << ::testing::PrintToString(kxtest::CheckSequenceNumbers(air));
}

// A network without WMM: every frame the adapter sends numbers from the one shared counter (management,
// data, null frames alike), so on the air each takes the number after the last one, a retransmission
// aside; twelve data frames from the stack take twelve numbers, not twenty-four.
TEST_F(OstrelOnAir, EachFrameOnASharedCounterTakesOneSequenceNumber) {
    kxpeer::ApConfig plainConfig = Ap("kx-plain", 11, 0x04, false);
    plainConfig.wmm = false;
    auto plain = std::make_unique<kxpeer::AccessPoint>(*air_, plainConfig);
    std::vector<kxpeer::Msdu> intoDs;
    plain->SetDsObserver([&](const kxpeer::Msdu& m) { intoDs.push_back(m); });
    ASSERT_EQ(os_->Scan(kxsim::Sec(5)).list.status, NDIS_STATUS_SUCCESS);
    const kxhost::Ndis51Os::ConnectOutcome c =
        os_->Connect("kx-plain", kxhost::kNdis80211AuthModeOpen, kxhost::kNdis80211EncryptionDisabled, kxsim::Sec(10));
    ASSERT_TRUE(c.connected);
    std::vector<Bytes> sent;
    for (uint8_t mark = 1; mark <= 12; ++mark) sent.push_back(Ethernet(kDsHost, own_, 0x0800, Echo(0xB8, mark)));
    const size_t first = os_->Send(sent);
    host_->Run(kxsim::Sec(1));
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(os_->CompletionOf(first + i), NDIS_STATUS_SUCCESS) << i;
    EXPECT_EQ(intoDs.size(), sent.size());
    EXPECT_TRUE(os_->Disconnect(kxsim::Sec(2)).disconnected);

    (void)Air();  // closes the capture
    const std::vector<kxtest::AirRecord> air = kxtest::ReadAir(pcap_);
    if (air.empty()) GTEST_SKIP() << "tshark could not read the capture";
    const std::string ownText = kxtest::AirAddress(own_.data());
    std::vector<unsigned> numbers;  // first transmissions from the adapter, in air order
    size_t data = 0;
    for (const kxtest::AirRecord& r : air) {
        if (r.ta != ownText || r.retry || !r.seq) continue;
        EXPECT_FALSE(r.IsQosData()) << "frame " << r.number << ": QoS data to a network without WMM";
        numbers.push_back(*r.seq);
        if (r.CarriesPayload() && r.etherType == 0x0800) ++data;
    }
    EXPECT_EQ(data, sent.size());
    ASSERT_GT(numbers.size(), sent.size());
    for (size_t k = 1; k < numbers.size(); ++k)
        EXPECT_EQ(numbers[k], (numbers[k - 1] + 1) & 0xFFF) << "the " << k << "th numbered frame from the adapter";
}

// A data transfer the chip answers with an error: the completion counts it among the other failures and
// traces the counters, the pipe's first failure is traced as such, and the frame still reaches the network
// (its bytes go again); a later transfer that goes is not counted as failed.
TEST_F(OstrelOnAir, AFailedDataTransferIsCountedTracedAndItsFrameStillGoes) {
    std::vector<kxpeer::Msdu> intoDs;
    open_->SetDsObserver([&](const kxpeer::Msdu& m) { intoDs.push_back(m); });
    ASSERT_EQ(os_->Scan(kxsim::Sec(5)).list.status, NDIS_STATUS_SUCCESS);
    const kxhost::Ndis51Os::ConnectOutcome c =
        os_->Connect("kx-open", kxhost::kNdis80211AuthModeOpen, kxhost::kNdis80211EncryptionDisabled, kxsim::Sec(10));
    ASSERT_TRUE(c.connected);
    const size_t mark = kxtest::TraceMark();
    // The next transfer on every data position fails once (command position 0x04 excluded).
    for (uint8_t endpoint = 0x05; endpoint <= 0x09; ++endpoint)
        host_->Chip()->InjectBulkFault(endpoint, kxdev::UsbFault::Error, 1);
    const size_t first = os_->Send({Ethernet(kDsHost, own_, 0x0800, Echo(0x00, 1))});
    host_->Run(kxsim::Sec(1));
    host_->Chip()->ClearFaults();
    EXPECT_EQ(os_->CompletionOf(first), std::optional<NDIS_STATUS>(NDIS_STATUS_SUCCESS));
    ASSERT_EQ(intoDs.size(), 1u) << "the echo reached the distribution system once";
    EXPECT_EQ(kxtest::CountTraces(mark, ">>BulkOutCompleteCancel=0x0, BulkOutCompleteOther=0x1\n"), 1u);
    EXPECT_EQ(kxtest::CountTraces(mark, ">>fZPMP_ADAPTER_BULKOUT_RESET BulkOutPipeId = "), 1u);
    const size_t failures = kxtest::CountTraces(mark, ">>BulkOutComplete=");
    EXPECT_GE(failures, 1u);

    // Without a fault nothing more is counted as failed.
    const size_t after = kxtest::TraceMark();
    os_->Send({Ethernet(kDsHost, own_, 0x0800, Echo(0x00, 2))});
    host_->Run(kxsim::Sec(1));
    EXPECT_EQ(intoDs.size(), 2u);
    EXPECT_EQ(kxtest::CountTraces(after, ">>BulkOutComplete="), 0u);
}

// Frames the stack sends after the device was pulled are refused by the driver: each completes with
// NDIS_STATUS_FAILURE at once and none reaches the air, where the one sent before the pull went through. (A
// run's report counts such frames as failed sends, not as frames lost on the air.)
TEST_F(OstrelOnAir, SendsAfterASurpriseRemovalCompleteWithAFailureAndNothingGoesOnTheAir) {
    std::vector<kxpeer::Msdu> intoDs;
    open_->SetDsObserver([&](const kxpeer::Msdu& m) { intoDs.push_back(m); });
    ASSERT_EQ(os_->Scan(kxsim::Sec(5)).list.status, NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(
        os_->Connect("kx-open", kxhost::kNdis80211AuthModeOpen, kxhost::kNdis80211EncryptionDisabled, kxsim::Sec(10))
            .connected);
    const size_t before = os_->Send({Ethernet(kDsHost, own_, 0x0800, Echo(0x00, 1))});
    host_->Run(kxsim::Sec(1));
    EXPECT_EQ(os_->CompletionOf(before), std::optional<NDIS_STATUS>(NDIS_STATUS_SUCCESS));
    ASSERT_EQ(intoDs.size(), 1u);

    host_->SurpriseRemove();
    const size_t first =
        os_->Send({Ethernet(kDsHost, own_, 0x0800, Echo(0x00, 2)), Ethernet(kDsHost, own_, 0x0800, Echo(0x00, 3)),
                   Ethernet(kDsHost, own_, 0x0800, Echo(0x00, 4))});
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(os_->CompletionOf(first + i), std::optional<NDIS_STATUS>(NDIS_STATUS_FAILURE)) << i;
    host_->Run(kxsim::Sec(1));
    EXPECT_EQ(intoDs.size(), 1u) << "nothing sent after the pull reached the distribution system";
    EXPECT_EQ(os_->StrayCompletions(), 0u);
}

// The operating system's disconnect: the disassociation and the deauthentication go on the air before the
// media disconnect is indicated, the access point drops the station, and no management send is refused on
// the way (the completion of the first frame, with the second still out, asks for no send of an empty
// context).
TEST_F(OstrelOnAir, TheDisconnectsFramesLeaveBeforeTheMediaDisconnectAndTheAccessPointDropsTheStation) {
    ASSERT_EQ(os_->Scan(kxsim::Sec(5)).list.status, NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(
        os_->Connect("kx-open", kxhost::kNdis80211AuthModeOpen, kxhost::kNdis80211EncryptionDisabled, kxsim::Sec(10))
            .connected);
    ASSERT_NE(open_->Station(own_), nullptr);
    ASSERT_TRUE(open_->Station(own_)->associated);
    struct Leave {
        uint8_t subtype;
        uint64_t atUs;
    };
    std::vector<Leave> leaves;
    const kxsim::Medium::RadioId listener = air_->AddRadio("listener", 6, [&](const kxsim::AirFrame& f) {
        const uint8_t subtype = f.bytes.size() >= 24 ? f.bytes[0] >> 4 : 0;
        if ((f.bytes[0] & 0x0C) == 0 && (subtype == 10 || subtype == 12) && kxtest::MacAt(f.bytes, 10) == own_)
            leaves.push_back({subtype, f.tsfUs});
    });
    uint64_t disconnectUs = 0;
    const uint64_t observer = kxsim::Ndis51HostAddStatusObserver([&](NDIS_HANDLE, NDIS_STATUS status) {
        if (status == kMediaDisconnect && disconnectUs == 0) disconnectUs = kxsim::Now() / 10;
    });
    const size_t mark = kxtest::TraceMark();
    const kxhost::Ndis51Os::DisconnectOutcome d = os_->Disconnect(kxsim::Sec(2));
    host_->Run(kxsim::Ms(100));
    kxsim::Ndis51HostRemoveStatusObserver(observer);
    air_->RemoveRadio(listener);
    EXPECT_EQ(d.request.status, NDIS_STATUS_SUCCESS);
    EXPECT_TRUE(d.disconnected);
    ASSERT_NE(disconnectUs, 0u);
    ASSERT_EQ(leaves.size(), 2u);
    EXPECT_EQ(leaves[0].subtype, 10);
    EXPECT_EQ(leaves[1].subtype, 12);
    for (const Leave& l : leaves) EXPECT_LT(l.atUs, disconnectUs) << "subtype " << int(l.subtype);
    const kxpeer::ApStationInfo* station = open_->Station(own_);
    EXPECT_TRUE(station == nullptr || !station->associated);
    EXPECT_EQ(kxtest::CountFunctionTraces(mark, "N5UsbBulkOutMLMEPacket", "bSendStatus is false"), 0u);
}

// A-MSDUs from the access point (QoS data, A-MSDU Present): each subframe reaches the stack as its own
// Ethernet frame with the destination, source and EtherType of its own subframe header, whatever the
// subframes before it carried; a subframe without LLC/SNAP keeps its length field and its whole body.
class AmsduSender : public kxpeer::RadioPeer {
  public:
    AmsduSender(kxsim::Medium& air, unsigned channel)
        : RadioPeer(air, "amsdu-sender", {0x02, 0x5E, 0x4D, 0x00, 0x00, 0x01}, channel) {}
    using RadioPeer::Inject;

  protected:
    void OnFrame(const kxsim::AirFrame&) override {}
};

struct AmsduSub {
    kxpeer::Mac da;
    kxpeer::Mac sa;
    uint16_t etherType;  // 0: no LLC/SNAP, the body as it stands
    Bytes body;
};

TEST_F(OstrelOnAir, EachAmsduSubframeReachesTheStackWithItsOwnHeader) {
    ASSERT_EQ(os_->Scan(kxsim::Sec(5)).list.status, NDIS_STATUS_SUCCESS);
    const kxhost::Ndis51Os::ConnectOutcome c =
        os_->Connect("kx-open", kxhost::kNdis80211AuthModeOpen, kxhost::kNdis80211EncryptionDisabled, kxsim::Sec(10));
    ASSERT_TRUE(c.connected);
    const kxpeer::Mac bssid = open_->Config().bssid;
    const kxpeer::Mac hostA = {0x02, 0x00, 0x00, 0x00, 0x0A, 0x01};
    const kxpeer::Mac hostB = {0x02, 0x00, 0x00, 0x00, 0x0B, 0x02};
    const kxpeer::Mac broadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    auto body = [](size_t n, uint8_t seed) {
        Bytes b(n);
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed * 37 + i * 3);
        return b;
    };
    struct Case {
        const char* name;
        uint8_t tid;
        std::vector<AmsduSub> subs;
    };
    const Case cases[] = {
        {"two subframes, two sources, two EtherTypes",
         0,
         {{own_, hostA, 0x0800, body(61, 1)}, {own_, hostB, 0x86DD, body(90, 2)}}},
        {"three subframes, the last broadcast, one without LLC/SNAP",
         5,
         {{own_, hostB, 0x0806, body(28, 3)},
          {own_, hostA, 0, body(47, 4)},
          {broadcast, kDsHost, 0x88B5, body(33, 5)}}},
        {"one subframe", 0, {{own_, kDsHost, 0x0800, body(200, 6)}}},
    };
    AmsduSender sender(*air_, open_->Config().channel);
    uint16_t seq = 100;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Bytes f = {0x88, 0x02, 0, 0};  // QoS data, From DS
        f.insert(f.end(), own_.begin(), own_.end());
        f.insert(f.end(), bssid.begin(), bssid.end());
        f.insert(f.end(), bssid.begin(), bssid.end());
        f.push_back(static_cast<uint8_t>(seq << 4));
        f.push_back(static_cast<uint8_t>(seq >> 4));
        ++seq;
        f.push_back(static_cast<uint8_t>(0x80 | k.tid));  // A-MSDU Present
        f.push_back(0);
        std::vector<Bytes> expected;
        for (size_t i = 0; i < k.subs.size(); ++i) {
            const AmsduSub& s = k.subs[i];
            Bytes msdu = s.etherType != 0 ? kxpeer::Snap(s.etherType) : Bytes{};
            msdu.insert(msdu.end(), s.body.begin(), s.body.end());
            Bytes sub(s.da.begin(), s.da.end());
            sub.insert(sub.end(), s.sa.begin(), s.sa.end());
            sub.push_back(static_cast<uint8_t>(msdu.size() >> 8));
            sub.push_back(static_cast<uint8_t>(msdu.size()));
            sub.insert(sub.end(), msdu.begin(), msdu.end());
            if (i + 1 < k.subs.size())
                while (sub.size() % 4 != 0) sub.push_back(0xEE);
            f.insert(f.end(), sub.begin(), sub.end());
            Bytes eth(s.da.begin(), s.da.end());
            eth.insert(eth.end(), s.sa.begin(), s.sa.end());
            const uint16_t typeOrLength = s.etherType != 0 ? s.etherType : static_cast<uint16_t>(msdu.size());
            eth.push_back(static_cast<uint8_t>(typeOrLength >> 8));
            eth.push_back(static_cast<uint8_t>(typeOrLength));
            eth.insert(eth.end(), s.body.begin(), s.body.end());
            expected.push_back(eth);
        }
        const size_t before = os_->Received().size();
        ASSERT_TRUE(sender.Inject(f, 108));
        host_->Run(kxsim::Ms(50));
        const std::vector<Bytes> all = os_->Received();
        const std::vector<Bytes> got(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        EXPECT_EQ(got, expected);
    }
}

// WPA2-PSK: the operating system's side runs the handshakes over the EAPOL frames indicated to it and
// sets the keys with OID_802_11_ADD_KEY; the access point records the station authorized; echoes go both
// ways; tshark, given only the passphrase, sees the 4-way handshake in order (the group key rides in message 3),
// decrypts every data frame and finds the echoes' bodies in them; disassociating indicates media disconnect.
TEST_F(OstrelOnAir, Wpa2PskConnectCarriesProtectedDataBothWays) {
    kxpeer::ApConfig homeConfig = Ap("kx-home", 11, 0x03, true);
    homeConfig.security = kxpeer::SecurityConfig::Wpa2Psk(kPassphrase);
    auto home = std::make_unique<kxpeer::AccessPoint>(*air_, homeConfig);
    std::vector<kxpeer::Msdu> intoDs;
    home->SetDsObserver([&](const kxpeer::Msdu& m) { intoDs.push_back(m); });
    ASSERT_EQ(os_->Scan(kxsim::Sec(5)).list.status, NDIS_STATUS_SUCCESS);
    const size_t statusesBefore = os_->Statuses().size();
    const kxhost::Ndis51Os::PskOutcome c = os_->ConnectWpa2Psk("kx-home", kPassphrase, kxsim::Sec(10));
    ASSERT_FALSE(c.connect.refused);
    ASSERT_TRUE(c.connect.connected);
    EXPECT_TRUE(c.complete) << c.error;
    EXPECT_EQ(c.eapolAnswered, 2u);  // messages 2 and 4 (the group key comes in message 3)
    ASSERT_EQ(c.keys.size(), 2u);
    bool authorized = false;
    for (const auto& s : home->Stations()) authorized |= s.mac == own_ && s.associated && s.authorized;
    EXPECT_TRUE(authorized);

    std::vector<Bytes> sent;
    for (uint8_t mark = 1; mark <= 3; ++mark) sent.push_back(Ethernet(kDsHost, own_, 0x0800, Echo(0, mark)));
    const size_t first = os_->Send(sent);
    host_->Run(kxsim::Sec(1));
    const std::vector<Bytes> received = os_->Received();
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(os_->CompletionOf(first + i), std::optional<NDIS_STATUS>(NDIS_STATUS_SUCCESS));
        Bytes llc = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};
        llc.insert(llc.end(), sent[i].begin() + 14, sent[i].end());
        EXPECT_EQ(std::count_if(intoDs.begin(), intoDs.end(), [&](const kxpeer::Msdu& m) { return m.payload == llc; }),
                  1);
        Bytes back(own_.begin(), own_.end());
        back.insert(back.end(), kDsHost.begin(), kDsHost.end());
        back.insert(back.end(), sent[i].begin() + 12, sent[i].end());
        EXPECT_EQ(std::count(received.begin(), received.end(), back), 1);
    }
    const kxhost::Ndis51Os::DisconnectOutcome d = os_->Disconnect(kxsim::Sec(2));
    EXPECT_TRUE(d.disconnected);
    const auto statuses = os_->Statuses();
    EXPECT_EQ(MediaStatesSince(statuses, statusesBefore), (std::vector<NDIS_STATUS>{kMediaConnect, kMediaDisconnect}));
    // A pre-shared key needs no PMKID cache: the system is told of no candidate on this connection.
    for (size_t k = statusesBefore; k < statuses.size(); ++k)
        EXPECT_NE(statuses[k].status, kMediaSpecific) << "a media-specific indication (PMKID candidates) came";

    (void)Air();  // closes the capture
    kxtest::AirKeys keys;
    keys.passphrases.push_back(std::string(kPassphrase) + ":kx-home");
    const std::vector<kxtest::AirRecord> air = kxtest::ReadAir(pcap_, keys);
    if (air.empty()) GTEST_SKIP() << "tshark could not read the capture";
    std::vector<kxtest::AirRecord> link;  // the adapter's link to kx-home, both directions
    const std::string ownText = kxtest::AirAddress(own_.data());
    const std::string apText = kxtest::AirAddress(home->Config().bssid.data());
    for (const auto& r : air)
        if ((r.ta == ownText && r.ra == apText) || (r.ta == apText && r.ra == ownText)) link.push_back(r);
    EXPECT_TRUE(kxtest::CheckHandshakes(link, false).empty())
        << ::testing::PrintToString(kxtest::CheckHandshakes(link, false));
    EXPECT_TRUE(kxtest::CheckDataProtected(link).empty()) << ::testing::PrintToString(kxtest::CheckDataProtected(link));
    size_t decryptedEchoes = 0;
    for (const auto& r : link)
        if (r.ta == ownText && r.isProtected && r.decrypted && r.etherType == 0x0800) ++decryptedEchoes;
    EXPECT_EQ(decryptedEchoes, sent.size());
}

// The other legacy security modes: WEP (open and shared-key authentication, the key set with
// OID_802_11_ADD_WEP) and WPA-PSK (TKIP, the WPA element, the operating system's supplicant). Echoes go
// both ways, and tshark, given only the key or the passphrase, decrypts every data frame of the link.
TEST_F(OstrelOnAir, WepAndWpaPskConnectsCarryProtectedDataBothWays) {
    const Bytes wepKey = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD};
    struct Mode {
        const char* name;
        kxpeer::SecurityConfig security;
        uint8_t last;
    };
    const Mode modes[] = {
        {"WEP-104, open authentication", kxpeer::SecurityConfig::Wep(wepKey, false), 0x05},
        {"WEP-104, shared key", kxpeer::SecurityConfig::Wep(wepKey, true), 0x06},
        {"WPA-PSK (TKIP)", kxpeer::SecurityConfig::WpaPsk(kPassphrase), 0x07},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        const std::string ssid = std::string("kx-mode-") + static_cast<char>('0' + m.last);
        kxpeer::ApConfig config = Ap(ssid, 11, m.last, true);
        config.security = m.security;
        auto ap = std::make_unique<kxpeer::AccessPoint>(*air_, config);
        std::vector<kxpeer::Msdu> intoDs;
        ap->SetDsObserver([&](const kxpeer::Msdu& d) { intoDs.push_back(d); });
        ASSERT_EQ(os_->Scan(kxsim::Sec(5)).list.status, NDIS_STATUS_SUCCESS);
        const bool wep = !m.security.Psk();
        bool connected = false;
        if (wep) {
            const kxhost::Ndis51Os::ConnectOutcome c =
                os_->ConnectWep(ssid, wepKey, m.security.sharedKey, kxsim::Sec(10));
            ASSERT_FALSE(c.refused);
            connected = c.connected;
        } else {
            const kxhost::Ndis51Os::PskOutcome c = os_->ConnectPsk(ssid, kPassphrase, true, kxsim::Sec(10));
            ASSERT_FALSE(c.connect.refused);
            EXPECT_TRUE(c.complete) << c.error;
            connected = c.connect.connected && c.complete;
        }
        ASSERT_TRUE(connected);
        std::vector<Bytes> sent;
        for (uint8_t mark = 1; mark <= 3; ++mark)
            sent.push_back(Ethernet(kDsHost, own_, 0x0800, Echo(0, static_cast<uint8_t>(m.last * 16 + mark))));
        const size_t before = os_->Received().size();
        const size_t first = os_->Send(sent);
        host_->Run(kxsim::Sec(1));
        const std::vector<Bytes> received = os_->Received();
        for (size_t i = 0; i < sent.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(os_->CompletionOf(first + i), std::optional<NDIS_STATUS>(NDIS_STATUS_SUCCESS));
            Bytes llc = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};
            llc.insert(llc.end(), sent[i].begin() + 14, sent[i].end());
            EXPECT_EQ(
                std::count_if(intoDs.begin(), intoDs.end(), [&](const kxpeer::Msdu& d) { return d.payload == llc; }),
                1);
            Bytes back(own_.begin(), own_.end());
            back.insert(back.end(), kDsHost.begin(), kDsHost.end());
            back.insert(back.end(), sent[i].begin() + 12, sent[i].end());
            EXPECT_EQ(std::count(received.begin() + static_cast<long>(before), received.end(), back), 1);
        }
        EXPECT_TRUE(os_->Disconnect(kxsim::Sec(2)).disconnected);
        host_->Run(kxsim::Ms(200));
        // Every frame the chip took named a client-table entry that holds an address (a WEP key set before
        // the connection keeps the broadcast entry's).
        EXPECT_TRUE(host_->TxSide()->Engine().Violations().empty())
            << ::testing::PrintToString(host_->TxSide()->Engine().Violations());
    }

    (void)Air();
    const std::string ownText = kxtest::AirAddress(own_.data());
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        const kxpeer::Mac bssid = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, m.last};
        const std::string apText = kxtest::AirAddress(bssid.data());
        // tshark given only this mode's key or passphrase.
        kxtest::AirKeys keys;
        if (m.security.Psk()) {
            keys.passphrases.push_back(std::string(kPassphrase) + ":kx-mode-" + static_cast<char>('0' + m.last));
        } else {
            keys.wepKeys.push_back(kxpeer::Hex(wepKey));
        }
        const std::vector<kxtest::AirRecord> air = kxtest::ReadAir(pcap_, keys);
        if (air.empty()) GTEST_SKIP() << "tshark could not read the capture";
        std::vector<kxtest::AirRecord> link;
        size_t echoes = 0;
        for (const auto& r : air) {
            if (r.ta != ownText || r.ra != apText) continue;
            link.push_back(r);
            if (!r.CarriesPayload() || r.IsEapol()) continue;
            EXPECT_TRUE(r.isProtected) << "frame " << r.number;
            EXPECT_TRUE(r.decrypted) << "frame " << r.number;
            echoes += r.etherType == 0x0800;
        }
        EXPECT_EQ(echoes, 3u);
        EXPECT_TRUE(kxtest::CheckSequenceNumbers(link).empty())
            << ::testing::PrintToString(kxtest::CheckSequenceNumbers(link));
    }
}

// The access point's group rekey after a WPA2-PSK connect: the operating system's supplicant, which stays
// with the connection, answers group message 1 once and sets the new group key (index 2) with
// OID_802_11_ADD_KEY; a broadcast from the distribution system under the new key reaches the stack; tshark
// sees the group handshake's two messages after the 4-way handshake.
TEST_F(OstrelOnAir, TheGroupRekeyIsAnsweredAndBroadcastUnderTheNewKeyIndicated) {
    kxpeer::ApConfig homeConfig = Ap("kx-home", 11, 0x03, true);
    homeConfig.security = kxpeer::SecurityConfig::Wpa2Psk(kPassphrase);
    auto home = std::make_unique<kxpeer::AccessPoint>(*air_, homeConfig);
    ASSERT_EQ(os_->Scan(kxsim::Sec(5)).list.status, NDIS_STATUS_SUCCESS);
    const kxhost::Ndis51Os::PskOutcome c = os_->ConnectWpa2Psk("kx-home", kPassphrase, kxsim::Sec(10));
    ASSERT_TRUE(c.complete) << c.error;
    EXPECT_EQ(os_->GroupRekeys(), 0u);

    home->RekeyGroup();
    host_->Run(kxsim::Sec(1));
    EXPECT_EQ(os_->SessionAnswers(), 1u) << "group message 2";
    EXPECT_EQ(os_->GroupRekeys(), 1u);
    const std::vector<kxhost::N51Result> keys = os_->SessionKeys();
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys.back().status, NDIS_STATUS_SUCCESS);

    const size_t before = os_->Received().size();
    kxpeer::Msdu m;
    m.da = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    m.sa = kDsHost;
    m.payload = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x06};
    for (int i = 0; i < 28; ++i) m.payload.push_back(static_cast<uint8_t>(0x40 + i));
    home->SendFromDs(m);
    host_->Run(kxsim::Ms(500));
    const std::vector<Bytes> received = os_->Received();
    Bytes want(m.da.begin(), m.da.end());
    want.insert(want.end(), kDsHost.begin(), kDsHost.end());
    want.insert(want.end(), m.payload.begin() + 6, m.payload.end());
    EXPECT_EQ(std::count(received.begin() + static_cast<long>(before), received.end(), want), 1)
        << "the broadcast under the new group key";
    EXPECT_TRUE(os_->Disconnect(kxsim::Sec(2)).disconnected);

    (void)Air();
    kxtest::AirKeys airKeys;
    airKeys.passphrases.push_back(std::string(kPassphrase) + ":kx-home");
    const std::vector<kxtest::AirRecord> air = kxtest::ReadAir(pcap_, airKeys);
    if (air.empty()) GTEST_SKIP() << "tshark could not read the capture";
    std::vector<kxtest::AirRecord> link;
    const std::string ownText = kxtest::AirAddress(own_.data());
    const std::string apText = kxtest::AirAddress(home->Config().bssid.data());
    for (const auto& r : air)
        if ((r.ta == ownText && r.ra == apText) || (r.ta == apText && r.ra == ownText)) link.push_back(r);
    EXPECT_TRUE(kxtest::CheckHandshakes(link, true).empty())
        << ::testing::PrintToString(kxtest::CheckHandshakes(link, true));
    size_t groupOnes = 0;
    for (const auto& r : link) groupOnes += r.IsEapol() && !r.PairwiseEapol() && r.ta == apText && !r.retry;
    EXPECT_EQ(groupOnes, 1u) << "group message 1 sent once: answered the first time";
}

// A connect the stack starts and follows beside its other work: the requests return at once, the caller runs
// virtual time and looks at the times the connect asks (never more than a millisecond apart), and its outcome
// comes once, when it came to its end. With the right passphrase the access point authorizes the station;
// with a wrong one, a disconnect asked while the handshake still waits gives the connect up (said so), and the
// access point no longer holds the station. A request the miniport refuses ends the connect at once.
TEST_F(OstrelOnAir, AStartedConnectGoesOnBesideTheCallersWork) {
    kxpeer::ApConfig homeConfig = Ap("kx-home", 11, 0x03, true);
    homeConfig.security = kxpeer::SecurityConfig::Wpa2Psk(kPassphrase);
    auto home = std::make_unique<kxpeer::AccessPoint>(*air_, homeConfig);
    ASSERT_EQ(os_->Scan(kxsim::Sec(5)).list.status, NDIS_STATUS_SUCCESS);
    auto stationOf = [&]() -> std::optional<kxpeer::ApStationInfo> {
        for (const auto& st : home->Stations())
            if (st.mac == own_) return st;
        return std::nullopt;
    };
    std::vector<kxhost::Ndis51Os::PskOutcome> done;
    os_->SetConnectDone([&](const kxhost::Ndis51Os::PskOutcome& o) { done.push_back(o); });
    struct Case {
        const char* name;
        const char* passphrase;
        bool disconnectWhileWaiting;
    };
    for (const Case& k :
         {Case{"right passphrase", kPassphrase, false}, Case{"wrong passphrase", "not-it-at-all", true}}) {
        SCOPED_TRACE(k.name);
        done.clear();
        const uint64_t asked = kxsim::Now();
        ASSERT_TRUE(os_->StartConnect(kxhost::Ndis51Os::PskRequest("kx-home", k.passphrase, false), kxsim::Sec(10)));
        EXPECT_LT(kxsim::Now() - asked, kxsim::Ms(20)) << "the requests waited for the connection";
        EXPECT_TRUE(os_->Connecting());
        EXPECT_TRUE(done.empty());
        bool gaveUp = false;
        while (os_->Connecting()) {
            const uint64_t next = os_->ConnectNextLook();
            ASSERT_LE(next, kxsim::Now() + kxsim::Ms(1));
            ASSERT_LT(kxsim::Now() - asked, kxsim::Sec(11)) << "the connect outlived its time";
            if (next > kxsim::Now()) host_->Run(next - kxsim::Now());
            os_->StepConnect();
            // The station associated and its handshake waits: the OS disconnects meanwhile.
            const auto st = stationOf();
            if (k.disconnectWhileWaiting && os_->Connecting() && st && st->associated && !gaveUp &&
                kxsim::Now() - asked > kxsim::Sec(1)) {
                gaveUp = true;
                EXPECT_TRUE(os_->Disconnect(kxsim::Sec(2)).disconnected);
            }
        }
        ASSERT_EQ(done.size(), 1u);
        const kxhost::Ndis51Os::PskOutcome& o = done.front();
        EXPECT_TRUE(o.connect.connected);
        const auto st = stationOf();
        if (!k.disconnectWhileWaiting) {
            EXPECT_TRUE(o.complete) << o.error;
            EXPECT_TRUE(o.givenUp.empty());
            ASSERT_TRUE(st.has_value());
            EXPECT_TRUE(st->associated && st->authorized);
            EXPECT_TRUE(os_->Disconnect(kxsim::Sec(2)).disconnected);
        } else {
            EXPECT_TRUE(gaveUp);
            EXPECT_FALSE(o.complete);
            EXPECT_EQ(o.givenUp, "the disconnect");
            EXPECT_FALSE(st && st->associated) << "the access point still holds the station";
        }
    }
    // A WEP key of 3 bytes is no key: the miniport refuses it, and the connect ends inside its start.
    done.clear();
    EXPECT_FALSE(os_->StartConnect(kxhost::Ndis51Os::WepRequest("kx-open", Bytes(3, 0x11), false), kxsim::Sec(10)));
    EXPECT_FALSE(os_->Connecting());
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done.front().connect.refused);
    EXPECT_EQ(done.front().connect.requests.back().first, kxhost::kOid80211AddWep);
    // A connect run to its end while a started one is under way gives that one up, told to its own done call.
    done.clear();
    ASSERT_TRUE(os_->StartConnect(kxhost::Ndis51Os::PskRequest("kx-home", kPassphrase, false), kxsim::Sec(10)));
    EXPECT_TRUE(os_->ConnectWpa2Psk("kx-home", kPassphrase, kxsim::Sec(10)).complete);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done.front().givenUp, "a new connect");
    os_->SetConnectDone(nullptr);
}

// A long connection: thousands of frames each way through the NDIS 5.1 side. NDIS's record of the frames
// indicated keeps a window of the last ones and counts all; the operating system's side lets each packet go
// once it is completed; the I/O manager keeps only the last packets freed. The frames still read whole and in
// order, every send is completed once, and a group rekey after the flood is still answered.
TEST_F(OstrelOnAir, ALongConnectionsRecordsStayBoundedAndItsRekeyIsStillAnswered) {
    kxpeer::ApConfig homeConfig = Ap("kx-home", 11, 0x03, true);
    homeConfig.security = kxpeer::SecurityConfig::Wpa2Psk(kPassphrase);
    auto home = std::make_unique<kxpeer::AccessPoint>(*air_, homeConfig);
    size_t intoDs = 0;
    home->SetDsObserver([&](const kxpeer::Msdu&) { ++intoDs; });
    ASSERT_EQ(os_->Scan(kxsim::Sec(5)).list.status, NDIS_STATUS_SUCCESS);
    const kxhost::Ndis51Os::PskOutcome c = os_->ConnectWpa2Psk("kx-home", kPassphrase, kxsim::Sec(10));
    ASSERT_TRUE(c.complete) << c.error;
    const uint64_t receivedBefore = os_->ReceivedCount();
    const size_t n = 2 * kxsim::kNdis51RecordWindow + 300;
    auto frame = [&](size_t i) {
        Bytes body = {'l', 'o', 'n', 'g', static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        body.resize(120, static_cast<uint8_t>(i * 7));
        return Ethernet(kDsHost, own_, 0x88B5, body);
    };
    auto echoOf = [&](size_t i) {
        Bytes f = frame(i);
        std::copy(own_.begin(), own_.end(), f.begin());
        std::copy(kDsHost.begin(), kDsHost.end(), f.begin() + 6);
        return f;
    };
    size_t first = 0;
    uint64_t lastSentAt = 0;
    for (size_t i = 0; i < n; i += 20) {
        std::vector<Bytes> batch;
        for (size_t k = i; k < std::min(n, i + 20); ++k) batch.push_back(frame(k));
        lastSentAt = kxsim::Now();
        const size_t at = os_->Send(batch);
        if (i == 0) first = at;
        host_->Run(kxsim::Ms(20));
    }
    host_->Run(kxsim::Sec(1));
    EXPECT_EQ(intoDs, n) << "the access point took every frame once";
    const kxhost::SendAccount account = os_->CurrentSendAccount();
    EXPECT_EQ(account.outstanding, 0u);
    EXPECT_EQ(account.stray, 0u);
    EXPECT_EQ(account.completed, account.sent);
    for (size_t i = n - 20; i < n; ++i) EXPECT_EQ(os_->CompletionOf(first + i), NDIS_STATUS_SUCCESS) << i;

    // Every echo came back (counted), the record keeps a window, and the last ones read whole and in order.
    const uint64_t count = os_->ReceivedCount();
    EXPECT_EQ(count - receivedBefore, n);
    const kxsim::Ndis51AdapterRecord record = kxsim::Ndis51HostAdapter(host_->AdapterHandle());
    EXPECT_EQ(record.receivedCount, count);
    EXPECT_LT(record.received.size(), 2 * kxsim::kNdis51RecordWindow) << "the record grew with the traffic";
    EXPECT_GE(record.received.size(), kxsim::kNdis51RecordWindow);
    const std::vector<Bytes> last = os_->ReceivedSince(count - 100);
    ASSERT_EQ(last.size(), 100u);
    for (size_t k = 0; k < last.size(); ++k) EXPECT_EQ(last[k], echoOf(n - 100 + k)) << k;
    EXPECT_EQ(os_->ReceivedSince(0).size(), record.received.size()) << "the indications before the window are gone";
    // Each kept frame keeps its own time: the last echo came after the last send.
    EXPECT_EQ(record.receivedTimes.size(), record.received.size());
    const std::vector<uint64_t> times = os_->ReceivedTimes();
    ASSERT_FALSE(times.empty());
    EXPECT_GE(times.back(), lastSentAt);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    EXPECT_LE(kxsim::WdmIrpRecords(), kxsim::kWdmFreedIrpsKept + 64) << "the freed packets are not all kept";

    home->RekeyGroup();
    host_->Run(kxsim::Sec(1));
    EXPECT_EQ(os_->SessionAnswers(), 1u) << "group message 2, after the flood";
    EXPECT_EQ(os_->GroupRekeys(), 1u);
    EXPECT_TRUE(os_->Disconnect(kxsim::Sec(2)).disconnected);
}

// The halt leaves the chip's receive path off: a connected adapter receives, and after its halt the chip's MAC
// takes nothing from the air.
TEST_F(OstrelOnAir, TheHaltTurnsTheChipsReceivePathOff) {
    ASSERT_EQ(os_->Scan(kxsim::Sec(5)).list.status, NDIS_STATUS_SUCCESS);
    const kxhost::Ndis51Os::ConnectOutcome c =
        os_->Connect("kx-open", kxhost::kNdis80211AuthModeOpen, kxhost::kNdis80211EncryptionDisabled, kxsim::Sec(10));
    ASSERT_TRUE(c.connected);
    const std::shared_ptr<kxdev::ChipUsbDevice> chip = host_->Chip();
    ASSERT_NE(chip, nullptr);
    EXPECT_TRUE(chip->Mac().RxEnabled());
    os_.reset();
    host_->HaltAdapter();
    EXPECT_FALSE(chip->Mac().RxEnabled());
}

// The group key's receive counter on the NDIS 5.1 key path: an attacker records the access point's protected
// group frames, the operating system disconnects and connects again to the same network (the access point
// keeps its group key), and its supplicant sets the key again with OID_802_11_ADD_KEY and the counter of
// message 3 (KeyRSC). Replayed then, none of the recorded frames reaches the stack; the access point's next
// group frame does, once.
TEST_F(OstrelOnAir, GroupFramesRecordedBeforeARejoinAreRefusedAfterIt) {
    kxpeer::ApConfig homeConfig = Ap("kx-home", 11, 0x03, true);
    homeConfig.security = kxpeer::SecurityConfig::Wpa2Psk(kPassphrase);
    auto home = std::make_unique<kxpeer::AccessPoint>(*air_, homeConfig);
    const kxpeer::Mac bssid = homeConfig.bssid;
    ASSERT_EQ(os_->Scan(kxsim::Sec(5)).list.status, NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(os_->ConnectWpa2Psk("kx-home", kPassphrase, kxsim::Sec(10)).complete);
    std::vector<Bytes> recorded;
    const kxsim::Medium::RadioId sniffer = air_->AddRadio("sniffer", 11, [&](const kxsim::AirFrame& f) {
        const Bytes& b = f.bytes;
        if (b.size() > 24 && (b[0] & 0x0C) == 0x08 && (b[1] & 0x40) != 0 && b[4] == 0xFF &&
            std::equal(bssid.begin(), bssid.end(), b.begin() + 10))
            recorded.push_back(b);
    });
    const kxsim::Medium::RadioId forger = air_->AddRadio("forger", 11, {});
    // How many Ethernet frames indicated after the first `from` carry the payload.
    const auto indicated = [&](size_t from, const Bytes& payload) {
        const std::vector<Bytes> got = os_->Received();
        size_t n = 0;
        for (size_t i = from; i < got.size(); ++i)
            n += got[i].size() >= payload.size() && std::equal(payload.begin(), payload.end(), got[i].end() - 28);
        return n;
    };
    const auto broadcast = [&](uint8_t mark) {
        kxpeer::Msdu m;
        m.da = kxpeer::kBroadcastMac;
        m.sa = kDsHost;
        m.payload = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB5};
        for (uint8_t i = 0; i < 28; ++i) m.payload.push_back(static_cast<uint8_t>(mark ^ (i * 5)));
        home->SendFromDs(m);
        host_->Run(kxsim::Ms(50));
        return Bytes(m.payload.end() - 28, m.payload.end());
    };
    for (uint8_t i = 0; i < 3; ++i) {
        const size_t before = os_->Received().size();
        const Bytes payload = broadcast(static_cast<uint8_t>(0x30 + i));
        ASSERT_EQ(indicated(before, payload), 1u) << "the group frame reached the stack";
    }
    ASSERT_EQ(recorded.size(), 3u);
    air_->RemoveRadio(sniffer);

    const Bytes gtk = home->Gtk();
    ASSERT_TRUE(os_->Disconnect(kxsim::Sec(2)).disconnected);
    host_->Run(kxsim::Ms(100));
    const kxhost::Ndis51Os::PskOutcome again = os_->ConnectWpa2Psk("kx-home", kPassphrase, kxsim::Sec(10));
    ASSERT_TRUE(again.complete) << again.error;
    ASSERT_EQ(home->Gtk(), gtk) << "the same group key";
    ASSERT_GE(again.keys.size(), 2u);
    for (const kxhost::N51Result& k : again.keys) EXPECT_EQ(k.status, NDIS_STATUS_SUCCESS);

    const size_t before = os_->Received().size();
    for (const Bytes& f : recorded) {
        air_->Transmit(forger, f.data(), f.size(), 2);
        host_->Run(kxsim::Ms(20));
    }
    EXPECT_EQ(os_->Received().size(), before) << "a replayed group frame reached the stack";
    const Bytes fresh = broadcast(0x3F);
    EXPECT_EQ(indicated(before, fresh), 1u) << "the access point's next group frame";
    air_->RemoveRadio(forger);
    EXPECT_TRUE(os_->Disconnect(kxsim::Sec(2)).disconnected);
}

// 802.11w under ostrel, on evidence the driver does not write: the registry turns it on (MFPC and MFPR, as an
// installer writes them), the NDIS 5.1 side connects to an access point that requires it and sets the pairwise,
// group and integrity group keys with OID_802_11_ADD_KEY (the integrity key as key index 4, after a group rekey
// 5). A forger on the channel then plays the access point: leave messages in the clear, and broadcast ones
// under BIP. The access point (its cryptography from OpenSSL), a sniffer and what the operating system is told
// judge: the station's robust frames go out protected and the access point takes them; a reason 6 or 7 in the
// clear starts a protected SA Query that the access point answers, and the link stays with data flowing; a
// broadcast leave message is acted on only when the integrity group key of its key id signs it.
class OstrelPmfOnAir : public OstrelOnAir {
  protected:
    std::string Registry() const override { return "WMMCapable = 1\nMFPC = 1\nMFPR = 1\n"; }
    void TearDown() override {
        if (sniffer_ != 0) air_->RemoveRadio(sniffer_);
        if (forger_ != 0) air_->RemoveRadio(forger_);
        ap_.reset();
        OstrelOnAir::TearDown();
    }
    void Connect() {
        kxpeer::ApConfig c = Ap("kx-mfp", 11, 0x08, true);
        c.security = kxpeer::SecurityConfig::Wpa2Psk(kPassphrase);
        c.security.mfpCapable = true;
        c.security.mfpRequired = true;
        ap_ = std::make_unique<kxpeer::AccessPoint>(*air_, c);
        sniffer_ = air_->AddRadio("sniffer", 11, [this](const kxsim::AirFrame& f) { heard_.push_back(f.bytes); });
        forger_ = air_->AddRadio("forger", 11, {});
        ASSERT_EQ(os_->Scan(kxsim::Sec(5)).list.status, NDIS_STATUS_SUCCESS);
        const kxhost::Ndis51Os::PskOutcome o = os_->ConnectWpa2Psk("kx-mfp", kPassphrase, kxsim::Sec(10));
        ASSERT_TRUE(o.complete) << o.error;
        ASSERT_EQ(o.keys.size(), 3u) << "the pairwise, group and integrity group keys";
        const kxpeer::ApStationInfo* sta = ap_->Station(own_);
        ASSERT_NE(sta, nullptr);
        ASSERT_TRUE(sta->authorized);
        ASSERT_TRUE(sta->mfp) << "802.11w negotiated at the association";
        connectedAt_ = os_->Statuses().size();
        heard_.clear();
    }
    void Transmit(const Bytes& f) { air_->Transmit(forger_, f.data(), f.size(), 2); }
    size_t ApEvents(const std::string& prefix) const {
        size_t n = 0;
        for (const std::string& e : ap_->Events()) n += e.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    // The link is up at both ends (no media disconnect since the connect) and an echo goes there and back.
    bool LinkCarries(uint8_t mark) {
        const kxpeer::ApStationInfo* sta = ap_->Station(own_);
        if (sta == nullptr || !sta->associated || !sta->authorized) return false;
        if (!MediaStatesSince(os_->Statuses(), connectedAt_).empty()) return false;
        const Bytes echo = Ethernet(kDsHost, own_, 0x0800, Echo(0, mark));
        Bytes back(own_.begin(), own_.end());
        back.insert(back.end(), kDsHost.begin(), kDsHost.end());
        back.insert(back.end(), echo.begin() + 12, echo.end());
        const size_t before = os_->Received().size();
        os_->Send({echo});
        host_->Run(kxsim::Ms(200));
        const std::vector<Bytes> received = os_->Received();
        return std::count(received.begin() + static_cast<long>(before), received.end(), back) == 1;
    }

    std::unique_ptr<kxpeer::AccessPoint> ap_;
    kxsim::Medium::RadioId sniffer_ = 0, forger_ = 0;
    std::vector<Bytes> heard_;
    size_t connectedAt_ = 0;
    uint16_t seq_ = 100;
    uint64_t ipn_ = 1;
};

TEST_F(OstrelPmfOnAir, OnlyAProtectedLeaveMessageEndsTheLink) {
    Connect();
    const kxpeer::Mac bssid = ap_->Config().bssid;
    uint8_t mark = 1;
    for (const kxtest::ForgedLeaveCase& c : kxtest::kForgedLeaves) {
        SCOPED_TRACE(c.what);
        heard_.clear();
        const size_t answered = ApEvents("sa query answered");
        Transmit(kxtest::LeaveFrame(c.subtype, own_, bssid, seq_++, c.reason));
        host_->Run(kxsim::Ms(1200));  // past the one-second confirm time-out
        const std::vector<Bytes> actions = kxtest::ManagementFramesFrom(heard_, own_, kxtest::kSubtypeAction);
        for (const Bytes& a : actions) {
            EXPECT_TRUE(a[1] & kxtest::kFcProtectedBit) << "robust action frame in the clear";
            ASSERT_GE(a.size(), 24u + 8 + 4 + 8);
            EXPECT_NE(a[24 + 8], kxtest::kCategorySaQuery) << "the SA Query body readable on the air";
        }
        EXPECT_EQ(!actions.empty(), c.saQuery);
        if (c.saQuery) {
            EXPECT_GT(ApEvents("sa query answered"), answered) << "the access point opened and answered it";
        }
        EXPECT_EQ(ApEvents("unprotected robust frame dropped"), 0u);
        EXPECT_TRUE(LinkCarries(mark++));
    }

    // Broadcast leave messages: only one the integrity group key of its key id signs is taken.
    const Bytes igtk4 = ap_->Igtk();
    ASSERT_EQ(ap_->IgtkKeyId(), 4);
    Bytes flipped = kxtest::BipLeaveFrame(kxtest::kSubtypeDeauth, bssid, seq_++, 7, 4, ipn_++, igtk4);
    flipped.back() ^= 0x01;
    const kxpeer::Mac broadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const struct {
        const char* what;
        Bytes frame;
    } refused[] = {
        {"a deauthentication in the clear", kxtest::LeaveFrame(kxtest::kSubtypeDeauth, broadcast, bssid, seq_++, 7)},
        {"key id 4 under another key",
         kxtest::BipLeaveFrame(kxtest::kSubtypeDeauth, bssid, seq_++, 7, 4, ipn_++, Bytes(16, 0x5A))},
        {"key id 4 with one MIC bit flipped", flipped},
        {"a disassociation under key id 5, not handed out yet (an empty slot)",
         kxtest::BipLeaveFrame(kxtest::kSubtypeDisassoc, bssid, seq_++, 7, 5, ipn_++, Bytes(16, 0))},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        Transmit(c.frame);
        EXPECT_TRUE(LinkCarries(mark++));
    }

    // The group rekey hands out integrity key 5: the operating system sets it as key index 5.
    ap_->RekeyGroup();
    host_->Run(kxsim::Ms(500));
    ASSERT_EQ(ap_->IgtkKeyId(), 5);
    EXPECT_EQ(os_->GroupRekeys(), 1u);
    const std::vector<kxhost::N51Result> keys = os_->SessionKeys();
    ASSERT_EQ(keys.size(), 5u) << "the connect's three, then group key 2 and integrity group key 5";
    for (const kxhost::N51Result& k : keys) EXPECT_EQ(k.status, NDIS_STATUS_SUCCESS);
    bool integrity5 = false;
    for (const auto& e : os_->SessionEvents())
        integrity5 |= e.text == "integrity group key 5 set (OID_802_11_ADD_KEY): answered 0x00000000";
    EXPECT_TRUE(integrity5);
    {
        SCOPED_TRACE("key id 5 under the old integrity key");
        Transmit(kxtest::BipLeaveFrame(kxtest::kSubtypeDeauth, bssid, seq_++, 7, 5, ipn_++, igtk4));
        EXPECT_TRUE(LinkCarries(mark++));
    }
    {
        SCOPED_TRACE("key id 5 under the new key with the packet number it was handed out with (a replay)");
        Transmit(kxtest::BipLeaveFrame(kxtest::kSubtypeDeauth, bssid, seq_++, 7, 5, 0, ap_->Igtk()));
        EXPECT_TRUE(LinkCarries(mark++));
    }
    // Signed with the new key: the station leaves, and the operating system is told.
    Transmit(kxtest::BipLeaveFrame(kxtest::kSubtypeDeauth, bssid, seq_++, 7, 5, ipn_++, ap_->Igtk()));
    EXPECT_TRUE(os_->WaitForStatus(kMediaDisconnect, connectedAt_, kxsim::Ms(500)));
}

// The station's own robust frames under 802.11w: its answer to the access point's SA Query and its
// disassociation at the operating system's disconnect go out protected, and the access point, which drops
// robust frames in the clear, takes both.
TEST_F(OstrelPmfOnAir, TheStationsSaQueryAnswerAndDisassociationAreProtectedAndTaken) {
    Connect();
    ap_->StartSaQuery(own_);
    host_->Run(kxsim::Ms(500));
    const std::vector<Bytes> actions = kxtest::ManagementFramesFrom(heard_, own_, kxtest::kSubtypeAction);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_TRUE(actions[0][1] & kxtest::kFcProtectedBit);
    EXPECT_EQ(ApEvents("sa query response"), 1u);
    EXPECT_EQ(ApEvents("sa query timed out"), 0u);

    heard_.clear();
    EXPECT_TRUE(os_->Disconnect(kxsim::Sec(1)).disconnected);
    host_->Run(kxsim::Ms(50));
    const std::vector<Bytes> leaves = kxtest::ManagementFramesFrom(heard_, own_, kxtest::kSubtypeDisassoc);
    ASSERT_FALSE(leaves.empty());
    for (const Bytes& d : leaves) EXPECT_TRUE(d[1] & kxtest::kFcProtectedBit) << "disassociation in the clear";
    EXPECT_EQ(ApEvents("unprotected robust frame dropped"), 0u);
    EXPECT_GE(ApEvents("disassoc from station"), 1u);
    const kxpeer::ApStationInfo* sta = ap_->Station(own_);
    EXPECT_TRUE(sta == nullptr || !sta->associated) << "the access point keeps a stale association";
}

}  // namespace test_ostrel_air

namespace test_ostrel_air {

// Every scenario file of the repository runs under both drivers (ostrel alone in the 32-bit build): each run clean (no
// leak, no transfer the chip refused), each driver connects (the open network, and the WPA2-PSK one with the operating
// system's supplicant) and carries every test frame intact both ways (the access point's distribution system checks the
// frames from the stack, the stack's side the frames indicated to it).
TEST(ScenarioFilesUnderBothDrivers, EachRunsCleanConnectsAndCarriesTraffic) {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(KX_SCENARIO_DIR))
        if (e.path().extension() == ".toml") files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 3u);  // default, open, wpa2 at least
    for (const std::string& file : files) {
        // The 32-bit build is ostrel's alone; pennoc runs beside it where it is built.
#ifdef PENNOC_MODULE_PATH
        const std::vector<const char*> modules = {PENNOC_MODULE_PATH, OSTREL_MODULE_PATH};
#else
        const std::vector<const char*> modules = {OSTREL_MODULE_PATH};
#endif
        for (const char* module : modules) {
            const bool ostrel = std::string(module) == OSTREL_MODULE_PATH;
            SCOPED_TRACE(file + (ostrel ? " under ostrel" : " under pennoc"));
            kxhost::Scenario sc;
            std::vector<std::string> errors;
            ASSERT_TRUE(kxhost::LoadScenarioFile(std::string(KX_SCENARIO_DIR) + "/" + file, &sc, &errors))
                << ::testing::PrintToString(errors);
            // Runs of several adapters (and of what only they do) are pennoc's: test_scenario_adapters runs them.
            if (kxhost::UsesAdapterRunner(sc)) continue;
            kxhost::ScenarioOptions opt;
            opt.module = module;
            std::FILE* out = std::tmpfile();
            const kxhost::ScenarioOutcome r = kxhost::RunScenario(sc, opt, out);
            std::rewind(out);
            std::string printed;
            for (int ch; (ch = std::fgetc(out)) != EOF;) printed.push_back(static_cast<char>(ch));
            std::fclose(out);
            EXPECT_EQ(r.rc, 0);
            // The run's lines in time order, its end line after them all.
            double last = 0;
            const size_t end = printed.find("\nran ");
            for (size_t at = 0; at < printed.size();) {
                const size_t eol = std::min(printed.find('\n', at), printed.size());
                double t = 0;
                int n = 0;  // a stamped line: two spaces, the time, " s:"
                if (printed.compare(at, 2, "  ") == 0 && std::isdigit(static_cast<unsigned char>(printed[at + 2])) &&
                    std::sscanf(printed.c_str() + at, "%lf s:%n", &t, &n) == 1 && n > 0) {
                    EXPECT_GE(t, last) << printed.substr(at, eol - at);
                    EXPECT_LT(at, end) << printed.substr(at, eol - at);
                    last = t;
                }
                at = eol + 1;
            }
            EXPECT_EQ(r.driverAllocs, r.driverFrees);
            EXPECT_EQ(r.poolOutstanding, 0u);
            EXPECT_TRUE(r.adapterViolations.empty());
            bool connected = false;
            for (const auto& o : r.osActions) connected |= o.what == "connect" && o.confirmed;
            EXPECT_TRUE(connected);
            if (!connected) continue;
            for (const kxhost::TrafficFigures* t : {&r.fromOs, &r.toOs}) {
                EXPECT_GT(t->sent, 0u);
                EXPECT_EQ(t->intact, t->sent);
                EXPECT_EQ(t->lost, 0u);
            }
        }
    }
}

}  // namespace test_ostrel_air
