// An adapter without a bus whose port 0 has one peer station in its MAC table, an empty block-ack table
// (block ack in use, no automatic sessions) and an initialised MLME queue.
#pragma once

#include <gtest/gtest.h>

#include "driver/frame/port.h"
#include "driver/linkext/ba_table.h"
#include "driver/mlme/mlme.h"
#include "driver/softap/mac_table.h"
#include "tests/support/adapter_fixture.h"

namespace kxtest {

class BaPeerFixture : public AdapterFixture {
  protected:
    void SetUp() override {
        AdapterFixture::SetUp();
        MacTabPoolInit(pAd);
        MlmeSyncInitMacTab(pPort);
        MlmeQueueInitialize(&pAd->Mlme.Queue);
        ASSERT_EQ(pAd->PortList[pPort->PortNumber], pPort);
        pPort->bActive = TRUE;
        pPort->CommonCfg.BACapability = 0x7034020 & ~BA_CAP_AUTO_BA;
        const UCHAR a[6] = {0x02, 0x00, 0x00, 0x00, 0x03, 0x01};
        peer_ = MacTableInsertEntry(pAd, pPort, a, TRUE);
        ASSERT_NE(peer_, nullptr);
        peer_->BaSizeInUse = 64;
    }

    PMAC_TAB_ENTRY peer_ = nullptr;
};

}  // namespace kxtest
