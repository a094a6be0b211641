// Attacks from the air on the autonomous group owner's registrar, judged on what the simulated enrollees
// received and on the capture read by tshark:
// - a rogue enrollee against a static PIN learns the PIN's first half offline from M4 in a session that fails;
//   its next session gets no M2 (M2D, setup locked) while the PIN stays the same, even when the utility gives
//   the same PIN again; a new PIN from the utility lets a genuine enrollee through to the credential, the
//   four-way handshake and data;
// - one damaged byte of the enrollee's E-Hash1, first or last, is refused at M5 (the whole commitment is
//   compared);
// - a forger's M1 with the genuine enrollee's address, another nonce or UUID-E, while the registrar waits for
//   M3, gets no answer; only the genuine M1 repeated byte for byte gets the same M2 again; the genuine exchange
//   completes.
#include "tests/p2p/p2p_go_e2e_fixture.h"

#include <sstream>

#include "sim/peers/ieee80211.h"
#include "sim/peers/wps_crypto.h"

namespace test_p2p_go_wps_attacks_host {

using namespace p2p_go_e2e;

namespace wsc = kxpeer::wsc;

constexpr NDIS_OID kSetWscPinCode = 0xFF8C004D;
constexpr ULONG kWscModePin = 0x10000000;
const Bytes kEapolSnap = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E};

class GoWpsAttacks : public GoEndToEndHost {
  protected:
    // The utility's PIN for the group owner's registrar (its late-PIN request).
    void GivePin(const std::string& pin) {
        ASSERT_EQ(pin.size(), 8u);
        ASSERT_EQ(os_->Set(kSetWscPinCode, Bytes(pin.begin(), pin.end())).status, NDIS_STATUS_SUCCESS);
    }
    // A WPS station associated to the group and through one registration attempt; it leaves the group after.
    std::unique_ptr<kxpeer::WpsStation> Register(const kxpeer::Mac& addr, wsc::SessionConfig ec) {
        kxpeer::StationConfig sc;
        sc.address = addr;
        sc.channel = channel_;
        sc.security = kxpeer::SecurityConfig::Open();
        ec.device.mac = addr;
        ec.device.uuid = Bytes(16, addr[5]);
        auto s = std::make_unique<kxpeer::WpsStation>(*air_, sc, ec, true);
        s->Scan({channel_}, 120);
        host_.Run(kxsim::Ms(300));
        EXPECT_TRUE(s->Connect(Ssid()));
        host_.Run(kxsim::Ms(500));
        EXPECT_EQ(pPort->WscControl.WscState, WSC_STATE_LINK_UP) << "the station's EAP goes to the registrar";
        s->StartRegistration();
        host_.Run(kxsim::Ms(2000));
        s->Disconnect(3);
        host_.Run(kxsim::Ms(100));
        return s;
    }
    static std::vector<uint8_t> ReceivedTypes(const wsc::Session& e) {
        std::vector<uint8_t> got;
        for (const auto& m : e.messages())
            if (!m.sent) got.push_back(m.type);
        return got;
    }
    // What tshark reads of the group owner's WSC messages, by destination in the order each first got one:
    // "destination\ttype[/configuration error],...\n".
    std::string SentMessagesOnAir() const {
        const std::string own = MacText(pPort->CurrentAddress);
        std::istringstream in(kxtest::RunCommand("tshark -n -r " + path_ + " -Y 'wlan.sa == " + own +
                                                 " && wps.message_type' -T fields -e wlan.da -e "
                                                 "wps.message_type -e wps.configuration_error 2>/dev/null"));
        std::vector<std::pair<std::string, std::string>> byDestination;
        std::string da, type, error;
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            if (!std::getline(fields, da, '\t') || !std::getline(fields, type, '\t')) continue;
            if (!std::getline(fields, error)) error.clear();
            const std::string item = error.empty() ? type : type + "/" + error;
            auto it =
                std::find_if(byDestination.begin(), byDestination.end(), [&](const auto& d) { return d.first == da; });
            if (it == byDestination.end()) {
                byDestination.emplace_back(da, item);
            } else {
                it->second += "," + item;
            }
        }
        std::string out;
        for (const auto& [d, items] : byDestination) out += d + "\t" + items + "\n";
        return out;
    }
    static std::string MacText(const uint8_t* a) {
        char b[18];
        std::snprintf(b, sizeof(b), "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
        return b;
    }
};

// The first half of the device password that opens R-Hash1 of an M4 under the keys its enrollee derived: what a
// rogue enrollee learns offline from one failed session. Empty when none does.
std::string FirstHalfFromM4(const wsc::Session& e) {
    const Bytes* m3 = e.Message(wsc::kMsgM3);
    const Bytes* m4 = e.Message(wsc::kMsgM4);
    if (m3 == nullptr || m4 == nullptr) return {};
    const auto opened = wsc::OpenMessage(*m4, *m3, e.keys());
    if (!opened || !opened->settings) return {};
    const wsc::Attr* rs1 = wsc::FindAttr(*opened->settings, wsc::kAttrRSnonce1);
    const wsc::Attr* hash = wsc::FindAttr(opened->attrs, wsc::kAttrRHash1);
    if (rs1 == nullptr || hash == nullptr) return {};
    for (int n = 0; n < 10000; ++n) {
        char half[5];
        std::snprintf(half, sizeof(half), "%04d", n);
        const wsc::PinKeys k = wsc::DerivePinKeys(e.keys().authKey, std::string(half) + "0000");
        if (wsc::HashCommit(e.keys().authKey, rs1->value, k.psk1, e.publicKey(), e.peerPublicKey()) == hash->value)
            return half;
    }
    return {};
}

// A rogue enrollee against the group owner's static PIN: the first session fails at M5 after M4 gave away the
// first half; every later session on that PIN gets M2D "setup locked" and EAP-Failure, no M2; the same PIN
// given again changes nothing; a new PIN takes a genuine enrollee to the credential, the handshake and data.
TEST_F(GoWpsAttacks, APinThatMetAMismatchServesNoFurtherExchangeUntilTheUtilityGivesANewOne) {
    StartGo(kWscModePin);
    if (HasFatalFailure()) return;
    GivePin("12345670");
    if (HasFatalFailure()) return;
    wsc::SessionConfig rogue;
    rogue.pin = "00005670";  // a guess; the session goes on to M5 whatever M4 says
    rogue.passwordId = wsc::kPasswordIdPin;
    rogue.skipPeerHashCheck = true;
    std::string expect;
    const kxpeer::Mac r1 = {0x02, 0x6C, 0x00, 0x00, 0x07, 0x01};
    {
        const auto s = Register(r1, rogue);
        const wsc::Session& e = s->Enrollee();
        EXPECT_EQ(e.outcome(), wsc::Outcome::Failed);
        EXPECT_EQ(ReceivedTypes(e), (std::vector<uint8_t>{wsc::kMsgM2, wsc::kMsgM4, wsc::kMsgNack}));
        EXPECT_TRUE(e.receivedCredentials().empty());
        EXPECT_EQ(FirstHalfFromM4(e), "1234") << "the first half, learnt offline from M4";
        expect += MacText(r1.data()) + "\t0x05/0x0000,0x08,0x0e/0x0012\n";
    }
    // The rogue now knows the first half and goes for the second: no M2 any more, whatever the utility does
    // short of a new PIN.
    rogue.pin = "12340000";
    struct Case {
        const char* name;
        const char* pinGiven;  // by the utility before the attempt; none when null
        kxpeer::Mac addr;
    } const refused[] = {
        {"the same PIN", nullptr, {0x02, 0x6C, 0x00, 0x00, 0x07, 0x02}},
        {"the same PIN given again", "12345670", {0x02, 0x6C, 0x00, 0x00, 0x07, 0x03}},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        if (c.pinGiven != nullptr) GivePin(c.pinGiven);
        const auto s = Register(c.addr, rogue);
        const wsc::Session& e = s->Enrollee();
        EXPECT_NE(e.outcome(), wsc::Outcome::Success);
        EXPECT_EQ(ReceivedTypes(e), (std::vector<uint8_t>{wsc::kMsgM2D})) << "no M2, so no R-S2";
        expect += MacText(c.addr.data()) + "\t0x06/0x000f\n";
    }
    // A new PIN: the genuine enrollee with it gets the credential.
    GivePin("87654325");
    const kxpeer::Mac genuine = {0x02, 0x6C, 0x00, 0x00, 0x07, 0x09};
    wsc::SessionConfig ec;
    ec.pin = "87654325";
    ec.passwordId = wsc::kPasswordIdPin;
    const auto s = Register(genuine, ec);
    ASSERT_EQ(s->Enrollee().outcome(), wsc::Outcome::Success) << s->Enrollee().failure();
    ASSERT_EQ(s->Enrollee().receivedCredentials().size(), 1u);
    const auto cred = s->Enrollee().receivedCredentials()[0];
    EXPECT_EQ(std::string(cred.networkKey.begin(), cred.networkKey.end()), Passphrase());
    expect += MacText(genuine.data()) + "\t0x05/0x0000,0x08,0x0a,0x0c\n";
    kxpeer::StationConfig sc;
    sc.address = genuine;
    sc.channel = channel_;
    sc.security = kxpeer::SecurityConfig::Wpa2Psk(std::string(cred.networkKey.begin(), cred.networkKey.end()));
    sc.autoPsPoll = false;
    kxpeer::ClientStation sta(*air_, sc);
    Join(sta);
    if (HasFatalFailure()) return;
    BothWays(sta, 0x71);
    DecryptedOnTheAir({{genuine, 0x71}});
    if (kxtest::HaveTshark()) {
        EXPECT_EQ(SentMessagesOnAir(), expect);
    }
}

// The registrar compares the whole E-Hash1: an enrollee of the right PIN whose commitment differs in its first
// or in its last byte is refused at M5 (no M6, no credential); the undamaged one gets the credential. Each
// refusal spends the PIN, so the utility gives a new one before every attempt.
TEST_F(GoWpsAttacks, TheRegistrarComparesEveryByteOfTheHashCommitment) {
    StartGo(kWscModePin);
    if (HasFatalFailure()) return;
    struct Case {
        const char* name;
        const char* pin;
        int damagedByte;
        bool success;
    } const cases[] = {
        {"first byte damaged", "11111115", 0, false},
        {"last byte damaged", "22222220", 31, false},
        {"undamaged", "33333335", -1, true},
    };
    kxpeer::Mac addr = {0x02, 0x6C, 0x00, 0x00, 0x08, 0x00};
    std::string expect;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++addr[5];
        GivePin(c.pin);
        wsc::SessionConfig ec;
        ec.pin = c.pin;
        ec.passwordId = wsc::kPasswordIdPin;
        ec.damageHash1Byte = c.damagedByte;
        const auto s = Register(addr, ec);
        const wsc::Session& e = s->Enrollee();
        if (c.success) {
            EXPECT_EQ(e.outcome(), wsc::Outcome::Success) << e.failure();
            EXPECT_EQ(e.receivedCredentials().size(), 1u);
            expect += MacText(addr.data()) + "\t0x05/0x0000,0x08,0x0a,0x0c\n";
        } else {
            EXPECT_EQ(ReceivedTypes(e), (std::vector<uint8_t>{wsc::kMsgM2, wsc::kMsgM4, wsc::kMsgNack}));
            EXPECT_EQ(e.configError(), 18) << "device password authentication failure";
            EXPECT_TRUE(e.receivedCredentials().empty());
            expect += MacText(addr.data()) + "\t0x05/0x0000,0x08,0x0e/0x0012\n";
        }
    }
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    host_.Run(kxsim::Ms(20));
    air_->ClosePcap();
    EXPECT_EQ(SentMessagesOnAir(), expect);
}

}  // namespace test_p2p_go_wps_attacks_host

namespace test_p2p_go_wps_attacks_host {

// The genuine enrollee of the M1 test: a station whose EAP goes to a simulated enrollee, with its M3 held back
// until the test lets it go, so that frames from the forger arrive while the registrar waits for M3.
class HeldEnrollee {
  public:
    HeldEnrollee(kxsim::Medium& air, const kxpeer::StationConfig& sc, const wsc::SessionConfig& ec)
        : sta_(air, sc), enrollee_(ec) {
        sta_.SetEapolHandler([this](const Bytes& eapol) {
            const auto p = wsc::ParseEapol(eapol);
            if (!p || p->type != wsc::kEapolTypeEap) return;
            const auto out = enrollee_.Receive(p->body);
            if (!out) return;
            const auto& log = enrollee_.messages();
            if (hold_ && !log.empty() && log.back().sent && log.back().type == wsc::kMsgM3) {
                held_ = *out;
                return;
            }
            sta_.SendEapol(wsc::BuildEapol(2, wsc::kEapolTypeEap, *out));
        });
    }
    kxpeer::ClientStation& Station() { return sta_; }
    const wsc::Enrollee& Enrollee() const { return enrollee_; }
    bool HoldsM3() const { return held_.has_value(); }
    void ReleaseM3() {
        hold_ = false;
        if (held_) sta_.SendEapol(wsc::BuildEapol(2, wsc::kEapolTypeEap, *held_));
        held_.reset();
    }

  private:
    kxpeer::ClientStation sta_;
    wsc::Enrollee enrollee_;
    bool hold_ = true;
    std::optional<Bytes> held_;
};

// The EAP identifier and WSC message of an EAP-WSC frame the group owner sent (EAPOL after the LLC header);
// an empty message for others.
std::pair<uint8_t, Bytes> WscMessageOf(const Bytes& frame) {
    constexpr size_t kLlc = 24;
    if (frame.size() < kLlc + 8 + 4 || !std::equal(kEapolSnap.begin(), kEapolSnap.end(), frame.begin() + kLlc))
        return {};
    const auto eapol = wsc::ParseEapol(frame.data() + kLlc + 8, frame.size() - kLlc - 8);
    if (!eapol || eapol->type != wsc::kEapolTypeEap) return {};
    const auto eap = wsc::ParseEap(eapol->body);
    if (!eap || eap->opCode != wsc::kOpMsg) return {};
    return {eap->id, eap->data};
}

uint8_t TypeOf(const Bytes& message) {
    for (const auto& a : wsc::ParseAttrs(message).value_or(std::vector<wsc::Attr>{}))
        if (a.type == wsc::kAttrMsgType && a.value.size() == 1) return a.value[0];
    return 0;
}

// A forger's M1 with the genuine enrollee's address while the registrar waits for M3: another Enrollee Nonce,
// another UUID-E, or both, get no answer and change nothing; the genuine M1 repeated byte for byte gets the
// M2 it got before, byte for byte. The genuine exchange then completes: credential, handshake, data.
TEST_F(GoWpsAttacks, ASecondM1WhileTheRegistrarWaitsForM3IsIgnoredUnlessItRepeatsTheAnsweredOne) {
    StartGo();
    if (HasFatalFailure()) return;
    const kxpeer::Mac genuine = {0x02, 0x6C, 0x00, 0x00, 0x09, 0x01};
    std::vector<std::pair<uint8_t, Bytes>> m2s;  // the group owner's M2 requests (identifier, message) heard
    const auto listener = air_->AddRadio("listener", channel_, [&](const kxsim::AirFrame& f) {
        if (f.from != chipRadio_ || f.bytes.size() < 10 ||
            !std::equal(genuine.begin(), genuine.end(), f.bytes.begin() + 4))
            return;
        auto m = WscMessageOf(f.bytes);
        if (TypeOf(m.second) == wsc::kMsgM2) m2s.push_back(std::move(m));
    });
    struct Detach {
        kxsim::Medium* air;
        kxsim::Medium::RadioId id;
        ~Detach() { air->RemoveRadio(id); }
    } const detach{air_.get(), listener};
    kxpeer::StationConfig sc;
    sc.address = genuine;
    sc.channel = channel_;
    sc.security = kxpeer::SecurityConfig::Open();
    sc.extraAssocElements = kxpeer::WpsEnrolleeAssocElement();
    wsc::SessionConfig ec;
    ec.device.mac = genuine;
    ec.device.uuid = Bytes(16, 0x91);
    ec.pin = "00000000";
    ec.passwordId = wsc::kPasswordIdPushButton;
    HeldEnrollee held(*air_, sc, ec);
    held.Station().Scan({channel_}, 120);
    host_.Run(kxsim::Ms(300));
    ASSERT_TRUE(held.Station().Connect(Ssid()));
    host_.Run(kxsim::Ms(500));
    ASSERT_EQ(pPort->WscControl.WscState, WSC_STATE_LINK_UP);
    held.Station().SendEapol(wsc::BuildEapol(2, wsc::kEapolTypeStart, {}));
    ASSERT_TRUE(host_.RunUntil([&] { return held.HoldsM3(); }, kxsim::Ms(2000)));
    ASSERT_EQ(m2s.size(), 1u);
    const Bytes* genuineM1 = held.Enrollee().Message(wsc::kMsgM1);
    ASSERT_NE(genuineM1, nullptr);

    kxpeer::StationConfig fc;
    fc.name = "forger";
    fc.address = {0x02, 0x6C, 0x00, 0x00, 0x09, 0x66};
    fc.channel = channel_;
    fc.security = kxpeer::SecurityConfig::Open();
    kxpeer::ClientStation forger(*air_, fc);
    uint16_t seq = 0x700;
    const auto inject = [&](const Bytes& m1) {
        Bytes f = kxpeer::Header(kxpeer::kData, 0x01, GoMac(), genuine, GoMac());
        f[22] = static_cast<uint8_t>((seq << 4) & 0xF0);
        f[23] = static_cast<uint8_t>(seq >> 4);
        ++seq;
        f.insert(f.end(), kEapolSnap.begin(), kEapolSnap.end());
        const Bytes eapol = wsc::BuildEapol(2, wsc::kEapolTypeEap, wsc::BuildEapWsc(2, 0x33, wsc::kOpMsg, 0, 0, m1));
        f.insert(f.end(), eapol.begin(), eapol.end());
        ASSERT_TRUE(forger.Inject(f));
        host_.Run(kxsim::Ms(100));
    };
    wsc::DeviceInfo other = ec.device;
    other.uuid = Bytes(16, 0x5C);
    const Bytes otherNonce(16, 0xA5);
    const Bytes otherKey = wsc::DhPublicKey(wsc::NewDhPrivateKey());
    const Bytes* n1 = &held.Enrollee().enrolleeNonce();
    struct Case {
        const char* name;
        Bytes m1;
        size_t m2sAfter;
    } const cases[] = {
        {"another nonce and UUID-E", wsc::BuildM1(other, otherNonce, otherKey, wsc::kPasswordIdPushButton, 0), 1},
        {"another nonce", wsc::BuildM1(ec.device, otherNonce, held.Enrollee().publicKey(), 4, 0), 1},
        {"another UUID-E", wsc::BuildM1(other, *n1, held.Enrollee().publicKey(), 4, 0), 1},
        {"the answered M1 byte for byte", *genuineM1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inject(c.m1);
        if (HasFatalFailure()) return;
        EXPECT_EQ(m2s.size(), c.m2sAfter);
        EXPECT_EQ(pPort->WscControl.WscState, WSC_STATE_WAIT_M3);
    }
    ASSERT_EQ(m2s.size(), 2u);
    EXPECT_EQ(m2s[1], m2s[0]) << "the same M2 again, as the retransmission of the same request";
    held.ReleaseM3();
    host_.Run(kxsim::Ms(2000));
    ASSERT_EQ(held.Enrollee().outcome(), wsc::Outcome::Success) << "[" << held.Enrollee().failure() << "]";
    ASSERT_EQ(held.Enrollee().receivedCredentials().size(), 1u);
    const auto cred = held.Enrollee().receivedCredentials()[0];
    held.Station().Disconnect(3);
    host_.Run(kxsim::Ms(100));
    kxpeer::StationConfig wc = sc;
    wc.extraAssocElements.clear();
    wc.security = kxpeer::SecurityConfig::Wpa2Psk(std::string(cred.networkKey.begin(), cred.networkKey.end()));
    wc.autoPsPoll = false;
    kxpeer::ClientStation sta(*air_, wc);
    Join(sta);
    if (HasFatalFailure()) return;
    BothWays(sta, 0x72);
    DecryptedOnTheAir({{genuine, 0x72}});
}

}  // namespace test_p2p_go_wps_attacks_host
