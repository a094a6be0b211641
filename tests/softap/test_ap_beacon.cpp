// The access point's own frames as its builders write them: the beacon (hidden SSID, DTIM counting and the
// TIM's partial virtual bitmap, channel 14 with 802.11b only, 5 GHz, the security elements, HT/VHT, the
// operating system's extra elements), the reduced beacon, the probe response of an access point and of a
// group owner, the (re)association response and the shared WMM and Quorin elements. Oracles: the element
// bytes of 802.11 written out here, and tshark dissecting every frame from a radiotap pcap (skipped where
// tshark is missing).
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/datapath/tx_cfg.h"
#include "driver/frame/adapter_flags.h"
#include "driver/frame/user_cfg.h"
#include "driver/softap/ap.h"
#include "driver/softap/ap_frames.h"
#include "platform/ndis/dot11_attrs.h"
#include "sim/air/pcap_writer.h"
#include "tests/mlme/mlme_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace kxtest {
namespace test_ap_beacon {

using Bytes = std::vector<UCHAR>;
const UCHAR kOwn[6] = {0x02, 0x00, 0x4C, 0x00, 0x00, 0x01};
const UCHAR kSta[6] = {0x02, 0x5A, 0x00, 0x00, 0x00, 0x09};
// A rate byte counts units of 500 kbit/s, and its top bit marks the rate as basic: 0x82 is basic 1
// Mbit/s, 0x8B is 0x80 + 11, basic 5.5 Mbit/s.
const Bytes kSup = {0x82, 0x84, 0x8B, 0x96};
const Bytes kExt = {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
// The same eight OFDM rates as kExt, but with 6, 12 and 24 Mbit/s marked basic (0x0C becomes
// 0x8C). The tests rely on that difference to tell the fixed set from the configured one.
const Bytes k5GRates = {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};
// WPA-PSK (TKIP) and WPA2-PSK (CCMP) element bodies as the authenticator stores them.
const Bytes kWpaBody = {0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01,
                        0x00, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02};
const Bytes kRsnBody = {0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F,
                        0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x00};

// Body leaves out the id and length bytes, so offsets into it are two less than offsets into the
// raw element.
struct Element {
    UCHAR Id;
    Bytes Body;
};

// An element's key: its id; a vendor element's is 221 + 1000 x its OUI type byte, the Quorin element's
// (no type byte) 221 + 1000 x 0x71.
int Key(const Element& e) {
    // Vendor bodies shorter than four bytes have no type byte to read and keep the bare id 221.
    if (e.Id != 221 || e.Body.size() < 4) return e.Id;
    // This has to come before the general rule, because the fourth byte of the Quorin body is a
    // flag byte that changes with RDG. The general rule would give key 221 for flags 0 and 4221
    // for flags 0x04.
    if (e.Body[0] == 0x02 && e.Body[1] == 0x5A && e.Body[2] == 0x71) return 221 + 1000 * 0x71;
    // Only the type byte enters the key, not the OUI: WMM (00 50 F2 02) gives 2221 and the
    // pre-standard HT capability (00 90 4C 33) gives 51221.
    return 221 + 1000 * e.Body[3];
}
constexpr int kQuorin = 221 + 1000 * 0x71;
constexpr int kWmm = 221 + 1000 * 0x02;
constexpr int kWpa = 221 + 1000 * 0x01;
constexpr int kPreNCap = 221 + 1000 * 0x33;
constexpr int kPreNOp = 221 + 1000 * 0x34;

// Sets up a port as an open 2.4 GHz access point on channel 6. The frame helpers call one builder
// each, store the result in captured_ for the tshark test and return it; tests change single
// fields of the port before the call.
class ApFrames : public MlmeFixture {
  protected:
    void SetUp() override {
        MlmeFixture::SetUp();
        ASSERT_NE(pAd->pTxCfg, nullptr);
        std::memcpy(pPort->CurrentAddress, kOwn, 6);
        std::memcpy(pPort->PortCfg.Bssid, kOwn, 6);
        // Deliberately not the extensible access point type, so the operating system's probe
        // response elements stay out until a test changes both port type and subtype.
        pPort->PortType = PORT_TYPE_EXT_STA;
        pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
        std::memcpy(pPort->PortCfg.Ssid, "kx-softap", 9);
        pPort->PortCfg.SsidLen = 9;
        pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_80211_OPEN;
        pPort->Channel = 6;
        // Has an effect only on channel 14, so it can stay set for the tests on other channels.
        pPort->Ch14BOnly = 1;
        COMMON_CFG& cfg = pPort->CommonCfg;
        cfg.BeaconPeriod = 100;
        // The port's mode and the access point's mode further down are separate inputs. The ERP
        // test varies only this one and the WMM test only the other, so a test that wants a
        // consistent mode change must write both.
        cfg.PhyMode = PHY_11BGN_MIXED;
        std::memcpy(cfg.SupRate, kSup.data(), kSup.size());
        cfg.SupRateLen = static_cast<UCHAR>(kSup.size());
        std::memcpy(cfg.ExtRate, kExt.data(), kExt.size());
        cfg.ExtRateLen = static_cast<UCHAR>(kExt.size());
        cfg.bWmmCapable = TRUE;
        AP_CFG& ap = pPort->SoftAP.ApCfg;
        ap.PhyMode = PHY_11BGN_MIXED;
        ap.CapabilityInfo = 0x0421;  // ESS, short slot time
        // With a period of 1 each beacon is a DTIM, so the TIM count stays 0 and the broadcast bit
        // can appear in any beacon. The bitmap cases depend on this.
        ap.DtimPeriod = 1;
        ap.ErpIeContent = 0x04;
        ap.HtCapability.HtCapInfo = 0x016E;
        ap.HtCapability.AmpduParm = 0x17;
        ap.HtCapability.MCSSet[0] = 0xFF;
        ap.HtCapability.MCSSet[1] = 0x5A;  // replaced by the transmit-path rule
        ap.AddHtInfo.ControlChan = 1;      // replaced by the port's channel
        ap.AddHtInfo.AddHtInfo = 0x05;
        ap.AddHtInfo.MCSSet[0] = 0xFF;
        ap.VhtCapability.VhtCapInfo = 0x03807120;
        // Two bits per spatial stream, lowest stream first: 0xFFFA ends in 10 10, which is MCS 0-9
        // on streams one and two, and 11 (not supported) on the other six.
        ap.VhtCapability.RxMcsMap = 0xFFFA;
        ap.VhtCapability.TxMcsMap = 0xFFFA;
        ap.VhtOperation.ChannelWidth = 1;
        ap.VhtOperation.ChannelCenterFreqSeg1 = 42;
        ap.VhtOperation.BasicMcsSet = 0xFFFC;
        // The usual access-point EDCA set: best effort, background, video, voice.
        EDCA_PARM& e = ap.EdcaParm;
        e.EdcaUpdateCount = 0x13;  // only the low four bits are sent
        const UCHAR aifsn[4] = {3, 7, 1, 1}, cwmin[4] = {4, 4, 3, 2}, cwmax[4] = {6, 10, 4, 3};
        const USHORT txop[4] = {0, 0, 94, 47};
        for (int i = 0; i < 4; ++i) {
            e.Aifsn[i] = aifsn[i];
            // The contention windows are exponents, not slot counts: 4 stands for 2^4 - 1 = 15
            // slots. They go out unchanged as half bytes.
            e.Cwmin[i] = cwmin[i];
            e.Cwmax[i] = cwmax[i];
            e.Txop[i] = txop[i];
        }
        // Mandatory admission control on video only, so that its bit shows up in exactly one of
        // the four parameter records (0x51 instead of 0x41).
        e.bACM[2] = TRUE;
        pAd->HwCfg.AntCfgNic.field.TxPath = 2;
        pAd->BcnSendType = 2;  // no firmware hand-over at DTIM in these tests
        pAd->RDG = 0;
    }
    // The element pointers refer to vectors that live in the test body and are gone by now, so
    // they are cleared before the base fixture takes the adapter down.
    void TearDown() override {
        pPort->VariableIE = nullptr;
        pPort->VariableIELength = 0;
        pPort->pApProbeRspIE = nullptr;
        pPort->ApProbeRspIELen = 0;
        MlmeFixture::TearDown();
    }

    // The channel is stored with the frame because tests change it between frames and the pcap is
    // written much later. The name is the test's name, plus "/what" if given, and the tshark test
    // looks frames up by exactly that string.
    Bytes Keep(const Bytes& f, const std::string& what) {
        captured_.push_back({name_ + (what.empty() ? "" : "/" + what), f, pPort->Channel});
        return f;
    }
    Bytes Beacon(const std::string& what = "") {
        // The 0xEE fill makes bytes that a builder counts but does not write visible in
        // comparisons; zeros could pass for real content. The length starts at 0xFFFF so that a
        // builder that never sets it fails the size check.
        buf_.assign(MLME_BUFFER_SIZE, 0xEE);
        ULONG len = 0xFFFF;
        MgntPktConstructBeaconFrame(pPort, buf_.data(), &len);
        EXPECT_LE(len, MLME_BUFFER_SIZE);
        return Keep(Bytes(buf_.begin(), buf_.begin() + len), what);
    }
    Bytes ProbeResponse(const std::string& what = "") {
        buf_.assign(MLME_BUFFER_SIZE, 0xEE);
        ULONG len = 0xFFFF;
        auto elem = std::make_unique<MLME_QUEUE_ELEM>();
        MgntPktConstructAPProbRspFrame(pAd, pPort, elem.get(), kSta, pPort->PortCfg.Ssid, pPort->PortCfg.SsidLen,
                                       buf_.data(), &len);
        EXPECT_LE(len, MLME_BUFFER_SIZE);
        return Keep(Bytes(buf_.begin(), buf_.begin() + len), what);
    }
    // The defaults describe a successful first association of an HT and WMM peer that sent no
    // Quorin element. Tests override only what they are about.
    struct AssocArgs {
        ULONG vendor = 0;
        BOOLEAN p2p = FALSE, ht = TRUE, vht = FALSE, reassoc = FALSE, wmmPeer = TRUE;
        USHORT status = 0, aid = 1;
    };
    Bytes AssocResponse(const AssocArgs& a, const std::string& what = "") {
        buf_.assign(MLME_BUFFER_SIZE, 0xEE);
        ULONG len = 0xFFFF;
        // The entry is zeroed and not part of the station table; the WMM flag is the only state of
        // the peer that these tests give the builder through it.
        MAC_TAB_ENTRY entry{};
        entry.ClientStatusFlags = a.wmmPeer ? fCLIENT_STATUS_WMM_CAPABLE : 0;
        MgntPktConstructAPPeerAssocActionFrame(pPort, 0x0421, &entry, a.status, a.aid, a.vendor, a.p2p, a.ht, a.vht,
                                               kSta, a.reassoc, buf_.data(), &len);
        EXPECT_LE(len, MLME_BUFFER_SIZE);
        return Keep(Bytes(buf_.begin(), buf_.begin() + len), what);
    }
    Bytes Reduced() {
        // This builder hands back no buffer: the frame is read from the transmit block, the same
        // place where the full beacon leaves its copy. Each of the two therefore replaces what the
        // other left there.
        MgntPktUpdateAsicBeacon(pAd, pPort);
        const TX_CFG* t = pAd->pTxCfg;
        return Keep(Bytes(t->BeaconBuf, t->BeaconBuf + t->BeaconBufLen), "reduced");
    }

    // The elements of a frame whose fixed part is FixedLen bytes after the header.
    static std::vector<Element> Elements(const Bytes& f, size_t fixedLen = 12) {
        // Walks the id/length/body list after the 24-byte header. The fixed part is 12 bytes in
        // beacons and probe responses (timestamp 8, interval 2, capability 2) and 6 in association
        // responses (capability, status, AID), so callers pass 6 for those.
        std::vector<Element> out;
        size_t i = 24 + fixedLen;
        // The first test guarantees that the length byte exists before the second one reads it. A
        // truncated last element stops the loop early, and the check after it then reports the
        // leftover bytes.
        while (i + 2 <= f.size() && i + 2 + f[i + 1] <= f.size()) {
            out.push_back({f[i], Bytes(f.begin() + i + 2, f.begin() + i + 2 + f[i + 1])});
            i += 2 + f[i + 1];
        }
        EXPECT_EQ(i, f.size()) << "the elements fill the frame";
        return out;
    }
    // Keeps frame order, so comparing the result checks the order of the elements as well as their
    // presence.
    static std::vector<int> Ids(const Bytes& f, size_t fixedLen = 12) {
        std::vector<int> ids;
        for (const Element& e : Elements(f, fixedLen)) ids.push_back(Key(e));
        return ids;
    }
    // Returns the first match. A missing element and one of length 0 both give an empty body; Has
    // tells them apart.
    static Bytes Find(const Bytes& f, int id, size_t fixedLen = 12) {
        for (const Element& e : Elements(f, fixedLen))
            if (Key(e) == id) return e.Body;
        return {};
    }
    static bool Has(const Bytes& f, int id, size_t fixedLen = 12) {
        for (const Element& e : Elements(f, fixedLen))
            if (Key(e) == id) return true;
        return false;
    }
    // Bit n of the first word is AID n, bit n of the second is AID 32 + n, so AID 40 is bit 8 of
    // the second word. Bit 0 of the first word stands for buffered group frames, not for a
    // station.
    void SetTim(ULONG w0, ULONG w1) {
        pPort->SoftAP.TimBitmap[0] = w0;
        pPort->SoftAP.TimBitmap[1] = w1;
    }
    // Mixed WPA/WPA2 with pre-shared key: slot 0 holds the WPA body and slot 1 the RSN body. It
    // sets the authentication mode too, so a test that wants another mode must assign it after
    // this call.
    void Mixed() {
        pPort->PortCfg.AuthMode = 0x80000001;
        AP_CFG& ap = pPort->SoftAP.ApCfg;
        std::memcpy(ap.RSN_IE[0], kWpaBody.data(), kWpaBody.size());
        ap.RSNIE_Len[0] = static_cast<UCHAR>(kWpaBody.size());
        std::memcpy(ap.RSN_IE[1], kRsnBody.data(), kRsnBody.size());
        ap.RSNIE_Len[1] = static_cast<UCHAR>(kRsnBody.size());
    }

    struct Captured {
        std::string name;
        Bytes frame;
        UCHAR channel;
    };
    // Static because gtest creates a new fixture object for each test; the frames have to outlive
    // them to reach the tshark test at the end. Nothing empties the list.
    static inline std::vector<Captured> captured_;
    std::string name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    Bytes buf_;
};

TEST_F(ApFrames, BeaconOfAnOpen24GHzHtAccessPoint) {
    const Bytes f = Beacon();
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 4), (Bytes{0x80, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Bytes(f.begin() + 4, f.begin() + 10), Bytes(6, 0xFF));
    EXPECT_EQ(Bytes(f.begin() + 10, f.begin() + 16), Bytes(kOwn, kOwn + 6));
    EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + 22), Bytes(kOwn, kOwn + 6));
    // Timestamp left at zero, then the interval 100 and the capability 0x0421, both low byte
    // first.
    EXPECT_EQ(Bytes(f.begin() + 24, f.begin() + 36), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0x21, 0x04}));
    EXPECT_EQ(Ids(f), (std::vector<int>{0, 1, 3, 5, 42, 50, 45, 61, kPreNCap, kPreNOp, kWmm}));
    EXPECT_EQ(Find(f, 0), Bytes(pPort->PortCfg.Ssid, pPort->PortCfg.Ssid + 9));
    EXPECT_EQ(Find(f, 1), kSup);
    EXPECT_EQ(Find(f, 50), kExt);
    EXPECT_EQ(Find(f, 3), Bytes{6});
    EXPECT_EQ(Find(f, 42), Bytes{0x04});
    const Bytes ht = Find(f, 45);
    ASSERT_EQ(ht.size(), 26u);
    // The MCS set starts at offset 3, after two bytes of capability info and one of A-MPDU
    // parameters.
    EXPECT_EQ(ht[3], 0xFF);
    EXPECT_EQ(ht[4], 0xFF) << "two transmit paths: second MCS byte all set";
    const Bytes op = Find(f, 61);
    ASSERT_EQ(op.size(), 22u);
    EXPECT_EQ(op[0], 6) << "primary channel is the port's";
    EXPECT_EQ(op[1], 0x05);
    // The pre-standard copies carry the same bodies.
    Bytes preCap = {0x00, 0x90, 0x4C, 0x33};
    // The pre-standard element is a four-byte vendor header (OUI and type) followed by the
    // standard body, so the expected bytes are built from the body just checked.
    preCap.insert(preCap.end(), ht.begin(), ht.end());
    Bytes preOp = {0x00, 0x90, 0x4C, 0x34};
    preOp.insert(preOp.end(), op.begin(), op.end());
    EXPECT_EQ(Find(f, kPreNCap), preCap);
    EXPECT_EQ(Find(f, kPreNOp), preOp);
    // The transmit block keeps the copy.
    EXPECT_EQ(Bytes(pAd->pTxCfg->BeaconBuf, pAd->pTxCfg->BeaconBuf + pAd->pTxCfg->BeaconBufLen), f);

    pAd->HwCfg.AntCfgNic.field.TxPath = 1;
    EXPECT_EQ(Find(Beacon("one path"), 45)[4], 0x00) << "one transmit path";
}

TEST_F(ApFrames, HiddenSsidBeaconIsEmptyButTheProbeResponseNamesIt) {
    pPort->SoftAP.ApCfg.bHideSsid = 1;
    const Bytes b = Beacon();
    // Offset 36 is the first element, right after 24 header bytes and 12 fixed bytes. The SSID
    // element must still be there, only with length 0.
    EXPECT_EQ(b[36], 0);
    EXPECT_EQ(b[37], 0) << "SSID element of length 0";
    EXPECT_EQ(Find(ProbeResponse(), 0), Bytes(pPort->PortCfg.Ssid, pPort->PortCfg.Ssid + 9));
    EXPECT_EQ(Find(Reduced(), 0), Bytes{}) << "the reduced beacon hides it too";
}

TEST_F(ApFrames, TimCarriesThePartialVirtualBitmap) {
    struct Case {
        const char* name;
        ULONG w0, w1;
        ULONG bdcrl;
        Bytes tim;  // count, period, bitmap control, bitmap
    };
    // The bitmap starts at the largest even byte at or below the first non-zero one, and the
    // control byte holds that offset. AID 40 is bit 0 of byte 5, so the bitmap starts at byte 4:
    // control 0x04, then 0x00 0x01. AIDs 17 and 31 lie in bytes 2 and 3: control 0x02, then 0x02
    // 0x80. Bit 0 of the control byte is the broadcast bit, which is why group frames add 1 there
    // and leave the bitmap alone. With no station dozing, one zero byte is still sent.
    const Case cases[] = {
        {"no station dozing", 0, 0, 0, {0, 1, 0x00, 0x00}},
        {"group frames buffered", 0x1, 0, 0, {0, 1, 0x01, 0x00}},
        {"AIDs 1 and 9", (1u << 1) | (1u << 9), 0, 0, {0, 1, 0x00, 0x02, 0x02}},
        {"only AID 40", 0, 1u << 8, 0, {0, 1, 0x04, 0x00, 0x01}},
        {"AID 40 and group frames", 0x1, 1u << 8, 0, {0, 1, 0x05, 0x00, 0x01}},
        {"AIDs 2 and 63", 1u << 2, 1u << 31, 0, {0, 1, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0x80}},
        {"AIDs 17 and 31", (1u << 17) | (1u << 31), 0, 0, {0, 1, 0x02, 0x02, 0x80}},
        {"forced broadcast bit", 0, 0, 4, {0, 1, 0x01, 0x00}},
        {"broadcast bit forced off", 0x1, 1u << 8, 5, {0, 1, 0x04, 0x00, 0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetTim(c.w0, c.w1);
        // In these cases the value 4 sets the broadcast bit without buffered group frames, 5
        // suppresses it although they are buffered, and 0 lets the buffered state decide.
        pAd->BDCrlValue = c.bdcrl;
        EXPECT_EQ(Find(Beacon(c.name), 5), c.tim);
    }
}

TEST_F(ApFrames, DtimCountsDownOncePerBeaconAndOnlyTheDtimCarriesTheBroadcastBit) {
    pPort->SoftAP.ApCfg.DtimPeriod = 3;
    pPort->SoftAP.ApCfg.DtimCount = 0;
    SetTim(0x1, 0);
    // The count is stepped before it is written and wraps from 0 to period - 1: starting from 0
    // with period 3, the beacons carry 2, 1, 0, 2. Group frames are buffered all along, yet the
    // control byte is 0x01 only at count 0.
    const Bytes want[] = {{2, 3, 0x00, 0x00}, {1, 3, 0x00, 0x00}, {0, 3, 0x01, 0x00}, {2, 3, 0x00, 0x00}};
    for (const Bytes& w : want) EXPECT_EQ(Find(Beacon(), 5), w);
    // Responses and the reduced beacon leave the count alone.
    ProbeResponse();
    Reduced();
    EXPECT_EQ(pPort->SoftAP.ApCfg.DtimCount, 2);
}

TEST_F(ApFrames, Channel14WithOnly11bAdvertisesFourRatesAndNoTimErpOrHt) {
    pPort->Channel = 14;
    const Bytes f = Beacon();
    EXPECT_EQ(Ids(f), (std::vector<int>{0, 1, 3, kWmm}));
    EXPECT_EQ(Find(f, 1), kSup);
    EXPECT_EQ(Find(f, 3), Bytes{14});
    const Bytes p = ProbeResponse();
    EXPECT_EQ(Ids(p), (std::vector<int>{0, 1, 3, kWmm, kQuorin}));
    EXPECT_EQ(Ids(AssocResponse({}), 6), (std::vector<int>{1, kWmm, kQuorin}));
    // Without the switch channel 14 is an ordinary channel.
    pPort->Ch14BOnly = 0;
    // With the switch off the element list is the same as on channel 6.
    EXPECT_EQ(Ids(Beacon("switch off")), (std::vector<int>{0, 1, 3, 5, 42, 50, 45, 61, kPreNCap, kPreNOp, kWmm}));
}

TEST_F(ApFrames, FiveGigahertzUsesTheFixedRateSetAndVht) {
    pPort->Channel = 36;
    // Both mode fields change together here, since the element builders look at the port's mode as
    // well as the access point's.
    pPort->CommonCfg.PhyMode = pPort->SoftAP.ApCfg.PhyMode = PHY_11VHT;
    pPort->CommonCfg.DesiredVhtPhy.bVhtEnable = 1;
    const Bytes f = Beacon();
    EXPECT_EQ(Ids(f), (std::vector<int>{0, 1, 3, 5, 45, 61, 191, 192, kPreNCap, kPreNOp, kWmm}));
    // All eight rates fit into the one Supported Rates element, so element 50 is absent, as is
    // ERP.
    EXPECT_EQ(Find(f, 1), k5GRates);
    EXPECT_EQ(Find(f, 3), Bytes{36});
    // Fields are sent low byte first, so 0x03807120 becomes 20 71 80 03. Each MCS map (FA FF) is
    // followed by a two-byte highest rate of 0.
    EXPECT_EQ(Find(f, 191), (Bytes{0x20, 0x71, 0x80, 0x03, 0xFA, 0xFF, 0, 0, 0xFA, 0xFF, 0, 0}));
    EXPECT_EQ(Find(f, 192), (Bytes{1, 42, 0, 0xFC, 0xFF}));
    EXPECT_EQ(Find(Reduced(), 1), k5GRates);
    AssocArgs a;
    a.vht = TRUE;
    EXPECT_EQ(Ids(AssocResponse(a, "vht"), 6),
              (std::vector<int>{1, kWmm, 45, 61, 191, 192, kPreNCap, kPreNOp, kQuorin}));
    // The port still has VHT enabled, so it is the argument for this peer alone that drops
    // elements 191 and 192.
    a.vht = FALSE;
    EXPECT_EQ(Ids(AssocResponse(a, "ht only"), 6), (std::vector<int>{1, kWmm, 45, 61, kPreNCap, kPreNOp, kQuorin}));
    pPort->CommonCfg.DesiredVhtPhy.bVhtEnable = 0;
    EXPECT_EQ(Ids(Beacon("vht off")), (std::vector<int>{0, 1, 3, 5, 45, 61, kPreNCap, kPreNOp, kWmm}));
}

TEST_F(ApFrames, ErpOnlyForTheGModes) {
    // The channel stays 6 for every row, so only the mode decides. Modes that include 802.11a get
    // no ERP element even on this 2.4 GHz channel.
    const struct {
        UCHAR mode;
        bool erp;
    } cases[] = {{PHY_11BG_MIXED, true},   {PHY_11B, false},          {PHY_11G, true},
                 {PHY_11N, true},          {PHY_11GN_MIXED, true},    {PHY_11BGN_MIXED, true},
                 {PHY_11ABG_MIXED, false}, {PHY_11ABGN_MIXED, false}, {PHY_11AGN_MIXED, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        pPort->CommonCfg.PhyMode = c.mode;
        EXPECT_EQ(Has(Beacon(), 42), c.erp);
    }
}

TEST_F(ApFrames, SecurityElementsByAuthenticationMode) {
    AP_CFG& ap = pPort->SoftAP.ApCfg;
    struct Case {
        const char* name;
        ULONG auth;
        std::vector<int> beacon, response;
    };
    // In the two mixed modes the beacon carries only the RSN element, while the probe response and
    // the reduced beacon carry WPA first and then RSN.
    const Case cases[] = {
        {"open", DOT11_AUTH_ALGO_80211_OPEN, {}, {}},          {"shared key", DOT11_AUTH_ALGO_80211_SHARED_KEY, {}, {}},
        {"WPA-PSK", DOT11_AUTH_ALGO_WPA_PSK, {kWpa}, {kWpa}},  {"WPA2-PSK", DOT11_AUTH_ALGO_RSNA_PSK, {48}, {48}},
        {"WPA2-Enterprise", DOT11_AUTH_ALGO_RSNA, {48}, {48}}, {"mixed PSK", 0x80000001, {48}, {kWpa, 48}},
        {"mixed 802.1X", 0x80000000, {48}, {kWpa, 48}},        {"no element mode", 0x80000004, {}, {}},
    };
    // WPA and WMM share id 221 and the same OUI, so the filter has to compare the key, which
    // includes the type byte.
    auto security = [](const Bytes& f) {
        std::vector<int> out;
        for (const Element& e : Elements(f))
            if (e.Id == 48 || Key(e) == kWpa) out.push_back(Key(e));
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Repeated in each round because the WPA2 rounds overwrite slot 0.
        Mixed();
        // A mode with a single security element takes it from slot 0, so WPA2 alone needs the RSN
        // body there instead of in slot 1.
        if (c.auth == DOT11_AUTH_ALGO_RSNA_PSK || c.auth == DOT11_AUTH_ALGO_RSNA) {
            std::memcpy(ap.RSN_IE[0], kRsnBody.data(), kRsnBody.size());
            ap.RSNIE_Len[0] = static_cast<UCHAR>(kRsnBody.size());
        }
        pPort->PortCfg.AuthMode = c.auth;
        EXPECT_EQ(security(Beacon(c.name)), c.beacon);
        const Bytes p = ProbeResponse(c.name);
        EXPECT_EQ(security(p), c.response);
        EXPECT_EQ(security(Reduced()), c.response);
        if (!c.response.empty()) {
            // The last expected id is checked: in the mixed modes that is 48, whose body comes
            // from slot 1.
            EXPECT_EQ(Find(p, c.response.back()), c.response.back() == 48 ? kRsnBody : kWpaBody);
        }
    }
    // Mixed mode: the beacon's RSN element is slot 1, the WPA element of the responses slot 0.
    Mixed();
    EXPECT_EQ(Find(Beacon("mixed again"), 48), kRsnBody);
    EXPECT_EQ(Find(ProbeResponse("mixed again"), kWpa), kWpaBody);
    // A stored length beyond the 90-byte body is never read past: no element.
    ap.RSNIE_Len[1] = 200;
    EXPECT_FALSE(Has(Beacon("overlong"), 48));
}

TEST_F(ApFrames, WmmParameterElementBytes) {
    // The update count 0x13 is cut to 0x03. Each access category then takes four bytes: index,
    // admission bit and AIFSN, then cwmax and cwmin as half bytes, then the TXOP. Video gives 0x40
    // + 0x10 + 1 = 0x51, then 4 and 3 as 0x43, then 94 as 5E 00.
    const Bytes want = {0xDD, 24,   0x00, 0x50, 0xF2, 0x02, 0x01, 0x01, 0x03, 0x00, 0x03, 0x64, 0x00,
                        0x00, 0x27, 0xA4, 0x00, 0x00, 0x51, 0x43, 0x5E, 0x00, 0x61, 0x32, 0x2F, 0x00};
    UCHAR out[AP_WMM_PARM_IE_LEN + 4];
    std::memset(out, 0xEE, sizeof(out));
    EXPECT_EQ(ApMakeWmmParmIe(pAd, pPort, FALSE, out), AP_WMM_PARM_IE_LEN);
    EXPECT_EQ(Bytes(out, out + AP_WMM_PARM_IE_LEN), want);
    EXPECT_EQ(out[AP_WMM_PARM_IE_LEN], 0xEE) << "nothing written past the element";
    Bytes body(want.begin() + 2, want.end());
    EXPECT_EQ(Find(Beacon(), kWmm), body);
    EXPECT_EQ(Find(ProbeResponse(), kWmm), body);
    // The U-APSD bit: only in responses, only of a group owner, only with both adapter flags.
    pAd->UAPSD.UapsdEnable[0] = pAd->UAPSD.UapsdEnable[1] = 1;
    // Byte 6 of the body is the QoS info byte; bit 0x80 in it is U-APSD and the low half is the
    // update count.
    EXPECT_EQ(Find(ProbeResponse("uapsd ap"), kWmm)[6], 0x03) << "not a group owner";
    pPort->PortSubtype = PORTSUBTYPE_P2PGO;
    EXPECT_EQ(Find(ProbeResponse("uapsd go"), kWmm)[6], 0x83);
    EXPECT_EQ(Find(AssocResponse({}, "uapsd go"), kWmm, 6)[6], 0x83);
    ApMakeWmmParmIe(pAd, pPort, FALSE, out);
    // The same QoS info byte as index 6 above, moved by two because this buffer includes the id
    // and length.
    EXPECT_EQ(out[8], 0x03) << "never in a beacon";
    pAd->UAPSD.UapsdEnable[1] = 0;
    EXPECT_EQ(Find(ProbeResponse("one flag"), kWmm)[6], 0x03);
    // Without WMM the HT modes still put it in the beacon, not in the responses.
    pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
    pPort->CommonCfg.bWmmCapable = FALSE;
    EXPECT_TRUE(Has(Beacon("no wmm"), kWmm));
    EXPECT_FALSE(Has(ProbeResponse("no wmm"), kWmm));
    // Only the access point's mode drops to b/g; the port's own mode still includes 802.11n. The
    // beacon's WMM element without WMM follows the former.
    pPort->SoftAP.ApCfg.PhyMode = PHY_11BG_MIXED;
    EXPECT_FALSE(Has(Beacon("no wmm, no ht"), kWmm));
}

TEST_F(ApFrames, ProbeResponseOfAnAccessPoint) {
    // The ESS bit starts out clear so that the test can see the builder set it, both in the frame
    // and in the stored record.
    pPort->SoftAP.ApCfg.CapabilityInfo = 0x0420;
    pPort->SoftAP.ApCfg.AddHtInfo.AddHtInfo = 0x07;  // 40 MHz, secondary channel below
    pPort->bChannelSwitchPending = 1;
    pPort->ChannelSwitchCount = 5;
    const Bytes f = ProbeResponse();
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 4), (Bytes{0x50, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Bytes(f.begin() + 4, f.begin() + 10), Bytes(kSta, kSta + 6));
    EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + 22), Bytes(kOwn, kOwn + 6));
    EXPECT_EQ(f[34], 0x21) << "ESS bit set";
    EXPECT_EQ(pPort->SoftAP.ApCfg.CapabilityInfo, 0x0421) << "in the record itself";
    EXPECT_EQ(Ids(f), (std::vector<int>{0, 1, 3, 42, 50, kWmm, kQuorin, 37, 45, 61, 62, kPreNCap, kPreNOp}));
    // Switch mode 1, the port's current channel 6 and the pending count 5.
    EXPECT_EQ(Find(f, 37), (Bytes{1, 6, 5}));
    // The low two bits of 0x07 are 3, secondary channel below. Elements 61 and 62 must agree, or a
    // station would get two answers about the 40 MHz layout.
    EXPECT_EQ(Find(f, 62), Bytes{3}) << "the secondary channel the HT Operation element announces";
    EXPECT_EQ(Find(f, 61)[1] & 0x03, 3);
    EXPECT_EQ(Find(f, kQuorin), (Bytes{0x02, 0x5A, 0x71, 0, 0, 0, 0}));
    pAd->RDG = 1;
    EXPECT_EQ(Find(ProbeResponse("rdg"), kQuorin), (Bytes{0x02, 0x5A, 0x71, 0x04, 0, 0, 0}));
    // The beacon announces the switch too.
    EXPECT_EQ(Find(Beacon(), 37), (Bytes{1, 6, 5}));
}

TEST_F(ApFrames, GroupOwnerProbeResponseHasNo11bRatesAndNoPreStandardHt) {
    pPort->PortSubtype = PORTSUBTYPE_P2PGO;
    const Bytes f = ProbeResponse();
    EXPECT_EQ(Find(f, 1), k5GRates);
    EXPECT_FALSE(Has(f, 50));
    EXPECT_FALSE(Has(f, 42)) << "no extended rates, so no ERP either";
    EXPECT_FALSE(Has(f, kPreNCap));
    EXPECT_FALSE(Has(f, kPreNOp));
    EXPECT_TRUE(Has(f, 45));
    EXPECT_TRUE(Has(f, 61));
}

// A group owner's (re)association response offers its beacons' OFDM rates only; an access point on the same
// channel keeps its 802.11b rates.
TEST_F(ApFrames, GroupOwnerAssociationResponseHasNo11bRates) {
    const Bytes ap = AssocResponse({}, "ap rates");
    EXPECT_NE(Find(ap, 1, 6), k5GRates);
    EXPECT_TRUE(Has(ap, 50, 6));
    pPort->PortSubtype = PORTSUBTYPE_P2PGO;
    AssocArgs a;
    a.p2p = TRUE;
    // Both frame types run through the same expectations, since a station may return to the group
    // by reassociation.
    for (BOOLEAN reassoc : {FALSE, TRUE}) {
        a.reassoc = reassoc;
        const Bytes f = AssocResponse(a, reassoc ? "go reassoc rates" : "go rates");
        EXPECT_EQ(Find(f, 1, 6), k5GRates);
        EXPECT_FALSE(Has(f, 50, 6));
        // Masking the basic bit leaves the rate in 500 kbit/s units: 2, 4, 11 and 22 are the
        // 802.11b rates 1, 2, 5.5 and 11 Mbit/s.
        for (UCHAR r : Find(f, 1, 6))
            EXPECT_FALSE((r & 0x7F) == 2 || (r & 0x7F) == 4 || (r & 0x7F) == 11 || (r & 0x7F) == 22);
    }
}

TEST_F(ApFrames, ExtensibleApProbeResponseAppendsTheOperatingSystemsElements) {
    const Bytes extra = {0xDD, 0x05, 0x00, 0x50, 0xF2, 0x04, 0x10};
    pPort->pApProbeRspIE = const_cast<UCHAR*>(extra.data());
    pPort->ApProbeRspIELen = static_cast<ULONG>(extra.size());
    const Bytes driverAp = ProbeResponse("driver ap");
    EXPECT_NE(Bytes(driverAp.end() - extra.size(), driverAp.end()), extra) << "only a port of type 2";
    pPort->PortType = PORT_TYPE_EXT_AP;
    pPort->PortSubtype = PORTSUBTYPE_OS_AP;
    const Bytes f = ProbeResponse("os ap");
    EXPECT_EQ(Bytes(f.end() - extra.size(), f.end()), extra);
    // The sizes differ by exactly the appended bytes, so changing the port type adds nothing else
    // to the response.
    EXPECT_EQ(f.size(), driverAp.size() + extra.size());
}

TEST_F(ApFrames, AdditionalElementsNeverRunPastTheBuffer) {
    // Elements that fit end the beacon; elements that would not fit are left out whole.
    Bytes small = {0xDD, 0x04, 0x00, 0x11, 0x22, 0x01};
    pPort->VariableIE = small.data();
    pPort->VariableIELength = static_cast<ULONG>(small.size());
    const Bytes withSmall = Beacon("small extra");
    EXPECT_EQ(Bytes(withSmall.end() - small.size(), withSmall.end()), small);

    std::vector<UCHAR> big(3000, 0xDD);  // heap: ASan sees any read past it
    pPort->VariableIE = big.data();
    pPort->VariableIELength = static_cast<ULONG>(big.size());
    buf_.assign(MLME_BUFFER_SIZE, 0xEE);
    ULONG len = 0;
    // Called directly rather than through Beacon(), so frames padded with filler bytes are not
    // captured; the filler is not a valid element list and tshark would report it.
    MgntPktConstructBeaconFrame(pPort, buf_.data(), &len);
    EXPECT_EQ(len, withSmall.size() - small.size());
    EXPECT_LE(pAd->pTxCfg->BeaconBufLen, BEACON_BUF_SIZE);

    // Just too big by one byte, and just fitting.
    const ULONG room = MLME_BUFFER_SIZE - len;
    big.assign(room + 1, 0xDD);
    pPort->VariableIE = big.data();
    pPort->VariableIELength = room + 1;
    MgntPktConstructBeaconFrame(pPort, buf_.data(), &len);
    // One byte too many drops the whole block and leaves the plain beacon length; nothing is cut
    // to fit.
    EXPECT_EQ(len, MLME_BUFFER_SIZE - room);
    big.resize(room);
    pPort->VariableIELength = room;
    pPort->VariableIE = big.data();
    MgntPktConstructBeaconFrame(pPort, buf_.data(), &len);
    EXPECT_EQ(len, MLME_BUFFER_SIZE);
    EXPECT_EQ(pAd->pTxCfg->BeaconBufLen, BEACON_BUF_SIZE);
    EXPECT_EQ(Bytes(buf_.end() - 4, buf_.end()), Bytes(4, 0xDD));

    // The same for the probe response of an extensible access point.
    pPort->PortType = PORT_TYPE_EXT_AP;
    pPort->PortSubtype = PORTSUBTYPE_OS_AP;
    std::vector<UCHAR> bigRsp(4096, 0xDD);
    pPort->pApProbeRspIE = bigRsp.data();
    pPort->ApProbeRspIELen = static_cast<ULONG>(bigRsp.size());
    buf_.assign(MLME_BUFFER_SIZE, 0xEE);
    // No request element and no SSID are passed, and the response must still be built. The 4096
    // extra bytes do not fit, which the upper length bound below confirms.
    MgntPktConstructAPProbRspFrame(pAd, pPort, nullptr, kSta, nullptr, 0, buf_.data(), &len);
    EXPECT_GT(len, 36u);
    EXPECT_LT(len, 400u);
}

TEST_F(ApFrames, AssociationResponseBytes) {
    AssocArgs a;
    a.aid = 0xC003;  // as the caller passes it
    a.vendor = 0x04;
    pAd->RDG = 1;
    const Bytes f = AssocResponse(a);
    // The last six bytes are the capability 0x0421, status 0 and the AID as passed, 0xC003, low
    // byte first as 03 C0.
    const Bytes head = {0x10, 0x00, 0x00, 0x00, 0x02, 0x5A, 0x00, 0x00, 0x00, 0x09, 0x02, 0x00, 0x4C, 0x00, 0x00,
                        0x01, 0x02, 0x00, 0x4C, 0x00, 0x00, 0x01, 0x00, 0x00, 0x21, 0x04, 0x00, 0x00, 0x03, 0xC0};
    EXPECT_EQ(Bytes(f.begin(), f.begin() + head.size()), head);
    EXPECT_EQ(Ids(f, 6), (std::vector<int>{1, 50, kWmm, 45, 61, kQuorin}))
        << "a Quorin peer gets no pre-standard HT; no SSID, DS or ERP";
    EXPECT_EQ(Find(f, kQuorin, 6), (Bytes{0x02, 0x5A, 0x71, 0x04, 0, 0, 0}));
    EXPECT_EQ(Find(f, 61, 6)[0], 6);

    // Reassociation, a refusal, a peer without HT, WMM or Quorin element.
    a = AssocArgs{};
    a.reassoc = TRUE;
    // A refusal still carries the rates and the Quorin element; the HT and WMM elements are
    // missing because of the two flags below.
    a.status = 17;
    a.ht = FALSE;
    a.wmmPeer = FALSE;
    const Bytes r = AssocResponse(a, "reassoc");
    EXPECT_EQ(r[0], 0x30);
    EXPECT_EQ(Bytes(r.begin() + 24, r.begin() + 30), (Bytes{0x21, 0x04, 17, 0, 1, 0}));
    EXPECT_EQ(Ids(r, 6), (std::vector<int>{1, 50, kQuorin}));
    // RDG is still on in the adapter, but this peer's vendor value is 0, so the flag byte stays 0
    // instead of 0x04.
    EXPECT_EQ(Find(r, kQuorin, 6)[3], 0x00) << "RDG only toward a peer that offers it";

    a = AssocArgs{};
    EXPECT_EQ(Ids(AssocResponse(a, "plain"), 6), (std::vector<int>{1, 50, kWmm, 45, 61, kPreNCap, kPreNOp, kQuorin}));
    pPort->CommonCfg.bWmmCapable = FALSE;
    EXPECT_FALSE(Has(AssocResponse(a, "ap without wmm"), kWmm, 6));
}

TEST_F(ApFrames, ReducedBeaconRecordsItsLengthAndCapabilityOffset) {
    pPort->SoftAP.ApCfg.bHideSsid = 0;
    const UCHAR bssid[6] = {0x02, 0xBB, 0, 0, 0, 0x01};
    // Differs from the port's own address, so address 3 can be told apart from address 2.
    std::memcpy(pPort->PortCfg.Bssid, bssid, 6);
    const Bytes f = Reduced();
    EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + 22), Bytes(bssid, bssid + 6)) << "Addr3 the BSSID";
    EXPECT_EQ(Ids(f), (std::vector<int>{0, 1, 3, 50, kWmm})) << "no TIM, switch, ERP or HT";
    EXPECT_EQ(pPort->SoftAP.ApCfg.ApBeaconLen, f.size());
    // 24 header bytes, 8 of timestamp and 2 of interval put the capability field at 34, which lets
    // later code patch it in place.
    EXPECT_EQ(pPort->SoftAP.ApCfg.CapabilityInfoLocationInBeacon, 34);
    EXPECT_EQ(f[34] | (f[35] << 8), pPort->SoftAP.ApCfg.CapabilityInfo);
    // Nothing for a Wi-Fi Direct client or group owner port.
    pAd->pTxCfg->BeaconBufLen = 7;
    // The length was set to the marker 7 beforehand; it must survive, which shows that the call
    // returned without writing a beacon. Reduced() is no use here because it would read those
    // stale bytes as a frame.
    for (ULONG subtype : {1u, PORTSUBTYPE_P2PGO}) {
        pPort->PortSubtype = subtype;
        MgntPktUpdateAsicBeacon(pAd, pPort);
        EXPECT_EQ(pAd->pTxCfg->BeaconBufLen, 7u);
    }
}

TEST_F(ApFrames, ZzTsharkDissectsEveryFrame) {
    // gtest runs the tests of a suite in the order they are defined, so this one comes last and
    // finds the frames of the others. With a filter, or one process per test, the list is empty
    // and the test is skipped.
    if (captured_.empty()) GTEST_SKIP() << "run with the other tests";
    if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    // The process id keeps test processes running side by side from writing the same file.
    const std::string path = ::testing::TempDir() + "ap_frames_" + std::to_string(getpid()) + ".pcap";
    {
        // The inner scope destroys the writer before tshark opens the file.
        kxsim::PcapWriter w;
        ASSERT_TRUE(w.Open(path));
        uint64_t tsf = 0;
        for (const Captured& c : captured_)
            ASSERT_TRUE(w.Write(c.frame.data(), c.frame.size(), c.channel, 2, -40, tsf += 1000));
    }
    const std::vector<DissectedFrame> d = Dissect(path);
    ASSERT_EQ(d.size(), captured_.size());
    for (size_t i = 0; i < d.size(); ++i) {
        SCOPED_TRACE(captured_[i].name);
        const UCHAR fc = captured_[i].frame[0];
        // tshark shows type and subtype as one number: 0x80 is management subtype 8, hence 0x0008,
        // and 0x30, the reassociation response, is 0x0003.
        const std::string want = fc == 0x80 ? "0x0008" : fc == 0x50 ? "0x0005" : fc == 0x10 ? "0x0001" : "0x0003";
        EXPECT_EQ(d[i].typeSubtype, want);
        EXPECT_FALSE(d[i].malformed);
        EXPECT_FALSE(d[i].expertError);
        EXPECT_EQ(d[i].bytes, captured_[i].frame);
    }
    auto fields = [&](const std::string& name, const std::string& f) {
        size_t n = 0;
        // pcap frame numbers start at 1, so 0 can mean not found. If a name was captured more than
        // once, the last frame wins.
        for (size_t i = 0; i < captured_.size(); ++i)
            if (captured_[i].name == name) n = i + 1;
        if (n == 0) return std::string("(not built)");
        // Different fields are separated by a space and repeated values of one field by a comma,
        // which is the format of the expected strings below.
        std::string out = RunCommand("tshark -n -r " + path + " -Y frame.number==" + std::to_string(n) +
                                     " -T fields -E separator=/s -E aggregator=, " + f + " 2>/dev/null");
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    };
    // tshark's own reading of the partial virtual bitmap: the AIDs it names.
    const std::string tim = "-e wlan.tim.dtim_count -e wlan.tim.dtim_period -e wlan.tim.bmapctl -e wlan.tim.aid";
    EXPECT_EQ(fields("TimCarriesThePartialVirtualBitmap/AIDs 1 and 9", tim), "0 1 0x00 0x01,0x09");
    EXPECT_EQ(fields("TimCarriesThePartialVirtualBitmap/only AID 40", tim), "0 1 0x04 0x28");
    EXPECT_EQ(fields("TimCarriesThePartialVirtualBitmap/AID 40 and group frames", tim), "0 1 0x05 0x28");
    EXPECT_EQ(fields("TimCarriesThePartialVirtualBitmap/AIDs 2 and 63", tim), "0 1 0x00 0x02,0x3f");
    EXPECT_EQ(fields("TimCarriesThePartialVirtualBitmap/AIDs 17 and 31", tim), "0 1 0x02 0x11,0x1f");
    EXPECT_EQ(fields("WmmParameterElementBytes",
                     "-e wlan.wfa.ie.wme.acp.aifsn -e wlan.wfa.ie.wme.acp.ecw.min -e wlan.wfa.ie.wme.acp.ecw.max "
                     "-e wlan.wfa.ie.wme.acp.txop_limit"),
              "3,7,1,1 4,4,3,2 6,10,4,3 0,0,94,47");
    // The WPA key management suite comes back as one decimal number made of OUI and type, the RSN
    // one as the type alone.
    EXPECT_EQ(fields("SecurityElementsByAuthenticationMode/mixed PSK", "-e wlan.rsn.akms.type -e wlan.wfa.ie.wpa.akms"),
              "2 " + std::to_string(0x0050F202));
    EXPECT_EQ(fields("AssociationResponseBytes", "-e wlan.fixed.status_code -e wlan.fixed.aid"), "0x0000 0x0003")
        << "the AID field's two top bits are not part of the AID";
    // The pcap stays on disk after a failure so that it can be opened and inspected.
    if (!HasFailure()) unlink(path.c_str());
}

}  // namespace test_ap_beacon
}  // namespace kxtest
