// Authentication over the simulated air: the authentication machine's frames go out through the driver's
// management path and the emulated chip to a simulated access point, whose answers come back through the
// receive path to the MLME. What the machine confirms to the connection-control machine (machine 5) is
// recorded by the fixture. Oracles: the access point's own view of the station (it checks the shared-key
// answer with its own RC4), and tshark dissecting the medium's pcap. Then the access point's
// deauthentication of a linked station: the indication, the association state and the roaming request.
#include <unistd.h>

#include <sstream>
#include <string>

#include "driver/chip/led_ctrl.h"
#include "driver/datapath/indicate.h"
#include "driver/frame/ndis_common.h"
#include "driver/mlme/bss_table.h"
#include "driver/sta/auth.h"
#include "driver/sta/sta_services.h"
#include "platform/ndis/dot11_attrs.h"
#include "platform/ndis/nbl_host.h"
#include "tests/mlme/air_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace kxtest {
namespace test_auth_air {

// The whole first frame-control byte: version 0, type 0 (management) and the subtype in the high
// four bits, so authentication, subtype 11, gives 0xB0. Sent compares this byte as a whole.
constexpr UCHAR kSubtypeAuth = 0xB0;
constexpr UCHAR kSubtypeDeauth = 0xC0;
// 13 bytes, which makes a 104-bit WEP key. A shared-key exchange succeeds when the access point
// and the station hold the same bytes; one test uses just the first 5 bytes as a 40-bit key.
const Bytes kWepKey = {0x0B, 0xAD, 0xC0, 0xFF, 0xEE, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};

struct SentFrame {
    std::vector<UCHAR> bytes;
    // Reads a little-endian field at a byte offset. There is no bounds check, so the frame must be
    // at least at + 2 bytes long; the fixed fields of a management frame start at offset 24.
    USHORT Le16(size_t at) const { return static_cast<USHORT>(bytes[at] | (bytes[at + 1] << 8)); }
};

// Joins one simulated access point and the driver's emulated chip on a medium that writes a pcap.
// A test calls StartAp first, because RequestAuth takes its target address from bssid_, then
// queues a request and lets simulated time pass before it looks at confirms_ and Sent.
class AuthAir : public MlmeAirFixture {
  protected:
    void SetUp() override {
        MlmeAirFixture::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so the failure has
        // to be checked here before device_ and pAd are used.
        if (HasFatalFailure()) return;
        // The process id and the test name keep the capture files apart when several test
        // processes run at the same time in one temporary directory.
        path_ = ::testing::TempDir() + "auth_air_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pcap";
        air_ = std::make_unique<kxsim::Medium>(11);
        // The capture is open before the radio and the access point join the medium, so the tshark
        // checks can count frames from the first one on.
        ASSERT_TRUE(air_->OpenPcap(path_));
        air_->SetDefaultLink(kxsim::Medium::Link{-45, 0.0, 0});
        device_->AttachRadio(air_.get(), 6);
        // The starting association state; the deauthentication tests expect the same value again
        // once the station has lost its authentication.
        pAd->AssociationState = 1;
    }
    void TearDown() override {
        // air_ is null when the base SetUp failed. Otherwise the access point goes first, since it
        // was built on a reference to the medium, and then the device lets go of its raw pointer
        // to it.
        if (air_) {
            ap_.reset();
            device_->AttachRadio(nullptr, 0);
            air_->ClosePcap();
        }
        // The capture of a failed test stays on disk for inspection. The path is empty when SetUp
        // stopped before choosing one.
        if (!HasFailure() && !path_.empty()) unlink(path_.c_str());
        MlmeAirFixture::TearDown();
    }
    // Builds the access point and remembers its BSSID for the requests. The new object is
    // constructed before the assignment destroys the old one, so a test that restarts the access
    // point resets ap_ first; otherwise two with the same address would briefly share the medium.
    void StartAp(const kxpeer::SecurityConfig& sec) {
        kxpeer::ApConfig c = Ap("kx-auth", 6, 7);
        c.security = sec;
        bssid_ = c.bssid;
        ap_ = std::make_unique<kxpeer::AccessPoint>(*air_, c);
    }
    // Only queues the request: the authentication machine sees it when a later RunMs or PumpMlme
    // works through the queue. The machine's timer therefore starts slightly after this call,
    // which the timing tests allow for.
    void RequestAuth(USHORT alg, ULONG timeoutMs = 1000) {
        MLME_AUTH_REQ_STRUCT r{};
        std::memcpy(r.Addr, bssid_.data(), 6);
        r.Alg = alg;
        r.Timeout = timeoutMs;
        ASSERT_TRUE(MlmeEnqueue(pAd, pPort, MLME_MACHINE_AUTH, KX2_MLME_AUTH_REQ, sizeof(r), &r));
    }
    // Runs until the machine has confirmed something (at most ms).
    void RunUntilConfirm(ULONG ms) {
        // Steps of 1 ms end the run close to the confirmation. The loop does nothing when
        // confirms_ already holds an entry, so a second exchange in the same test needs
        // confirms_.clear() first.
        for (ULONG i = 0; i < ms && confirms_.empty(); ++i) RunMs(1);
    }
    // Filters what the chip was given on the management endpoint, in sending order. It shows the
    // station's frames and never the access point's; an endpoint that has carried nothing gives an
    // empty result.
    std::vector<SentFrame> Sent(UCHAR fc0) const {
        std::vector<SentFrame> out;
        auto it = frames_.find(kxdev::kEndpointMgmtAndData0);
        if (it == frames_.end()) return out;
        // 24 bytes is the management header. Anything shorter is left out, so callers can read the
        // addresses without a further length check.
        for (const kxdev::TxFrameRecord& f : it->second)
            if (f.frame.size() >= 24 && f.frame[0] == fc0) out.push_back({f.frame});
        return out;
    }
    // The station's address in the form the access point uses as the key of its station table.
    kxpeer::Mac Own() const {
        kxpeer::Mac m{};
        std::memcpy(m.data(), pPort->CurrentAddress, 6);
        return m;
    }
    // The fields tshark finds in the pcap's frames of one type/subtype, one line per frame.
    std::vector<std::string> TsharkFields(const std::string& filter, const std::string& fields) {
        // The capture is closed so that the file is complete before tshark opens it, which is why
        // tests call this after the exchange is over. The filter goes inside single quotes in the
        // shell command and so must not contain one.
        air_->ClosePcap();
        std::istringstream in(RunCommand("tshark -n -r " + path_ + " -Y '" + filter + "' -T fields -E separator=/s " +
                                         fields + " 2>/dev/null"));
        std::vector<std::string> lines;
        // A frame that matches the filter but lacks the fields still yields a line, so the number
        // of lines equals the number of matching frames.
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }

    std::string path_;
    std::unique_ptr<kxsim::Medium> air_;
    // Declared after air_ and therefore destroyed before it, which keeps the access point's
    // reference to the medium valid even without the explicit reset in TearDown.
    std::unique_ptr<kxpeer::AccessPoint> ap_;
    kxpeer::Mac bssid_{};
};

TEST_F(AuthAir, OpenSystemAuthenticationCompletes) {
    StartAp(kxpeer::SecurityConfig::Open());
    RequestAuth(AUTH_MODE_OPEN);
    // Lets the machine take the request so that the waiting state can be seen before the answer
    // has had time to arrive.
    PumpMlme(pAd, &confirms_);
    EXPECT_EQ(pPort->Mlme.AuthMachine.CurrState, AUTH_WAIT_SEQ2);
    RunUntilConfirm(200);
    ASSERT_EQ(confirms_.size(), 1u);
    EXPECT_EQ(confirms_[0].MsgType, KX2_AUTH_CONF);
    EXPECT_EQ(confirms_[0].Status, MLME_CONF_SUCCESS);
    EXPECT_EQ(pPort->Mlme.AuthMachine.CurrState, AUTH_REQ_IDLE);
    // The access point's own record proves that the frame was received and accepted, independently
    // of what the driver reports about itself.
    const kxpeer::ApStationInfo* s = ap_->Station(Own());
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->authenticated);
    // The time-out was cancelled: long after it, nothing more is confirmed and no deauthentication is sent.
    RunMs(1500);
    EXPECT_EQ(confirms_.size(), 1u);
    EXPECT_TRUE(Sent(kSubtypeDeauth).empty());

    const std::vector<SentFrame> auth = Sent(kSubtypeAuth);
    ASSERT_EQ(auth.size(), 1u);
    // 24 bytes of header plus algorithm, sequence number and status of 2 bytes each.
    EXPECT_EQ(auth[0].bytes.size(), 30u);
    // Bytes 4 to 9 are address 1, the receiver.
    EXPECT_EQ(std::vector<UCHAR>(auth[0].bytes.begin() + 4, auth[0].bytes.begin() + 10),
              std::vector<UCHAR>(bssid_.begin(), bssid_.end()));
    // The skip stands after the checks of the driver and the access point, so these run even where
    // tshark is missing.
    if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::vector<std::string> f = TsharkFields("wlan.fc.type_subtype==0x000b",
                                                    "-e wlan.sa -e wlan.fixed.auth.alg -e wlan.fixed.auth_seq "
                                                    "-e wlan.fixed.status_code");
    // The request and the access point's answer. The columns are source address, algorithm (0 is
    // open system), sequence number and status.
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0], "02:00:4c:00:00:01 0 0x0001 0x0000");
    EXPECT_EQ(f[1], "02:aa:bb:cc:dd:07 0 0x0002 0x0000");
    for (const DissectedFrame& d : Dissect(path_)) EXPECT_FALSE(d.malformed || d.expertError);
}

TEST_F(AuthAir, SharedKeyAuthenticationEncryptsTheChallengeWithTheDefaultKey) {
    kxpeer::SecurityConfig sec;
    sec.wepKey = kWepKey;
    sec.sharedKey = true;
    StartAp(sec);
    // Slot 2 rather than 0, so that a driver that ignored DefaultKeyId would find no key, and the
    // key index in the sent frame can be told from a zero default.
    pPort->PortCfg.DefaultKeyId = 2;
    CIPHER_KEY& k = pPort->SharedKey[2];
    std::memcpy(k.Key, kWepKey.data(), kWepKey.size());
    k.KeyLen = static_cast<UCHAR>(kWepKey.size());
    k.CipherAlg = CIPHER_WEP128;
    RequestAuth(AUTH_MODE_KEY, 3000);
    RunUntilConfirm(200);
    ASSERT_EQ(confirms_.size(), 1u);
    EXPECT_EQ(confirms_[0].MsgType, KX2_AUTH_CONF);
    EXPECT_EQ(confirms_[0].Status, MLME_CONF_SUCCESS) << "the AP decrypted the challenge with its key";
    const kxpeer::ApStationInfo* s = ap_->Station(Own());
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->authenticated);

    const std::vector<SentFrame> auth = Sent(kSubtypeAuth);
    // The station sends the first and third frames of the exchange; the second and fourth come
    // from the access point and are not in this list.
    ASSERT_EQ(auth.size(), 2u);
    const SentFrame& third = auth[1];
    // 24 header + 4 IV + 136 encrypted bytes + 4 ICV. The 136 are 6 of fixed fields, 2 of element
    // header and 128 of challenge.
    ASSERT_EQ(third.bytes.size(), 168u);
    // Bit 6 of the second frame-control byte marks an encrypted body.
    EXPECT_EQ(third.bytes[1] & 0x40, 0x40) << "protected";
    // The fourth byte of the WEP IV field carries the key index in its top two bits, so index 2
    // reads as 0x80.
    EXPECT_EQ(third.bytes[24 + 3], 2 << 6) << "key index 2 in the IV field";
    if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    // tshark opens the third frame with the same key and finds the challenge the AP sent in the second.
    air_->ClosePcap();
    std::string key;
    for (UCHAR b : kWepKey) {
        // Two hex digits and the terminating null; 13 key bytes become a string of 26 digits.
        char h[3];
        std::snprintf(h, sizeof(h), "%02x", b);
        key += h;
    }
    std::istringstream in(RunCommand("tshark -n -r " + path_ +
                                     " -o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"wep\",\"" + key +
                                     "\"' -Y wlan.fc.type_subtype==0x000b -T fields -E separator=/s "
                                     "-e wlan.fixed.auth_seq -e wlan.tag.challenge_text 2>/dev/null"));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 4u);
    // What follows the first space is the challenge in hex: 128 bytes give 256 digits. The
    // sequence number before it is 6 characters long.
    const std::string challenge = lines[1].substr(lines[1].find(' ') + 1);
    EXPECT_EQ(lines[1].substr(0, 6), "0x0002");
    EXPECT_EQ(challenge.size(), 256u);
    EXPECT_EQ(lines[2], "0x0003 " + challenge);
    EXPECT_EQ(lines[3], "0x0004 ") << "no challenge in the fourth frame";
}

// The AP's refusals and the station's own: the statuses the control machine gets.
TEST_F(AuthAir, RefusalsEndTheExchangeWithTheirStatus) {
    // 13 is the standard status for an unsupported authentication algorithm and 15 the one for a
    // failed challenge. The machine has to pass the access point's status on unchanged.
    struct Case {
        const char* name;
        bool apShared;
        USHORT alg;
        bool wrongKey;
        USHORT status;
    } cases[] = {
        {"open requested of a shared-key AP", true, AUTH_MODE_OPEN, false, 13},
        {"shared key requested of an open AP", false, AUTH_MODE_KEY, false, 13},
        {"challenge encrypted with another key", true, AUTH_MODE_KEY, true, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxpeer::SecurityConfig sec;
        if (c.apShared) {
            sec.wepKey = kWepKey;
            sec.sharedKey = true;
        }
        ap_.reset();
        StartAp(sec);
        // The cases share one fixture; without this the count of 1 would fail from the second case
        // on, and RunUntilConfirm would return at once.
        confirms_.clear();
        CIPHER_KEY& k = pPort->SharedKey[0];
        pPort->PortCfg.DefaultKeyId = 0;
        std::memcpy(k.Key, kWepKey.data(), kWepKey.size());
        // One flipped bit is enough: the access point's decryption no longer yields the challenge
        // it sent. The copy above restores the full key in each pass.
        if (c.wrongKey) k.Key[4] ^= 0x01;
        k.KeyLen = static_cast<UCHAR>(kWepKey.size());
        RequestAuth(c.alg);
        RunUntilConfirm(200);
        ASSERT_EQ(confirms_.size(), 1u);
        EXPECT_EQ(confirms_[0].MsgType, KX2_AUTH_CONF);
        EXPECT_EQ(confirms_[0].Status, c.status);
        EXPECT_EQ(pPort->Mlme.AuthMachine.CurrState, AUTH_REQ_IDLE);
    }
}

TEST_F(AuthAir, NoAnswerTimesOutWithADeauthenticationToTheAp) {
    StartAp(kxpeer::SecurityConfig::Open());
    // Switched off only after StartAp, so bssid_ is set and the request has a plausible target
    // that never answers.
    ap_->SwitchOff();
    RequestAuth(AUTH_MODE_OPEN, 300);
    // One millisecond short of the requested 300, so an early time-out is caught; the following 50
    // ms leave room for the delay between queueing the request and arming the timer.
    RunMs(299);
    EXPECT_TRUE(confirms_.empty());
    RunUntilConfirm(50);
    ASSERT_EQ(confirms_.size(), 1u);
    EXPECT_EQ(confirms_[0].MsgType, KX2_AUTH_CONF);
    EXPECT_EQ(confirms_[0].Status, MLME_CONF_AUTH_TIMEOUT);
    EXPECT_EQ(pPort->Mlme.AuthMachine.CurrState, AUTH_REQ_IDLE);
    // The deauthentication waits in the chip behind the unanswered authentication request, which the chip
    // retries up to its limit, each attempt with its time on the air.
    RunMs(10);
    RunUntilSent(kxsim::Ms(200));
    const std::vector<SentFrame> deauth = Sent(kSubtypeDeauth);
    ASSERT_EQ(deauth.size(), 1u);
    // 24 bytes of header and a 2-byte reason code, which is the field read at offset 24 below.
    EXPECT_EQ(deauth[0].bytes.size(), 26u);
    EXPECT_EQ(deauth[0].Le16(24), 6) << "class-2 frame from a non-authenticated station";
    EXPECT_EQ(std::vector<UCHAR>(deauth[0].bytes.begin() + 4, deauth[0].bytes.begin() + 10),
              std::vector<UCHAR>(bssid_.begin(), bssid_.end()));
}

TEST_F(AuthAir, SharedKeyWithoutTheFourthFrameTimesOutAfterOneSecondWithoutDeauthentication) {
    StartAp(kxpeer::SecurityConfig::Open());
    // The AP answers the first frame as a shared-key AP would (status 0 with a challenge) and then stays
    // silent: a frame on the air built from the AP's own format.
    ap_->SwitchOff();
    CIPHER_KEY& k = pPort->SharedKey[0];
    std::memcpy(k.Key, kWepKey.data(), 5);
    k.KeyLen = 5;
    RequestAuth(AUTH_MODE_KEY, 5000);
    // Gives the machine time to handle the request and send its first frame. The answer built
    // below is only of use once it waits for sequence number 2.
    RunMs(2);
    // 24 header + 6 fixed fields + 2 element header + 128 challenge = 160 bytes. The fill value
    // 0x5A remains as the challenge text after the other parts are written over it.
    std::vector<UCHAR> seq2(24 + 6 + 2 + 128, 0x5A);
    seq2[0] = kSubtypeAuth;
    seq2[1] = 0;
    // Address 1 is the station, address 2 the sender and address 3 the BSSID; the last two are the
    // same for a frame from an access point.
    std::memcpy(&seq2[4], pPort->CurrentAddress, 6);
    std::memcpy(&seq2[10], bssid_.data(), 6);
    std::memcpy(&seq2[16], bssid_.data(), 6);
    // Little-endian algorithm 1 (shared key), sequence 2 and status 0, then element 16 (challenge
    // text) with length 128.
    const UCHAR fixed[8] = {1, 0, 2, 0, 0, 0, 16, 128};
    std::memcpy(&seq2[24], fixed, 8);
    // Puts the frame straight into the MLME's receive queue, so the silent access point is not
    // needed for it.
    ASSERT_TRUE(MlmeEnqueueForRecv(pAd, pPort, 1, -40, -40, -40, static_cast<ULONG>(seq2.size()), seq2.data()));
    RunMs(1);
    EXPECT_EQ(pPort->Mlme.AuthMachine.CurrState, AUTH_WAIT_SEQ4);
    // With the 1 ms above this makes 999 ms since the answer was queued, just under the 1000 ms
    // the machine allows for the fourth frame.
    RunMs(998);
    EXPECT_TRUE(confirms_.empty()) << "the re-armed time-out is 1000 ms, not the request's 5000";
    RunUntilConfirm(20);
    ASSERT_EQ(confirms_.size(), 1u);
    EXPECT_EQ(confirms_[0].Status, MLME_CONF_AUTH_TIMEOUT);
    EXPECT_TRUE(Sent(kSubtypeDeauth).empty()) << "only a time-out awaiting the second frame sends one";
}

// Requests the machine refuses without sending anything.
TEST_F(AuthAir, RequestsRefusedByTheMachine) {
    StartAp(kxpeer::SecurityConfig::Open());
    // With a silent access point the confirmations below can only come from the machine itself.
    ap_->SwitchOff();
    // An invalid request record (group address).
    MLME_AUTH_REQ_STRUCT bad{};
    // The lowest bit of the first octet marks a group address, which cannot name an access point.
    // The time-out is valid, so the address is the reason for the refusal.
    bad.Addr[0] = 0x01;
    bad.Timeout = 1000;
    ASSERT_TRUE(MlmeEnqueue(pAd, pPort, MLME_MACHINE_AUTH, KX2_MLME_AUTH_REQ, sizeof(bad), &bad));
    RunMs(1);
    ASSERT_EQ(confirms_.size(), 1u);
    EXPECT_EQ(confirms_[0].Status, MLME_CONF_INVALID_FORMAT);

    // The WPA block period toward the last network.
    std::memcpy(pPort->LastBssid, bssid_.data(), 6);
    // Both the last network and the one now being joined are set to this access point, so the
    // request counts as a return to the blocked network.
    std::memcpy(pPort->MlmeAux.Bssid, bssid_.data(), 6);
    pAd->bCounterMeasureBlock = 1;
    RequestAuth(AUTH_MODE_OPEN);
    RunMs(1);
    ASSERT_EQ(confirms_.size(), 2u);
    EXPECT_EQ(confirms_[1].Status, MLME_CONF_REFUSED);
    // The block has to be lifted here, or the requests below would be refused for this reason and
    // not for the state of the machine.
    pAd->bCounterMeasureBlock = 0;
    EXPECT_TRUE(Sent(kSubtypeAuth).empty());

    // A second request while the first waits: refused, the machine idle; the first one's timer later
    // queues a time-out that idle drops.
    RequestAuth(AUTH_MODE_OPEN, 100);
    RunMs(1);
    EXPECT_EQ(pPort->Mlme.AuthMachine.CurrState, AUTH_WAIT_SEQ2);
    RequestAuth(AUTH_MODE_OPEN, 100);
    RunMs(1);
    ASSERT_EQ(confirms_.size(), 3u);
    EXPECT_EQ(confirms_[2].Status, MLME_CONF_REFUSED);
    EXPECT_EQ(pPort->Mlme.AuthMachine.CurrState, AUTH_REQ_IDLE);
    // Twice the 100 ms of the first request, so its timer has certainly expired by the check.
    RunMs(200);
    EXPECT_EQ(confirms_.size(), 3u) << "the old timer's time-out is dropped in idle";
    // One frame from the first request; the second was refused before anything was sent.
    EXPECT_EQ(Sent(kSubtypeAuth).size(), 1u);
}

TEST_F(AuthAir, AuthenticationRequestMarksTheVendorsNeedingTheReducedHtSet) {
    // The first three octets of the target address decide the mark. The last case differs from the
    // fifth by one in the third octet, which shows that the whole prefix counts.
    struct Case {
        UCHAR oui[3];
        UCHAR expected;
    } cases[] = {{{0x00, 0x1E, 0x58}, 1}, {{0x00, 0x00, 0x11}, 1}, {{0x00, 0x03, 0x7F}, 1},
                 {{0x00, 0x40, 0xF4}, 1}, {{0x00, 0x1C, 0xF0}, 1}, {{0x00, 0x1C, 0xF1}, 0}};
    for (const Case& c : cases) {
        // No access point answers here, so the previous pass left the machine waiting, and a
        // request in that state is refused. Forcing it idle makes each case start afresh.
        pPort->Mlme.AuthMachine.CurrState = AUTH_REQ_IDLE;
        MLME_AUTH_REQ_STRUCT r{};
        std::memcpy(r.Addr, c.oui, 3);
        r.Addr[5] = 9;
        r.Timeout = 1000;
        // Preset to the opposite of the expected value, so the check passes only if the handler
        // writes the mark, in the setting as well as in the clearing case.
        pPort->bAtherosAp = static_cast<UCHAR>(!c.expected);
        ASSERT_TRUE(MlmeEnqueue(pAd, pPort, MLME_MACHINE_AUTH, KX2_MLME_AUTH_REQ, sizeof(r), &r));
        RunMs(1);
        EXPECT_EQ(pPort->bAtherosAp, c.expected) << int(c.oui[2]);
    }
}

TEST_F(AuthAir, DeauthenticationRequestIsSentAndConfirmed) {
    StartAp(kxpeer::SecurityConfig::Open());
    RequestAuth(AUTH_MODE_OPEN);
    RunUntilConfirm(200);
    // Establishes that there is an authentication to give up; otherwise the null station further
    // down would prove nothing.
    ASSERT_TRUE(ap_->Station(Own()) != nullptr && ap_->Station(Own())->authenticated);
    confirms_.clear();
    MLME_DISASSOC_REQ_STRUCT d{};
    std::memcpy(d.Addr, bssid_.data(), 6);
    d.Reason = 3;
    // The handler is called directly, without the queue. Its confirmation and the frame then need
    // the following RunMs to come through.
    MlmeAuthDeauthReqAction(pAd, 0, &d);
    RunMs(5);
    ASSERT_EQ(confirms_.size(), 1u);
    EXPECT_EQ(confirms_[0].MsgType, KX2_DEAUTH_CONF);
    EXPECT_EQ(confirms_[0].Status, MLME_CONF_SUCCESS);
    EXPECT_EQ(ap_->Station(Own()), nullptr) << "the AP forgot the station";
    const std::vector<SentFrame> deauth = Sent(kSubtypeDeauth);
    ASSERT_EQ(deauth.size(), 1u);
    EXPECT_EQ(deauth[0].Le16(24), 3);
}

// After authentication, the association request the builder writes for a WPA2-PSK network goes over the
// air: the AP checks its SSID, rates and RSN element with its own parser and takes the station in.
TEST_F(AuthAir, AssociationRequestIsAcceptedByAWpa2PskAccessPoint) {
    struct Case {
        const char* name;
        ULONG pairCipher;
        bool associated;
    } cases[] = {{"CCMP", DOT11_CIPHER_ALGO_CCMP, true}, {"TKIP, which the AP does not offer", 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ap_.reset();
        StartAp(kxpeer::SecurityConfig::Wpa2Psk("kx-passphrase"));
        confirms_.clear();
        RequestAuth(AUTH_MODE_OPEN);
        RunUntilConfirm(200);
        ASSERT_EQ(confirms_.size(), 1u);
        ASSERT_EQ(confirms_[0].Status, MLME_CONF_SUCCESS);
        MLME_AUX& aux = pPort->MlmeAux;
        // The SSID has to equal the name StartAp gives the access point, since the access point
        // compares it.
        aux.SsidLen = 7;
        std::memcpy(aux.Ssid, "kx-auth", 7);
        // Rates in units of 500 kb/s with the top bit marking basic ones: 0x82 is a basic 1 Mb/s,
        // 0x0C is 6 and 0x24 is 18 Mb/s.
        const UCHAR sup[8] = {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24};
        std::memcpy(aux.SupRate, sup, 8);
        aux.SupRateLen = 8;
        pPort->ScaningChannel = 6;
        pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_RSNA_PSK;
        // The group cipher stays CCMP in both cases, so the pairwise cipher alone makes the access
        // point refuse the second.
        pPort->PortCfg.WepStatus = pPort->PortCfg.GroupCipher = DOT11_CIPHER_ALGO_CCMP;
        pPort->PortCfg.PairCipher = c.pairCipher;
        PUCHAR buf = nullptr;
        ASSERT_EQ(MlmeAllocateMemoryEx(pAd, MlmeLocation(90, __LINE__), reinterpret_cast<PVOID*>(&buf)),
                  NDIS_STATUS_SUCCESS);
        ULONG len = 0;
        MgntPktConstructAsscReqFrame(pAd, pPort, FALSE, 0x0411, bssid_.data(), 10, 0, buf, &len);
        NdisCommonMiniportMMRequest(pAd, buf, len, 0);
        // The test owns this buffer and releases it on each pass, after the send request has
        // returned.
        MlmeFreeMemory(pAd, buf);
        RunMs(20);
        const kxpeer::ApStationInfo* s = ap_->Station(Own());
        // A refused association leaves the authentication in place, so the station is still known
        // to the access point in the TKIP case.
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->associated, c.associated);
        if (c.associated) {
            EXPECT_EQ(s->pairwise, kxpeer::kCipherCcmp);
        }
    }
    if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::vector<std::string> f = TsharkFields("wlan.fc.type_subtype==0x0000", "-e wlan.rsn.pcs.type");
    // Cipher suite type 4 is CCMP and 2 is TKIP. Two lines also show that the refused request did
    // reach the air.
    EXPECT_EQ(f, (std::vector<std::string>{"4", "2"}));
    for (const DissectedFrame& d : Dissect(path_)) EXPECT_FALSE(d.malformed || d.expertError);
}

TEST_F(AuthAir, TimeoutCallbackDoesNothingWhileTheAdapterHalts) {
    StartAp(kxpeer::SecurityConfig::Open());
    ap_->SwitchOff();
    RequestAuth(AUTH_MODE_OPEN, 100);
    RunMs(1);
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS);
    // Called by hand, as the timer would call it, with the port as its context. Had it queued a
    // time-out, the pump below would deliver it and produce a confirmation.
    MlmeAuthTimeoutTimerCallback(nullptr, pPort, nullptr, nullptr);
    PumpMlme(pAd, &confirms_);
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS);
    EXPECT_TRUE(confirms_.empty());
    EXPECT_EQ(pPort->Mlme.AuthMachine.CurrState, AUTH_WAIT_SEQ2);
    BOOLEAN cancelled = FALSE;
    // The request armed the real timer for 100 ms. It is cancelled so that it cannot fire now that
    // the halt flag is clear again.
    PlatformCancelTimer(&pPort->Mlme.AuthTimeoutTimer, &cancelled);
    RunMs(10);
    EXPECT_TRUE(Sent(kSubtypeDeauth).empty());
}

// A station linked to the AP (the link's state set as link up leaves it).
class DeauthAir : public AuthAir {
  protected:
    // Authenticates over the air, then sets the rest of the linked state by hand. It clears the
    // confirmations and indications at the end, so a test sees only what the later
    // deauthentication causes.
    void Link() {
        StartAp(kxpeer::SecurityConfig::Open());
        RequestAuth(AUTH_MODE_OPEN);
        RunUntilConfirm(200);
        confirms_.clear();
        pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
        std::memcpy(pPort->PortCfg.Bssid, bssid_.data(), 6);
        const char* ssid = "kx-auth";
        pPort->PortCfg.SsidLen = static_cast<UCHAR>(std::strlen(ssid));
        std::memcpy(pPort->PortCfg.Ssid, ssid, pPort->PortCfg.SsidLen);
        pAd->AssociationState = 3;
        // The operating system was told of the connection.
        BSS_ENTRY e{};
        std::memcpy(e.Bssid, bssid_.data(), 6);
        e.Channel = e.CentralChannel = 6;
        e.BssType = 1;
        pAd->bConnectRequestPending = 1;
        // The indications follow the order NDIS expects of a connection: connection start,
        // association start, association completion, connection completion.
        PlatformIndicateConnectionStart(pAd, pPort, 1, nullptr, nullptr, 0, 1);
        PlatformIndicateAssociationStart(pAd, pPort, &e, 1, 2);
        PlatformIndicateAssociationCompletion(pAd, pPort, 0, 3);
        PlatformIndicateConnectionCompletion(pAd, pPort, 0, 4);
        kxsim::NdisHostClearStatusIndications();
    }
    struct Disassociation {
        ULONG Status;
        UCHAR Addr[6];
    };
    static std::vector<Disassociation> Disassociations() {
        std::vector<Disassociation> out;
        for (const kxsim::StatusIndicationRecord& r : kxsim::NdisHostStatusIndications()) {
            if (r.code != NDIS_STATUS_DOT11_DISASSOCIATION) continue;
            DOT11_DISASSOCIATION_PARAMETERS p{};
            // Copies no more than the record holds; a shorter payload leaves the remaining fields
            // zero.
            std::memcpy(&p, r.buffer.data(), std::min(r.buffer.size(), sizeof(p)));
            Disassociation d{p.uReason, {}};
            std::memcpy(d.Addr, p.MacAddr, 6);
            out.push_back(d);
        }
        return out;
    }
    // The tag of the port's last indication (the NDIS 6 payload carries none: the port's history does).
    ULONG LastIndicationTag() const {
        // The index points at the next slot to write and wraps from the last slot to slot 1. Index
        // 5 therefore means slot 4, and index 1 means the last slot.
        const ULONG i = pPort->IndicateHistoryIndex;
        return pPort->IndicateHistory[i > 1 && i < INDICATE_HISTORY_SIZE ? i - 1 : INDICATE_HISTORY_SIZE - 1]
            .IndicateTag;
    }
};

TEST_F(DeauthAir, DeauthenticationFromTheApTakesTheLinkDown) {
    Link();
    ap_->Deauthenticate(Own(), 7);
    RunMs(5);
    EXPECT_EQ(pAd->AssociationState, 1u);
    const std::vector<Disassociation> d = Disassociations();
    ASSERT_EQ(d.size(), 1u);
    // 0x00010000 is the NDIS base value for a deauthentication by the peer, with the frame's
    // reason code 7 added.
    EXPECT_EQ(d[0].Status, 0x00010007u);
    EXPECT_EQ(LastIndicationTag(), INDICATE_TAG_PEER_DEAUTH);
    EXPECT_EQ(std::memcmp(d[0].Addr, bssid_.data(), 6), 0);
    EXPECT_EQ(pPort->OpStatusFlags & fOP_STATUS_INFRA_ON, 0u) << "no roaming candidate: the link went down";
    EXPECT_EQ(pAd->LedRequestStatus, LED_WPS_TURN_LED_OFF);
    EXPECT_EQ(pPort->bLedLinkDownPending, 0);
    for (const CntlConfirm& c : confirms_) EXPECT_NE(c.MsgType, MLME_CNTL_ROAMING_REQ);
}

TEST_F(DeauthAir, DeauthenticationWithACandidateOfTheSsidStartsRoaming) {
    Link();
    // Another AP of the same network is in the scan table.
    BSS_ENTRY& e = pAd->ScanTab.BssEntry[0];
    // A count of 1 makes slot 0 the whole table, so this entry is the only candidate.
    pAd->ScanTab.BssNr = 1;
    const UCHAR other[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x08};
    std::memcpy(e.Bssid, other, 6);
    e.SsidLen = pPort->PortCfg.SsidLen;
    std::memcpy(e.Ssid, pPort->PortCfg.Ssid, e.SsidLen);
    e.BssType = BSS_TYPE_INFRASTRUCTURE;
    e.Channel = 6;
    // The candidate matches the port in SSID, network type and authentication mode; it differs
    // from the linked access point in the last octet of its address, 08 against 07.
    e.AuthMode = pPort->PortCfg.AuthMode;
    ap_->Deauthenticate(Own(), 2);
    RunMs(5);
    ASSERT_EQ(Disassociations().size(), 1u);
    EXPECT_EQ(Disassociations()[0].Status, 0x00010002u);
    bool roaming = false;
    for (const CntlConfirm& c : confirms_) roaming |= c.MsgType == MLME_CNTL_ROAMING_REQ;
    EXPECT_TRUE(roaming) << "the control machine is asked to roam";
    EXPECT_NE(pPort->OpStatusFlags & fOP_STATUS_INFRA_ON, 0u) << "the link stays up for the roam";
}

TEST_F(DeauthAir, DeauthenticationFromAnotherAddressOnlyForgetsTheAuthentication) {
    Link();
    const kxpeer::Mac saved = bssid_;
    // A second AP on the channel deauthenticates the station.
    kxpeer::ApConfig c = Ap("kx-other", 6, 9);
    // A local object, destroyed at the end of the test body and so before TearDown detaches the
    // radio and before the medium goes.
    kxpeer::AccessPoint other(*air_, c);
    other.Deauthenticate(Own(), 7);
    RunMs(5);
    // The association state falls back although the link flag and the configured BSSID stay, and
    // the operating system is told nothing.
    EXPECT_EQ(pAd->AssociationState, 1u);
    EXPECT_TRUE(Disassociations().empty());
    EXPECT_NE(pPort->OpStatusFlags & fOP_STATUS_INFRA_ON, 0u);
    EXPECT_EQ(std::memcmp(pPort->PortCfg.Bssid, saved.data(), 6), 0);
}

}  // namespace test_auth_air
}  // namespace kxtest
