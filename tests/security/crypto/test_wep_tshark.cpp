// WEP-protected data frames written to a radiotap pcap and decrypted by tshark with the WEP key: tshark
// must give back the payload (so IV field, RC4 seeding and ICV are right), also for a body encrypted in
// pieces, and must refuse a frame with one bit changed. Skipped where tshark is not installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver/security/crypto/wep.h"
#include "sim/air/pcap_writer.h"
#include "tests/security/crypto/crypto_test_util.h"
#include "tests/support/tshark_oracle.h"

namespace test_wep_tshark {

using Bytes = std::vector<uint8_t>;

struct WepCase {
    const char* name;
    const char* key;  // hex: 5 bytes WEP-40, 13 bytes WEP-104
    UCHAR keyIndex;
    std::vector<size_t> pieces;  // lengths of the first pieces of the body; the rest goes last
};

const WepCase kCases[] = {
    {"wep40 key 0 whole", "0102030405", 0, {}},
    {"wep40 key 3 in pieces", "a1b2c3d4e5", 3, {2, 2}},
    {"wep104 key 1 whole", "0102030405060708090a0b0c0d", 1, {}},
    {"wep104 key 2 in pieces", "f0e1d2c3b4a5968778695a4b3c", 2, {2, 2, 17, 1}},
};

// A station-to-AP data frame (ToDS, Protected Frame) whose body is LLC/SNAP with the local experimental
// EtherType 0x88B5 and a payload, WEP-encapsulated with the given key.
Bytes WepFrame(const WepCase& c, const Bytes& payload, uint16_t seq) {
    Bytes frame = {0x08, 0x41, 0x00, 0x00, 0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01, 0x02,
                   0x11, 0x22, 0x33, 0x44, 0x55, 0x02, 0x66, 0x77, 0x88, 0x99, 0x00};
    frame.push_back(static_cast<uint8_t>(seq << 4));
    frame.push_back(static_cast<uint8_t>(seq >> 4));
    Bytes body = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB5};
    body.insert(body.end(), payload.begin(), payload.end());

    const Bytes key = kxtest::FromHex(c.key);
    const UCHAR iv[3] = {static_cast<UCHAR>(seq), 0x5C, static_cast<UCHAR>(0xA0 + seq)};
    UCHAR ivField[WEP_IV_FIELD_SIZE];
    WEP_WORK_STATE work;
    WepEncryptInit(&work, key.data(), c.keyIndex, static_cast<ULONG>(key.size()), iv, ivField);
    frame.insert(frame.end(), ivField, ivField + WEP_IV_FIELD_SIZE);
    const size_t start = frame.size();
    frame.resize(start + body.size() + WEP_ICV_SIZE);
    size_t pos = 0;
    for (size_t piece : c.pieces) {
        WepEncryptData(&work, body.data() + pos, frame.data() + start + pos, static_cast<ULONG>(piece));
        pos += piece;
    }
    WepEncryptData(&work, body.data() + pos, frame.data() + start + pos, static_cast<ULONG>(body.size() - pos));
    WepAppendIcv(&work, frame.data() + start + body.size());
    return frame;
}

std::string Hex(const Bytes& b) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t v : b) {
        s += kDigits[v >> 4];
        s += kDigits[v & 15];
    }
    return s;
}

class WepTshark : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
        char pattern[] = "/tmp/kx_wep_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
    }
    // What tshark makes of each frame with the key: the payload after the LLC/SNAP header, or "not
    // decrypted".
    std::vector<std::string> Decrypt(const std::vector<Bytes>& frames, const std::string& key) {
        const std::string path = dir_ + "/wep.pcap";
        kxsim::PcapWriter w;
        EXPECT_TRUE(w.Open(path));
        uint64_t tsf = 1000;
        for (const Bytes& f : frames) EXPECT_TRUE(w.Write(f.data(), f.size(), 1, 22, -40, tsf += 1000));
        w.Close();
        const std::string out = kxtest::RunCommand("tshark -n -r " + path +
                                                   " -o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"wep\",\"" +
                                                   key + "\"' -T fields -e llc.type -e data.data 2>/dev/null");
        std::vector<std::string> lines;
        size_t at = 0;
        while (at < out.size()) {
            size_t end = out.find('\n', at);
            if (end == std::string::npos) end = out.size();
            const std::string line = out.substr(at, end - at);
            lines.push_back(line.rfind("0x88b5\t", 0) == 0 ? line.substr(7) : "not decrypted");
            at = end + 1;
        }
        return lines;
    }
    std::string dir_;
};

TEST_F(WepTshark, DecryptsWhatWeEncrypt) {
    for (const WepCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Bytes payload(100);
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 13 + c.keyIndex);
        const Bytes frame = WepFrame(c, payload, 7);
        EXPECT_EQ(frame[24 + 3], c.keyIndex << 6);
        Bytes damaged = frame;
        damaged[damaged.size() - 30] ^= 0x04;
        const auto got = Decrypt({frame, damaged}, c.key);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], Hex(payload));
        EXPECT_EQ(got[1], "not decrypted");
    }
}

}  // namespace test_wep_tshark
