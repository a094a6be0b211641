// An adapter record with port 0 whose MLME is set up by MlmeInit and taken down by MlmeHalt, with the
// internal command lists (no command thread: queued commands stay in the lists for the test to read).
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "driver/frame/internal_cmd.h"
#include "driver/frame/ndis_common.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/mac_table.h"
#include "driver/usb/hif_cfg.h"
#include "tests/mlme/fw_cmd_recorder.h"
#include "tests/support/adapter_fixture.h"

namespace kxtest {

class MlmeFixture : public AdapterFixture {
  protected:
    void SetUp() override {
        AdapterFixture::SetUp();
        KxInitInternalCmdQueues(pAd);
        MacTabPoolInit(pAd);  // software control sets the pool up before the MLME creates its timers
        ASSERT_EQ(MlmeInit(pAd), NDIS_STATUS_SUCCESS);
        // No firmware here: the commands that link up and link down send are recorded instead.
        if (pAd->chipOps.SendFwMsg == nullptr) RecordFwCmds(pAd);
    }
    void TearDown() override {
        if (pAd != nullptr) {
            MlmeHalt(pAd, pPort);
            // Management frames the test's actions queued and no bus took (as the halt empties them).
            NdisCommonCleanUpMLMEWaitQueue(pAd);
            NdisCommonCleanUpMLMEBulkOutQueue(pAd);
            DrainCommands();
            KxFreeInternalCmdPool(pAd);
            KxFreeMsgCmdPool(pAd);
        }
        AdapterFixture::TearDown();
    }
    // The ids of the commands queued since the last drain, both threads' lists, records returned.
    std::vector<ULONG> DrainCommands() {
        std::vector<ULONG> ids;
        for (auto [q, lock] : {std::pair{&pAd->pHifCfg->CmdQ, &pAd->pHifCfg->CmdQLock},
                               std::pair{&pAd->pP2pCtrll->CmdQ, &pAd->pP2pCtrll->CmdQLock}}) {
            for (;;) {
                PINTERNAL_CMD p = nullptr;
                NdisAcquireSpinLock(lock);
                KxPopInternalCmd(q, &p);
                NdisReleaseSpinLock(lock);
                if (p == nullptr) break;
                ids.push_back(p->CmdId);
                KxReturnInternalCmdBuffer(pAd, p);
            }
        }
        return ids;
    }
};

}  // namespace kxtest
