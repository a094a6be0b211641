// An adapter record with port 0, its MAC table and the Wi-Fi Direct control block (no bus), for the tests
// of the Wi-Fi Direct core on both word sizes.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "driver/frame/port.h"
#include "driver/mlme/mlme.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/softap/mac_table.h"
#include "tests/support/adapter_fixture.h"

namespace kxtest {

using Mac = std::array<UCHAR, 6>;

class P2pCoreFixture : public AdapterFixture {
  protected:
    void SetUp() override {
        AdapterFixture::SetUp();
        MacTabPoolInit(pAd);
        MlmeSyncInitMacTab(pPort);
        static const UCHAR kOwn[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
        std::memcpy(pPort->CurrentAddress, kOwn, 6);
        ctl = pAd->pP2pCtrll;
        cfg = &pPort->P2PCfg;
    }
    void SetChannels(std::initializer_list<UCHAR> channels) {
        pAd->HwCfg.ChannelListNum = 0;
        for (UCHAR c : channels) pAd->HwCfg.ChannelList[pAd->HwCfg.ChannelListNum++].Channel = c;
    }
    static std::string Text(const UCHAR* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

    P2P_CTRL* ctl = nullptr;
    P2P_CFG* cfg = nullptr;
};

}  // namespace kxtest
