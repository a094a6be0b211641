// Throughput end to end through the driver: the operating system hands the adapter 1,500-byte frames faster
// than the air carries them (host/scenarios/throughput.toml); the chip, the air and the access point carry
// them at what the link's rate allows. The theoretical figure is computed here from the IEEE 802.11 HT and
// OFDM timing (clauses 19 and 18) for the MCS and frame length tshark reads from the capture, independent
// of the medium's own functions. When the air cannot keep up for longer than the driver's buffers, the
// driver completes the sends it cannot take with a failure and every frame it took arrives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "host/scenario.h"
#include "host/scenario_run.h"
#include "tests/support/tshark_oracle.h"

namespace test_air_throughput {

// 802.11n HT data bits per 4 us symbol of one spatial stream at 20 MHz, MCS 0-7 (Table 19-27).
constexpr unsigned kHt20Dbps[8] = {26, 52, 78, 104, 156, 208, 234, 260};

// One best-effort MSDU on a 2.4 GHz channel with the medium saturated, at an HT MCS (one stream, 20 MHz, long
// guard interval): HT mixed-format preamble (L-STF, L-LTF, L-SIG, HT-SIG, HT-STF, one HT-LTF: 36 us), the
// data symbols (16 SERVICE bits, the PSDU with its FCS, 6 tail bits), the 6 us signal extension; SIFS 10 us;
// the ACK (14 bytes) at 24 Mb/s OFDM, the highest basic rate not above the data rate (20 us + 4 us symbols of
// 96 bits + 6 us); AIFS[BE] = SIFS + 3 x 9 us slots; the mean backoff CWmin/2 = 7.5 slots.
double HtCycleUs(size_t mpdu, unsigned mcs) {
    const unsigned dbps = kHt20Dbps[mcs];
    const unsigned symbols = (16 + 8 * (static_cast<unsigned>(mpdu) + 4) + 6 + dbps - 1) / dbps;
    const double data = 36.0 + 4.0 * symbols + 6.0;
    const double ack = 20.0 + 4.0 * ((16 + 8 * 14 + 6 + 95) / 96) + 6.0;
    return data + 10.0 + ack + (10.0 + 3 * 9.0) + 7.5 * 9.0;
}

std::string ReadScenario(const char* name) {
    const std::string path = std::string(KX_SCENARIO_DIR) + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return {};
    std::string text;
    for (int ch; (ch = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(ch));
    std::fclose(f);
    return text;
}

TEST(AirThroughput, ASaturatedLinkCarriesWhatItsRateAllows) {
    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    kxhost::Scenario s;
    std::vector<std::string> errors;
    ASSERT_TRUE(kxhost::ParseScenario(ReadScenario("throughput.toml"), "throughput.toml", &s, &errors))
        << (errors.empty() ? "no file" : errors[0]);
    s.pcap = ::testing::TempDir() + "air_throughput_" + std::to_string(getpid()) + ".pcap";
    kxhost::ScenarioOptions o;
    o.module = PENNOC_MODULE_PATH;
    std::FILE* out = std::tmpfile();
    const kxhost::ScenarioOutcome r = kxhost::RunScenario(s, o, out);
    std::rewind(out);
    std::string printed;
    for (int ch; (ch = std::fgetc(out)) != EOF;) printed.push_back(static_cast<char>(ch));
    std::fclose(out);
    EXPECT_EQ(r.rc, 0) << printed;
    EXPECT_EQ(r.fromOs.intact, 600u);
    EXPECT_EQ(r.fromOs.sendFailed, 0u);
    ASSERT_EQ(r.dsSinks.count("fast"), 1u);
    EXPECT_EQ(r.dsSinks.at("fast").size(), 600u) << "the access point took every frame into its network";

    // The MCS and length of the adapter's data frames to the access point, as tshark reads them.
    const std::string fields = kxtest::RunCommand(
        "tshark -n -r " + s.pcap +
        " -Y 'wlan.fc.type == 2 && wlan.fc.tods == 1 && data.data' -T fields -E separator=/t "
        "-e radiotap.mcs.index -e radiotap.mcs.bw -e radiotap.mcs.gi -e frame.len -e radiotap.length "
        "-e wlan.fc.retry 2>/dev/null");
    std::remove(s.pcap.c_str());
    std::map<std::string, int> shapes;
    int frames = 0;
    std::istringstream in(fields);
    for (std::string line; std::getline(in, line);) {
        ++frames;
        ++shapes[line];
    }
    ASSERT_GE(frames, 600) << fields.substr(0, 400);
    auto most = shapes.begin();
    for (auto it = shapes.begin(); it != shapes.end(); ++it)
        if (it->second > most->second) most = it;
    std::istringstream l(most->first);
    std::string mcs, bw, gi, frameLen, radiotapLen, retry;
    std::getline(l, mcs, '\t');
    std::getline(l, bw, '\t');
    std::getline(l, gi, '\t');
    std::getline(l, frameLen, '\t');
    std::getline(l, radiotapLen, '\t');
    std::getline(l, retry, '\t');
    ASSERT_FALSE(mcs.empty()) << "an HT link: " << most->first;
    ASSERT_EQ(bw, "0") << "20 MHz";
    ASSERT_EQ(gi, "0") << "long guard interval";
    ASSERT_LT(std::stoul(mcs), 8u);
    const size_t mpdu = std::stoul(frameLen) - std::stoul(radiotapLen);
    EXPECT_EQ(mpdu, 24u + 8u + 1500u) << "header, LLC/SNAP, payload (open network)";
    EXPECT_GE(most->second, 590) << "the link held its rate";

    const double theoretical = 1500.0 * 8.0 / HtCycleUs(mpdu, static_cast<unsigned>(std::stoul(mcs))) * 1e6;
    const double measured = r.fromOs.throughputBitsPerSecond;
    EXPECT_NEAR(measured, theoretical, 0.15 * theoretical) << printed;
    EXPECT_NE(printed.find("; theoretical "), std::string::npos) << "the report prints the theoretical figure";
}

// Five times more than the driver can hold, sent at once: the chip holds back bulk-out transfers while its
// buffer is full, the driver's rings and its pool of send buffers fill, and it completes what it cannot take
// with a failure. Nothing it took is lost on the air.
TEST(AirThroughput, WhenTheAirCannotKeepUpTheDriverRefusesSendsAndLosesNone) {
    kxhost::Scenario s;
    std::vector<std::string> errors;
    std::string text = ReadScenario("throughput.toml");
    const size_t at = text.find("count = 600");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 11, "count = 3000");
    ASSERT_TRUE(kxhost::ParseScenario(text, "throughput.toml", &s, &errors)) << errors[0];
    kxhost::ScenarioOptions o;
    o.module = PENNOC_MODULE_PATH;
    std::FILE* out = std::tmpfile();
    const kxhost::ScenarioOutcome r = kxhost::RunScenario(s, o, out);
    std::fclose(out);
    EXPECT_EQ(r.rc, 1) << "sends completed with a failure fail the run";
    EXPECT_GT(r.fromOs.sendFailed, 0u);
    EXPECT_GT(r.fromOs.intact, 600u);
    EXPECT_EQ(r.fromOs.intact + r.fromOs.sendFailed, 3000u) << "every frame the driver took arrived";
    ASSERT_EQ(r.dsSinks.count("fast"), 1u);
}

}  // namespace test_air_throughput
