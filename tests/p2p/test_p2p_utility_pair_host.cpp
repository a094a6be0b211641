// Two adapters of the driver on one medium, each driven only as its utility drives it: the Wi-Fi Direct
// configuration record through the vendor request (0xFFF101D4) and the driver's own 100 ms tick; nothing of
// the test touches a driver field or runs a driver routine. Both switch Wi-Fi Direct on, the second listens
// and takes push button, the first searches and connects to it by push button: the discovery rounds fill
// both peer tables, provision discovery and GO negotiation run on the air, the group owner beacons its group
// and the client finds it; the stop command then ends the group on both sides. The frames are read off the
// air by listening radios and by tshark.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/frame/port.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/p2p/p2p_table.h"
#include "driver/softap/mac_table.h"
#include "driver/vendoroid/vendoroid.h"
#include "driver/wps/wps.h"
#include "host/native_wifi_os.h"
#include "host/os_connect.h"
#include "host/registry_file.h"
#include "sim/air/medium.h"
#include "sim/device/tx_device.h"
#include "sim/peers/p2p_ie.h"
#include "sim/peers/peer_crypto.h"
#include "tests/host/adapter_pair.h"
#include "tests/support/air_evidence.h"
#include "tests/support/host_fixture.h"
#include "tests/support/test_frames.h"
#include "tests/support/tshark_oracle.h"

namespace test_p2p_utility_pair_host {

using Bytes = std::vector<uint8_t>;

constexpr NDIS_OID kSetP2pConfig = 0xFFF101D4;
constexpr ULONG kPushButton = 0x20000000;  // WPS methods of the configuration record
constexpr ULONG kUserPin = 0x40000000;
constexpr ULONG kRegistrarPin = 0x80000000;
constexpr NDIS_OID kSetWscMode = 0xFF8C002A;
constexpr NDIS_OID kQueryWscStatus = 0xFF0C002D;
constexpr NDIS_OID kQueryWscProfile = 0xFF0C002E;
constexpr NDIS_OID kSetPmk = 0xFF8C0038;
constexpr NDIS_OID kDot11Disconnect = 0x0E01018E;
const Bytes kUpTail = {0x5E, 0x73, 0x5E, 0x01}, kDownTail = {0xD0, 0x73, 0xD0, 0x01};
const kxpeer::Mac kAddressB = {0x02, 0x4B, 0x58, 0x73, 0x00, 0x0B};

constexpr NDIS_OID kSetP2pPerstTab = 0xFFF101D8;
constexpr unsigned kControl = 0x3B8B78 | 1, kPersistentOn = 0x4;  // WifiDirectControl; bit 2 persistent groups

kxhost::RegistryFile Key(const kxpeer::Mac* address, unsigned control) {
    std::string text = "WifiDirectControl = " + std::to_string(control) + "\n";
    if (address != nullptr) text += "NetworkAddress = " + kxtest::RegistryAddress(*address) + "\n";
    return kxhost::ParseRegistryText(text);
}

struct Heard {
    uint64_t us;
    unsigned channel;
    Bytes bytes;
    uint8_t rate;  // 500 kb/s units; 0 for an HT frame
};

class P2pUtilityPairHost : public kxtest::HostFixture {
  protected:
    P2pUtilityPairHost() : HostFixture(273) {}
    void SetUp() override {
        air_ = std::make_unique<kxsim::Medium>(273);
        air_->SetDefaultLink(kxsim::Medium::Link{-50, 0.0, 0});
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        pcap_ = ::testing::TempDir() + "p2p_utility_pair_" + std::to_string(getpid()) + "_" + name + ".pcap";
        ASSERT_TRUE(air_->OpenPcap(pcap_));
        const auto radioA = host_.AttachAir(air_.get());
        ASSERT_TRUE(radioA.has_value());
        radioA_ = *radioA;
        host_.SetRegistry(Key(nullptr, control_));
        HostFixture::SetUp();
        ASSERT_NE(pPort, nullptr);
        b_ = kxtest::StartSecondAdapter(host_, Key(&kAddressB, control_), *air_, &radioB_);
        ASSERT_NE(b_, nullptr);
        adB_ = static_cast<PADAPTER>(b_->AdapterContext());
        portB_ = adB_->PortList[0];
        osA_ = std::make_unique<kxhost::NativeWifiOs>(host_);
        osB_ = std::make_unique<kxhost::NativeWifiOs>(*b_);
        host_.TxSide()->SetTxStatusAcked(true);
        b_->TxSide()->SetTxStatusAcked(true);
        // A listening radio on each social channel: what both adapters send.
        for (unsigned ch : {1u, 6u, 11u})
            listeners_.push_back(air_->AddRadio("listen-" + std::to_string(ch), ch, [this](const kxsim::AirFrame& f) {
                heard_.push_back({f.tsfUs, f.channel, f.bytes, f.rate});
            }));
    }
    void TearDown() override {
        supplicant_.reset();
        for (auto id : listeners_) air_->RemoveRadio(id);
        for (kxhost::NativeWifiOs* os : {osA_.get(), osB_.get()})
            if (os != nullptr) os->ReturnHeldNow();
        if (b_ != nullptr) {
            const kxhost::HaltReport second = (b_->HaltAdapter(), b_->Report());
            EXPECT_EQ(second.driverAllocs, second.driverFrees);
            b_->DetachAir();
        }
        HostFixture::TearDown();
        osA_.reset();
        osB_.reset();
        b_.reset();
        host_.DetachAir();
        air_->ClosePcap();
        air_.reset();
        if (!HasFailure() && std::getenv("KX_KEEP_PCAP") == nullptr) unlink(pcap_.c_str());
    }
    static NDIS_STATUS Command(kxhost::NativeWifiOs& os, UCHAR code, UCHAR intent = 7, const UCHAR* peer = nullptr,
                               const char* name = "kx", UCHAR operating = 0, ULONG method = kPushButton,
                               const char* pin = nullptr) {
        P2P_CONFIG_RECORD r{};
        r.Command = code;
        r.WpsMethod = method;
        if (pin != nullptr) std::memcpy(r.Pin, pin, 8);
        std::memcpy(r.DeviceName, name, std::strlen(name));
        r.DeviceNameLen = static_cast<ULONG>(std::strlen(name));
        r.GoIntent = intent;
        r.OperatingChannel = operating;
        // The group's SSID, as the utility gives it with its connect.
        std::memcpy(r.Ssid, "DIRECT-kx", 9);
        r.SsidLen = 9;
        if (peer != nullptr) std::memcpy(r.PeerAddr[0], peer, 6);
        const Bytes b(reinterpret_cast<const uint8_t*>(&r), reinterpret_cast<const uint8_t*>(&r) + sizeof(r));
        return os.Set(kSetP2pConfig, b).status;
    }
    static bool From(const Heard& h, const UCHAR* addr) {
        return h.bytes.size() >= 16 && std::equal(addr, addr + 6, h.bytes.begin() + 10);
    }
    // Frames of `fc0` (first frame-control byte) from `addr` heard since `since` (microseconds).
    size_t Count(uint8_t fc0, const UCHAR* addr, uint64_t since = 0) const {
        size_t n = 0;
        for (const Heard& h : heard_) n += h.us >= since && h.bytes[0] == fc0 && From(h, addr) ? 1 : 0;
        return n;
    }
    // P2P public action frames of `subtype` from `addr`.
    size_t Actions(uint8_t subtype, const UCHAR* addr) const {
        size_t n = 0;
        for (const Heard& h : heard_)
            if (h.bytes.size() > 30 && h.bytes[0] == 0xD0 && From(h, addr) && h.bytes[24] == 4 && h.bytes[25] == 9 &&
                h.bytes[26] == 0x50 && h.bytes[27] == 0x6F && h.bytes[28] == 0x9A && h.bytes[29] == 9 &&
                h.bytes[30] == subtype)
                n += 1;
        return n;
    }
    // The configuration method (WSC attribute 0x1008) of the first provision discovery request (or, with
    // `subtype` 8, response) from `addr`.
    int ProvisionMethod(const UCHAR* addr, uint8_t subtype = 7) const {
        for (const Heard& h : heard_) {
            if (h.bytes.size() <= 30 || h.bytes[0] != 0xD0 || !From(h, addr) || h.bytes[30] != subtype) continue;
            for (size_t i = 31; i + 6 <= h.bytes.size(); ++i)
                if (h.bytes[i] == 0x10 && h.bytes[i + 1] == 0x08 && h.bytes[i + 2] == 0 && h.bytes[i + 3] == 2)
                    return (h.bytes[i + 4] << 8) | h.bytes[i + 5];
        }
        return -1;
    }
    // Probe requests from `addr` since `since` whose SSID element names `ssid`.
    size_t GroupSsidProbes(const UCHAR* addr, const std::string& ssid, uint64_t since) const {
        size_t n = 0;
        for (const Heard& h : heard_)
            if (h.us >= since && h.bytes.size() >= 26 + ssid.size() && h.bytes[0] == 0x40 && From(h, addr) &&
                h.bytes[24] == 0 && h.bytes[25] == ssid.size() &&
                std::equal(ssid.begin(), ssid.end(), h.bytes.begin() + 26))
                ++n;
        return n;
    }
    P2P_CLIENT_ENTRY* EntryOf(PADAPTER ad, const UCHAR* addr) {
        const UCHAR i = P2pGroupTabSearch(ad, addr);
        return i < MAX_P2P_GROUP_SIZE ? &ad->pP2pCtrll->P2PTable.Client[i] : nullptr;
    }

    // The WPS mode record of the utility (56 bytes): mode word, PIN, SSID, the group owner, channel, role.
    static Bytes WscModeRecord(uint32_t mode, const UCHAR* bssid, UCHAR channel, uint8_t role, const char* pin) {
        Bytes r(ZEV_WSC_MODE_PARAM_LEN, 0);
        for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(mode >> (8 * i));
        if (pin != nullptr) std::memcpy(r.data() + 4, pin, 8);
        std::memcpy(r.data() + 48, bssid, 6);
        r[54] = channel;
        r[55] = role;
        return r;
    }
    static bool EndsWith(const Bytes& b, const Bytes& tail) {
        return b.size() >= tail.size() && std::equal(tail.begin(), tail.end(), b.end() - tail.size());
    }
    static size_t Received(const kxhost::NativeWifiOs& os, const Bytes& tail) {
        size_t n = 0;
        for (const auto& r : os.ReceiveIndications())
            for (const auto& f : r.frames) n += EndsWith(f, tail) ? 1 : 0;
        return n;
    }

    // The client's (second's) utility runs push-button WPS as enrollee against the group owner's (first's)
    // registrar and reads the credential; the group owner's utility gives its PMK; the client's system
    // connects with the passphrase; one frame passes each way between the two systems.
    void EnrollConnectAndExchange(std::string* pSsid, std::string* pPass, const char* pin = nullptr) {
        const UCHAR groupChannel = pPort->P2PCfg.GroupOpChannel;
        const Bytes mode = WscModeRecord(pin != nullptr ? WSC_PIN_MODE : WSC_PBC_MODE, pPort->CurrentAddress,
                                         groupChannel, WSC_ENROLLEE, pin);
        ASSERT_EQ(osB_->Set(kSetWscMode, mode).status, NDIS_STATUS_SUCCESS);
        for (int s = 0; s < 20 && portB_->WscControl.WscStatus != STATUS_WSC_CONFIGURED; ++s) host_.Run(kxsim::Ms(500));
        const kxhost::OidResult st = osB_->Query(kQueryWscStatus, 4);
        ASSERT_EQ(st.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(st.buffer[0] | (st.buffer[1] << 8), STATUS_WSC_CONFIGURED) << "the enrollee holds the credential";
        const kxhost::OidResult pr = osB_->Query(kQueryWscProfile, ZEV_WSC_PROFILE_LEN);
        ASSERT_EQ(pr.status, NDIS_STATUS_SUCCESS);
        WSC_PROFILE_TABLE t;
        std::memcpy(&t, pr.buffer.data(), sizeof(t));
        ASSERT_EQ(t.ProfileCount, 1u);
        const std::string ssid(reinterpret_cast<const char*>(t.Profile[0].SSID.Ssid), t.Profile[0].SSID.SsidLength);
        const std::string pass(reinterpret_cast<const char*>(t.Profile[0].Key), t.Profile[0].KeyLength);
        EXPECT_EQ(ssid, "DIRECT-kx");
        ASSERT_GE(pass.size(), 8u);
        const Bytes pmk = kxpeer::PassphraseToPsk(pass, Bytes(ssid.begin(), ssid.end()));
        Bytes rec(32 + pmk.size(), 0);  // NDIS_802_11_KEY: Length, KeyIndex, KeyLength, BSSID, RSC, key
        rec[0] = static_cast<uint8_t>(rec.size());
        rec[8] = static_cast<uint8_t>(pmk.size());
        std::memset(rec.data() + 12, 0xFF, 6);
        std::memcpy(rec.data() + 32, pmk.data(), pmk.size());
        ASSERT_EQ(osA_->Set(kSetPmk, rec).status, NDIS_STATUS_SUCCESS);
        ASSERT_EQ(osB_->Set(kDot11Disconnect, {}).status, NDIS_STATUS_SUCCESS);
        host_.Run(kxsim::Ms(200));
        kxhost::OsConnectProfile prof;
        prof.ssid = ssid;
        prof.security = "wpa2-psk";
        prof.passphrase = pass;
        const kxhost::OsConnectOutcome o = kxhost::OsConnect(*b_, *osB_, prof, kxsim::Sec(5));
        ASSERT_TRUE(o.connected);
        EXPECT_TRUE(o.keysSet);
        supplicant_ = o.supplicant;
        host_.Run(kxsim::Ms(300));
        EXPECT_EQ(portB_->P2PCfg.P2PConnectState, static_cast<ULONG>(P2P_I_AM_CLIENT_OP));
        EXPECT_EQ(pPort->P2PCfg.P2PConnectState, static_cast<ULONG>(P2P_I_AM_GO_OP));
        EXPECT_NE(MacTableLookup(pAd, pPort, portB_->CurrentAddress), nullptr) << "the client is in the group";

        // One frame each way between the two operating systems.
        kxpeer::Mac a{}, bAddr{};
        std::memcpy(a.data(), pPort->CurrentAddress, 6);
        std::memcpy(bAddr.data(), portB_->CurrentAddress, 6);
        Bytes up(24, 0x44);
        up.insert(up.end(), kUpTail.begin(), kUpTail.end());
        osB_->Send({kxtest::ToDsMsdu(a, bAddr, a, 0x88B5, up)});
        host_.Run(kxsim::Ms(100));
        EXPECT_EQ(Received(*osA_, kUpTail), 1u) << "the group owner's system receives the client's frame";
        Bytes down = {0x08, 0x00, 0, 0};
        down.insert(down.end(), bAddr.begin(), bAddr.end());
        down.insert(down.end(), a.begin(), a.end());
        down.insert(down.end(), a.begin(), a.end());
        down.insert(down.end(), {0, 0, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB5});
        down.insert(down.end(), 24, 0x66);
        down.insert(down.end(), kDownTail.begin(), kDownTail.end());
        osA_->Send({down});
        host_.Run(kxsim::Ms(100));
        EXPECT_EQ(Received(*osB_, kDownTail), 1u) << "the client's system receives the group owner's frame";
        for (kxhost::NativeWifiOs* os : {osA_.get(), osB_.get()}) os->TakeSendCompletions();
        *pSsid = ssid;
        *pPass = pass;
    }

    // Every frame both adapters sent without a rate of its receiver's entry (management frames, beacons, the
    // WPS and key handshake frames) went at OFDM 6 Mb/s, the rest at HT rates: no 11b rate for Wi-Fi Direct.
    void CheckOfdmRates() const {
        for (const Heard& h : heard_) {
            if (h.bytes.size() < 16 || !(From(h, pPort->CurrentAddress) || From(h, portB_->CurrentAddress))) continue;
            EXPECT_TRUE(h.rate == 0 || h.rate == 12)
                << "frame 0x" << std::hex << int(h.bytes[0]) << " at rate " << std::dec << int(h.rate);
        }
    }

    // tshark reads every frame of the run without a malformed one and decrypts the data both ways.
    void CheckAir(const std::string& ssid, const std::string& pass) {
        air_->ClosePcap();
        if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
        const auto frames = kxtest::Dissect(pcap_);
        ASSERT_FALSE(frames.empty());
        for (const auto& f : frames) {
            EXPECT_FALSE(f.malformed) << f.typeSubtype;
            EXPECT_FALSE(f.expertError) << f.typeSubtype;
        }
        kxtest::AirKeys keys;
        keys.passphrases.push_back(pass + ":" + ssid);
        const auto air = kxtest::ReadAir(pcap_, keys);
        ASSERT_FALSE(air.empty());
        EXPECT_EQ(kxtest::CheckDataProtected(air), std::vector<std::string>{});
        bool upSeen = false, downSeen = false;
        for (const auto& pl : kxtest::PayloadsFrom(air, kxtest::AirAddress(portB_->CurrentAddress), 0x88B5))
            upSeen = upSeen || EndsWith(pl, kUpTail);
        for (const auto& pl : kxtest::PayloadsFrom(air, kxtest::AirAddress(pPort->CurrentAddress), 0x88B5))
            downSeen = downSeen || EndsWith(pl, kDownTail);
        EXPECT_TRUE(upSeen) << "tshark decrypts the client's frame";
        EXPECT_TRUE(downSeen) << "tshark decrypts the group owner's frame";
    }

    void FormUseAndStop(ULONG methodA, ULONG methodB, const char* pin);
    void ProvisionOnly(ULONG methodA, const char* pin, int asked);

    // The utility's persistent table request on `os`: one stored group (this device's rule, the group
    // owner's device address, the group's credential with the other member's address).
    static void StorePersistent(kxhost::NativeWifiOs& os, UCHAR rule, const UCHAR* owner, const std::string& ssid,
                                const std::string& pass, const UCHAR* member) {
        Bytes buf(4 + 8 * 132, 0);
        buf[0] = 1;
        uint8_t* e = buf.data() + 4;
        e[0] = 1;
        e[1] = rule;
        std::memcpy(e + 2, owner, 6);
        WSC_PROFILE p{};
        p.SSID.SsidLength = static_cast<ULONG>(ssid.size());
        std::memcpy(p.SSID.Ssid, ssid.data(), ssid.size());
        p.KeyLength = static_cast<decltype(p.KeyLength)>(pass.size());
        std::memcpy(p.Key, pass.data(), pass.size());
        std::memcpy(p.MacAddr, member, 6);
        std::memcpy(e + 8, &p, sizeof(p));
        ASSERT_EQ(os.Set(kSetP2pPerstTab, buf).status, NDIS_STATUS_SUCCESS);
    }
    // The P2P Group ID attribute (15) of the first public action frame of `subtype` from `addr`: the group
    // owner's device address and the SSID, or empty.
    Bytes GroupIdOf(uint8_t subtype, const UCHAR* addr) const {
        for (const Heard& h : heard_) {
            if (h.bytes.size() <= 38 || h.bytes[0] != 0xD0 || !From(h, addr) || h.bytes[30] != subtype) continue;
            // Category, action, OUI and type, subtype, token; then the vendor element(s).
            for (size_t i = 32; i + 6 <= h.bytes.size();) {
                const size_t len = h.bytes[i + 1], end = std::min(h.bytes.size(), i + 2 + len);
                if (h.bytes[i] == 0xDD && len >= 4 && h.bytes[i + 2] == 0x50 && h.bytes[i + 3] == 0x6F &&
                    h.bytes[i + 4] == 0x9A && h.bytes[i + 5] == 9)
                    for (size_t a = i + 6; a + 3 <= end;) {
                        const size_t al = h.bytes[a + 1] | (h.bytes[a + 2] << 8);
                        if (a + 3 + al > end) break;
                        if (h.bytes[a] == 15) return Bytes(h.bytes.begin() + a + 3, h.bytes.begin() + a + 3 + al);
                        a += 3 + al;
                    }
                i = end;
            }
            return {};
        }
        return {};
    }

    unsigned control_ = kControl;

    std::unique_ptr<kxsim::Medium> air_;
    std::string pcap_;
    std::shared_ptr<kxhost::OsSupplicantSession> supplicant_;
    std::unique_ptr<kxhost::Host> b_;
    PADAPTER adB_ = nullptr;
    PPORT portB_ = nullptr;
    std::unique_ptr<kxhost::NativeWifiOs> osA_, osB_;
    std::vector<kxsim::Medium::RadioId> listeners_;
    std::vector<Heard> heard_;
    std::optional<kxsim::Medium::RadioId> radioB_;
    kxsim::Medium::RadioId radioA_ = 0;
};

// Both adapters switched on, the second listening with WPS method `methodB`, the first searching and connecting
// with `methodA` (the same PIN on both sides when one is given); then the group's WPS run, handshake and data,
// and the stop command on both sides.
void P2pUtilityPairHost::FormUseAndStop(ULONG methodA, ULONG methodB, const char* pin) {
    // Both utilities switch Wi-Fi Direct on; the second listens and takes its WPS method for whoever asks.
    ASSERT_EQ(Command(*osA_, 1, 7, nullptr, "kx-first"), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Command(*osB_, 1, 3, nullptr, "kx-second"), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Command(*osB_, 5, 3), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Command(*osB_, 9, 3, nullptr, "kx", 0, methodB, pin), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Command(*osA_, 2), NDIS_STATUS_SUCCESS);
    // Discovery: the first searches; the second answers on its listen channel.
    for (int s = 0; s < 30 && EntryOf(pAd, portB_->CurrentAddress) == nullptr; ++s) host_.Run(kxsim::Ms(1000));
    ASSERT_NE(EntryOf(pAd, portB_->CurrentAddress), nullptr) << "the first found the second";
    EXPECT_GT(Count(0x40, pPort->CurrentAddress), 0u) << "the first's probe requests";
    EXPECT_GT(Count(0x50, portB_->CurrentAddress), 0u) << "the second's probe responses";

    // The first's utility connects to the second, intent 7 against 3.
    ASSERT_EQ(Command(*osA_, 3, 7, portB_->CurrentAddress, "kx", 0, methodA, pin), NDIS_STATUS_SUCCESS);
    for (int s = 0; s < 60 && pPort->PortSubtype != PORTSUBTYPE_P2PGO; ++s) host_.Run(kxsim::Ms(500));
    EXPECT_GT(Actions(7, pPort->CurrentAddress), 0u) << "provision discovery request";
    // Push button asks for push button; a PIN typed on the first asks the second to display it.
    EXPECT_EQ(ProvisionMethod(pPort->CurrentAddress), methodA == kPushButton ? 0x0080 : 0x0008);
    EXPECT_GT(Actions(8, portB_->CurrentAddress), 0u) << "provision discovery response";
    EXPECT_GT(Actions(0, pPort->CurrentAddress), 0u) << "GO negotiation request";
    EXPECT_GT(Actions(1, portB_->CurrentAddress), 0u) << "GO negotiation response";
    EXPECT_GT(Actions(2, pPort->CurrentAddress), 0u) << "GO negotiation confirmation";
    ASSERT_EQ(pPort->PortSubtype, PORTSUBTYPE_P2PGO) << "the first owns the group";
    P2P_CLIENT_ENTRY* onB = EntryOf(adB_, pPort->CurrentAddress);
    ASSERT_NE(onB, nullptr) << "the second knows the first";
    EXPECT_EQ(onB->Rule, P2P_IS_GO);
    const uint64_t started = kxsim::Now() / 10;
    host_.Run(kxsim::Ms(3000));
    EXPECT_GT(Count(0x80, pPort->CurrentAddress, started), 10u) << "the group owner beacons";
    EXPECT_EQ(portB_->P2PCfg.P2PConnectState, static_cast<ULONG>(P2P_DO_WPS_ENROLLEE))
        << "the client found the group and waits for its WPS run";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(portB_->P2PCfg.SSID), portB_->P2PCfg.SsidLength),
              std::string(reinterpret_cast<const char*>(pPort->P2PCfg.SSID), pPort->P2PCfg.SsidLength));

    std::string ssid, pass;
    EnrollConnectAndExchange(&ssid, &pass, pin);
    if (HasFatalFailure()) return;

    // The stop command on both sides ends the group: no beacon after it, both back to discovery.
    ASSERT_EQ(Command(*osA_, 6), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Command(*osB_, 6), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(50));
    const uint64_t stopped = kxsim::Now() / 10;
    host_.Run(kxsim::Ms(2000));
    EXPECT_EQ(Count(0x80, pPort->CurrentAddress, stopped), 0u) << "no beacon after the stop";
    EXPECT_NE(pPort->PortSubtype, PORTSUBTYPE_P2PGO);
    for (PPORT p : {pPort, portB_}) {
        EXPECT_EQ(p->P2PCfg.P2PConnectState, static_cast<ULONG>(P2P_CONNECT_IDLE));
        EXPECT_NE(p->P2PCfg.P2PDiscoProvState, static_cast<ULONG>(P2P_DISABLE));
    }

    CheckOfdmRates();
    CheckAir(ssid, pass);
}

TEST_F(P2pUtilityPairHost, TwoAdaptersFindEachOtherAndFormAGroupByPushButtonThenStop) {
    FormUseAndStop(kPushButton, kPushButton, nullptr);
}

// By PIN: the first's user types the PIN the second displays.
TEST_F(P2pUtilityPairHost, TwoAdaptersFormAGroupByPinThenStop) { FormUseAndStop(kUserPin, kRegistrarPin, "12345670"); }

// The first's utility starts an autonomous group owner (command 3 with GO intent 16 on channel 6); the
// second's searches, finds the running group and connects to its owner by push button: provision discovery,
// then the join, WPS, the four-way handshake and data both ways.
TEST_F(P2pUtilityPairHost, AnAutonomousGroupOwnerIsJoinedByTheOtherAdapter) {
    ASSERT_EQ(Command(*osA_, 1, 7, nullptr, "kx-first"), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Command(*osA_, 3, 16, nullptr, "kx-first", 6), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Command(*osB_, 1, 3, nullptr, "kx-second"), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(500));
    ASSERT_EQ(pPort->PortSubtype, PORTSUBTYPE_P2PGO);
    EXPECT_GT(Count(0x80, pPort->CurrentAddress), 2u) << "the autonomous group owner beacons";
    ASSERT_EQ(Command(*osB_, 2), NDIS_STATUS_SUCCESS);
    for (int s = 0; s < 30 && EntryOf(adB_, pPort->CurrentAddress) == nullptr; ++s) host_.Run(kxsim::Ms(1000));
    P2P_CLIENT_ENTRY* go = EntryOf(adB_, pPort->CurrentAddress);
    ASSERT_NE(go, nullptr) << "the second found the group owner";
    EXPECT_EQ(go->Rule, P2P_IS_GO);
    ASSERT_EQ(Command(*osB_, 3, 3, pPort->CurrentAddress), NDIS_STATUS_SUCCESS);
    for (int s = 0; s < 60 && portB_->P2PCfg.P2PConnectState != P2P_DO_WPS_ENROLLEE; ++s) host_.Run(kxsim::Ms(500));
    EXPECT_GT(Actions(7, portB_->CurrentAddress), 0u) << "provision discovery request";
    EXPECT_GT(Actions(8, pPort->CurrentAddress), 0u) << "provision discovery response";
    EXPECT_EQ(Actions(0, portB_->CurrentAddress), 0u) << "no negotiation with a running group";
    ASSERT_EQ(portB_->P2PCfg.P2PConnectState, static_cast<ULONG>(P2P_DO_WPS_ENROLLEE)) << "the group was found";
    std::string ssid, pass;
    EnrollConnectAndExchange(&ssid, &pass);
    if (HasFatalFailure()) return;
    // The group owner falls silent (nothing it sends reaches the air): the client loses its beacons and its
    // link goes down, and its station does not go looking for the group that is gone (no probe request names
    // the group's SSID, no authentication).
    air_->SetLinkFrom(radioA_, kxsim::Medium::Link{-50, 1.0, 0});
    for (int s = 0; s < 100 && portB_->P2PCfg.P2PConnectState == P2P_I_AM_CLIENT_OP; ++s) host_.Run(kxsim::Ms(100));
    ASSERT_NE(portB_->P2PCfg.P2PConnectState, static_cast<ULONG>(P2P_I_AM_CLIENT_OP)) << "the client's link went down";
    const uint64_t down = kxsim::Now() / 10;
    host_.Run(kxsim::Ms(3000));
    EXPECT_EQ(GroupSsidProbes(portB_->CurrentAddress, ssid, down), 0u);
    EXPECT_EQ(Count(0xB0, portB_->CurrentAddress, down), 0u);
    CheckAir(ssid, pass);
}

// The provision command: both on, the second listening with its WPS method, the first searching; the
// first's utility gives its WPS method and PIN (command 9) and asks for provision discovery with the second
// (command 8). The request goes out with the configuration method the first's WPS method asks for, the
// second answers it with that method, and the negotiation follows.
void P2pUtilityPairHost::ProvisionOnly(ULONG methodA, const char* pin, int asked) {
    ASSERT_EQ(Command(*osA_, 1, 7, nullptr, "kx-first"), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Command(*osB_, 1, 3, nullptr, "kx-second"), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Command(*osB_, 5, 3), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Command(*osB_, 9, 3, nullptr, "kx", 0, methodA == kPushButton ? kPushButton : kRegistrarPin, pin),
              NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Command(*osA_, 2), NDIS_STATUS_SUCCESS);
    for (int s = 0; s < 30 && EntryOf(pAd, portB_->CurrentAddress) == nullptr; ++s) host_.Run(kxsim::Ms(1000));
    ASSERT_NE(EntryOf(pAd, portB_->CurrentAddress), nullptr) << "the first found the second";
    EXPECT_EQ(Actions(7, pPort->CurrentAddress), 0u) << "no provision discovery before the command";

    ASSERT_EQ(Command(*osA_, 9, 7, nullptr, "kx", 0, methodA, pin), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Command(*osA_, 8, 7, portB_->CurrentAddress), NDIS_STATUS_SUCCESS);
    for (int s = 0; s < 60 && Actions(8, portB_->CurrentAddress) == 0; ++s) host_.Run(kxsim::Ms(500));
    EXPECT_GT(Actions(7, pPort->CurrentAddress), 0u) << "provision discovery request";
    EXPECT_GT(Actions(8, portB_->CurrentAddress), 0u) << "provision discovery response";
    EXPECT_EQ(ProvisionMethod(pPort->CurrentAddress), asked);
    EXPECT_EQ(ProvisionMethod(portB_->CurrentAddress, 8), asked) << "the second accepts the method asked";
    // The answer of a device that is not a group owner goes on into the negotiation, as a connect would:
    // the first (intent 7 against 3) owns the group.
    for (int s = 0; s < 60 && pPort->PortSubtype != PORTSUBTYPE_P2PGO; ++s) host_.Run(kxsim::Ms(500));
    EXPECT_GT(Actions(0, pPort->CurrentAddress), 0u) << "GO negotiation request";
    EXPECT_GT(Actions(1, portB_->CurrentAddress), 0u) << "GO negotiation response";
    EXPECT_GT(Actions(2, pPort->CurrentAddress), 0u) << "GO negotiation confirmation";
    EXPECT_EQ(pPort->PortSubtype, PORTSUBTYPE_P2PGO) << "the first owns the group";
    EXPECT_NE(portB_->PortSubtype, PORTSUBTYPE_P2PGO);
    // No utility gave the first a group name: its confirmation announces one of its own, DIRECT-xy.
    const Bytes groupId = GroupIdOf(2, pPort->CurrentAddress);
    ASSERT_EQ(groupId.size(), 6u + 9u) << "the confirmation's Group ID: the owner's address and DIRECT-xy";
    const std::string name(groupId.begin() + 6, groupId.end());
    EXPECT_EQ(name.substr(0, 7), "DIRECT-");
    for (char ch : name.substr(7)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) != 0) << name;
    air_->ClosePcap();
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const auto frames = kxtest::Dissect(pcap_);
    ASSERT_FALSE(frames.empty());
    for (const auto& f : frames) {
        EXPECT_FALSE(f.malformed) << f.typeSubtype;
        EXPECT_FALSE(f.expertError) << f.typeSubtype;
    }
}

TEST_F(P2pUtilityPairHost, TheProvisionCommandAsksForPushButtonThenNegotiates) {
    ProvisionOnly(kPushButton, nullptr, 0x0080);
}

// A PIN typed on the first asks the second to display it.
TEST_F(P2pUtilityPairHost, TheProvisionCommandAsksTheOtherToDisplayAPinThenNegotiates) {
    ProvisionOnly(kUserPin, "12345670", 0x0008);
}

// Persistent groups switched on in both adapters' registry, and the same stored group given to both by the
// utility's persistent table request: the first was its owner, the second its client. The first searches,
// finds the second and connects to it: the connect re-invokes the stored group by invitation (no provision
// discovery, no negotiation), the first owns the group again under the stored SSID and passphrase, the
// second's system joins it with the stored passphrase and data passes both ways.
class P2pUtilityPairHostPersistent : public P2pUtilityPairHost {
  protected:
    P2pUtilityPairHostPersistent() { control_ = kControl | kPersistentOn; }
};

TEST_F(P2pUtilityPairHostPersistent, APersistentGroupIsInvokedAgainByInvitation) {
    const std::string ssid = "DIRECT-kx", pass = "kx-persistent-1";
    StorePersistent(*osA_, 1, pPort->CurrentAddress, ssid, pass, portB_->CurrentAddress);
    StorePersistent(*osB_, 2, pPort->CurrentAddress, ssid, pass, portB_->CurrentAddress);
    if (HasFatalFailure()) return;
    ASSERT_EQ(Command(*osA_, 1, 7, nullptr, "kx-first"), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Command(*osB_, 1, 3, nullptr, "kx-second"), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Command(*osB_, 5, 3), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Command(*osA_, 2), NDIS_STATUS_SUCCESS);
    for (int s = 0; s < 30 && EntryOf(pAd, portB_->CurrentAddress) == nullptr; ++s) host_.Run(kxsim::Ms(1000));
    ASSERT_NE(EntryOf(pAd, portB_->CurrentAddress), nullptr) << "the first found the second";

    ASSERT_EQ(Command(*osA_, 3, 7, portB_->CurrentAddress, "kx"), NDIS_STATUS_SUCCESS);
    for (int s = 0; s < 60 && pPort->PortSubtype != PORTSUBTYPE_P2PGO; ++s) host_.Run(kxsim::Ms(500));
    EXPECT_GT(Actions(3, pPort->CurrentAddress), 0u) << "invitation request";
    EXPECT_GT(Actions(4, portB_->CurrentAddress), 0u) << "invitation response";
    EXPECT_EQ(Actions(7, pPort->CurrentAddress), 0u) << "no provision discovery for a stored group";
    EXPECT_EQ(Actions(0, pPort->CurrentAddress), 0u) << "no negotiation for a stored group";
    Bytes groupId(pPort->CurrentAddress, pPort->CurrentAddress + 6);
    groupId.insert(groupId.end(), ssid.begin(), ssid.end());
    EXPECT_EQ(GroupIdOf(3, pPort->CurrentAddress), groupId) << "the request names the stored group";
    ASSERT_EQ(pPort->PortSubtype, PORTSUBTYPE_P2PGO) << "the first owns the group again";
    const uint64_t started = kxsim::Now() / 10;
    host_.Run(kxsim::Ms(3000));
    EXPECT_GT(Count(0x80, pPort->CurrentAddress, started), 10u) << "the group owner beacons";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pPort->P2PCfg.SSID), pPort->P2PCfg.SsidLength), ssid);

    // The group owner's utility gives the stored group's PMK, as after any formation; the second's system
    // joins the group with the stored passphrase; one frame each way.
    const Bytes pmk = kxpeer::PassphraseToPsk(pass, Bytes(ssid.begin(), ssid.end()));
    Bytes rec(32 + pmk.size(), 0);
    rec[0] = static_cast<uint8_t>(rec.size());
    rec[8] = static_cast<uint8_t>(pmk.size());
    std::memset(rec.data() + 12, 0xFF, 6);
    std::memcpy(rec.data() + 32, pmk.data(), pmk.size());
    ASSERT_EQ(osA_->Set(kSetPmk, rec).status, NDIS_STATUS_SUCCESS);
    kxhost::OsConnectProfile prof;
    prof.ssid = ssid;
    prof.security = "wpa2-psk";
    prof.passphrase = pass;
    const kxhost::OsConnectOutcome o = kxhost::OsConnect(*b_, *osB_, prof, kxsim::Sec(5));
    ASSERT_TRUE(o.connected);
    EXPECT_TRUE(o.keysSet);
    supplicant_ = o.supplicant;
    host_.Run(kxsim::Ms(300));
    EXPECT_NE(MacTableLookup(pAd, pPort, portB_->CurrentAddress), nullptr) << "the client is in the group";
    EXPECT_EQ(portB_->P2PCfg.P2PConnectState, static_cast<ULONG>(P2P_I_AM_CLIENT_OP));
    EXPECT_EQ(pPort->P2PCfg.P2PConnectState, static_cast<ULONG>(P2P_I_AM_GO_OP));
    kxpeer::Mac a{}, bAddr{};
    std::memcpy(a.data(), pPort->CurrentAddress, 6);
    std::memcpy(bAddr.data(), portB_->CurrentAddress, 6);
    Bytes up(24, 0x44);
    up.insert(up.end(), kUpTail.begin(), kUpTail.end());
    osB_->Send({kxtest::ToDsMsdu(a, bAddr, a, 0x88B5, up)});
    host_.Run(kxsim::Ms(100));
    EXPECT_EQ(Received(*osA_, kUpTail), 1u) << "the group owner's system receives the client's frame";
    Bytes down = {0x08, 0x00, 0, 0};
    down.insert(down.end(), bAddr.begin(), bAddr.end());
    down.insert(down.end(), a.begin(), a.end());
    down.insert(down.end(), a.begin(), a.end());
    down.insert(down.end(), {0, 0, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB5});
    down.insert(down.end(), 24, 0x66);
    down.insert(down.end(), kDownTail.begin(), kDownTail.end());
    osA_->Send({down});
    host_.Run(kxsim::Ms(100));
    EXPECT_EQ(Received(*osB_, kDownTail), 1u) << "the client's system receives the group owner's frame";
    for (kxhost::NativeWifiOs* os : {osA_.get(), osB_.get()}) os->TakeSendCompletions();
    CheckAir(ssid, pass);
}

// The listening side owns the group (the asker's intent 0 against its default): no utility gave it a group
// name, so it makes its own, "DIRECT-" and two characters of [A-Za-z0-9], and announces that name in its GO
// Negotiation Response and its beacons; the asker's utility then runs WPS against it and gets the group's
// credential under that name. Every frame either adapter sends is at an OFDM rate (no 11b rate for Wi-Fi
// Direct), and the asker's stop sends nothing to the owner after its deauthentication.
TEST_F(P2pUtilityPairHost, TheListeningOwnerNamesItsGroupItselfAndEverythingGoesAtOfdmRates) {
    ASSERT_EQ(Command(*osA_, 1, 7, nullptr, "kx-first"), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Command(*osB_, 1, 7, nullptr, "kx-second"), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Command(*osB_, 5), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Command(*osB_, 9, 7, nullptr, "kx", 0, kPushButton), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Command(*osA_, 2), NDIS_STATUS_SUCCESS);
    for (int s = 0; s < 30 && Count(0x50, portB_->CurrentAddress) == 0; ++s) host_.Run(kxsim::Ms(1000));
    ASSERT_GT(Count(0x50, portB_->CurrentAddress), 0u) << "the second answers the first's search";
    ASSERT_EQ(Command(*osA_, 3, 0, portB_->CurrentAddress), NDIS_STATUS_SUCCESS);
    for (int s = 0; s < 60 && Count(0x80, portB_->CurrentAddress) == 0; ++s) host_.Run(kxsim::Ms(500));
    ASSERT_GT(Count(0x80, portB_->CurrentAddress), 0u) << "the second owns the group and beacons";

    // The name in the negotiation and in the beacons.
    const Bytes groupId = GroupIdOf(1, portB_->CurrentAddress);
    ASSERT_EQ(groupId.size(), 6u + 9u) << "the response's Group ID: the owner's address and DIRECT-xy";
    const std::string name(groupId.begin() + 6, groupId.end());
    EXPECT_EQ(name.substr(0, 7), "DIRECT-");
    for (char ch : name.substr(7)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) != 0) << name;
    size_t beacons = 0;
    for (const Heard& h : heard_) {
        if (h.bytes.size() < 38 || h.bytes[0] != 0x80 || !From(h, portB_->CurrentAddress)) continue;
        ++beacons;
        ASSERT_EQ(h.bytes[36], 0) << "the SSID element leads the beacon's elements";
        EXPECT_EQ(std::string(h.bytes.begin() + 38, h.bytes.begin() + 38 + h.bytes[37]), name);
    }
    EXPECT_GT(beacons, 0u);

    // The asker's utility runs WPS against the owner and gets the group's credential under that name.
    host_.Run(kxsim::Ms(1000));
    const Bytes mode = WscModeRecord(WSC_PBC_MODE, portB_->CurrentAddress, 0, WSC_ENROLLEE, nullptr);
    ASSERT_EQ(osA_->Set(kSetWscMode, mode).status, NDIS_STATUS_SUCCESS);
    uint32_t status = 0;
    for (int s = 0; s < 40 && status != STATUS_WSC_CONFIGURED; ++s) {
        host_.Run(kxsim::Ms(500));
        const kxhost::OidResult st = osA_->Query(kQueryWscStatus, 4);
        if (st.status == NDIS_STATUS_SUCCESS && st.buffer.size() >= 2) status = st.buffer[0] | (st.buffer[1] << 8);
    }
    ASSERT_EQ(status, STATUS_WSC_CONFIGURED) << "the asker enrolled with the owner";
    const kxhost::OidResult pr = osA_->Query(kQueryWscProfile, ZEV_WSC_PROFILE_LEN);
    ASSERT_EQ(pr.status, NDIS_STATUS_SUCCESS);
    WSC_PROFILE_TABLE t;
    std::memcpy(&t, pr.buffer.data(), sizeof(t));
    ASSERT_EQ(t.ProfileCount, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.Profile[0].SSID.Ssid), t.Profile[0].SSID.SsidLength), name);

    // Both adapters sent only at OFDM (or HT) rates, beacons, probes, public action, association and EAPOL
    // frames alike.
    CheckOfdmRates();

    // The asker leaves: after its deauthentication nothing more goes from it to the owner.
    ASSERT_EQ(Command(*osA_, 6), NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(2000));
    std::optional<uint64_t> deauth;
    for (const Heard& h : heard_)
        if (!deauth && (h.bytes[0] == 0xC0 || h.bytes[0] == 0xA0) && From(h, pPort->CurrentAddress) &&
            std::equal(h.bytes.begin() + 4, h.bytes.begin() + 10, portB_->CurrentAddress))
            deauth = h.us;
    if (deauth) {
        for (const Heard& h : heard_) {
            if (h.us <= *deauth || !From(h, pPort->CurrentAddress) ||
                !std::equal(h.bytes.begin() + 4, h.bytes.begin() + 10, portB_->CurrentAddress))
                continue;
            EXPECT_TRUE(h.bytes[0] == 0xC0 || h.bytes[0] == 0xA0)
                << "frame 0x" << std::hex << int(h.bytes[0]) << " to the owner after the deauthentication";
        }
    }
    air_->ClosePcap();
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    for (const auto& f : kxtest::Dissect(pcap_)) {
        EXPECT_FALSE(f.malformed) << f.typeSubtype;
        EXPECT_FALSE(f.expertError) << f.typeSubtype;
    }
}

// The first's GO negotiation confirmation leaves with the packet id that asks the chip for its transmit status
// while the action frames' acknowledgement check is on (the registry's default); the utility's service-mode
// start (command 32) before the connect switches that check off, and the confirmation then asks for no
// status. The packet id is read off the emulated chip's transmit descriptors.
class P2pUtilityPairHostAckCheck : public P2pUtilityPairHost, public ::testing::WithParamInterface<bool> {};

TEST_P(P2pUtilityPairHostAckCheck, TheServiceModeStartDropsTheConfirmationsTransmitStatus) {
    const bool serviceStart = GetParam();
    std::vector<uint8_t> confirms;  // their packet ids
    host_.TxSide()->SetFrameTap([&confirms](const kxdev::TxFrameRecord& f) {
        const auto& b = f.frame;
        if (b.size() > 30 && b[0] == 0xD0 && b[24] == 4 && b[25] == 9 && b[26] == 0x50 && b[27] == 0x6F &&
            b[28] == 0x9A && b[29] == 9 && b[30] == 2)
            confirms.push_back(f.packetId);
    });
    ASSERT_EQ(Command(*osA_, 1, 7, nullptr, "kx-first"), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Command(*osB_, 1, 3, nullptr, "kx-second"), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Command(*osB_, 5, 3), NDIS_STATUS_SUCCESS);
    ASSERT_EQ(Command(*osB_, 9, 3), NDIS_STATUS_SUCCESS);
    if (serviceStart) {
        ASSERT_EQ(Command(*osA_, 32, 7, nullptr, "kx-first"), NDIS_STATUS_SUCCESS);
    }
    ASSERT_EQ(Command(*osA_, 2), NDIS_STATUS_SUCCESS);
    for (int s = 0; s < 30 && EntryOf(pAd, portB_->CurrentAddress) == nullptr; ++s) host_.Run(kxsim::Ms(1000));
    ASSERT_NE(EntryOf(pAd, portB_->CurrentAddress), nullptr) << "the first found the second";
    ASSERT_EQ(Command(*osA_, 3, 7, portB_->CurrentAddress), NDIS_STATUS_SUCCESS);
    for (int s = 0; s < 60 && confirms.empty(); ++s) host_.Run(kxsim::Ms(500));
    host_.TxSide()->SetFrameTap(nullptr);
    ASSERT_FALSE(confirms.empty()) << "the first sent its confirmation";
    EXPECT_EQ(confirms.front(), serviceStart ? 0 : kxdev::TxDevice::kPidRequireAck);
}

INSTANTIATE_TEST_SUITE_P(Start, P2pUtilityPairHostAckCheck, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "ServiceModeStart" : "ClassicOnly");
                         });

}  // namespace test_p2p_utility_pair_host
