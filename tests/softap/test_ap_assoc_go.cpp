// The group owner's association step without a bus (both word sizes): which key the authenticator of a
// WPA2-PSK station takes (the group's passphrase unless a WPS credential is stored for the station), and
// when the utility is asked for its pseudo ad hoc profile (the group's size against the infrastructure
// link, the last event, a profile already running).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/frame/port.h"
#include "driver/p2p/p2p_cfg.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/ap.h"
#include "driver/softap/mac_table.h"
#include "tests/support/adapter_fixture.h"

namespace test_ap_assoc_go {

const UCHAR kGoRsn[20] = {1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 2, 0, 0};
const char kGroupPhrase[] = "group phrase of the owner";

class GoAssocStep : public kxtest::AdapterFixture {
  protected:
    void SetUp() override {
        AdapterFixture::SetUp();
        ASSERT_NE(pAd->pP2pCtrll, nullptr);
        MacTabPoolInit(pAd);
        MlmeSyncInitMacTab(pPort);
        pPort->PortSubtype = PORTSUBTYPE_P2PGO;
        P2pGroupTabInit(pAd);
        std::memcpy(pPort->P2PCfg.GoPassphrase, kGroupPhrase, sizeof(kGroupPhrase) - 1);
        pPort->P2PCfg.GoPassphraseLen = sizeof(kGroupPhrase) - 1;
    }
    PMAC_TAB_ENTRY Station(UCHAR last) {
        const UCHAR a[6] = {0x02, 0x6D, 0x00, 0x00, 0x00, last};
        return MacTableInsertEntry(pAd, pPort, a, TRUE);
    }
    // A legacy WPA2-PSK station admitted by the group owner.
    void AdmitPsk(PMAC_TAB_ENTRY e) {
        ApAssocGoBuildAssociation(pAd, pPort, e, kGoRsn, sizeof(kGoRsn), nullptr, 0, nullptr, 0, nullptr, 0);
    }
    std::string AuthPhrase() const {
        return std::string(reinterpret_cast<const char*>(pPort->P2PCfg.GoAuthPhrase), pPort->P2PCfg.GoAuthPhraseLen);
    }
};

TEST_F(GoAssocStep, TheGroupsPassphraseIsTheKeyUnlessAWpsCredentialIsStoredForTheStation) {
    PMAC_TAB_ENTRY a = Station(1);
    ASSERT_NE(a, nullptr);
    AdmitPsk(a);
    EXPECT_EQ(AuthPhrase(), kGroupPhrase);

    // A station with a stored credential keeps the key field as it is.
    PlatformZeroMemory(pPort->P2PCfg.GoAuthPhrase, sizeof(pPort->P2PCfg.GoAuthPhrase));
    pPort->P2PCfg.GoAuthPhraseLen = 0;
    PMAC_TAB_ENTRY b = Station(2);
    ASSERT_NE(b, nullptr);
    P2P_CREDENTIAL_ENTRY& cred = pAd->pP2pCtrll->CrednTab[0];
    cred.Valid = 1;
    std::memcpy(cred.Addr, b->Addr, 6);
    AdmitPsk(b);
    EXPECT_EQ(AuthPhrase(), "");
    EXPECT_EQ(b->P2pInfo.P2pClientState, static_cast<ULONG>(P2PSTATE_NONP2P_PSK));

    // A length byte past the 64-byte field takes nothing of it.
    pPort->P2PCfg.GoPassphraseLen = 200;
    PMAC_TAB_ENTRY c = Station(3);
    ASSERT_NE(c, nullptr);
    AdmitPsk(c);
    EXPECT_EQ(pPort->P2PCfg.GoAuthPhraseLen, 0);
}

struct ProfileCase {
    const char* name;
    int stations;  // in the group, the new one included
    bool infraOn;  // port 0's infrastructure link
    ULONG lastEvent;
    bool running;   // the utility's profile runs already
    UCHAR pseudo;   // expected pseudo-profile flag
    UCHAR request;  // expected profile request flag
};

TEST_F(GoAssocStep, ThePseudoProfileIsAskedForWhileTheGroupIsSmall) {
    const ProfileCase cases[] = {
        {"first station, no infrastructure link", 1, false, 0, false, 1, 1},
        {"second station, no infrastructure link", 2, false, 0, false, 0, 0},
        {"second station beside an infrastructure link", 2, true, 0, false, 1, 1},
        {"third station beside an infrastructure link", 3, true, 0, false, 0, 0},
        {"the last event asked already", 1, false, 7, false, 1, 0},
        {"a profile runs already", 1, false, 0, true, 1, 0},
    };
    for (const ProfileCase& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<PMAC_TAB_ENTRY> group;
        for (int i = 0; i < k.stations; ++i) group.push_back(Station(static_cast<UCHAR>(0x10 + i)));
        PMAC_TAB_ENTRY e = group.back();
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(pPort->MacTab.Size, static_cast<ULONG>(k.stations));
        if (k.infraOn) {
            pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON;
        } else {
            pPort->OpStatusFlags &= ~fOP_STATUS_INFRA_ON;
        }
        pPort->P2PCfg.P2pUserEvent = k.lastEvent;
        pAd->bP2pPseudoAdhocRunning = k.running ? 1 : 0;
        pPort->P2PCfg.bProfileRequest = 1;
        AdmitPsk(e);
        EXPECT_EQ(pPort->P2PCfg.bPseudoAdhocProfile, k.pseudo);
        EXPECT_EQ(pPort->P2PCfg.bProfileRequest, k.request);
        EXPECT_EQ(pPort->P2PCfg.bFirstClient, 1);
        for (PMAC_TAB_ENTRY g : group) {
            UCHAR addr[6];
            std::memcpy(addr, g->Addr, 6);
            MacTableDeleteAndResetEntry(pAd, pPort, g->wcid, addr, TRUE);
        }
    }
    // A WPS station asks for nothing.
    PMAC_TAB_ENTRY w = Station(0x30);
    ASSERT_NE(w, nullptr);
    pPort->P2PCfg.bProfileRequest = 1;
    pPort->P2PCfg.bPseudoAdhocProfile = 0;
    pPort->P2PCfg.P2pUserEvent = 0;
    pAd->bP2pPseudoAdhocRunning = 0;
    ApAssocGoBuildAssociation(pAd, pPort, w, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
    EXPECT_EQ(pPort->WscControl.WscState, 5);
    EXPECT_EQ(pPort->P2PCfg.bProfileRequest, 0);
    EXPECT_EQ(pPort->P2PCfg.bPseudoAdhocProfile, 0);
}

}  // namespace test_ap_assoc_go
