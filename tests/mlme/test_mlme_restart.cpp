// MlmeRestartStateMachine on port 0 of an adapter the host initialised over the emulated chip: which
// channel the firmware is told to go back to, the end of a scan the operating system waits for, and the
// scan and retry state left behind.
#include <gtest/gtest.h>

#include "driver/frame/nic_cfg.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_ctrl.h"
#include "platform/ndis/ndis_oid_host.h"
#include "sim/device/firmware.h"
#include "tests/support/host_fixture.h"

namespace test_mlme_restart {

constexpr NDIS_OID kOidDot11ScanRequest = 0x0D01030B;

class MlmeRestart : public kxtest::HostFixture {
  protected:
    MlmeRestart() : HostFixture(11) {}
    kxdev::FirmwareState Fw() { return host_.Firmware()->State(); }
};

// Where port 0 goes back to: a SoftAP on the port to its channel, a station to the port's channel unless,
// under logo testing, a link of its own or of Wi-Fi Direct holds the radio where it is.
TEST_F(MlmeRestart, Port0GoesBackToItsChannelUnlessALinkHoldsItUnderLogoTesting) {
    struct Case {
        const char* name;
        UCHAR whql;
        bool infra;
        ULONG p2pStatus;
        BOOLEAN apStart;
        ULONG subtype;
        bool switches;
    } cases[] = {
        {"station", 0, false, 0, FALSE, 0, true},
        {"station with a link", 0, true, 0, FALSE, 0, true},
        {"logo testing, idle", 1, false, 0, FALSE, 0, true},
        {"logo testing, connected", 1, true, 0, FALSE, 0, false},
        {"logo testing, Wi-Fi Direct client up", 1, false, 0x4, FALSE, 0, false},
        {"logo testing, group owner up", 1, false, 0x10, FALSE, 0, false},
        {"logo testing, other Wi-Fi Direct bits", 1, false, 0x8, FALSE, 0, true},
        {"SoftAP", 1, true, 0x10, TRUE, 4, true},
        {"started group owner port", 1, true, 0, TRUE, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pAd->RegistryCfg.OnTestingWHQL = c.whql;
        pPort->OpStatusFlags = c.infra ? fOP_STATUS_INFRA_ON : 0;
        pAd->pP2pCtrll->P2pMsFlags = c.p2pStatus;
        pPort->SoftAP.bAPStart = c.apStart;
        pPort->PortSubtype = c.subtype;
        pPort->Channel = 40;
        pPort->CentralChannel = 38;
        pPort->BBPCurrentBW = BW_40;
        const uint32_t before = Fw().channelSwitches;
        MlmeRestartStateMachine(pAd, pPort);
        const kxdev::FirmwareState s = Fw();
        EXPECT_EQ(s.channelSwitches, before + (c.switches ? 1 : 0));
        if (c.switches) {
            EXPECT_EQ(s.controlChannel, 40);
            EXPECT_EQ(s.centralChannel, 38);
            EXPECT_EQ(s.bandwidth, BW_40);
        }
    }
    pAd->RegistryCfg.OnTestingWHQL = 0;
    pPort->OpStatusFlags = 0;
    pAd->pP2pCtrll->P2pMsFlags = 0;
    pPort->SoftAP.bAPStart = FALSE;
    pPort->PortSubtype = 0;
}

// A scan the operating system waits for ends with the restart: the pending scan request is completed and
// the scan flags (the second-pass mark too) are gone; a scan in parts stays asked for only when it was asked for again;
// the retry counters start from zero.
TEST_F(MlmeRestart, EndsTheScanAndClearsTheScanAndRetryState) {
    for (UCHAR requestedAgain : {0, 1}) {
        SCOPED_TRACE(int(requestedAgain));
        kxsim::NdisHostTakeOidCompletions();
        NDIS_OID_REQUEST scan{};
        scan.RequestType = NdisRequestSetInformation;
        scan.DATA.SET_INFORMATION.Oid = kOidDot11ScanRequest;
        pAd->pNicCfg->PendingOidRequest = &scan;
        pAd->ScanPortNumber = 0;
        pAd->bNeedIndicateScanStatus = 1;
        pAd->bNeedIndicateScanStatus = 1;
        KX_SET_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS);
        pAd->bScanInParts = 1;
        pAd->bScanInPartsRequested = requestedAgain;
        pAd->ScanRetryCount[0] = 2;
        pAd->ScanRetryCount[1] = 3;
        pAd->AuthRetryCount = 3;
        pAd->AssocRetryCount = 2;
        pPort->Mlme.SyncMachine.CurrState = 3;
        pAd->bScanHiddenOnly = 1;  // the restart came during a second pass
        pAd->bScanForConnect = 1;  // of a connect scan

        MlmeRestartStateMachine(pAd, pPort);

        NDIS_STATUS done = NDIS_STATUS_PENDING;
        EXPECT_TRUE(kxsim::NdisHostTakeOidCompletion(&scan, &done));
        EXPECT_EQ(pAd->pNicCfg->PendingOidRequest, nullptr);
        EXPECT_EQ(pAd->bNeedIndicateScanStatus, 0);
        EXPECT_FALSE(KX_TEST_FLAG(pAd, fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS));
        EXPECT_EQ(pAd->bScanInParts, requestedAgain);
        EXPECT_EQ(pAd->ScanRetryCount[0], 0);
        EXPECT_EQ(pAd->ScanRetryCount[1], 0);
        EXPECT_EQ(pAd->AuthRetryCount, 0);
        EXPECT_EQ(pAd->AssocRetryCount, 0);
        EXPECT_EQ(pPort->Mlme.SyncMachine.CurrState, 0u);
        EXPECT_EQ(pAd->bScanHiddenOnly, 0) << "the next scan walks every channel again";
        EXPECT_EQ(pAd->bScanForConnect, 0) << "and drops the old entries of each";
    }
    pAd->bNeedIndicateScanStatus = 0;
    pAd->bScanInParts = 0;
    pAd->bScanInPartsRequested = 0;
}

}  // namespace test_mlme_restart
