// The station's association request as MgntPktConstructAsscReqFrame writes it, for open, WPA, WPA2-PSK and
// WPA2-Enterprise networks with and without a cached PMKID and management-frame protection, WMM with
// U-APSD, HT/VHT on both bands, the channel-14 restriction, the pre-standard HT form, WPS data and the
// operating system's extra elements. Oracles: the RSN/WPA element bytes of 802.11 written out here, and
// tshark dissecting every frame from a radiotap pcap (skipped where tshark is missing).
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/frame/user_cfg.h"
#include "driver/sta/sta_services.h"
#include "platform/ndis/dot11_attrs.h"
#include "sim/air/pcap_writer.h"
#include "tests/mlme/mlme_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace kxtest {
namespace test_assoc_req_frame {

using Bytes = std::vector<UCHAR>;
// Set as the joined BSSID in MlmeAux and also passed to the builder, so the tests expect it in two
// header address fields, at offsets 4 and 16.
const UCHAR kAp[6] = {0x02, 0xA0, 0x00, 0x00, 0x00, 0x01};
// Sixteen different bytes, so a shifted, truncated or reordered copy in the RSN element fails the
// comparison.
const UCHAR kPmkid[16] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8,
                          0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0};

// Body leaves out the id and length bytes. Expected arrays that spell out a whole element are
// therefore compared from their third byte on.
struct Element {
    UCHAR Id;
    Bytes Body;
};

// SetUp leaves an open 2.4 GHz network on channel 6 with HT available. Each test changes only the
// fields its case needs, calls Build, and inspects the result through Ids and Find. Every Build
// also adds its frame to a list shared by the whole suite, which the last test hands to tshark.
class AssocReqFrame : public MlmeFixture {
  protected:
    void SetUp() override {
        MlmeFixture::SetUp();
        const UCHAR own[6] = {0x02, 0x00, 0x4C, 0x00, 0x00, 0x01};
        std::memcpy(pPort->CurrentAddress, own, 6);
        pPort->PortType = PORT_TYPE_EXT_STA;
        MLME_AUX& aux = pPort->MlmeAux;
        std::memcpy(aux.Bssid, kAp, 6);
        aux.SsidLen = 6;
        std::memcpy(aux.Ssid, "kx-net", 6);
        // Rates are in units of 500 kb/s and the top bit marks a basic rate: 0x82 is 1 Mb/s basic
        // and 0x96 is 11 Mb/s basic. The extended list runs from 0x0C, 6 Mb/s, to 0x6C, 54 Mb/s.
        const UCHAR sup[4] = {0x82, 0x84, 0x8B, 0x96};
        const UCHAR ext[8] = {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
        std::memcpy(aux.SupRate, sup, 4);
        aux.SupRateLen = 4;
        std::memcpy(aux.ExtRate, ext, 8);
        aux.ExtRateLen = 8;
        aux.HtCapability.HtCapInfo = 0x016E;
        // The low two bits, the maximum A-MPDU length exponent, start at 3, so the builder's
        // lowering to 2 toward a non-VHT AP is visible as 0x1E.
        aux.HtCapability.AmpduParm = 0x1F;
        aux.HtCapability.MCSSet[0] = 0xFF;
        aux.HtCapabilityLen = SIZE_HT_CAP_IE;
        COMMON_CFG& cfg = pPort->CommonCfg;
        cfg.PhyMode = cfg.InitPhyMode = PHY_11BGN_MIXED;
        cfg.BACapability = 1u << 27;
        // Bit 0 is 20/40 coexistence, which the 5 GHz VHT test expects to be cleared. The bit in
        // byte 7 must survive that change.
        cfg.ExtCapIe[0] = 0x01;
        cfg.ExtCapIe[7] = 0x40;
        cfg.VhtCapability.VhtCapInfo = 0x03807120;
        // Two bits per spatial stream: 0xFFFA ends in binary 1010, so streams 1 and 2 have the
        // value 2 (MCS 0-9) and the other six have 3 (not supported).
        cfg.VhtCapability.RxMcsMap = 0xFFFA;
        cfg.VhtCapability.TxMcsMap = 0xFFFA;
        pPort->ScaningChannel = 6;
        pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_80211_OPEN;
        // The elements the association machine recorded before the builder runs.
        const UCHAR before[6] = {0x00, 0x06, 'k', 'x', '-', 'n'};
        // The builder must keep these six bytes and append any security element behind them. The
        // tests compare them as a plain prefix and never parse them as an element.
        std::memcpy(pAd->StaCfg.ReqVarIEs, before, sizeof(before));
        varLen_ = sizeof(before);
    }

    // Builds the frame; its bytes.
    Bytes Build() {
        // The filler makes bytes the builder skipped stand out from zeros it wrote on purpose.
        buf_.assign(MLME_BUFFER_SIZE, 0xEE);
        ULONG len = 0xFFFF;
        // The capability value 0x0431 and the listen interval 10 come back little-endian at
        // offsets 24 to 27, as 31 04 0A 00.
        MgntPktConstructAsscReqFrame(pAd, pPort, FALSE, 0x0431, kAp, 10, varLen_, buf_.data(), &len);
        EXPECT_LE(len, MLME_BUFFER_SIZE);
        Bytes f(buf_.begin(), buf_.begin() + len);
        // The name is read at this moment, so a test that wants its frame found under another name
        // must set name_ before calling Build.
        captured_.push_back({name_, f, pPort->ScaningChannel});
        return f;
    }
    // The frame's elements in order (the walk stops at the first element running past the end).
    static std::vector<Element> Elements(const Bytes& f) {
        std::vector<Element> out;
        // Elements start after the 24-byte management header, two bytes of capability information
        // and two of listen interval.
        size_t i = 28;
        // The first condition must stay first: it guarantees that both the id and the length byte
        // exist before f[i + 1] is read.
        while (i + 2 <= f.size() && i + 2 + f[i + 1] <= f.size()) {
            out.push_back({f[i], Bytes(f.begin() + i + 2, f.begin() + i + 2 + f[i + 1])});
            i += 2 + f[i + 1];
        }
        // This check runs on every call of Ids or Find, so stray trailing bytes or an element
        // whose length overshoots the frame fail any test that looks at elements.
        EXPECT_EQ(i, f.size()) << "the elements fill the frame";
        return out;
    }
    // An element's key: its id; a vendor element's is 221 + 1000 x its OUI type byte (the Quorin element,
    // which has no type byte, 221 + 1000 x 0x71).
    static int Key(const Element& e) {
        // A vendor element with fewer than four body bytes keeps the plain key 221, which also
        // makes reading Body[3] below valid.
        if (e.Id != 221 || e.Body.size() < 4) return e.Id;
        // Must come before the general rule. Byte 3 of this element holds flags, so with flags 4
        // the general rule would give 4221, the key of a WPS element.
        if (e.Body[0] == 0x02 && e.Body[1] == 0x5A && e.Body[2] == 0x71) return 221 + 1000 * 0x71;
        // The OUI itself is not part of the key: 00-50-F2 type 1 and 00-11-22 type 1 both give
        // 1221.
        return 221 + 1000 * e.Body[3];
    }
    // Element keys in order.
    static std::vector<int> Ids(const Bytes& f) {
        std::vector<int> ids;
        for (const Element& e : Elements(f)) ids.push_back(Key(e));
        return ids;
    }
    // Returns the first match only. An absent element and one with an empty body both give an
    // empty result, so a caller that indexes the result relies on the element being there.
    static Bytes Find(const Bytes& f, int id) {
        for (const Element& e : Elements(f))
            if (Key(e) == id) return e.Body;
        return {};
    }
    // Sets all three cipher fields together, so the group and pairwise suites both end in 04. A
    // test that needs a mixed setup overrides single fields afterwards.
    void Wpa2(ULONG auth) {
        pPort->PortCfg.AuthMode = auth;
        pPort->PortCfg.WepStatus = pPort->PortCfg.PairCipher = pPort->PortCfg.GroupCipher = DOT11_CIPHER_ALGO_CCMP;
    }
    // The AP's entry is the second one, so the builder has to search by BSSID. Taking the first
    // entry would send a PMKID that belongs to 33:33:33:33:33:33.
    void CachePmkid() {
        pAd->PmkidCount = 2;
        std::memset(pAd->PmkidList[0].BSSID, 0x33, 6);
        std::memcpy(pAd->PmkidList[1].BSSID, kAp, 6);
        std::memcpy(pAd->PmkidList[1].PMKID, kPmkid, 16);
    }
    // The station sets both MFPC (0x80) and MFPR (0x40), while the AP sets MFPC alone. The flag
    // for the AP's SHA-256 AKM is what lets the tests expect AKM 5 or 6.
    void Protected() {
        pAd->PmfCfg.RSNCapability = 0x00C0;
        pPort->PortCfg.ApRsnCapability = 0x0080;
        pPort->PortCfg.bApSha256Akm = 1;
    }
    // Reads the length the builder left behind: the recorded prefix plus any security element.
    Bytes ReqVarIEs() const { return Bytes(pAd->StaCfg.ReqVarIEs, pAd->StaCfg.ReqVarIEs + pAd->StaCfg.ReqVarIELen); }

    struct Captured {
        std::string name;
        Bytes frame;
        UCHAR channel;
    };
    // Static because gtest creates a new fixture object for each test; an ordinary member would be
    // gone before the tshark test runs.
    static inline std::vector<Captured> captured_;
    // Defaults to the running test's name. The tshark test looks frames up by this string, so
    // renaming a test it queries means changing the lookup as well.
    std::string name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    Bytes buf_;
    ULONG varLen_ = 0;
};

// The type byte 0x33 is 51, so this key is 51221; it belongs to the 00-90-4C element that carries
// HT capabilities in vendor form.
constexpr int kHtVendor = 221 + 1000 * 0x33;
constexpr int kQuorin = 221 + 1000 * 0x71;
constexpr int kWmm = 221 + 1000 * 0x02;
constexpr int kWpa = 221 + 1000 * 0x01;

// WMM appears because both the station's capability and the AP's EDCA parameters are set; clearing
// the latter removes it, as the next test shows.
TEST_F(AssocReqFrame, OpenNetworkOn24GHzWithHtAndWmm) {
    pPort->CommonCfg.bWmmCapable = TRUE;
    pPort->MlmeAux.APEdcaParm.bValid = TRUE;
    const Bytes f = Build();
    EXPECT_EQ(f[0], 0x00);
    // The three address fields in order: destination, source and BSSID. Destination and BSSID are
    // both the AP.
    EXPECT_EQ(Bytes(f.begin() + 4, f.begin() + 10), Bytes(kAp, kAp + 6));
    EXPECT_EQ(Bytes(f.begin() + 10, f.begin() + 16), Bytes(pPort->CurrentAddress, pPort->CurrentAddress + 6));
    EXPECT_EQ(Bytes(f.begin() + 16, f.begin() + 22), Bytes(kAp, kAp + 6));
    EXPECT_EQ(Bytes(f.begin() + 24, f.begin() + 28), (Bytes{0x31, 0x04, 10, 0}));
    EXPECT_EQ(Ids(f), (std::vector<int>{0, 1, 50, 45, 127, kQuorin, kWmm}));
    // The HT capabilities body begins with two bytes of capability information, so the A-MPDU
    // parameters are at index 2.
    EXPECT_EQ(Find(f, 45)[2] & 3, 2) << "maximum A-MPDU exponent 2 toward a non-VHT AP";
    EXPECT_EQ(pPort->MlmeAux.HtCapability.AmpduParm, 0x1E) << "the change stays in MlmeAux";
    EXPECT_EQ(Find(f, 127), Bytes(pPort->CommonCfg.ExtCapIe, pPort->CommonCfg.ExtCapIe + 8));
    EXPECT_EQ(Find(f, kQuorin), (Bytes{0x02, 0x5A, 0x71, 0, 0, 0, 0}));
    EXPECT_EQ(Find(f, kWmm), (Bytes{0x00, 0x50, 0xF2, 0x02, 0x00, 0x01, 0x00}));
    // The request side for the operating system: no security element was added.
    EXPECT_EQ(pAd->StaCfg.ReqVarIELen, varLen_);
    EXPECT_EQ(pAd->StaCfg.AssocInfo.RequestIELength, varLen_);
    // With six recorded bytes the offset is 46: response elements are placed straight behind the
    // request ones, which begin at 40.
    EXPECT_EQ(pAd->StaCfg.AssocInfo.OffsetResponseIEs, varLen_ + 40);
    EXPECT_EQ(Bytes(pAd->AssocReqFrame, pAd->AssocReqFrame + pAd->AssocReqFrameLen), f);
    EXPECT_EQ(pPort->bQueueEapIdentity, 1);
}

TEST_F(AssocReqFrame, WmmQosInfoCarriesTheUapsdSettingsOnlyWhenBothSidesTakeUapsd) {
    COMMON_CFG& cfg = pPort->CommonCfg;
    cfg.bWmmCapable = TRUE;
    pPort->MlmeAux.APEdcaParm.bValid = TRUE;
    cfg.bAPSDCapable = TRUE;
    cfg.bAPSDAC_BE = TRUE;
    cfg.bAPSDAC_VO = TRUE;
    cfg.MaxSPLength = 2;
    // Index 6 is the QoS information byte, after the OUI, type, subtype and version.
    EXPECT_EQ(Find(Build(), kWmm)[6], 0x00) << "the AP does not take U-APSD";
    pPort->MlmeAux.APEdcaParm.bAPSDCapable = TRUE;
    // Best effort contributes 0x08, voice 0x01 and the service period length 2 << 5 = 0x40,
    // together 0x49. Background and video were not enabled and stay clear.
    EXPECT_EQ(Find(Build(), kWmm)[6], 0x08 | 0x01 | (2 << 5));
    pPort->MlmeAux.APEdcaParm.bValid = FALSE;
    for (int id : Ids(Build())) EXPECT_NE(id, kWmm) << "no WMM toward an AP without EDCA parameters";
}

TEST_F(AssocReqFrame, Wpa2PskWithoutPmkid) {
    Wpa2(DOT11_AUTH_ALGO_RSNA_PSK);
    CachePmkid();  // a PMKID is never sent for PSK
    const Bytes f = Build();
    // The length 0x16 is 22: version 2, group suite 4, pairwise count and suite 6, AKM count and
    // suite 6, capabilities 2 and PMKID count 2. The zero PMKID count is written out, not omitted.
    const Bytes rsn = {0x30, 0x16, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F,
                       0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(Find(f, 48), Bytes(rsn.begin() + 2, rsn.end()));
    const Bytes before = {0x00, 0x06, 'k', 'x', '-', 'n'};  // what the caller recorded
    Bytes expected(before.size() + rsn.size());
    std::copy(before.begin(), before.end(), expected.begin());
    std::copy(rsn.begin(), rsn.end(), expected.begin() + before.size());
    EXPECT_EQ(ReqVarIEs(), expected);
    // Six recorded bytes plus the 24-byte element give 30, and so a response offset of 70.
    EXPECT_EQ(pAd->StaCfg.AssocInfo.RequestIELength, expected.size());
    EXPECT_EQ(pAd->StaCfg.AssocInfo.OffsetResponseIEs, expected.size() + 40);
}

TEST_F(AssocReqFrame, RsnElementsOfTheSecurityCases) {
    // Each element is the 22-byte basic body plus options: 16 bytes for a PMKID and 4 for the
    // group management cipher. The protected PSK case has 26 (0x1A) and a zero PMKID count
    // although a PMKID is cached.
    struct Case {
        const char* name;
        ULONG auth;
        bool pmkid;
        bool protect;
        Bytes element;
    } cases[] = {
        {"WPA2-Enterprise, cached PMKID", DOT11_AUTH_ALGO_RSNA, true, false,
         [] {
             // 22 + 16 = 38, or 0x26. The AKM is 1 (802.1X) and the PMKID count is 1.
             Bytes e = {0x30, 0x26, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F,
                        0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x01, 0x00, 0x00, 0x01, 0x00};
             e.insert(e.end(), kPmkid, kPmkid + 16);
             return e;
         }()},
        {"WPA2-PSK, protected, SHA-256 AKM", DOT11_AUTH_ALGO_RSNA_PSK, true, true, {0x30, 0x1A, 0x01, 0x00, 0x00, 0x0F,
                                                                                    0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F,
                                                                                    0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F,
                                                                                    0xAC, 0x06, 0xC0, 0x00, 0x00, 0x00,
                                                                                    0x00, 0x0F, 0xAC, 0x06}},
        {"WPA2-Enterprise, protected, cached PMKID", DOT11_AUTH_ALGO_RSNA, true, true,
         [] {
             // 22 + 16 + 4 = 42, or 0x2A. AKM 5 is 802.1X with SHA-256, and the group management
             // cipher follows the PMKID.
             Bytes e = {0x30, 0x2A, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F,
                        0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x05, 0xC0, 0x00, 0x01, 0x00};
             e.insert(e.end(), kPmkid, kPmkid + 16);
             e.insert(e.end(), {0x00, 0x0F, 0xAC, 0x06});
             return e;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wpa2(c.auth);
        // All cases share one adapter, so what an earlier case set is cleared before the helpers
        // run. bApSha256Akm is not cleared here, which is why the unprotected case stands first.
        pAd->PmkidCount = 0;
        pAd->PmfCfg.RSNCapability = 0;
        pPort->PortCfg.ApRsnCapability = 0;
        if (c.pmkid) CachePmkid();
        if (c.protect) Protected();
        name_ = c.name;
        const Bytes f = Build();
        EXPECT_EQ(Find(f, 48), Bytes(c.element.begin() + 2, c.element.end()));
        const Bytes v = ReqVarIEs();
        // Each build starts again from varLen_, so elements of earlier cases do not pile up. The
        // fatal check also keeps the iterator arithmetic below within the vector.
        ASSERT_EQ(v.size(), varLen_ + c.element.size());
        EXPECT_EQ(Bytes(v.begin() + varLen_, v.end()), c.element);
    }
}

TEST_F(AssocReqFrame, ProtectionNeedsCcmpAndBothMfpcBits) {
    Wpa2(DOT11_AUTH_ALGO_RSNA_PSK);
    Protected();
    // Takes back only the AP's capability; its SHA-256 flag stays set, so AKM 2 below shows that
    // the flag alone is not enough.
    pPort->PortCfg.ApRsnCapability = 0;
    Bytes rsn = Find(Build(), 48);
    ASSERT_EQ(rsn.size(), 22u);
    // The AKM suite occupies body bytes 14 to 17 (2 + 4 + 2 + 4 + 2 = 14), so index 17 is its
    // type.
    EXPECT_EQ(rsn[17], 2) << "PSK without the AP's MFPC";
    pPort->PortCfg.ApRsnCapability = 0x80;
    // Only WepStatus changes; the pairwise and group ciphers remain CCMP. A length of 22 means the
    // four bytes of the group management cipher are missing.
    pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_TKIP;
    EXPECT_EQ(Find(Build(), 48).size(), 22u) << "no BIP without CCMP";
    // Forcing SHA-256 changes the AKM type from 2 to 6 without adding the group management cipher,
    // so the length stays 22.
    pAd->PmfCfg.ForceSha256 = 1;
    rsn = Find(Build(), 48);
    ASSERT_EQ(rsn.size(), 22u);
    EXPECT_EQ(rsn[17], 6) << "the forced SHA-256 AKM";
}

TEST_F(AssocReqFrame, WpaPskWithTkipGroupAndCcmpPairwise) {
    pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_WPA_PSK;
    pPort->PortCfg.GroupCipher = DOT11_CIPHER_ALGO_TKIP;
    pPort->PortCfg.PairCipher = DOT11_CIPHER_ALGO_CCMP;
    const Bytes f = Build();
    // Again 22 bytes, but made up differently: OUI and type 4, version 2, group suite 4, pairwise
    // 6 and AKM 6, with no capabilities or PMKID count. The group suite ends in 02 (TKIP), the
    // pairwise one in 04 (CCMP).
    const Bytes wpa = {0xDD, 0x16, 0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02,
                       0x01, 0x00, 0x00, 0x50, 0xF2, 0x04, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02};
    EXPECT_EQ(Find(f, kWpa), Bytes(wpa.begin() + 2, wpa.end()));
    const Bytes v = ReqVarIEs();
    EXPECT_EQ(Bytes(v.begin() + varLen_, v.end()), wpa);
    // A running WPS exchange leaves the WPA element out.
    pPort->WscControl.WscState = 3;
    for (int id : Ids(Build())) EXPECT_NE(id, kWpa);
}

TEST_F(AssocReqFrame, ChannelFourteenRestrictionDropsHtVhtAndQuorin) {
    pPort->ScaningChannel = 14;
    pPort->Ch14BOnly = 1;
    EXPECT_EQ(Ids(Build()), (std::vector<int>{0, 1, 50}));
    // Channel 14 alone does not restrict anything: with the flag off, HT, extended capabilities
    // and the Quorin element all return.
    pPort->Ch14BOnly = 0;
    EXPECT_EQ(Ids(Build()), (std::vector<int>{0, 1, 50, 45, 127, kQuorin}));
}

TEST_F(AssocReqFrame, FiveGigahertzVhtAnnouncesVhtAndClearsTheCoexistenceBit) {
    pPort->ScaningChannel = 36;
    pPort->CommonCfg.PhyMode = PHY_11VHT;
    pPort->CommonCfg.DesiredVhtPhy.bVhtEnable = TRUE;
    pPort->MlmeAux.bVhtValid = 1;
    // All eight OFDM rates fit in the supported rates element, so the extended rates element (50)
    // disappears from the expected list.
    pPort->MlmeAux.ExtRateLen = 0;
    const UCHAR ofdm[8] = {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};
    std::memcpy(pPort->MlmeAux.SupRate, ofdm, 8);
    pPort->MlmeAux.SupRateLen = 8;
    Bytes f = Build();
    EXPECT_EQ(Ids(f), (std::vector<int>{0, 1, 45, 127, 191, kQuorin}));
    EXPECT_EQ(Find(f, 45)[2] & 3, 3) << "maximum A-MPDU exponent 3 toward a VHT AP";
    EXPECT_EQ(Find(f, 127)[0], 0x00);
    EXPECT_EQ(Find(f, 127)[7], 0x40);
    // The structure can be compared byte for byte: its 4 bytes of capabilities and 8 of MCS maps
    // are the 12-byte element body.
    const UCHAR* v = reinterpret_cast<const UCHAR*>(&pPort->CommonCfg.VhtCapability);
    EXPECT_EQ(Find(f, 191), Bytes(v, v + 12));
    // The test-bed switch adds an operating-mode notification (20 MHz, one stream).
    pAd->SigmaOpModeInAssocReq = 1;
    name_ = "FiveGigahertzVhtWithOperatingMode";
    f = Build();
    EXPECT_EQ(Ids(f), (std::vector<int>{0, 1, 45, 127, 191, 199, kQuorin}));
    EXPECT_EQ(Find(f, 199), Bytes{0x00});
    // VHT off on 5 GHz: neither extended capabilities nor VHT.
    pPort->CommonCfg.DesiredVhtPhy.bVhtEnable = FALSE;
    pAd->SigmaOpModeInAssocReq = 0;
    EXPECT_EQ(Ids(Build()), (std::vector<int>{0, 1, 45, kQuorin}));
}

TEST_F(AssocReqFrame, HtNeedsAnHtPhyModeOrTheWcnRule) {
    pPort->CommonCfg.PhyMode = PHY_11BG_MIXED;
    // InitPhyMode is still an HT mode here, so this shows that the initial mode alone does not
    // bring HT in.
    EXPECT_EQ(Ids(Build()), (std::vector<int>{0, 1, 50, kQuorin}));
    pPort->MlmeAux.bWCN = TRUE;
    EXPECT_EQ(Ids(Build()), (std::vector<int>{0, 1, 50, 45, 127, kQuorin})) << "initial PHY mode HT and WCN";
    // The AP announced HT only in the pre-standard vendor form.
    pPort->CommonCfg.PhyMode = PHY_11BGN_MIXED;
    pAd->StaActive.SupportedHtPhy.bPreNHt = 1;
    const Bytes f = Build();
    // The vendor form takes the place of element 45 in the same position and does not accompany
    // it.
    EXPECT_EQ(Ids(f), (std::vector<int>{0, 1, 50, kHtVendor, 127, kQuorin}));
    const Bytes v = Find(f, kHtVendor);
    ASSERT_EQ(v.size(), 30u);
    EXPECT_EQ(Bytes(v.begin(), v.begin() + 4), (Bytes{0x00, 0x90, 0x4C, 0x33}));
    // Compared after Build because the builder adjusts the A-MPDU exponent in MlmeAux; a copy
    // taken earlier would still hold the old value.
    const UCHAR* ht = reinterpret_cast<const UCHAR*>(&pPort->MlmeAux.HtCapability);
    EXPECT_EQ(Bytes(v.begin() + 4, v.end()), Bytes(ht, ht + 26));
}

TEST_F(AssocReqFrame, QuorinFeatureBitNeedsBothSides) {
    pPort->bQuorinIeFeature = 1;
    // Index 3 is the first byte after the OUI. The station's own feature bit leaves it 0 until the
    // AP's flags also carry 0x04.
    EXPECT_EQ(Find(Build(), kQuorin)[3], 0);
    pPort->MlmeAux.QuorinIeFlags = 0x04;
    EXPECT_EQ(Find(Build(), kQuorin)[3], 4);
}

TEST_F(AssocReqFrame, WpsDataAndTheOperatingSystemsExtraElementsFollowTheSecurityElement) {
    Wpa2(DOT11_AUTH_ALGO_RSNA_PSK);
    pPort->WscControl.WscState = 3;
    pAd->WSC20Testbed = 8;
    Bytes wps = {0xDD, 0x0A, 0x00, 0x50, 0xF2, 0x04, 0x10, 0x4A, 0x00, 0x01, 0x10, 0x00};
    wps.resize(12);
    wps[11] = 0x10;
    pPort->WscControl.WscEnAssociateIE = 1;
    pPort->WscControl.WscCustomizedIESize = static_cast<USHORT>(wps.size());
    pPort->WscControl.WscCustomizedIEData = wps.data();
    Bytes extra = {0xDD, 0x08, 0x00, 0x11, 0x22, 0x01, 0xAA, 0xBB, 0xCC, 0xDD};
    pPort->pAssocRequestIE = extra.data();
    pPort->AssocRequestIELen = static_cast<ULONG>(extra.size());
    // An all-ones BSSID makes the extra elements apply to whichever network is joined.
    std::memset(pPort->AssocRequestIEBssid, 0xFF, 6);
    Bytes f = Build();
    // The last key, 1221, is not a WPA element: it is the extra 00-11-22 element, whose type byte
    // happens to be 1.
    EXPECT_EQ(Ids(f), (std::vector<int>{0, 1, 50, 45, 127, kQuorin, 48, 221 + 1000 * 0x04, 221 + 1000 * 0x01}));
    // The extra elements are the last 10 bytes, and the 12 bytes of WPS data sit directly before
    // them.
    EXPECT_EQ(Bytes(f.end() - 10, f.end()), extra);
    EXPECT_EQ(Bytes(f.end() - 22, f.end() - 10), wps);
    // Extra elements meant for another network stay out; the RSN element is left out while WPS runs
    // on the test bed that asks so.
    pPort->AssocRequestIEBssid[0] = 0x02;
    pAd->WSC20Testbed = 8 | 4;
    name_ = "WpsRunWithoutRsn";
    f = Build();
    EXPECT_EQ(Ids(f), (std::vector<int>{0, 1, 50, 45, 127, kQuorin, 221 + 1000 * 0x04}));
    // These fields point into vectors local to this test, so they are cleared before the vectors
    // are destroyed.
    pPort->pAssocRequestIE = nullptr;
    pPort->AssocRequestIELen = 0;
    pPort->WscControl.WscCustomizedIEData = nullptr;
}

TEST_F(AssocReqFrame, OversizeExtraElementsAreLeftOutRatherThanOverrunTheBuffer) {
    // As large as the whole buffer, so it cannot fit behind the header and the elements already
    // written.
    Bytes extra(MLME_BUFFER_SIZE, 0xDD);
    pPort->pAssocRequestIE = extra.data();
    pPort->AssocRequestIELen = static_cast<ULONG>(extra.size());
    std::memset(pPort->AssocRequestIEBssid, 0xFF, 6);
    const Bytes f = Build();
    // Takes this frame off the shared list, so the tshark test does not see it.
    captured_.pop_back();
    EXPECT_EQ(Ids(f), (std::vector<int>{0, 1, 50, 45, 127, kQuorin}));
    pPort->pAssocRequestIE = nullptr;
    pPort->AssocRequestIELen = 0;
}

// Every frame the other tests built, written to one pcap: tshark dissects each one cleanly and finds the
// fields written above.
TEST_F(AssocReqFrame, ZzTsharkDissectsEveryFrame) {
    // gtest runs a suite's tests in definition order by default, so this one must stay last to see
    // all the frames. Run alone it skips; run with only some of the others, the lookups below
    // return "(not built)" and fail.
    if (captured_.empty()) GTEST_SKIP() << "run with the other tests";
    if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    // The process id keeps runs that go on at the same time from writing to the same file.
    const std::string path = ::testing::TempDir() + "assoc_req_" + std::to_string(getpid()) + ".pcap";
    {
        // The inner block ends the writer's lifetime before tshark opens the file.
        kxsim::PcapWriter w;
        ASSERT_TRUE(w.Open(path));
        uint64_t tsf = 0;
        for (const Captured& c : captured_)
            ASSERT_TRUE(w.Write(c.frame.data(), c.frame.size(), c.channel, 2, -40, tsf += 1000));
    }
    const std::vector<DissectedFrame> d = Dissect(path);
    // Fatal, because the loop below uses the same index for both lists.
    ASSERT_EQ(d.size(), captured_.size());
    std::map<std::string, size_t> index;
    for (size_t i = 0; i < d.size(); ++i) {
        SCOPED_TRACE(captured_[i].name);
        EXPECT_EQ(d[i].typeSubtype, "0x0000");
        EXPECT_FALSE(d[i].malformed);
        EXPECT_FALSE(d[i].expertError);
        EXPECT_EQ(d[i].bytes, captured_[i].frame);
        // tshark numbers frames from 1. emplace keeps the first frame of a name, so for a test
        // that builds several, such as the WPA one, the lookup gets the first, which still has its
        // WPA element.
        index.emplace(captured_[i].name, i + 1);
    }
    // Prints the requested fields of one frame, separated by spaces, with repeated values joined
    // by commas. Only the frame number reaches the command line, so names may contain spaces and
    // commas.
    auto fields = [&](const std::string& name, const std::string& f) {
        if (!index.count(name)) return std::string("(not built)");
        std::string out = RunCommand("tshark -n -r " + path + " -Y frame.number==" + std::to_string(index[name]) +
                                     " -T fields -E separator=/s -E aggregator=, " + f + " 2>/dev/null");
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    };
    EXPECT_EQ(fields("Wpa2PskWithoutPmkid",
                     "-e wlan.rsn.gcs.type -e wlan.rsn.pcs.type -e wlan.rsn.akms.type "
                     "-e wlan.rsn.pmkid.count"),
              "4 4 2 0");
    EXPECT_EQ(fields("WPA2-Enterprise, cached PMKID", "-e wlan.rsn.akms.type -e wlan.rsn.pmkid.count"), "1 1");
    EXPECT_EQ(fields("WPA2-PSK, protected, SHA-256 AKM",
                     "-e wlan.rsn.akms.type -e wlan.rsn.capabilities -e wlan.rsn.gmcs.type"),
              "6 0x00c0 6");
    EXPECT_EQ(fields("WPA2-Enterprise, protected, cached PMKID", "-e wlan.rsn.akms.type -e wlan.rsn.pmkid.count"),
              "5 1");
    // tshark prints this AKM suite as one decimal number, so the expected text is built from
    // 0x0050F202, which is 5304834.
    EXPECT_EQ(fields("WpaPskWithTkipGroupAndCcmpPairwise",
                     "-e wlan.wfa.ie.wpa.mcs.type -e wlan.wfa.ie.wpa.ucs.type -e wlan.wfa.ie.wpa.akms"),
              "2 4 " + std::to_string(0x0050F202))
        << "AKM suite 00-50-F2-02 (PSK)";
    EXPECT_EQ(fields("OpenNetworkOn24GHzWithHtAndWmm",
                     "-e wlan.ht.ampduparam.maxlength -e wlan.extcap.b0 "
                     "-e wlan.wfa.ie.wme.qos_info"),
              "0x02 1 0x00");
    // The exponent stays 3 and the coexistence bit reads 0, against 2 and 1 in the open 2.4 GHz
    // frame above. The VHT value is the one set in SetUp.
    EXPECT_EQ(fields("FiveGigahertzVhtAnnouncesVhtAndClearsTheCoexistenceBit",
                     "-e wlan.ht.ampduparam.maxlength -e wlan.extcap.b0 -e wlan.vht.capabilities"),
              "0x03 0 0x03807120");
    // After a failure the pcap stays in the temporary directory and can be opened by hand.
    if (!HasFailure()) unlink(path.c_str());
}

}  // namespace test_assoc_req_frame
}  // namespace kxtest
