// Two enrollees against the autonomous group owner's push-button registrar, judged on what the simulated
// enrollees received and on what tshark reads of the capture:
// - one after the other: each gets the group's credential, the second's naming the second (no data of the first
//   exchange left behind), and each joins the group with it;
// - both associated and registering at once: the registrar's one exchange belongs to the enrollee it took
//   first; the other's frames change nothing of it (the first still gets the credential naming it), the other
//   gets no credential then, and once the first exchange is over a new attempt of the other gets its own;
// - a station associating while an exchange runs (another enrollee, or a client that got its credential and
//   joins with it) leaves that exchange running: its enrollee gets the credential, and the joining client's
//   four-way handshake completes.
#include "tests/p2p/p2p_go_e2e_fixture.h"

#include <sstream>

#include "sim/peers/ieee80211.h"

namespace test_p2p_go_two_enrollees_host {

using namespace p2p_go_e2e;

namespace wsc = kxpeer::wsc;

class GoTwoEnrollees : public GoEndToEndHost {
  protected:
    std::unique_ptr<kxpeer::WpsStation> Station(const kxpeer::Mac& addr) {
        kxpeer::StationConfig sc;
        sc.address = addr;
        sc.channel = channel_;
        sc.security = kxpeer::SecurityConfig::Open();
        wsc::SessionConfig ec;
        ec.device.mac = addr;
        ec.device.uuid = Bytes(16, addr[5]);
        ec.pin = "00000000";
        ec.passwordId = wsc::kPasswordIdPushButton;
        return std::make_unique<kxpeer::WpsStation>(*air_, sc, ec, true);
    }
    void Associate(kxpeer::WpsStation& s) {
        s.Scan({channel_}, 120);
        host_.Run(kxsim::Ms(300));
        ASSERT_TRUE(s.Connect(Ssid()));
        ASSERT_TRUE(host_.RunUntil([&] { return s.Connected(); }, kxsim::Ms(2000))) << "associated for WPS";
    }
    // The credential an enrollee received, checked: the group's SSID and passphrase, naming the enrollee.
    void GotItsCredential(const kxpeer::WpsStation& s) {
        const wsc::Session& e = s.Enrollee();
        ASSERT_EQ(e.outcome(), wsc::Outcome::Success) << e.failure();
        ASSERT_EQ(e.receivedCredentials().size(), 1u);
        const wsc::Credential& c = e.receivedCredentials()[0];
        EXPECT_EQ(std::string(c.ssid.begin(), c.ssid.end()), Ssid());
        EXPECT_EQ(std::string(c.networkKey.begin(), c.networkKey.end()), Passphrase());
        EXPECT_EQ(c.mac, s.Address()) << "the credential names its enrollee";
    }
    // The group owner's WSC messages on the air, as tshark reads them: "destination type" per line.
    std::string SentMessagesOnAir() const {
        air_->ClosePcap();
        const std::string own = kxpeer::MacText(GoMac());
        return kxtest::RunCommand("tshark -n -r " + path_ + " -Y 'wlan.sa == " + own +
                                  " && wps.message_type' -T fields -e wlan.da -e wps.message_type 2>/dev/null");
    }
    // Joins with a credential, under WPA2-PSK, and carries one frame each way.
    void JoinWith(const kxpeer::WpsStation& s, uint8_t mark) {
        const wsc::Credential& c = s.Enrollee().receivedCredentials()[0];
        kxpeer::StationConfig sc;
        sc.address = s.Address();
        sc.channel = channel_;
        sc.security = kxpeer::SecurityConfig::Wpa2Psk(std::string(c.networkKey.begin(), c.networkKey.end()));
        sc.autoPsPoll = false;
        kxpeer::ClientStation sta(*air_, sc);
        Join(sta);
        if (HasFatalFailure()) return;
        BothWays(sta, mark);
        sta.Disconnect(3);
        host_.Run(kxsim::Ms(100));
    }
};

const kxpeer::Mac kFirst = {0x02, 0x6C, 0x00, 0x00, 0x09, 0x01};
const kxpeer::Mac kSecond = {0x02, 0x6C, 0x00, 0x00, 0x09, 0x02};

TEST_F(GoTwoEnrollees, OneAfterTheOtherEachGetsTheCredentialNamingIt) {
    StartGo();
    if (HasFatalFailure()) return;
    for (const kxpeer::Mac& addr : {kFirst, kSecond}) {
        SCOPED_TRACE(kxpeer::MacText(addr));
        auto s = Station(addr);
        Associate(*s);
        if (HasFatalFailure()) return;
        s->StartRegistration();
        host_.Run(kxsim::Ms(2000));
        GotItsCredential(*s);
        if (HasFatalFailure()) return;
        s->Disconnect(3);
        host_.Run(kxsim::Ms(100));
        JoinWith(*s, addr[5]);
        if (HasFatalFailure()) return;
    }
    if (kxtest::HaveTshark()) {
        const std::string m2 = "\t0x05\n", m4 = "\t0x08\n", m6 = "\t0x0a\n", m8 = "\t0x0c\n";
        std::string want;
        for (const kxpeer::Mac& addr : {kFirst, kSecond})
            for (const std::string& t : {m2, m4, m6, m8}) want += kxpeer::MacText(addr) + t;
        EXPECT_EQ(SentMessagesOnAir(), want);
    }
}

TEST_F(GoTwoEnrollees, AtOnceTheExchangeStaysWithTheFirstAndTheOtherGetsItsOwnAfter) {
    StartGo();
    if (HasFatalFailure()) return;
    auto first = Station(kFirst);
    auto second = Station(kSecond);
    Associate(*first);
    if (HasFatalFailure()) return;
    Associate(*second);
    if (HasFatalFailure()) return;
    first->StartRegistration();
    host_.Run(kxsim::Ms(2));
    second->StartRegistration();
    host_.Run(kxsim::Ms(3000));
    GotItsCredential(*first);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(second->Enrollee().receivedCredentials().empty()) << "no credential from the first's exchange";
    first->Disconnect(3);
    second->Disconnect(3);
    host_.Run(kxsim::Ms(100));
    // The other tries again, now that the registrar is free: its own credential.
    auto again = Station(kSecond);
    Associate(*again);
    if (HasFatalFailure()) return;
    again->StartRegistration();
    host_.Run(kxsim::Ms(2000));
    GotItsCredential(*again);
    if (HasFatalFailure()) return;
    again->Disconnect(3);
    host_.Run(kxsim::Ms(100));
    JoinWith(*first, 0x91);
    if (HasFatalFailure()) return;
    JoinWith(*again, 0x92);
    if (HasFatalFailure()) return;
    if (kxtest::HaveTshark()) {
        // M8 went to each enrollee once: the first's exchange, then the second's own.
        std::istringstream in(SentMessagesOnAir());
        std::vector<std::string> m8To;
        for (std::string line; std::getline(in, line);)
            if (line.size() > 5 && line.substr(line.size() - 4) == "0x0c") m8To.push_back(line.substr(0, 17));
        EXPECT_EQ(m8To, (std::vector<std::string>{kxpeer::MacText(kFirst), kxpeer::MacText(kSecond)}));
    }
}

TEST_F(GoTwoEnrollees, AStationAssociatingDuringAnExchangeLeavesItRunning) {
    StartGo();
    if (HasFatalFailure()) return;
    auto first = Station(kFirst);
    Associate(*first);
    if (HasFatalFailure()) return;
    first->StartRegistration();
    host_.Run(kxsim::Ms(2000));
    GotItsCredential(*first);
    if (HasFatalFailure()) return;
    first->Disconnect(3);
    host_.Run(kxsim::Ms(100));
    const wsc::Credential cred = first->Enrollee().receivedCredentials()[0];
    // The second enrollee's exchange has begun (the registrar waits for its M3) when, in turn, a third enrollee
    // associates and the first client joins with its credential.
    const struct {
        const char* name;
        bool clientJoins;
    } cases[] = {{"another enrollee associates", false}, {"a client joins with its credential", true}};
    uint8_t n = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto second = Station({0x02, 0x6C, 0x00, 0x00, 0x09, n++});
        Associate(*second);
        if (HasFatalFailure()) return;
        // The station that comes in the middle has found the group already.
        std::unique_ptr<kxpeer::WpsStation> other;
        std::unique_ptr<kxpeer::ClientStation> client;
        kxpeer::ClientStation* late = nullptr;
        if (c.clientJoins) {
            kxpeer::StationConfig sc;
            sc.address = kFirst;
            sc.channel = channel_;
            sc.security = kxpeer::SecurityConfig::Wpa2Psk(std::string(cred.networkKey.begin(), cred.networkKey.end()));
            sc.autoPsPoll = false;
            client = std::make_unique<kxpeer::ClientStation>(*air_, sc);
            late = client.get();
        } else {
            other = Station({0x02, 0x6C, 0x00, 0x00, 0x09, n++});
            late = other.get();
        }
        late->Scan({channel_}, 120);
        host_.Run(kxsim::Ms(300));
        second->StartRegistration();
        ASSERT_TRUE(host_.RunUntil([&] { return pPort->WscControl.WscState == WSC_STATE_WAIT_M3; }, kxsim::Ms(500)));
        ASSERT_TRUE(late->Connect(Ssid()));
        host_.Run(kxsim::Ms(3000));
        GotItsCredential(*second);
        if (HasFatalFailure()) return;
        if (client) {
            EXPECT_TRUE(client->Connected()) << "the client's four-way handshake completes";
            BothWays(*client, 0x93);
            client->Disconnect(3);
        }
        second->Disconnect(3);
        if (other) other->Disconnect(3);
        host_.Run(kxsim::Ms(200));
    }
}

}  // namespace test_p2p_go_two_enrollees_host
