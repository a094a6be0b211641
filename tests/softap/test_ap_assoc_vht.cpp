// The VHT admission of an associating station without a bus (both word sizes): a VHT station of a 5 GHz access
// point whose VHT operation runs 80 MHz keeps its VHT capabilities and, where the chip's rate word can say so,
// starts at VHT MCS 7 on one stream at 80 MHz with short GI; every other station is admitted as HT. No start
// path of the access point runs 80 MHz yet, so the table sets the VHT operation width itself.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "driver/chip/phy_cfg.h"
#include "driver/frame/port.h"
#include "driver/frame/user_cfg.h"
#include "driver/softap/ap.h"
#include "driver/softap/ap_mlme.h"
#include "driver/softap/mac_table.h"
#include "tests/support/adapter_fixture.h"

namespace test_ap_assoc_vht {

// An HT station's capabilities: MCS 0-7, short GI 20, 20 MHz only.
const UCHAR kHtCap[26] = {0x20, 0x00, 0x03, 0xFF};
// A VHT station's capabilities: short GI 80, one stream with VHT MCS 0-9.
const UCHAR kVhtCap[12] = {0x20, 0x01, 0x00, 0x00, 0xFE, 0xFF, 0x00, 0x00, 0xFE, 0xFF, 0x00, 0x00};

struct VhtCase {
    const char* name;
    UCHAR generation;  // the chip's rate-word layout
    UCHAR channel;
    UCHAR vhtWidth;  // the access point's VHT operation channel width (1: 80 MHz)
    BOOLEAN vhtEnable;
    bool vhtRequest;
    bool vhtStation;  // the entry keeps the station's VHT capabilities
    bool vhtRate;     // the entry's rate word is the VHT one
};

const VhtCase kCases[] = {
    {"80 MHz on channel 36", 2, 36, 1, TRUE, true, true, true},
    {"first-generation rate word", 1, 36, 1, TRUE, true, true, false},
    {"VHT operation at 20/40 MHz", 2, 36, 0, TRUE, true, false, false},
    {"2.4 GHz channel", 2, 6, 1, TRUE, true, false, false},
    {"VHT off on the port", 2, 36, 1, FALSE, true, false, false},
    {"no VHT capabilities in the request", 2, 36, 1, TRUE, false, false, false},
};

class ApAssocVht : public kxtest::AdapterFixture, public ::testing::WithParamInterface<VhtCase> {
  protected:
    void SetUp() override {
        AdapterFixture::SetUp();
        MacTabPoolInit(pAd);
        MlmeSyncInitMacTab(pPort);
        pPort->PortSubtype = PORTSUBTYPE_OS_AP;
        pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_80211_OPEN;
        pPort->CommonCfg.PhyMode = PHY_11VHT;
        pPort->CommonCfg.MaxTxRate = 11;
        pPort->CommonCfg.DesiredHtPhy.MCSSet[0] = 0xFF;
        pPort->CommonCfg.DesiredHtPhy.ShortGIfor20 = 1;
        pPort->CommonCfg.RegTransmitSetting = 33 << 4;  // automatic MCS
    }
};

TEST_P(ApAssocVht, AVhtStationOfAn80MhzAccessPointIsAdmittedWithItsVhtCapabilities) {
    const VhtCase& c = GetParam();
    pAd->chipCap.ChipGeneration = c.generation;
    pPort->Channel = c.channel;
    pPort->SoftAP.ApCfg.VhtOperation.ChannelWidth = c.vhtWidth;
    pPort->CommonCfg.DesiredVhtPhy.bVhtEnable = c.vhtEnable;
    const UCHAR addr[6] = {0x02, 0x7A, 0x00, 0x00, 0x00, 0x01};
    PMAC_TAB_ENTRY e = MacTableInsertEntry(pAd, pPort, addr, TRUE);
    ASSERT_NE(e, nullptr);
    e->Sst = SST_AUTH;
    UCHAR rsnLen = 0;
    USHORT aid = 0;
    const USHORT status =
        APBuildAssociation(pAd, pPort->PortNumber, e, 0x0001, 108, nullptr, &rsnLen, TRUE, 0, nullptr, 0, nullptr, 0,
                           kHtCap, sizeof(kHtCap), c.vhtRequest ? kVhtCap : nullptr, c.vhtRequest ? 12 : 0, &aid);
    ASSERT_EQ(status, 0u);
    EXPECT_EQ(e->Sst, SST_ASSOC);
    EXPECT_EQ(e->bVhtCapable != 0, c.vhtStation);
    if (c.vhtStation) {
        EXPECT_EQ(std::memcmp(e->VhtCapability, kVhtCap, sizeof(kVhtCap)), 0);
    }
    const ULONG* phy = &e->MaxPhyCfg;
    if (c.vhtRate) {
        EXPECT_EQ(READ_PHY_CFG_MODE(pAd, phy), static_cast<ULONG>(MODE_VHT));
        EXPECT_EQ(READ_PHY_CFG_BW(pAd, phy), static_cast<ULONG>(BW_80));
        EXPECT_EQ(READ_PHY_CFG_MCS(pAd, phy), 7u);
        EXPECT_EQ(READ_PHY_CFG_SHORT_GI(pAd, phy), 1u);
        EXPECT_EQ(READ_PHY_CFG_STBC(pAd, phy), 0u);
        EXPECT_EQ(READ_PHY_CFG_NSS(pAd, phy), 0u) << "one spatial stream";
    } else {
        // The HT rate the station's capabilities give: HT mixed, 20 MHz, MCS 7, short GI 20.
        EXPECT_EQ(READ_PHY_CFG_MODE(pAd, phy), static_cast<ULONG>(MODE_HTMIX));
        EXPECT_EQ(READ_PHY_CFG_BW(pAd, phy), 0u);
        EXPECT_EQ(READ_PHY_CFG_MCS(pAd, phy), 7u);
        EXPECT_EQ(READ_PHY_CFG_SHORT_GI(pAd, phy), 1u);
    }
    EXPECT_EQ(e->TxPhyCfg, e->MaxPhyCfg);
}

INSTANTIATE_TEST_SUITE_P(Cases, ApAssocVht, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

}  // namespace test_ap_assoc_vht
