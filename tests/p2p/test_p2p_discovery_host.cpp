// Wi-Fi Direct discovery on an adapter that the host initialised over the emulated chip on a simulated
// medium: the Wi-Fi Direct period runs its search rounds; the driver's P2P probe requests go out on the
// channels of its list (dissected by tshark from the medium's pcap); a simulated P2P device listening on
// channel 6 and a simulated group owner (on channel 11, listing a client in its Group Info) answer; the
// driver's peer and discovery tables fill from their frames.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/frame/internal_cmd.h"
#include "driver/p2p/p2p_cmd_thread.h"
#include "driver/p2p/p2p_ctrl.h"
#include "host/registry_file.h"
#include "sim/air/medium.h"
#include "sim/peers/p2p_device.h"
#include "sim/peers/p2p_group_owner.h"
#include "tests/p2p/p2p_air_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace test_p2p_discovery_host {

const kxpeer::Mac kListedClient = {0x02, 0x50, 0x6F, 0x00, 0x0C, 0x01};

class P2pDiscoveryHost : public kxtest::P2pAirFixture {
  protected:
    P2pDiscoveryHost() : P2pAirFixture(62, "p2p_discovery") {}
    void SetUp() override {
        P2pAirFixture::SetUp();
        if (HasFatalFailure()) return;
        kxpeer::P2pDeviceConfig dc;
        dc.listenChannel = 6;
        dc.deviceName = "peer-on-six";
        device_ = std::make_unique<kxpeer::P2pDevice>(*air_, dc);
        device_->Listen();
        kxpeer::P2pGoConfig gc;
        gc.ap.channel = 11;
        go_ = std::make_unique<kxpeer::P2pGroupOwner>(*air_, gc);
        kxpeer::P2pClientInfo listed;
        listed.device = kListedClient;
        listed.interface = kListedClient;
        listed.name = "listed-client";
        go_->SetListedClients({listed});
    }
    void ReleasePeers() override {
        go_.reset();
        device_.reset();
    }
    P2P_CLIENT_ENTRY* Peer(const kxpeer::Mac& a) {
        const UCHAR i = P2pGroupTabSearch(pAd, a.data());
        return i < MAX_P2P_GROUP_SIZE ? &pAd->pP2pCtrll->P2PTable.Client[i] : nullptr;
    }

    std::unique_ptr<kxpeer::P2pDevice> device_;
    std::unique_ptr<kxpeer::P2pGroupOwner> go_;
};

bool Contains(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

TEST_F(P2pDiscoveryHost, SearchRoundsProbeOnTheAirAndFillThePeerTablesFromADeviceAndAGroupOwner) {
    P2P_CFG& c = pPort->P2PCfg;
    P2pEnableDefaults(pAd);
    c.P2pCounter.CounterAftrScanButton = 0;
    P2pGotoScan(pAd, pPort, 0, 2);
    std::vector<ULONG> states;
    for (int i = 0; i < 60; ++i) {
        Periods(1);
        states.push_back(c.P2PDiscoProvState);
    }
    // The search ran (search state seen) and ended back in the idle state between rounds.
    EXPECT_NE(std::find(states.begin(), states.end(), static_cast<ULONG>(P2P_SEARCH)), states.end());
    EXPECT_NE(std::find(states.begin(), states.end(), static_cast<ULONG>(P2P_IDLE)), states.end());

    // The peer table: the listening device as a device, the group owner as group owner, its listed client
    // as a client.
    P2P_CLIENT_ENTRY* dev = Peer(device_->Config().address);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->P2pClientState, P2PSTATE_DISCOVERY);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dev->DeviceName), dev->DeviceNameLen), "peer-on-six");
    EXPECT_EQ(dev->ListenChannel, 6);
    P2P_CLIENT_ENTRY* go = Peer(go_->GoConfig().deviceAddress);
    ASSERT_NE(go, nullptr);
    EXPECT_EQ(go->P2pClientState, P2PSTATE_DISCOVERY_GO);
    EXPECT_EQ(go->Rule, P2P_IS_GO);
    EXPECT_EQ(std::memcmp(go->bssid, go_->GoConfig().ap.bssid.data(), 6), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(go->Ssid), go->SsidLen), "DIRECT-Kx-go");
    P2P_CLIENT_ENTRY* client = Peer(kListedClient);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->P2pClientState, P2PSTATE_DISCOVERY_CLIENT);
    // One port: the discovery table (the operating system's device list of a second port) stays empty.
    EXPECT_EQ(pAd->pP2pCtrll->DiscoNumber, 0);

    // The time-out: 150 periods after the button the rounds stop, listen-only.
    Periods(100);
    EXPECT_EQ(c.P2PDiscoProvState, P2P_ENABLE_LISTEN_ONLY);

    // The air, read by tshark: the driver's probe requests carry the P2P wildcard SSID and a P2P element
    // and dissect cleanly; the device answered the driver from channel 6.
    air_->ClosePcap();
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    const auto frames = kxtest::Dissect(pcap_);
    ASSERT_FALSE(frames.empty());
    const std::vector<uint8_t> own(pPort->CurrentAddress, pPort->CurrentAddress + 6);
    const std::vector<uint8_t> wildcard = {0x00, 0x07, 'D', 'I', 'R', 'E', 'C', 'T', '-'};
    int probes = 0, answers = 0;
    std::vector<std::string> freqs;
    for (const auto& f : frames) {
        if (f.bytes.size() < 24) continue;
        const std::vector<uint8_t> a1(f.bytes.begin() + 4, f.bytes.begin() + 10);
        const std::vector<uint8_t> a2(f.bytes.begin() + 10, f.bytes.begin() + 16);
        if (f.typeSubtype == "0x0004" && a2 == own) {
            EXPECT_FALSE(f.malformed);
            EXPECT_FALSE(f.expertError);
            EXPECT_TRUE(Contains(f.bytes, wildcard));
            EXPECT_TRUE(Contains(f.bytes, {0x50, 0x6F, 0x9A, 0x09}));
            ++probes;
            if (std::find(freqs.begin(), freqs.end(), f.frequency) == freqs.end()) freqs.push_back(f.frequency);
        }
        const auto& dA = device_->Config().address;
        if (f.typeSubtype == "0x0005" && a1 == own && std::equal(dA.begin(), dA.end(), a2.begin())) {
            EXPECT_EQ(f.frequency, "2437");
            ++answers;
        }
    }
    EXPECT_GT(probes, 0);
    EXPECT_GT(answers, 0);
    EXPECT_NE(std::find(freqs.begin(), freqs.end(), "2437"), freqs.end());
    EXPECT_NE(std::find(freqs.begin(), freqs.end(), "2462"), freqs.end());
}

}  // namespace test_p2p_discovery_host
