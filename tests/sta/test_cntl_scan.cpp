// The connection-control machine's requests that lead to no join: the operating system's scan while
// connected and during a connection, the PMKID candidate list of a WPA2-Enterprise link (indicated only when
// it changed) and the direct-link requests for the DLS and TDLS machines. Effects read: the requests queued
// for the worker machines, the machine's state, the direct-link tables and the indications the operating
// system received (the PMKID list's bytes read at their offsets in the native record).
#include <gtest/gtest.h>

#include "driver/linkext/linkext.h"
#include "driver/usb/hif_cfg.h"
#include "tests/sta/cntl_fixture.h"

namespace test_cntl_scan {

using kxtest::CntlFixture;
using kxtest::Le32;
using kxtest::V6;
using kxtest::WorkerRequest;

// The operating system's scan request (DOT11_SCAN_REQUEST_V2) for one SSID, active.
std::vector<UCHAR> ScanRequestFor(const char* ssid) {
    std::vector<UCHAR> r(56 + 36, 0);
    auto put = [&](size_t off, ULONG v) { std::memcpy(r.data() + off, &v, 4); };
    put(0, 3);   // any BSS type
    put(12, 1);  // active
    put(20, 0);  // SSIDs at the start of the variable part
    put(24, 1);
    const ULONG len = static_cast<ULONG>(std::strlen(ssid));
    put(56, len);
    std::memcpy(r.data() + 60, ssid, len);
    return r;
}

class CntlScan : public CntlFixture {};

TEST_F(CntlScan, ScanWhileConnectedGoesToTheSyncMachine) {
    pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
    const auto req = ScanRequestFor("kx-net");
    Send(CNTL_OID_DOT11_SCAN_REQUEST, req.data(), static_cast<ULONG>(req.size()));
    const WorkerRequest scan = OnlyRequest();
    EXPECT_EQ(scan.Machine, MLME_MACHINE_SYNC);
    EXPECT_EQ(scan.MsgType, KX2_MLME_SCAN_REQ);
    MLME_SCAN_REQ_STRUCT s{};
    ASSERT_EQ(scan.Body.size(), sizeof(s));
    std::memcpy(&s, scan.Body.data(), sizeof(s));
    EXPECT_EQ(s.ScanType, SCAN_ACTIVE);
    ASSERT_EQ(s.NumOfSsids, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Ssids[0].ucSSID), s.Ssids[0].uSSIDLength), "kx-net");
    EXPECT_EQ(State(), CNTL_WAIT_OID_LIST_SCAN);

    pAd->bNeedIndicateScanStatus = 1;
    Confirm(KX2_SCAN_CONF, 0);
    EXPECT_EQ(State(), CNTL_IDLE);
    EXPECT_EQ(TakeCodes(), std::vector<NDIS_STATUS>{NDIS_STATUS_DOT11_SCAN_CONFIRM});
    // The link was not touched.
    EXPECT_EQ(pPort->OpStatusFlags & fOP_STATUS_MEDIA_CONNECTED, fOP_STATUS_MEDIA_CONNECTED);
}

TEST_F(CntlScan, ScanDuringAJoinIsConfirmedAtOnce) {
    AddBss(kApA, "kx-net", 1, -40);
    Send(CNTL_OID_DOT11_CONNECT_REQUEST);
    TakeRequests();
    TakeIndications();
    pAd->bNeedIndicateScanStatus = 1;
    const auto req = ScanRequestFor("");
    Send(CNTL_OID_DOT11_SCAN_REQUEST, req.data(), static_cast<ULONG>(req.size()));
    EXPECT_TRUE(TakeRequests().empty());
    EXPECT_EQ(State(), CNTL_WAIT_JOIN);
    const auto ind = TakeIndications();
    ASSERT_EQ(ind.size(), 1u);
    EXPECT_EQ(ind[0].code, NDIS_STATUS_DOT11_SCAN_CONFIRM);
    EXPECT_EQ(Le32(ind[0].buffer, 0), 0u);  // success
}

TEST_F(CntlScan, FastRoamRescanLooksForTheRequestedSsid) {
    pAd->bFastRoamRescan = 1;
    std::memcpy(pPort->MlmeAux.Ssid, "kx-net", 6);
    pPort->MlmeAux.SsidLen = 6;
    std::vector<UCHAR> r(60, 0);
    const ULONG active = 1;
    std::memcpy(r.data() + 12, &active, 4);  // active, no SSID
    Send(CNTL_OID_DOT11_SCAN_REQUEST, r.data(), static_cast<ULONG>(r.size()));
    MLME_SCAN_REQ_STRUCT s{};
    const WorkerRequest scan = OnlyRequest();
    ASSERT_EQ(scan.Body.size(), sizeof(s));
    std::memcpy(&s, scan.Body.data(), sizeof(s));
    ASSERT_EQ(s.NumOfSsids, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Ssids[0].ucSSID), s.Ssids[0].uSSIDLength), "kx-net");
    EXPECT_EQ(s.BssType, 3);
}

// The frames handed to the management ring from index `from` on.
std::vector<std::vector<UCHAR>> MgmtFramesSince(PADAPTER pAd, UCHAR from) {
    std::vector<std::vector<UCHAR>> out;
    for (UCHAR i = from; i != pAd->pHifCfg->PushMgmtIndex; i = static_cast<UCHAR>((i + 1) % PRIO_RING_SIZE)) {
        const auto& s = pAd->pHifCfg->MgmtRing[i];
        if (s.Valid && s.pBuffer != nullptr) out.emplace_back(s.pBuffer, s.pBuffer + s.Length);
    }
    return out;
}

// After the operating system's scan, a link that runs 20/40 coexistence (the port's option, an AP link, the
// coexistence mark of link up in the adapter and the port) reports to its AP; any other link sends nothing.
TEST_F(CntlScan, ScanEndSendsTheCoexistenceReportOnlyOnACoexistenceLink) {
    constexpr ULONG kCoexMark = 0x00010000;  // what link up sets when the AP manages 20/40 coexistence
    constexpr ULONG kCoexOption = 1u << 27;
    struct Case {
        const char* name;
        ULONG option;
        ULONG portFlags;
        ULONG adapterFlags;
        bool report;
    } cases[] = {
        {"coexistence link", kCoexOption, fOP_STATUS_INFRA_ON | kCoexMark, kCoexMark, true},
        {"option off", 0, fOP_STATUS_INFRA_ON | kCoexMark, kCoexMark, false},
        {"not with an AP", kCoexOption, kCoexMark, kCoexMark, false},
        {"adapter not marked", kCoexOption, fOP_STATUS_INFRA_ON | kCoexMark, 0, false},
        {"port not marked", kCoexOption, fOP_STATUS_INFRA_ON, kCoexMark, false},
    };
    std::memcpy(pPort->PortCfg.Bssid, kApA, 6);
    PMAC_TAB_ENTRY pAp = MacTableInsertEntry(pAd, pPort, kApA, TRUE);
    ASSERT_NE(pAp, nullptr);
    ASSERT_EQ(MacTabGetWcidByRole(pPort, ROLE_WLANIDX_AP), pAp->wcid);
    pPort->CommonCfg.Bss2040CoexistCtrl = 0x04;  // the report asks for 20 MHz
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pPort->CommonCfg.BACapability = (pPort->CommonCfg.BACapability & ~kCoexOption) | c.option;
        pPort->OpStatusFlags = c.portFlags | fOP_STATUS_MEDIA_CONNECTED;
        pAd->OpStatusFlags = (pAd->OpStatusFlags & ~kCoexMark) | c.adapterFlags;
        pPort->CntlMachine.CurrState = CNTL_WAIT_OID_LIST_SCAN;
        const UCHAR mark = pAd->pHifCfg->PushMgmtIndex;
        Confirm(KX2_SCAN_CONF, 0);
        EXPECT_EQ(State(), CNTL_IDLE);
        const auto sent = MgmtFramesSince(pAd, mark);
        if (!c.report) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        const std::vector<UCHAR>& f = sent[0];
        ASSERT_GE(f.size(), 29u);
        EXPECT_EQ(f[0], 0xD0);                                                   // action frame
        EXPECT_EQ(std::vector<UCHAR>(f.begin() + 4, f.begin() + 10), V6(kApA));  // to the AP
        // Public action, 20/40 BSS coexistence management, its element with the 20 MHz request.
        EXPECT_EQ(std::vector<UCHAR>(f.begin() + 24, f.begin() + 29), (std::vector<UCHAR>{4, 0, 72, 1, 0x04}));
    }
}

class CntlPmkid : public CntlFixture {
  protected:
    static constexpr UCHAR kApD[6] = {0x02, 0xAA, 0x00, 0x00, 0x00, 0x0D};
    static constexpr UCHAR kGone[6] = {0x02, 0xAA, 0x00, 0x00, 0x00, 0x0E};
    void SetUp() override {
        CntlFixture::SetUp();
        pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_RSNA;
        pPort->PortCfg.WepStatus = pPort->PortCfg.UnicastCipherAlgorithm = DOT11_CIPHER_ALGO_CCMP;
        pPort->PortCfg.SavedCipher = DOT11_CIPHER_ALGO_CCMP;
        pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
        std::memcpy(pPort->PortCfg.Ssid, "kx-ent", 6);
        pPort->PortCfg.SsidLen = 6;
        std::memcpy(pPort->PortCfg.Bssid, kApA, 6);
    }
    BSS_ENTRY& AddRsn(const UCHAR* bssid, CHAR rssi, bool preauth) {
        BSS_ENTRY& e = AddBss(bssid, "kx-ent", 1, rssi);
        e.Privacy = 1;
        e.AuthMode = DOT11_AUTH_ALGO_RSNA;
        e.WepStatus = DOT11_CIPHER_ALGO_CCMP;
        e.RsnCipher.PairCipher = e.RsnCipher.GroupCipher = DOT11_CIPHER_ALGO_CCMP;
        e.RsnCipher.RsnCapability = preauth ? 0x0001 : 0;
        return e;
    }
    // An operating-system scan ends.
    void ScanEnds() {
        pPort->CntlMachine.CurrState = CNTL_WAIT_OID_LIST_SCAN;
        Confirm(KX2_SCAN_CONF, 0);
    }
    std::vector<kxsim::StatusIndicationRecord> PmkidLists() {
        std::vector<kxsim::StatusIndicationRecord> v;
        for (const auto& r : TakeIndications())
            if (r.code == NDIS_STATUS_DOT11_PMKID_CANDIDATE_LIST) v.push_back(r);
        return v;
    }
};

TEST_F(CntlPmkid, ListOfTheThreeStrongestIsIndicatedOnlyWhenItChanged) {
    AddRsn(kApB, -70, false);
    AddRsn(kApA, -40, true);
    AddRsn(kApOther, -50, false);
    AddRsn(kApD, -80, true);
    ScanEnds();
    auto lists = PmkidLists();
    ASSERT_EQ(lists.size(), 1u);
    const auto& b = lists[0].buffer;
    ASSERT_EQ(b.size(), 12u + 3 * 12);
    EXPECT_EQ(b[0], 0x80);
    EXPECT_EQ(b[1], 1);
    EXPECT_EQ(b[2] | (b[3] << 8), 12);
    EXPECT_EQ(Le32(b, 4), 3u);
    EXPECT_EQ(Le32(b, 8), 12u);
    EXPECT_EQ(std::vector<UCHAR>(b.begin() + 12, b.begin() + 18), V6(kApA));
    EXPECT_EQ(Le32(b, 20), 1u);  // pre-authentication
    EXPECT_EQ(std::vector<UCHAR>(b.begin() + 24, b.begin() + 30), V6(kApOther));
    EXPECT_EQ(Le32(b, 32), 0u);
    EXPECT_EQ(std::vector<UCHAR>(b.begin() + 36, b.begin() + 42), V6(kApB));

    ScanEnds();  // the same three strongest
    EXPECT_TRUE(PmkidLists().empty());

    pAd->ScanTab.BssEntry[3].Rssi = -30;  // kApD now among the three
    ScanEnds();
    lists = PmkidLists();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(std::vector<UCHAR>(lists[0].buffer.begin() + 12, lists[0].buffer.begin() + 18), V6(kApD));
}

TEST_F(CntlPmkid, TheSavedEnterpriseApIsAddedWhenOutOfSight) {
    AddRsn(kApA, -40, false);
    BSS_ENTRY gone = pAd->ScanTab.BssEntry[0];
    std::memcpy(gone.Bssid, kGone, 6);
    pPort->LastRsnaBssEntry = gone;
    ScanEnds();
    const auto lists = PmkidLists();
    ASSERT_EQ(lists.size(), 1u);
    ASSERT_EQ(Le32(lists[0].buffer, 4), 2u);
    EXPECT_EQ(std::vector<UCHAR>(lists[0].buffer.begin() + 24, lists[0].buffer.begin() + 30), V6(kGone));
}

// The AP a deauthentication took the station from leaves the scan table with the link; the list of the next
// link still names it, as link down kept it.
TEST_F(CntlPmkid, TheEnterpriseApLeftAtLinkDownStaysACandidate) {
    AddRsn(kGone, -40, true);
    AddRsn(kApA, -60, false);
    std::memcpy(pPort->PortCfg.Bssid, kGone, 6);
    MlmeCntLinkDown(pPort, TRUE);
    ASSERT_EQ(BssTableSearchByBssid(&pAd->ScanTab, kGone), BSS_NOT_FOUND);
    TakeIndications();

    // The next link, to the other AP of the network.
    std::memcpy(pPort->PortCfg.Ssid, "kx-ent", 6);
    pPort->PortCfg.SsidLen = 6;
    std::memcpy(pPort->PortCfg.Bssid, kApA, 6);
    pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
    ScanEnds();
    const auto lists = PmkidLists();
    ASSERT_EQ(lists.size(), 1u);
    const auto& b = lists[0].buffer;
    ASSERT_EQ(Le32(b, 4), 2u);
    EXPECT_EQ(std::vector<UCHAR>(b.begin() + 12, b.begin() + 18), V6(kApA));
    EXPECT_EQ(std::vector<UCHAR>(b.begin() + 24, b.begin() + 30), V6(kGone));
    EXPECT_EQ(Le32(b, 32), 1u);  // its pre-authentication bit as the AP announced it
}

TEST_F(CntlPmkid, OnlyAnEnterpriseLinkHasAList) {
    AddRsn(kApA, -40, false);
    pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_RSNA_PSK;
    MlmeCntCheckPMKIDCandidate(pPort);
    pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_RSNA;
    pPort->OpStatusFlags &= ~fOP_STATUS_MEDIA_CONNECTED;
    MlmeCntCheckPMKIDCandidate(pPort);
    EXPECT_TRUE(PmkidLists().empty());
}

class CntlDirectLink : public CntlFixture {
  protected:
    static constexpr UCHAR kPeer1[6] = {0x02, 0x77, 0, 0, 0, 1};
    static constexpr UCHAR kPeer2[6] = {0x02, 0x77, 0, 0, 0, 2};
    void SetUp() override {
        CntlFixture::SetUp();
        pPort->DLSCapable = 1;
        pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
    }
    void Request(const UCHAR* peer, UCHAR valid, USHORT timeout) {
        RT_802_11_DLS r{};
        r.TimeOut = timeout;
        std::memcpy(r.MacAddr, peer, 6);
        r.Valid = valid;
        UCHAR body[160] = {};  // the utility's whole request; the record leads it
        std::memcpy(body, &r, sizeof(r));
        Send(CNTL_ZEV_OID_N6_SET_DLS_PARAM, body, sizeof(body));
    }
    // Entry 0 holds an established DLS link (status 2) to the peer, its time-out 30 s.
    DLS_ENTRY& LinkUpInEntryZero(const UCHAR* peer) {
        DLS_ENTRY& e0 = pAd->DLSEntry[0];
        std::memcpy(e0.MacAddr, peer, 6);
        e0.Valid = 1;
        e0.Status = 2;
        e0.TimeOut = 30;
        return e0;
    }
    static PVOID EntryOf(const WorkerRequest& w) {
        PVOID p = nullptr;
        if (w.Body.size() >= sizeof(PVOID)) std::memcpy(&p, w.Body.data(), sizeof(PVOID));
        return p;
    }
    static USHORT ReasonOf(const WorkerRequest& w) {
        USHORT r = 0;
        if (w.Body.size() >= sizeof(PVOID) + 2) std::memcpy(&r, w.Body.data() + sizeof(PVOID), 2);
        return r;
    }
};

TEST_F(CntlDirectLink, DlsRequestForANewPeerRestartsEntryZero) {
    pPort->DirectMode = 0;
    DLS_ENTRY& e0 = LinkUpInEntryZero(kPeer1);
    Request(kPeer2, 1, 60);
    const auto reqs = TakeRequests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].Machine, MLME_MACHINE_DLS);
    EXPECT_EQ(reqs[0].MsgType, KX2_MLME_DLS_TEARDOWN);
    EXPECT_EQ(ReasonOf(reqs[0]), 37);
    EXPECT_EQ(reqs[1].MsgType, KX2_MLME_DLS_REQ);
    EXPECT_EQ(EntryOf(reqs[1]), &e0);
    EXPECT_EQ(V6(e0.MacAddr), V6(kPeer2));
    EXPECT_EQ(e0.TimeOut, 60);
    EXPECT_EQ(e0.CountDownTimer, 60);
    EXPECT_EQ(e0.Valid, 1);
}

// The tear-down of the old link names its peer through entry 0, read when the DLS machine takes it from the
// queue: by then the entry must still hold the old peer, or the old peer is never told and keeps its side of
// the link (and the new peer gets a tear-down for a link it never had). Taken in queue order, as the handler
// takes them: the tear-down reaches the old peer, the set-up the new one.
TEST_F(CntlDirectLink, ADlsRestartTearsTheOldLinkDownWithTheOldPeer) {
    pPort->DirectMode = 0;
    DLS_ENTRY& e0 = LinkUpInEntryZero(kPeer1);
    RT_802_11_DLS r{};
    r.TimeOut = 60;
    std::memcpy(r.MacAddr, kPeer2, 6);
    r.Valid = 1;
    UCHAR body[160] = {};
    std::memcpy(body, &r, sizeof(r));
    MlmeEnqueue(pAd, pPort, MLME_MACHINE_CNTL, CNTL_ZEV_OID_N6_SET_DLS_PARAM, sizeof(body), body);
    std::vector<std::vector<UCHAR>> tornDown, setUp;  // the peer each request's entry named when taken
    MLME_QUEUE_ELEM* m = nullptr;
    while (MlmeDequeue(&pAd->Mlme.Queue, &m)) {
        if (m->Machine == MLME_MACHINE_CNTL) {
            MlmeCntlMachinePerformAction(pAd, &pPort->CntlMachine, m);
        } else if (m->Machine == MLME_MACHINE_DLS && m->MsgLen >= sizeof(PVOID)) {
            DLS_ENTRY* e = nullptr;
            std::memcpy(&e, m->Msg, sizeof(PVOID));
            if (m->MsgType == KX2_MLME_DLS_TEARDOWN) tornDown.push_back(V6(e->MacAddr));
            if (m->MsgType == KX2_MLME_DLS_REQ) setUp.push_back(V6(e->MacAddr));
        }
        m->Occupied = FALSE;
        m->MsgLen = 0;
    }
    EXPECT_EQ(tornDown, std::vector<std::vector<UCHAR>>{V6(kPeer1)});
    EXPECT_EQ(setUp, std::vector<std::vector<UCHAR>>{V6(kPeer2)});
    EXPECT_EQ(V6(e0.MacAddr), V6(kPeer2));
    EXPECT_EQ(e0.TimeOut, 60);
    EXPECT_EQ(e0.Valid, 1);
}

TEST_F(CntlDirectLink, DlsRequestsNeedAnAssociatedDlsPort) {
    pPort->DirectMode = 0;
    pPort->OpStatusFlags &= ~fOP_STATUS_INFRA_ON;
    Request(kPeer1, 1, 60);
    pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON;
    pPort->DLSCapable = 0;
    Request(kPeer1, 1, 60);
    EXPECT_TRUE(TakeRequests().empty());
    EXPECT_EQ(pAd->DLSEntry[0].Valid, 0);
}

TEST_F(CntlDirectLink, TdlsRequestForAnEstablishedLinkTearsDownAndSetsUpAgain) {
    pPort->DirectMode = 1;
    TdlsLinkEntry& t = pAd->StaCfg.TDLSEntry[2];
    std::memcpy(t.MacAddr, kPeer1, 6);
    t.Valid = 1;
    t.Status = TDLS_MODE_CONNECTED;
    Request(kPeer1, 1, 10);
    const auto reqs = TakeRequests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].Machine, MLME_MACHINE_TDLS);
    EXPECT_EQ(reqs[0].MsgType, KX2_MLME_TDLS_TEARDOWN_REQ);
    EXPECT_EQ(ReasonOf(reqs[0]), 26);
    EXPECT_EQ(EntryOf(reqs[0]), &t);
    EXPECT_EQ(reqs[1].MsgType, KX2_MLME_TDLS_SETUP_REQ);
    EXPECT_EQ(reqs[1].Body.size(), sizeof(TdlsMlmeRequest));
    EXPECT_EQ(t.Valid, 1);  // the request's bytes again
    EXPECT_EQ(t.TimeOut, 10);
}

TEST_F(CntlDirectLink, TdlsRequestForANewPeerTakesAFreeSlot) {
    pPort->DirectMode = 1;
    pAd->StaCfg.TDLSEntry[0].Valid = 1;
    std::memcpy(pAd->StaCfg.TDLSEntry[0].MacAddr, kPeer2, 6);
    Request(kPeer1, 1, 10);
    const WorkerRequest setup = OnlyRequest();
    EXPECT_EQ(setup.MsgType, KX2_MLME_TDLS_SETUP_REQ);
    EXPECT_EQ(EntryOf(setup), &pAd->StaCfg.TDLSEntry[1]);
    EXPECT_EQ(ReasonOf(setup), 1);
    EXPECT_EQ(V6(pAd->StaCfg.TDLSEntry[1].MacAddr), V6(kPeer1));
    // A tear-down for a peer without a link changes nothing.
    const UCHAR stranger[6] = {0x02, 0x77, 0, 0, 0, 9};
    Request(stranger, 0, 10);
    EXPECT_TRUE(TakeRequests().empty());
}

TEST(TdlsSearchLinkIdTable, FreeFoundAndFull) {
    auto ad = std::make_unique<ADAPTER>();
    const UCHAR a[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(TdlsSearchLinkId(ad.get(), a), -1);
    for (ULONG i = 0; i < MAX_NUM_OF_TDLS_ENTRY; ++i) {
        ad->StaCfg.TDLSEntry[i].Valid = 1;
        ad->StaCfg.TDLSEntry[i].MacAddr[5] = static_cast<UCHAR>(i);
    }
    EXPECT_EQ(TdlsSearchLinkId(ad.get(), a), static_cast<INT>(MAX_NUM_OF_TDLS_ENTRY));
    std::memcpy(ad->StaCfg.TDLSEntry[3].MacAddr, a, 6);
    EXPECT_EQ(TdlsSearchLinkId(ad.get(), a), 3);
}

}  // namespace test_cntl_scan
