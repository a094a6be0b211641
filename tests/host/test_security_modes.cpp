// The adapter's main job in each security mode it offers: open, WEP, WPA-PSK (TKIP), WPA2-PSK (CCMP) and
// WPA2-PSK with 802.11w required by the access point. The operating system connects through its native
// Wi-Fi sequence (and its own supplicant on a PSK network), sends MSDUs of several sizes and priorities to
// the access point's distribution system and receives what the access point sends from it, to the adapter
// and to the group. Every verdict rests on evidence the driver did not write:
// - the keys in the emulated chip's client table equal the keys the simulated access point derived;
// - on a PSK network the access point rekeys the group after the first data exchange: the operating
//   system's supplicant, kept with the connection, answers; the chip's broadcast entry then holds the new
//   group key (and the adapter, under 802.11w, the new integrity group key), and a group frame under the
//   new key reaches the operating system;
// - tshark decrypts the capture of the medium from passphrase and SSID (or the WEP key): the 4-way
//   handshake and the group-key handshake, every data frame both ways protected and decrypted with its
//   payload intact (the group frames under the old and the new group key), none in the clear; sequence
//   numbers grow per TID and in the shared counter, packet numbers strictly per key (the new key starts its
//   own);
// - what one end sent is what the other end received, byte for byte (the access point's distribution
//   system, the frames indicated to the operating system);
// - the halt gives back every block (the fixture's clean-halt check).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "driver/frame/port.h"
#include "host/native_wifi_os.h"
#include "host/os_adhoc.h"
#include "host/os_connect.h"
#include "host/os_supplicant_session.h"
#include "host/registry_file.h"
#include "sim/device/wtbl_model.h"
#include "tests/mlme/host_air_fixture.h"
#include "tests/support/air_evidence.h"
#include "tests/support/test_frames.h"
#include "tests/support/tshark_oracle.h"

namespace test_security_modes {

using kxhost::Bytes;
using kxpeer::Mac;

constexpr uint16_t kEtherTypeTest = 0x88B5;  // local experimental
const Mac kDsHost = {0x02, 0xD5, 0x00, 0x00, 0x00, 0x01};
constexpr const char* kPassphrase = "correct horse battery";
const Bytes kWepKey = {0x4B, 0x58, 0x57, 0x45, 0x50, 0x31, 0x30, 0x34, 0x2D, 0x6B, 0x65, 0x79, 0x21};

struct Mode;
void PrintTo(const Mode& m, std::ostream* os);

struct Mode {
    const char* name;
    kxpeer::SecurityConfig security;
    std::string osSecurity;     // the operating system's profile
    const char* registry = "";  // the adapter's registry key (802.11w is the user's choice there)
};

void PrintTo(const Mode& m, std::ostream* os) { *os << m.name; }

kxpeer::SecurityConfig Wpa2Mfp() {
    kxpeer::SecurityConfig s = kxpeer::SecurityConfig::Wpa2Psk(kPassphrase);
    s.mfpCapable = true;
    s.mfpRequired = true;
    return s;
}

const std::vector<Mode>& Modes() {
    static const std::vector<Mode> modes = {
        {"Open", kxpeer::SecurityConfig::Open(), "open"},
        {"Wep", kxpeer::SecurityConfig::Wep(kWepKey, false), "wep"},
        {"WpaPskTkip", kxpeer::SecurityConfig::WpaPsk(kPassphrase), "wpa-psk"},
        {"Wpa2PskCcmp", kxpeer::SecurityConfig::Wpa2Psk(kPassphrase), "wpa2-psk"},
        {"Wpa2PskMfp", Wpa2Mfp(), "wpa2-psk", "MFPC = 1\n"},
    };
    return modes;
}

kxpeer::ApConfig ApFor(const Mode& m) {
    kxpeer::ApConfig c;
    c.ssid = std::string("kx-") + m.name;
    c.channel = 6;
    c.security = m.security;
    return c;
}

using kxpeer::Hex;

Bytes Slice(const Bytes& b, size_t from, size_t n) {
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}

Bytes Cat(const Bytes& a, const Bytes& b) {
    Bytes c = a;
    c.insert(c.end(), b.begin(), b.end());
    return c;
}

std::string Joined(const std::vector<std::string>& findings) {
    std::string s;
    for (const std::string& f : findings) s += "\n  " + f;
    return s;
}

// MSDUs in a failure message: their count, then each one's length and first bytes.
std::string Describe(const std::vector<Bytes>& msdus) {
    std::string s = std::to_string(msdus.size()) + " MSDUs:";
    for (const Bytes& m : msdus)
        s += " " + std::to_string(m.size()) + ":" + Hex(Slice(m, 0, std::min<size_t>(m.size(), 4)));
    return s;
}

// A payload of n bytes that differs per frame.
Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed * 31 + i * 7 + (i >> 8));
    return b;
}

struct Traffic {
    size_t size;
    uint8_t priority;
};
// Sizes from one byte to a full MSDU; best effort, video and voice.
constexpr Traffic kUp[] = {{1, 0}, {60, 0}, {700, 5}, {1492, 0}, {333, 6}, {1200, 5}};
constexpr Traffic kDown[] = {{1, 0}, {1492, 0}, {512, 5}, {90, 6}};

class SecurityModes : public kxtest::HostApOnAir, public ::testing::WithParamInterface<Mode> {
  protected:
    SecurityModes() : HostApOnAir(1, 7, ApFor(GetParam())) {
        host_.SetRegistry(kxhost::ParseRegistryText(GetParam().registry));
    }
    void SetUp() override {
        HostApOnAir::SetUp();
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        test = test.substr(0, test.find('/'));  // each test of a mode its own capture
        pcap_ = ::testing::TempDir() + "security_modes_" + GetParam().name + "_" + test + "_" +
                std::to_string(getpid()) + ".pcap";
        ASSERT_TRUE(air_->OpenPcap(pcap_));
        os_ = std::make_unique<kxhost::NativeWifiOs>(host_);
    }
    void TearDown() override {
        if (os_) os_->ReturnHeldNow();
        os_.reset();
        HostApOnAir::TearDown();
        if (std::getenv("KX_KEEP_PCAP") == nullptr) unlink(pcap_.c_str());
    }

    kxhost::OsConnectProfile Profile() const {
        kxhost::OsConnectProfile p;
        p.ssid = ApFor(GetParam()).ssid;
        p.security = GetParam().osSecurity;
        if (GetParam().security.Psk()) p.passphrase = kPassphrase;
        p.wepKey = GetParam().security.wepKey;
        return p;
    }
    kxtest::AirKeys Keys() const {
        kxtest::AirKeys k;
        const kxpeer::SecurityConfig& s = GetParam().security;
        if (s.Psk()) k.passphrases.push_back(std::string(kPassphrase) + ":" + ApFor(GetParam()).ssid);
        if (!s.wepKey.empty()) k.wepKeys.push_back(Hex(s.wepKey));
        return k;
    }
    kxdev::WtblModel& Wtbl() { return host_.Chip()->Wtbl(); }
    std::string ApEvents() const {
        std::string s = "the access point's events:";
        for (const std::string& e : ap_->Events()) s += "\n  " + e;
        return s;
    }

    // The keys the chip holds against those the access point derived.
    void ExpectChipKeysAsTheAccessPointDerived(const Mac& self) {
        const kxpeer::SecurityConfig& s = GetParam().security;
        const Mac bssid = ApFor(GetParam()).bssid;
        const auto apEntry = Wtbl().FindPeer(bssid.data());
        ASSERT_TRUE(apEntry.has_value()) << "the chip has an entry for the access point";
        const auto pairwise = ap_->PairwiseKeyOf(self);
        if (!s.Privacy()) {
            EXPECT_FALSE(Wtbl().KeyOf(*apEntry).has_value());
            return;
        }
        ASSERT_TRUE(pairwise.has_value()) << "the access point finished its handshake";
        const auto chipPairwise = Wtbl().KeyOf(*apEntry);
        ASSERT_TRUE(chipPairwise.has_value()) << "a pairwise key in the access point's entry";
        EXPECT_EQ(chipPairwise->cipher, pairwise->cipher);
        EXPECT_EQ(chipPairwise->keyIndex, pairwise->keyId);
        Bytes expected = pairwise->key;
        if (pairwise->cipher == kxpeer::kCipherTkip) {
            // The chip keeps key, transmit MIC key, receive MIC key: the station transmits with the
            // supplicant's half (bytes 24-31) and receives with the authenticator's (16-23).
            expected = Cat(Cat(Slice(pairwise->key, 0, 16), Slice(pairwise->key, 24, 8)), Slice(pairwise->key, 16, 8));
        }
        EXPECT_EQ(Hex(Bytes(chipPairwise->material.begin(), chipPairwise->material.end())), Hex(expected));
        // The group key: an entry other than the access point's holds it under the access point's key id.
        const kxpeer::TemporalKey& group = ap_->GroupKey();
        ASSERT_TRUE(group.Set());
        bool found = false;
        for (uint32_t i = 0; i < kxdev::WtblModel::kEntries && !found; ++i) {
            if (i == *apEntry) continue;
            const auto k = Wtbl().KeyOf(i);
            if (!k.has_value() || k->cipher != group.cipher || k->keyIndex != group.keyId) continue;
            const Bytes m(k->material.begin(), k->material.end());
            if (group.cipher == kxpeer::kCipherTkip) {
                // Only the receive MIC key (the authenticator's, bytes 16-23) serves a group key.
                found = m.size() == 32 && Slice(m, 0, 16) == Slice(group.key, 0, 16) &&
                        Slice(m, 24, 8) == Slice(group.key, 16, 8);
            } else {
                found = m == group.key;
            }
        }
        EXPECT_TRUE(found) << "no chip entry holds the group key " << Hex(group.key) << " (key id " << int(group.keyId)
                           << ")";
    }

    std::string pcap_;
    std::unique_ptr<kxhost::NativeWifiOs> os_;
};

TEST_P(SecurityModes, ConnectsAndCarriesDataBothWaysProvenOnTheAirAndInTheChip) {
    const Mode& mode = GetParam();
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed (scripts/bootstrap.sh)";
    ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);  // NDIS runs the miniport before it passes traffic

    const kxhost::OsConnectOutcome o = kxhost::OsConnect(host_, *os_, Profile(), kxsim::Sec(12));
    ASSERT_FALSE(o.refused) << "request 0x" << std::hex << o.requests.back().oid << " refused";
    ASSERT_TRUE(o.connected);
    ASSERT_EQ(o.connectionStatus, 0u) << ApEvents();
    const auto selfAddress = kxhost::OsCurrentAddress(*os_);
    ASSERT_TRUE(selfAddress.has_value());
    const Mac self = *selfAddress;
    const Mac bssid = ApFor(mode).bssid;
    const kxpeer::ApStationInfo* info = ap_->Station(self);
    ASSERT_NE(info, nullptr) << "the access point knows the adapter";
    ASSERT_TRUE(info->associated);
    EXPECT_TRUE(info->authorized) << "the access point finished its handshakes";
    if (mode.security.mfpRequired) {
        EXPECT_TRUE(info->mfp);
    }

    ExpectChipKeysAsTheAccessPointDerived(self);

    // Up: the operating system's MSDUs to the distribution system, one send at a time.
    std::vector<Bytes> up;
    for (size_t i = 0; i < std::size(kUp); ++i) {
        up.push_back(Pattern(kUp[i].size, static_cast<uint8_t>(i + 1)));
        os_->SetSendPriority(kUp[i].priority);
        os_->Send({kxtest::ToDsMsdu(bssid, self, kDsHost, kEtherTypeTest, up.back())});
        host_.Run(kxsim::Ms(5));
    }
    os_->SetSendPriority(0);
    host_.Run(kxsim::Ms(50));
    for (const kxhost::SendCompletion& c : os_->TakeSendCompletions())
        EXPECT_EQ(c.status, NDIS_STATUS_SUCCESS) << "send " << c.index;
    // Down: the access point's MSDUs to the adapter, then one to the group.
    std::vector<Bytes> down;
    for (size_t i = 0; i < std::size(kDown); ++i) {
        down.push_back(Pattern(kDown[i].size, static_cast<uint8_t>(0x80 + i)));
        ap_->SendFromDs({self, kDsHost, kDown[i].priority, Cat(kxpeer::Snap(kEtherTypeTest), down.back())});
        host_.Run(kxsim::Ms(5));
    }
    down.push_back(Pattern(200, 0xF0));
    ap_->SendFromDs({kxpeer::kBroadcastMac, kDsHost, 0, Cat(kxpeer::Snap(kEtherTypeTest), down.back())});
    host_.Run(kxsim::Ms(50));

    if (mode.security.Psk()) {
        // The access point rekeys the group; the operating system's supplicant, still with the connection,
        // answers and sets the new keys. The chip's broadcast entry then holds the new group key (and the
        // adapter the new integrity group key), and a group frame under the new key reaches the OS.
        const Bytes oldGtk = ap_->Gtk();
        ap_->RekeyGroup();
        host_.Run(kxsim::Ms(100));
        ASSERT_NE(ap_->Gtk(), oldGtk);
        ASSERT_TRUE(o.supplicant != nullptr);
        EXPECT_EQ(o.supplicant->GroupRekeys(), 1u);
        EXPECT_TRUE(o.supplicant->KeysAccepted());
        // The access point finished the rekey's handshake (WPA ran one already after the 4-way handshake).
        const auto groupDone = std::count(ap_->Events().begin(), ap_->Events().end(),
                                          "group key handshake done " + kxtest::AirAddress(self.data()));
        EXPECT_EQ(groupDone, mode.security.wpa ? 2 : 1) << ApEvents();
        ExpectChipKeysAsTheAccessPointDerived(self);
        if (mode.security.mfpRequired) {
            ASSERT_FALSE(ap_->Igtk().empty());
            ASSERT_EQ(pAd->PmfCfg.IGTKKeyIdx, ap_->IgtkKeyId());
            const UCHAR slot = pAd->PmfCfg.IGTKKeyIdx - 4;
            EXPECT_EQ(Bytes(pAd->PmfCfg.IGTK[slot], pAd->PmfCfg.IGTK[slot] + 16), ap_->Igtk());
        }
        down.push_back(Pattern(300, 0xF1));
        ap_->SendFromDs({kxpeer::kBroadcastMac, kDsHost, 0, Cat(kxpeer::Snap(kEtherTypeTest), down.back())});
        host_.Run(kxsim::Ms(50));
    }

    // What each end received, byte for byte.
    std::vector<Bytes> sunk;
    for (const kxpeer::Msdu& m : ap_->DsSink()) {
        if (m.sa != self) continue;
        EXPECT_EQ(m.da, kDsHost);
        const Bytes snap = kxpeer::Snap(kEtherTypeTest);
        if (m.payload.size() >= snap.size() && Slice(m.payload, 0, snap.size()) == snap)
            sunk.push_back(Bytes(m.payload.begin() + static_cast<long>(snap.size()), m.payload.end()));
    }
    EXPECT_TRUE(sunk == up) << "the distribution system got " << Describe(sunk) << "\nthe operating system sent "
                            << Describe(up);
    std::vector<Bytes> indicated;
    for (const kxsim::ReceiveIndication& ind : os_->ReceiveIndications())
        for (const Bytes& f : ind.frames)
            if (auto v = kxhost::ReadDataFrame(f); v && v->etherType == kEtherTypeTest) indicated.push_back(v->payload);
    EXPECT_TRUE(indicated == down) << "the operating system got " << Describe(indicated)
                                   << "\nthe distribution system sent " << Describe(down);
    os_->ReturnHeldNow();

    // The air, read by tshark.
    air_->ClosePcap();
    const auto air = kxtest::ReadAir(pcap_, Keys());
    ASSERT_FALSE(air.empty());
    const std::string selfText = kxtest::AirAddress(self.data());
    const std::string apText = kxtest::AirAddress(bssid.data());
    if (mode.security.Psk()) {
        const auto hs = kxtest::CheckHandshakes(air, /*expectGroup=*/true);
        EXPECT_TRUE(hs.empty()) << Joined(hs);
    }
    if (mode.security.Privacy()) {
        const auto clear = kxtest::CheckDataProtected(air);
        EXPECT_TRUE(clear.empty()) << Joined(clear);
    }
    const auto seq = kxtest::CheckSequenceNumbers(air);
    EXPECT_TRUE(seq.empty()) << Joined(seq);
    const auto pn = kxtest::CheckPacketNumbers(air);
    EXPECT_TRUE(pn.empty()) << Joined(pn);
    const auto upOnAir = kxtest::PayloadsFrom(air, selfText, kEtherTypeTest);
    EXPECT_TRUE(upOnAir == up) << "tshark read from the adapter " << Describe(upOnAir) << "\nsent " << Describe(up);
    const auto downOnAir = kxtest::PayloadsFrom(air, apText, kEtherTypeTest);
    EXPECT_TRUE(downOnAir == down) << "tshark read from the access point " << Describe(downOnAir) << "\nsent "
                                   << Describe(down);
    // The adapter's QoS data goes out under the TIDs of the priorities the operating system gave.
    size_t next = 0;
    for (const kxtest::AirRecord& r : air) {
        if (r.ta != selfText || !r.CarriesPayload() || r.etherType != kEtherTypeTest || r.retry) continue;
        if (next < std::size(kUp) && r.IsQosData()) {
            EXPECT_EQ(r.tid, kUp[next].priority) << "frame " << r.number;
        }
        ++next;
    }
}

// A new 4-way handshake the access point starts on the running connection (a pairwise rekey): the
// operating system's supplicant answers it under the current key, sets the new pairwise key once its
// message 4 has left, and data goes on both ways under the new key; tshark sees both handshakes, opens every
// data frame and finds no reused nonce (the new key starts its own counter).
TEST_P(SecurityModes, ANewFourWayHandshakeReplacesThePairwiseKeyAndDataGoesOn) {
    const Mode& mode = GetParam();
    if (!mode.security.Psk()) GTEST_SKIP() << "no 4-way handshake on this network";
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed (scripts/bootstrap.sh)";
    ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
    const size_t receivedBefore = os_->ReceiveIndications().size();  // the NDIS model keeps earlier tests' records
    const kxhost::OsConnectOutcome o = kxhost::OsConnect(host_, *os_, Profile(), kxsim::Sec(12));
    ASSERT_TRUE(o.connected && o.keysSet) << ApEvents();
    const Mac self = kxhost::OsCurrentAddress(*os_).value();
    const Mac bssid = ApFor(mode).bssid;
    std::vector<Bytes> up, down;
    auto exchange = [&](uint8_t seed) {
        up.push_back(Pattern(400, seed));
        os_->Send({kxtest::ToDsMsdu(bssid, self, kDsHost, kEtherTypeTest, up.back())});
        host_.Run(kxsim::Ms(5));
        down.push_back(Pattern(500, static_cast<uint8_t>(seed + 1)));
        ap_->SendFromDs({self, kDsHost, 0, Cat(kxpeer::Snap(kEtherTypeTest), down.back())});
        host_.Run(kxsim::Ms(20));
    };
    exchange(1);
    const Bytes oldKey = ap_->PairwiseKeyOf(self).value().key;

    ap_->RekeyPairwise(self);
    host_.Run(kxsim::Ms(200));
    const auto fourWays = std::count_if(ap_->Events().begin(), ap_->Events().end(),
                                        [](const std::string& e) { return e.starts_with("message 4 "); });
    EXPECT_EQ(fourWays, 2) << ApEvents();
    ASSERT_NE(ap_->PairwiseKeyOf(self).value().key, oldKey);
    EXPECT_TRUE(o.supplicant->KeysAccepted());
    ExpectChipKeysAsTheAccessPointDerived(self);
    exchange(3);
    exchange(5);

    std::vector<Bytes> sunk, indicated;
    for (const kxpeer::Msdu& m : ap_->DsSink())
        if (m.sa == self && m.payload.size() >= 8) sunk.push_back(Bytes(m.payload.begin() + 8, m.payload.end()));
    EXPECT_TRUE(sunk == up) << "the distribution system got " << Describe(sunk);
    const auto received = os_->ReceiveIndications();
    for (size_t i = receivedBefore; i < received.size(); ++i)
        for (const Bytes& f : received[i].frames)
            if (auto v = kxhost::ReadDataFrame(f); v && v->etherType == kEtherTypeTest) indicated.push_back(v->payload);
    EXPECT_TRUE(indicated == down) << "the operating system got " << Describe(indicated);
    os_->ReturnHeldNow();

    air_->ClosePcap();
    const auto air = kxtest::ReadAir(pcap_, Keys());
    for (const auto& findings : {kxtest::CheckHandshakes(air, /*expectGroup=*/mode.security.wpa),
                                 kxtest::CheckDataProtected(air), kxtest::CheckPacketNumbers(air)})
        EXPECT_TRUE(findings.empty()) << Joined(findings);
    const auto messages4 = std::count_if(air.begin(), air.end(), [](const kxtest::AirRecord& r) {
        return r.IsEapol() && r.PairwiseEapol() && r.eapolMessage == 4 && !r.retry;
    });
    EXPECT_EQ(messages4, 2) << "two 4-way handshakes on the air";
    EXPECT_TRUE(kxtest::PayloadsFrom(air, kxtest::AirAddress(self.data()), kEtherTypeTest) == up);
    EXPECT_TRUE(kxtest::PayloadsFrom(air, kxtest::AirAddress(bssid.data()), kEtherTypeTest) == down);
}

// A forger on the channel plays the access point with data frames in the clear, to the adapter and to the
// group. On a secured link the operating system excludes unencrypted frames (but for the 802.1X frames of
// the handshakes, which still pass: the handshakes finish): none reaches it, while the access point's own
// protected frames do. On an open link the same frames are taken.
TEST_P(SecurityModes, ForgedPlaintextDataReachesTheOperatingSystemOnlyOnAnOpenLink) {
    const Mode& mode = GetParam();
    ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
    const kxhost::OsConnectOutcome o = kxhost::OsConnect(host_, *os_, Profile(), kxsim::Sec(12));
    ASSERT_TRUE(o.connected) << ApEvents();
    ASSERT_EQ(o.connectionStatus, 0u) << ApEvents();
    if (mode.security.Psk()) {
        EXPECT_TRUE(o.keysSet) << "the handshakes' EAPOL frames reached the operating system's supplicant";
    }
    const Mac self = kxhost::OsCurrentAddress(*os_).value();
    const Mac bssid = ApFor(mode).bssid;
    const kxpeer::ApStationInfo* info = ap_->Station(self);
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->authorized);
    if (mode.security.Privacy()) {
        // The list the miniport holds, read back: one entry, 802.1X exempt while no key-mapping key is in place.
        const kxhost::OidResult list = os_->Query(0x0E010184, 64);
        ASSERT_EQ(list.status, NDIS_STATUS_SUCCESS);
        ASSERT_GE(list.buffer.size(), 18u);
        EXPECT_EQ(Slice(list.buffer, 4, 4), (Bytes{1, 0, 0, 0}));
        EXPECT_EQ(Slice(list.buffer, 12, 6), (Bytes{0x88, 0x8E, 2, 0, 1, 0}));
    }
    const kxsim::Medium::RadioId forger = air_->AddRadio("forger", 6, {});
    auto indicatedSince = [&](uint64_t mark) {
        std::vector<Bytes> got;
        for (const kxsim::ReceiveIndication& ind : os_->ReceiveIndicationsSince(mark))
            for (const Bytes& f : ind.frames)
                if (auto v = kxhost::ReadDataFrame(f); v && v->etherType == kEtherTypeTest) got.push_back(v->payload);
        return got;
    };
    uint16_t seq = 300;
    for (const Mac& to : {self, kxpeer::kBroadcastMac}) {
        SCOPED_TRACE(to == self ? "to the adapter" : "to the group");
        const Bytes payload = Pattern(64, static_cast<uint8_t>(seq));
        // From DS: address 1 the receiver, address 2 the access point, address 3 the source.
        Bytes f = {0x08, 0x02, 0, 0};
        f.insert(f.end(), to.begin(), to.end());
        f.insert(f.end(), bssid.begin(), bssid.end());
        f.insert(f.end(), kDsHost.begin(), kDsHost.end());
        f.push_back(static_cast<uint8_t>(seq << 4));
        f.push_back(static_cast<uint8_t>(seq >> 4));
        ++seq;
        const Bytes msdu = Cat(kxpeer::Snap(kEtherTypeTest), payload);
        f.insert(f.end(), msdu.begin(), msdu.end());
        const uint64_t mark = os_->ReceiveMark();
        air_->Transmit(forger, f.data(), f.size(), 2);
        host_.Run(kxsim::Ms(50));
        const std::vector<Bytes> got = indicatedSince(mark);
        if (mode.security.Privacy()) {
            EXPECT_TRUE(got.empty()) << "a forged frame in the clear reached the operating system";
        } else {
            EXPECT_TRUE(got == std::vector<Bytes>{payload}) << Describe(got);
        }
        // The access point's own frame still arrives.
        const Bytes genuine = Pattern(64, static_cast<uint8_t>(seq + 0x40));
        const uint64_t before = os_->ReceiveMark();
        ap_->SendFromDs({to, kDsHost, 0, Cat(kxpeer::Snap(kEtherTypeTest), genuine)});
        host_.Run(kxsim::Ms(50));
        EXPECT_TRUE(indicatedSince(before) == std::vector<Bytes>{genuine});
    }
    os_->ReturnHeldNow();
    air_->RemoveRadio(forger);
}

// An attacker records the access point's protected group frames, then replays them after the adapter left
// and joined the network again (the same group key, its counter given anew in message 3). The counter the
// access point gave is the floor of the key's replay check: none of the recorded frames reaches the
// operating system, while the access point's next group frame does.
TEST_P(SecurityModes, GroupFramesRecordedBeforeARejoinAreRefusedAfterIt) {
    const Mode& mode = GetParam();
    if (!mode.security.Psk()) GTEST_SKIP() << "no receive counter on this network";
    constexpr NDIS_OID kOidDisconnect = 0x0E01018E;
    ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(kxhost::OsConnect(host_, *os_, Profile(), kxsim::Sec(12)).keysSet) << ApEvents();
    const Mac self = kxhost::OsCurrentAddress(*os_).value();
    const Mac bssid = ApFor(mode).bssid;
    std::vector<Bytes> recorded;
    const kxsim::Medium::RadioId sniffer = air_->AddRadio("sniffer", 6, [&](const kxsim::AirFrame& f) {
        const Bytes& b = f.bytes;
        if (b.size() > 24 && (b[0] & 0x0C) == 0x08 && (b[1] & 0x40) != 0 && b[4] == 0xFF &&
            std::equal(bssid.begin(), bssid.end(), b.begin() + 10))
            recorded.push_back(b);
    });
    const kxsim::Medium::RadioId forger = air_->AddRadio("forger", 6, {});
    auto indicatedSince = [&](uint64_t mark) {
        std::vector<Bytes> got;
        for (const kxsim::ReceiveIndication& ind : os_->ReceiveIndicationsSince(mark))
            for (const Bytes& f : ind.frames)
                if (auto v = kxhost::ReadDataFrame(f); v && v->etherType == kEtherTypeTest) got.push_back(v->payload);
        return got;
    };
    std::vector<Bytes> sent;
    uint64_t mark = os_->ReceiveMark();
    for (uint8_t i = 0; i < 3; ++i) {
        sent.push_back(Pattern(80, static_cast<uint8_t>(0x30 + i)));
        ap_->SendFromDs({kxpeer::kBroadcastMac, kDsHost, 0, Cat(kxpeer::Snap(kEtherTypeTest), sent.back())});
        host_.Run(kxsim::Ms(20));
    }
    ASSERT_TRUE(indicatedSince(mark) == sent) << "the group frames reached the operating system once";
    ASSERT_EQ(recorded.size(), sent.size());
    air_->RemoveRadio(sniffer);

    // The operating system leaves and joins again; the access point keeps its group key.
    const Bytes gtk = ap_->Gtk();
    ASSERT_EQ(os_->Set(kOidDisconnect, Bytes{0, 0, 0, 0}).status, NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(100));
    ASSERT_TRUE(kxhost::OsConnect(host_, *os_, Profile(), kxsim::Sec(12)).keysSet) << ApEvents();
    ASSERT_EQ(ap_->Gtk(), gtk);
    ASSERT_NE(ap_->Station(self), nullptr);

    mark = os_->ReceiveMark();
    for (const Bytes& f : recorded) {
        air_->Transmit(forger, f.data(), f.size(), 2);
        host_.Run(kxsim::Ms(20));
    }
    EXPECT_TRUE(indicatedSince(mark).empty()) << "a replayed group frame reached the operating system";
    const Bytes fresh = Pattern(80, 0x3F);
    mark = os_->ReceiveMark();
    ap_->SendFromDs({kxpeer::kBroadcastMac, kDsHost, 0, Cat(kxpeer::Snap(kEtherTypeTest), fresh)});
    host_.Run(kxsim::Ms(20));
    EXPECT_TRUE(indicatedSince(mark) == std::vector<Bytes>{fresh});
    os_->ReturnHeldNow();
    air_->RemoveRadio(forger);
}

INSTANTIATE_TEST_SUITE_P(FiveModes, SecurityModes, ::testing::ValuesIn(Modes()),
                         [](const ::testing::TestParamInfo<Mode>& i) { return std::string(i.param.name); });

}  // namespace test_security_modes
