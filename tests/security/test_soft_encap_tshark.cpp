// Independent decryption: frames protected by the software encapsulations are written to a radiotap pcap
// and handed to tshark with the temporal key. tshark must give back the payload, and must refuse a frame
// with one bit changed. Skipped where tshark is not installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/security/soft_ccmp.h"
#include "driver/security/soft_tkip.h"
#include "sim/air/pcap_writer.h"
#include "tests/security/crypto/crypto_test_util.h"
#include "tests/support/tshark_oracle.h"

using kxtest::FromHex;
using kxtest::HaveTshark;
using kxtest::RunCommand;
using kxtest::ToHex;

namespace test_soft_encap_tshark {

using Bytes = std::vector<uint8_t>;

const char kTk[] = "8fa1c3d5e7f90b1d2f3a4c5e6f708192";
const char kTkipMic[] = "99aabbccddeeff00";  // the Michael key of what a station sends
const UCHAR kBssid[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};
const UCHAR kSta[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const UCHAR kDest[6] = {0x02, 0x66, 0x77, 0x88, 0x99, 0x00};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The body a station hands to the encapsulation: LLC/SNAP with the local experimental EtherType 0x88B5
// (which tshark shows as plain data), then the payload.
Bytes Msdu(const Bytes& payload) {
    Bytes m = FromHex("aaaa03000000 88b5");
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

Bytes Pattern(size_t n, uint8_t seed) {
    Bytes v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 29);
    return v;
}

// A station-to-AP data header (ToDS), Protected Frame set; QoS with the given TID when qos.
Bytes DataHeader(bool qos, uint16_t seq, uint8_t tid = 0) {
    Bytes h = {static_cast<uint8_t>(qos ? 0x88 : 0x08), 0x41, 0x00, 0x00};
    h.insert(h.end(), kBssid, kBssid + 6);
    h.insert(h.end(), kSta, kSta + 6);
    h.insert(h.end(), kDest, kDest + 6);
    h.push_back(static_cast<uint8_t>(seq << 4));
    h.push_back(static_cast<uint8_t>(seq >> 4));
    if (qos) {
        h.push_back(tid);
        h.push_back(0);
    }
    return h;
}

CIPHER_KEY Key(UCHAR alg) {
    CIPHER_KEY k{};
    k.CipherAlg = alg;
    k.KeyLen = 16;
    const Bytes tk = FromHex(kTk);
    const Bytes mic = FromHex(kTkipMic);
    for (int i = 0; i < 16; ++i) k.Key[i] = tk[i];
    for (int i = 0; i < 8; ++i) k.TxMic[i] = mic[i];
    k.TxTsc[0] = 1;
    return k;
}

struct Frame {
    std::string what;
    Bytes bytes;       // header + protected body
    Bytes plaintext;   // what tshark must show
    size_t bodyStart;  // where the protected body begins
};

class TsharkDecryption : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
        char pattern[] = "/tmp/kx_soft_encap_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        if (!dir_.empty() && getenv("KX_KEEP_PCAP") == nullptr) std::system(("rm -rf " + dir_).c_str());
    }
    std::string WritePcap(const std::string& name, const std::vector<Frame>& frames) {
        const std::string path = dir_ + "/" + name;
        kxsim::PcapWriter w;
        EXPECT_TRUE(w.Open(path));
        uint64_t tsf = 1000;
        for (const auto& f : frames) EXPECT_TRUE(w.Write(f.bytes.data(), f.bytes.size(), 6, 108, -42, tsf += 1000));
        w.Close();
        return path;
    }
    // tshark's decrypted payload of every frame, one line per frame: what follows the LLC/SNAP header with
    // EtherType 0x88B5, or "not decrypted" (tshark then shows the protected body as opaque data).
    std::vector<std::string> Decrypted(const std::string& path, const std::string& key) {
        const std::string cmd = "tshark -n -r " + path +
                                " -o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"tk\",\"" + key +
                                "\"' -T fields -e llc.type -e data.data 2>/dev/null";
        std::vector<std::string> out;
        for (const auto& line : Lines(RunCommand(cmd))) {
            out.push_back(line.rfind("0x88b5\t", 0) == 0 ? line.substr(7) : "not decrypted");
        }
        return out;
    }
    std::string dir_;
};

std::vector<Frame> CcmpFrames() {
    std::vector<Frame> frames;
    CIPHER_KEY keys[SHARE_KEY_NUM] = {};
    keys[0] = Key(CIPHER_AES);
    const struct {
        const char* what;
        bool qos;
        uint8_t tid;
        size_t length;
    } shapes[] = {{"data, 1 byte", false, 0, 1},
                  {"data, 64 bytes", false, 0, 64},
                  {"qos tid 5, 1500 bytes", true, 5, 1500},
                  {"qos tid 0, 17 bytes", true, 0, 17}};
    uint16_t seq = 10;
    for (const auto& s : shapes) {
        const Bytes header = DataHeader(s.qos, seq++, s.tid);
        const Bytes payload = Pattern(s.length, static_cast<uint8_t>(seq));
        Bytes body = Msdu(payload);
        body.resize(body.size() + CCMP_ROOM_SIZE);
        EXPECT_TRUE(ZPMPSoftEncryptAES(header.data(), body.data(), static_cast<ULONG>(body.size()), 0, keys));
        Frame f{s.what, header, payload, header.size()};
        f.bytes.insert(f.bytes.end(), body.begin(), body.end());
        frames.push_back(f);
    }
    return frames;
}

TEST_F(TsharkDecryption, CcmpDataFrames) {
    const auto frames = CcmpFrames();
    const auto lines = Decrypted(WritePcap("ccmp.pcap", frames), kTk);
    ASSERT_GE(lines.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(lines[i], ToHex(frames[i].plaintext)) << frames[i].what;

    // One changed bit anywhere in the protected body (or in a header field the MIC covers) and the frame
    // does not decrypt.
    std::vector<Frame> spoilt = frames;
    spoilt[0].bytes[spoilt[0].bodyStart + 8] ^= 0x01;     // first ciphertext byte
    spoilt[1].bytes[spoilt[1].bytes.size() - 1] ^= 0x80;  // last MIC byte
    spoilt[2].bytes[spoilt[2].bodyStart + 700] ^= 0x10;   // inside a long payload
    spoilt[3].bytes[16] ^= 0x01;                          // Address 3, covered by the AAD
    const auto bad = Decrypted(WritePcap("ccmp_bad.pcap", spoilt), kTk);
    for (size_t i = 0; i < spoilt.size() && i < bad.size(); ++i) EXPECT_EQ(bad[i], "not decrypted") << spoilt[i].what;
}

TEST_F(TsharkDecryption, TkipDataFrames) {
    std::vector<Frame> frames;
    CIPHER_KEY keys[SHARE_KEY_NUM] = {};
    keys[1] = Key(CIPHER_TKIP);
    keys[1].TxTsc[0] = 0xFE;  // the TSC crosses from IV16 0x00FE to 0x00FF and on
    uint16_t seq = 40;
    for (size_t length : {size_t{1}, size_t{100}, size_t{1400}}) {
        const Bytes header = DataHeader(false, seq++);
        const Bytes payload = Pattern(length, static_cast<uint8_t>(seq));
        Bytes body = Msdu(payload);
        body.resize(body.size() + TKIP_ROOM_SIZE);
        ASSERT_TRUE(ZPMPSoftEncryptTKIP(kSta, header.data(), body.data(), static_cast<ULONG>(body.size()), 0, 1, keys));
        Frame f{"tkip " + std::to_string(length), header, payload, header.size()};
        f.bytes.insert(f.bytes.end(), body.begin(), body.end());
        frames.push_back(f);
    }
    // tshark takes a TKIP temporal key of 16 bytes; it checks the ICV, not the Michael MIC (which the
    // unit tests check against the IEEE Michael vectors).
    const auto lines = Decrypted(WritePcap("tkip.pcap", frames), kTk);
    ASSERT_GE(lines.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(lines[i], ToHex(frames[i].plaintext)) << frames[i].what;

    std::vector<Frame> spoilt = frames;
    spoilt[0].bytes[spoilt[0].bodyStart + 8] ^= 0x01;
    spoilt[1].bytes[spoilt[1].bytes.size() - 1] ^= 0x80;  // the ICV
    spoilt[2].bytes[spoilt[2].bodyStart + 500] ^= 0x04;
    const auto bad = Decrypted(WritePcap("tkip_bad.pcap", spoilt), kTk);
    for (size_t i = 0; i < spoilt.size() && i < bad.size(); ++i) EXPECT_EQ(bad[i], "not decrypted") << spoilt[i].what;
}

TEST_F(TsharkDecryption, ProtectedManagementFrames) {
    CIPHER_KEY keys[SHARE_KEY_NUM] = {};
    keys[0] = Key(CIPHER_AES);
    // Deauthentication (reason 7) and an SA Query request, AP address in A1 and A3, Protected set.
    std::vector<Frame> frames;
    const struct {
        const char* what;
        uint8_t fc0;
        const char* body;
    } shapes[] = {{"deauthentication", 0xC0, "0700"}, {"sa query request", 0xD0, "08003412"}};
    uint16_t seq = 70;
    for (const auto& s : shapes) {
        Bytes header = {s.fc0, 0x40, 0x3A, 0x01};
        header.insert(header.end(), kBssid, kBssid + 6);
        header.insert(header.end(), kSta, kSta + 6);
        header.insert(header.end(), kBssid, kBssid + 6);
        header.push_back(static_cast<uint8_t>(seq << 4));
        header.push_back(static_cast<uint8_t>(seq++ >> 4));
        const Bytes plain = FromHex(s.body);
        Bytes body = plain;
        body.resize(body.size() + CCMP_ROOM_SIZE);
        ASSERT_TRUE(ZPMPSoftEncryptMgmtAES(header.data(), body.data(), static_cast<ULONG>(body.size()), 0, keys));
        Frame f{s.what, header, plain, header.size()};
        f.bytes.insert(f.bytes.end(), body.begin(), body.end());
        frames.push_back(f);
    }
    const std::string path = WritePcap("mgmt.pcap", frames);
    const std::string cmd = "tshark -n -r " + path + " -o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"tk\",\"" +
                            std::string(kTk) + "\"' -T fields -e wlan.fixed.reason_code -e wlan.fixed.category_code " +
                            "-e wlan.fixed.action_code -e wlan.fixed.transaction_id 2>/dev/null";
    const auto lines = Lines(RunCommand(cmd));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "0x0007\t\t\t");
    EXPECT_EQ(lines[1], "\t8\t0\t0x1234");

    frames[0].bytes[frames[0].bodyStart + 8] ^= 0x01;
    frames[1].bytes[frames[1].bytes.size() - 2] ^= 0x02;
    const auto bad =
        Lines(RunCommand("tshark -n -r " + WritePcap("mgmt_bad.pcap", frames) +
                         " -o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"tk\",\"" + std::string(kTk) +
                         "\"' -T fields -e wlan.fixed.reason_code -e wlan.fixed.category_code 2>/dev/null"));
    for (const auto& l : bad) EXPECT_EQ(l, "\t");
}

TEST_F(TsharkDecryption, RadiotapFieldsOfThePcapWriter) {
    const auto frames = CcmpFrames();
    const std::string path = dir_ + "/radiotap.pcap";
    kxsim::PcapWriter w;
    ASSERT_TRUE(w.Open(path));
    ASSERT_TRUE(w.Write(frames[0].bytes.data(), frames[0].bytes.size(), 6, 108, -42, 1234567));
    ASSERT_TRUE(w.Write(frames[1].bytes.data(), frames[1].bytes.size(), 36, 12, -80, 2000000));
    ASSERT_TRUE(w.Write(frames[1].bytes.data(), frames[1].bytes.size(), 1, 2, -10, 2000001));
    EXPECT_EQ(w.FrameCount(), 3u);
    w.Close();
    const auto lines =
        Lines(RunCommand("tshark -n -r " + path +
                         " -T fields -e radiotap.channel.freq -e radiotap.datarate -e radiotap.dbm_antsignal "
                         "-e radiotap.mactime -e wlan.sa -e frame.time_epoch 2>/dev/null"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "2437\t54\t-42\t1234567\t02:11:22:33:44:55\t1.234567000");
    EXPECT_EQ(lines[1], "5180\t6\t-80\t2000000\t02:11:22:33:44:55\t2.000000000");
    EXPECT_EQ(lines[2], "2412\t1\t-10\t2000001\t02:11:22:33:44:55\t2.000001000");
}

}  // namespace test_soft_encap_tshark
