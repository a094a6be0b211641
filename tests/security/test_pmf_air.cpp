// The SA Query machine over the simulated air, with a tester playing the access point of a secured CCMP
// link under management-frame protection: an unprotected deauthentication is answered by SA Query
// requests (one at once, then one every 201 ms, each with a new random transaction identifier) until the
// response with the latest identifier comes, or until the one-second confirm time-out disconnects; the
// access point's own SA Query requests are answered with their identifier.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>

#include "driver/chip/key_install.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/user_cfg.h"
#include "driver/sta/ht_cfg.h"
#include "driver/vendoroid/vendor_request.h"
#include "driver/vendoroid/vendoroid.h"
#include "tests/security/supplicant_air_fixture.h"
#include "tests/support/air_evidence.h"
#include "tests/support/tshark_oracle.h"

namespace kxtest {
namespace test_pmf_air {

using kxpeer::Bytes;

const kxpeer::Mac kAp = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x61};

class SaQuery : public SupplicantAir {
  protected:
    void SetUp() override {
        SupplicantAir::SetUp();
        Link(kAp, true, true, Bytes(32, 0x5A));
        pAd->StaCfg.WpaState = 0;
        pAd->PmfCfg.RSNCapability = PMF_RSN_CAP_MFPC;
        pPort->PortCfg.ApRsnCapability = PMF_RSN_CAP_MFPC;
        pAd->StaCfg.PortSecured = 1;
        pAd->PmfCfg.TransactionID = 0x0100;
        // The link's pairwise CCMP key in the chip: the access point's robust action frames come protected.
        PMAC_TAB_ENTRY pAp = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
        ASSERT_NE(pAp, nullptr);
        CIPHER_KEY key{};
        key.CipherAlg = CIPHER_AES;
        key.KeyLen = 16;
        std::memcpy(key.Key, tk_.data(), 16);
        ASSERT_EQ(AsicAddRemoveKey(pAd, pPort, 1, 0, 0, pAp->wcid, 1, &key, kAp.data()), NDIS_STATUS_SUCCESS);
        RunMs(2);
        heard_.clear();
    }
    // A management frame from the access point to the station; an action frame goes CCMP-protected.
    void Mgmt(uint8_t fc0, const Bytes& body) {
        Bytes f(24, 0);
        f[0] = fc0;
        std::memcpy(&f[4], pPort->CurrentAddress, 6);
        std::memcpy(&f[10], kAp.data(), 6);
        std::memcpy(&f[16], kAp.data(), 6);
        f[22] = static_cast<uint8_t>(seq_ << 4);
        f[23] = static_cast<uint8_t>(seq_ >> 4);
        ++seq_;
        Bytes frame;
        if (fc0 == 0xD0) {
            frame = kxpeer::CcmpEncrypt(tk_, f, body, ++pn_, 0);
        } else {
            frame = f;
            kxpeer::Put(frame, body);
        }
        air_->Transmit(tester_, frame.data(), frame.size(), 2);
        RunMs(3);
    }
    // The SA Query frames the station sent since the last call: (action, identifier) of each.
    std::vector<std::pair<int, uint16_t>> Queries() {
        std::vector<std::pair<int, uint16_t>> out;
        for (const auto& f : heard_) {
            if (f.size() < 28 || f[0] != 0xD0 || std::memcmp(&f[10], pPort->CurrentAddress, 6) != 0 || f[24] != 8)
                continue;
            EXPECT_EQ(kxpeer::MacAt(&f[4]), kAp);
            EXPECT_EQ(kxpeer::MacAt(&f[16]), kAp);
            EXPECT_EQ(f.size(), 28u);
            out.emplace_back(f[25], static_cast<uint16_t>(f[26] | (f[27] << 8)));
        }
        heard_.clear();
        return out;
    }
    // Runs the medium and the MLME, taking the internal commands queued meanwhile (the command thread
    // does not run here): their ids are kept in cmds_.
    void Run(ULONG ms) {
        for (ULONG t = 0; t < ms; t += 20) {
            RunMs(20);
            for (;;) {
                PINTERNAL_CMD p = nullptr;
                NdisAcquireSpinLock(&pAd->pHifCfg->CmdQLock);
                KxPopInternalCmd(&pAd->pHifCfg->CmdQ, &p);
                NdisReleaseSpinLock(&pAd->pHifCfg->CmdQLock);
                if (p == nullptr) break;
                cmds_.push_back(p->CmdId);
                KxReturnInternalCmdBuffer(pAd, p);
            }
        }
    }
    bool DisconnectQueued() const {
        return std::find(cmds_.begin(), cmds_.end(), KX_CMD_DISCONNECT_REQUEST) != cmds_.end();
    }
    std::vector<ULONG> cmds_;
    const Bytes tk_ = Bytes(16, 0x6B);
    uint64_t pn_ = 0;
    ULONG State() const { return pPort->Mlme.SaQueryMachine.CurrState; }
};

TEST_F(SaQuery, AnUnprotectedDeauthenticationIsCheckedAndTheLatestResponseEndsTheQuery) {
    Mgmt(0xC0, {0x07, 0x00});
    auto q = Queries();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].first, 0);
    EXPECT_EQ(State(), SA_QUERY_CONFIRM);
    Run(201 * 3 + 10);
    auto more = Queries();
    ASSERT_EQ(more.size(), 3u);
    q.insert(q.end(), more.begin(), more.end());
    // Each request has a new identifier, not the last one plus one: nobody answers a request unseen.
    for (size_t i = 1; i < q.size(); ++i) {
        EXPECT_NE(q[i].second, q[i - 1].second);
        EXPECT_NE(q[i].second, static_cast<uint16_t>(q[i - 1].second + 1));
    }
    // A response to an earlier request does not end it; the latest one does.
    const uint16_t earlier = q[2].second, latest = q[3].second;
    Mgmt(0xD0, {8, 1, static_cast<uint8_t>(earlier), static_cast<uint8_t>(earlier >> 8)});
    EXPECT_EQ(State(), SA_QUERY_CONFIRM);
    Mgmt(0xD0, {8, 1, static_cast<uint8_t>(latest), static_cast<uint8_t>(latest >> 8)});
    EXPECT_EQ(State(), SA_QUERY_IDLE);
    heard_.clear();
    Run(1500);
    EXPECT_TRUE(Queries().empty());
    EXPECT_FALSE(DisconnectQueued());
    EXPECT_NE(pPort->PortCfg.DesiredBSSIDList[0][0], 0xFF);
}

TEST_F(SaQuery, WithoutAResponseTheStationDisconnectsAfterOneSecond) {
    pAd->bSetDesiredBSSIDListFromQuorinUI = 1;
    Mgmt(0xA0, {0x06, 0x00});  // a disassociation, reason 6
    ASSERT_EQ(Queries().size(), 1u);
    Run(1100);
    const auto q = Queries();
    EXPECT_GE(q.size(), 4u);
    EXPECT_LE(q.size(), 5u);
    EXPECT_EQ(State(), SA_QUERY_IDLE);
    EXPECT_TRUE(DisconnectQueued());
    EXPECT_EQ(Bytes(pPort->PortCfg.DesiredBSSIDList[0], pPort->PortCfg.DesiredBSSIDList[0] + 6), Bytes(6, 0xFF));
    EXPECT_EQ(pPort->PortCfg.DesiredBSSIDCount, 1u);
    EXPECT_TRUE(pPort->AcceptAnyBSSID);
    EXPECT_EQ(pAd->bSetDesiredBSSIDListFromQuorinUI, 0);
    Run(600);
    EXPECT_TRUE(Queries().empty());  // the requests stopped with the time-out
}

TEST_F(SaQuery, OnlyReasonsSixAndSevenOnASecuredProtectedLinkStartAQuery) {
    Mgmt(0xC0, {0x03, 0x00});  // reason 3: the ordinary deauthentication handling
    EXPECT_TRUE(Queries().empty());
    pAd->StaCfg.PortSecured = 2;
    Mgmt(0xC0, {0x07, 0x00});
    EXPECT_TRUE(Queries().empty());
    EXPECT_EQ(State(), SA_QUERY_IDLE);
}

TEST_F(SaQuery, TheAccessPointsRequestIsAnsweredWithItsIdentifier) {
    Mgmt(0xD0, {8, 0, 0x34, 0x12});
    auto q = Queries();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0], (std::pair<int, uint16_t>{1, 0x1234}));
    EXPECT_EQ(pAd->PmfCfg.TransactionID, 0x0100);  // a response leaves the station's own counter alone
    // Too short: no answer.
    Mgmt(0xD0, {8, 0, 0x35});
    EXPECT_TRUE(Queries().empty());
    // Not while the association machine waits for its response.
    pPort->Mlme.AssocMachine.CurrState = 1;
    Mgmt(0xD0, {8, 0, 0x36, 0x12});
    EXPECT_TRUE(Queries().empty());
    pPort->Mlme.AssocMachine.CurrState = 0;
    // Nor while a query of the station's own runs.
    Mgmt(0xC0, {0x07, 0x00});
    ASSERT_EQ(Queries().size(), 1u);
    Mgmt(0xD0, {8, 0, 0x37, 0x12});
    for (const auto& [action, id] : Queries()) EXPECT_EQ(action, 0) << id;
}

// The certification test actions: one frame per run, then the one-shot bytes read back 0.
TEST_F(SaQuery, TheTestActionsSendOneFrameEachAndClearTheirBytes) {
    PMF_CFG& c = pAd->PmfCfg;
    c.SendDeauth = 1;
    c.Unprotected = 1;
    c.RunTests = 1;
    PmfControl(pAd, pPort);
    RunMs(3);
    std::vector<Bytes> deauths;
    for (const auto& f : heard_)
        if (f.size() >= 26 && f[0] == 0xC0 && std::memcmp(&f[10], pPort->CurrentAddress, 6) == 0) deauths.push_back(f);
    heard_.clear();
    ASSERT_EQ(deauths.size(), 1u);
    EXPECT_EQ(deauths[0].size(), 26u);
    EXPECT_EQ(kxpeer::MacAt(&deauths[0][4]), kAp);
    EXPECT_EQ(deauths[0][24], 3);
    EXPECT_EQ(deauths[0][1] & 0x40, 0);
    EXPECT_EQ(c.Unprotected, 0);
    EXPECT_EQ(c.RunTests, 0);
    // The SA Query action: one request with the next identifier.
    c.SendDeauth = 0;
    c.SendSaQuery = 1;
    PmfControl(pAd, pPort);
    RunMs(3);
    auto q = Queries();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].first, 0);
    EXPECT_EQ(q[0].second, pAd->PmfCfg.TransactionID);
    // Nothing while protection is not in force on the link.
    pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_TKIP;
    c.RunTests = 1;
    PmfControl(pAd, pPort);
    RunMs(3);
    EXPECT_TRUE(Queries().empty());
    EXPECT_EQ(c.RunTests, 0);
}

// The association test actions as the utility asks for them (the protection-control set with its run
// byte): an authentication and then an association request, or a reassociation request, to the access
// point; tshark reads each frame: element order, the Quorin capability byte (6 in the association, 4 in
// the reassociation), the RSN element with the BIP group management suite and the SHA-256 AKM the access
// point announced, the current access point of the reassociation. Neither request is recorded for the
// operating system.
TEST_F(SaQuery, TheAssociationTestActionsSendTheFramesTsharkReads) {
    if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    MLME_AUX& aux = pPort->MlmeAux;
    std::memcpy(aux.Bssid, kAp.data(), 6);
    const char ssid[] = "kx-pmf";
    aux.SsidLen = 6;
    std::memcpy(aux.Ssid, ssid, 6);
    const UCHAR rates[] = {0x82, 0x84, 0x8B, 0x96};
    aux.SupRateLen = sizeof(rates);
    std::memcpy(aux.SupRate, rates, sizeof(rates));
    const UCHAR ext[] = {0x0C, 0x12, 0x18, 0x24};
    aux.ExtRateLen = sizeof(ext);
    std::memcpy(aux.ExtRate, ext, sizeof(ext));
    aux.Alg = 0;
    aux.CapabilityInfo = 0x0431;
    aux.APEdcaParm.bValid = TRUE;
    aux.HtCapabilityLen = 0;  // a non-HT network: no HT elements
    pAd->AssocListenInterval = 3;
    pPort->PortCfg.bApSha256Akm = 1;
    pPort->PortCfg.PairCipher = DOT11_CIPHER_ALGO_CCMP;
    pPort->PortCfg.GroupCipher = DOT11_CIPHER_ALGO_CCMP;
    pAd->StaCfg.ReqVarIELen = 0;
    const std::string pcap = ::testing::TempDir() + "pmf_tests_" + std::to_string(getpid()) + ".pcap";
    ASSERT_TRUE(air_->OpenPcap(pcap));

    auto run = [&](UCHAR authAssoc, UCHAR reassoc) {
        UCHAR control[PMF_CONTROL_LEN] = {};
        control[0] = 1;  // MFPC
        control[5] = authAssoc;
        control[6] = reassoc;
        control[11] = 1;  // RunTests
        ULONG read = 0, written = 0, needed = 0;
        VENDOR_OID_REQUEST r{};
        r.pBytesWritten = &written;
        r.PortNumber = 0;
        r.Oid = 0xFFF1013F;
        r.InformationBuffer = control;
        r.InformationBufferLength = sizeof(control);
        r.pBytesRead = &read;
        r.pBytesNeeded = &needed;
        EXPECT_EQ(ZevOidSetMfpControl(pAd, &r), NDIS_STATUS_SUCCESS);
        RunMs(5);
        EXPECT_EQ(pAd->PmfCfg.RunTests, 0);
    };
    run(1, 0);
    run(0, 1);
    // An HT network: HT and extended capabilities join both requests, in each one's order.
    aux.HtCapabilityLen = SIZE_HT_CAP_IE;
    pPort->CommonCfg.PhyMode = PHY_11BGN_MIXED;
    pPort->CommonCfg.BACapability |= 1u << 27;
    run(1, 0);
    run(0, 1);
    // Channel 14 under its restriction: no HT and, in the association request, no Quorin element.
    pPort->Ch14BOnly = 1;
    pPort->Channel = 14;
    run(1, 0);
    run(0, 1);
    // Back on channel 6, with U-APSD on both sides (best effort and voice, service period 2) and the power
    // capability on: the WMM element's QoS info asks for U-APSD, the power capability joins both requests;
    // with a WPS exchange under way the reassociation request carries no RSN element.
    pPort->Ch14BOnly = 0;
    pPort->Channel = 6;
    pPort->CommonCfg.bAPSDCapable = TRUE;
    aux.APEdcaParm.bAPSDCapable = TRUE;
    pPort->CommonCfg.bAPSDAC_BE = TRUE;
    pPort->CommonCfg.bAPSDAC_VO = TRUE;
    pPort->CommonCfg.MaxSPLength = 2;
    pAd->StaCfg.bPowerCapability = 1;
    run(1, 0);
    pPort->WscControl.WscState = 1;
    run(0, 1);
    pPort->WscControl.WscState = 0;
    air_->ClosePcap();
    EXPECT_EQ(pAd->StaCfg.ReqVarIELen, 0) << "the test requests are not recorded";

    auto fields = [&](const std::string& filter, const std::string& f) {
        std::string out = RunCommand("tshark -n -r " + pcap + " -Y '" + filter + "' -T fields -E separator=/s " +
                                     "-E aggregator=, " + f + " 2>/dev/null");
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    };
    const std::string own = AirAddress(pPort->CurrentAddress);
    const std::string from = "wlan.sa==" + own + " && ";
    auto firstAssocNumber = [&] {
        std::string n = fields(from + "wlan.fc.type_subtype==0x0000", "-e frame.number");
        return n.substr(0, n.find('\n'));
    };
    // One authentication per association test, none with the reassociation.
    EXPECT_EQ(fields(from + "wlan.fc.type_subtype==0x000b",
                     "-e wlan.da -e wlan.fixed.auth.alg -e wlan.fixed.auth_seq "
                     "-e wlan.fixed.status_code"),
              std::string("02:aa:bb:cc:dd:61 0 0x0001 0x0000\n02:aa:bb:cc:dd:61 0 0x0001 0x0000\n") +
                  "02:aa:bb:cc:dd:61 0 0x0001 0x0000\n02:aa:bb:cc:dd:61 0 0x0001 0x0000");
    EXPECT_EQ(fields(from + "wlan.fc.type_subtype==0x0000",
                     "-e wlan.da -e wlan.fixed.capabilities -e wlan.fixed.listen_ival -e wlan.tag.number "
                     "-e wlan.wfa.ie.wme.qos_info"),
              "02:aa:bb:cc:dd:61 0x0431 0x0003 0,1,50,221,221,48 0x00\n"
              "02:aa:bb:cc:dd:61 0x0431 0x0003 0,1,50,45,127,221,221,48 0x00\n"
              "02:aa:bb:cc:dd:61 0x0431 0x0003 0,1,50,221,48 0x00\n"
              "02:aa:bb:cc:dd:61 0x0431 0x0003 0,1,50,45,127,221,221,33,48 0x49")
        << "elements without HT, with HT, on channel 14 (Quorin, WMM, RSN), with U-APSD and power capability";
    EXPECT_EQ(fields(from + "wlan.fc.type_subtype==0x0000 && frame.number<=" + firstAssocNumber(),
                     "-e wlan.rsn.gcs.type -e wlan.rsn.pcs.type -e wlan.rsn.akms.type -e wlan.rsn.gmcs.type"),
              "4 4 6 6")
        << "CCMP, SHA-256 PSK AKM, BIP";
    EXPECT_EQ(fields(from + "wlan.fc.type_subtype==0x0002",
                     "-e wlan.da -e wlan.fixed.current_ap -e wlan.tag.number -e wlan.rsn.gmcs.type"),
              "02:aa:bb:cc:dd:61 02:aa:bb:cc:dd:61 0,1,50,221,221,48 6\n"
              "02:aa:bb:cc:dd:61 02:aa:bb:cc:dd:61 0,1,50,221,45,127,221,48 6\n"
              "02:aa:bb:cc:dd:61 02:aa:bb:cc:dd:61 0,1,50,221,221,48 6\n"
              "02:aa:bb:cc:dd:61 02:aa:bb:cc:dd:61 0,1,50,221,45,127,221,33 ")
        << "SSID, rates, WMM, HT with extended capabilities, Quorin (always), power capability, RSN (none during WPS)";
    // The Quorin element's first capability byte: 6 in the association request, 4 in the reassociation.
    auto quorinByte = [&](const std::string& subtype) {
        for (const DissectedFrame& d : Dissect(pcap)) {
            if (d.typeSubtype != subtype || d.bytes.size() < 24) continue;
            size_t at = 24 + (subtype == "0x0002" ? 10 : 4);
            for (; at + 2 <= d.bytes.size(); at += 2 + d.bytes[at + 1])
                if (d.bytes[at] == 221 && d.bytes[at + 1] == 7 && d.bytes[at + 2] == 0x02 && d.bytes[at + 3] == 0x5A &&
                    d.bytes[at + 4] == 0x71)
                    return static_cast<int>(d.bytes[at + 5]);
        }
        return -1;
    };
    EXPECT_EQ(quorinByte("0x0000"), 6);
    EXPECT_EQ(quorinByte("0x0002"), 4);
    if (!HasFailure()) unlink(pcap.c_str());
}

}  // namespace test_pmf_air
}  // namespace kxtest
