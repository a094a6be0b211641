// Sequence numbers on the air in a real run: the operating system connects the adapter to an access point
// with WMM and sends data of several priorities. tshark reads every frame the adapter put on the medium:
// each receiver's unicast QoS data of one TID counts up by one, everything else the adapter sends with a
// number (probe requests, authentication, association, action and null frames, non-QoS data) counts up by
// one on the shared counter, and no number is used twice in a counter without the Retry bit; the emulated
// chip, which checks the same rule, reports nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "host/native_wifi_os.h"
#include "host/os_connect.h"
#include "host/registry_file.h"
#include "sim/device/tx_device.h"
#include "tests/mlme/host_air_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace test_tx_sequence {

using kxhost::Bytes;

kxpeer::ApConfig WmmAp() {
    kxpeer::ApConfig c;
    c.ssid = "kx-seq";
    c.channel = 6;
    c.wmm = true;
    return c;
}

// A data frame of the operating system to the distribution system: To-DS, Address 1 the access point,
// Address 3 the destination, an LLC/SNAP header with a local experimental EtherType, then the payload.
Bytes ToDs(const uint8_t* bssid, const uint8_t* own, const kxpeer::Mac& da, uint8_t mark, size_t length) {
    Bytes f = {0x08, 0x01, 0, 0};
    f.insert(f.end(), bssid, bssid + 6);
    f.insert(f.end(), own, own + 6);
    f.insert(f.end(), da.begin(), da.end());
    f.push_back(0x00);  // sequence control as the operating system leaves it
    f.push_back(0x00);
    f.insert(f.end(), {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB5});
    for (size_t i = 0; i < length; ++i) f.push_back(static_cast<uint8_t>(mark + i));
    return f;
}

class TxSequenceOnAir : public kxtest::HostApOnAir {
  protected:
    TxSequenceOnAir() : HostApOnAir(3, 9, WmmAp()) {}
    void SetUp() override {
        host_.SetRegistry(kxhost::ParseRegistryText("WMMCapable = 1\n"));  // the adapter uses WMM where offered
        HostApOnAir::SetUp();
        pcap_ = ::testing::TempDir() + "tx_sequence_" + std::to_string(getpid()) + ".pcap";
        ASSERT_TRUE(air_->OpenPcap(pcap_));
        os_ = std::make_unique<kxhost::NativeWifiOs>(host_);
    }
    void TearDown() override {
        os_->ReturnHeldNow();
        os_.reset();
        HostApOnAir::TearDown();
        std::remove(pcap_.c_str());
    }
    std::string pcap_;
    std::unique_ptr<kxhost::NativeWifiOs> os_;
};

std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> col;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, '\t')) col.push_back(cell);
    col.resize(7);
    return col;
}

TEST_F(TxSequenceOnAir, EachCounterCountsUpByOneAndNoNumberRepeats) {
    ASSERT_EQ(host_.Restart(), NDIS_STATUS_SUCCESS);  // NDIS runs the miniport before it passes traffic
    kxhost::OsConnectProfile p;
    p.ssid = "kx-seq";
    const kxhost::OsConnectOutcome o = kxhost::OsConnect(host_, *os_, p, kxsim::Sec(12));
    ASSERT_FALSE(o.refused);
    ASSERT_TRUE(o.connected);

    // Data of four priorities, interleaved, in several rounds with time between them.
    const kxpeer::Mac da = {0x02, 0x77, 0x00, 0x00, 0x00, 0x01};
    const uint8_t priorities[] = {0, 5, 6, 1};
    for (int round = 0; round < 6; ++round) {
        for (uint8_t prio : priorities) {
            os_->SetSendPriority(prio);
            os_->Send({ToDs(pPort->PortCfg.Bssid, pPort->CurrentAddress, da, static_cast<uint8_t>(round * 16 + prio),
                            200 + 10 * round)});
        }
        host_.Run(kxsim::Ms(300));
        os_->TakeSendCompletions();
    }
    host_.Run(kxsim::Sec(1));
    air_->ClosePcap();
    const auto chip = host_.TxSide();
    ASSERT_NE(chip, nullptr);
    const std::vector<std::string> violations = chip->Engine().Violations();
    EXPECT_TRUE(violations.empty()) << violations.front();

    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    char own[18];
    std::snprintf(own, sizeof own, "%02x:%02x:%02x:%02x:%02x:%02x", pPort->CurrentAddress[0], pPort->CurrentAddress[1],
                  pPort->CurrentAddress[2], pPort->CurrentAddress[3], pPort->CurrentAddress[4],
                  pPort->CurrentAddress[5]);
    const std::string fields = kxtest::RunCommand(
        "tshark -n -r " + pcap_ + " -Y 'wlan.ta == " + own +
        " && wlan.fc.type != 1' -T fields -E separator=/t -e wlan.fc.type_subtype -e wlan.ra -e wlan.seq"
        " -e wlan.frag -e wlan.qos.tid -e wlan.fc.retry -e wlan.da 2>/dev/null");
    // Counter -> the numbers in air order: (receiver, TID) for unicast QoS data, ("", 16) for the shared one.
    std::map<std::pair<std::string, int>, std::vector<unsigned>> counters;
    size_t qosData = 0, management = 0;
    std::istringstream in(fields);
    for (std::string line; std::getline(in, line);) {
        const auto col = Split(line);
        const unsigned long st = std::stoul(col[0], nullptr, 0);
        const bool groupRa = !col[1].empty() && (std::stoul(col[1].substr(0, 2), nullptr, 16) & 1) != 0;
        const bool qos = (st & 0xF8) == 0x28 && !groupRa;
        EXPECT_EQ(col[3], "0") << "unfragmented: " << line;
        EXPECT_TRUE(col[5] == "0" || col[5] == "False") << "no retransmission by the driver: " << line;
        const auto key = qos ? std::make_pair(col[1], std::stoi(col[4])) : std::make_pair(std::string(), 16);
        counters[key].push_back(static_cast<unsigned>(std::stoul(col[2])));
        if (qos && st == 0x28) ++qosData;
        if ((st >> 4) == 0) ++management;
    }
    EXPECT_GE(management, 3u) << "probe, authentication, association";
    EXPECT_GE(qosData, 24u) << fields;
    std::map<int, size_t> tidsSeen;
    for (const auto& [key, numbers] : counters) {
        SCOPED_TRACE(key.first + " TID " + std::to_string(key.second));
        if (key.second != 16) tidsSeen[key.second] += numbers.size();
        for (size_t i = 1; i < numbers.size(); ++i)
            EXPECT_EQ(numbers[i], (numbers[i - 1] + 1) & 0xFFF) << "frame " << i << " of its counter";
    }
    EXPECT_GE(tidsSeen.size(), 3u) << fields;
    EXPECT_TRUE(counters.count({std::string(), 16}) > 0);
}

}  // namespace test_tx_sequence
