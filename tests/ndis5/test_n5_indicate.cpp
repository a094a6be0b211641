// ostrel's media state through the shared indication entries: a completed connection indicates media
// connect, a failed one and every disassociation media disconnect, each followed by its status complete, in
// the order the events came; the state the media query answers is the last one indicated.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/datapath/indicate.h"
#include "driver/frame/platform_services.h"
#include "driver/ndis5/n5_indicate.h"
#include "driver/sta/keys.h"
#include "platform/ndis/ndis51_host.h"
#include "tests/support/adapter_fixture.h"

namespace test_n5_indicate {

// The port as the connection start leaves it: a completion is expected.
void Started(PPORT p) {
    p->IndicateAllowMask = INDICATE_ASSOCIATION_START | INDICATE_CONNECTION_COMPLETION;
    p->bConnectionStarted = 1;
}

class N5Indicate : public kxtest::AdapterFixture {
  protected:
    void SetUp() override {
        kxtest::AdapterFixture::SetUp();
        kxsim::Ndis51HostReset();
        pAd->AdapterHandle = handle_;
        previousOs_ = PlatformOs();
        ops_ = *previousOs_;
        ops_.pIndicateOps = &N5IndicateOps;
        PlatformInstallOs(&ops_);
    }
    void TearDown() override {
        PlatformInstallOs(previousOs_);
        kxtest::AdapterFixture::TearDown();
    }
    const PLATFORM_OS_OPS* previousOs_ = nullptr;
    PLATFORM_OS_OPS ops_{};
};

TEST_F(N5Indicate, ConnectionAndDisassociationBecomeMediaStatesInOrder) {
    const UCHAR bssid[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x01};
    struct Step {
        const char* name;
        void (*run)(PADAPTER, PPORT, const UCHAR*);
        NDIS_STATUS indicated;
        ULONG state;
    };
    const Step steps[] = {
        {"failed connection",
         [](PADAPTER a, PPORT p, const UCHAR*) {
             Started(p);
             PlatformIndicateConnectionCompletion(a, p, 1, 2);
         },
         NDIS_STATUS_MEDIA_DISCONNECT, 1},
        {"connection",
         [](PADAPTER a, PPORT p, const UCHAR*) {
             Started(p);
             PlatformIndicateConnectionCompletion(a, p, 0, 4);
         },
         NDIS_STATUS_MEDIA_CONNECT, 0},
        {"disassociation", [](PADAPTER a, PPORT p, const UCHAR* b) { PlatformIndicateDisassociation(a, p, b, 3, 5); },
         NDIS_STATUS_MEDIA_DISCONNECT, 1},
        // The body suppresses nothing: a second disconnect is indicated again (the shared sequencer decides
        // which disassociations reach it).
        {"a second disconnect", [](PADAPTER a, PPORT, const UCHAR*) { N5PlatformIndicateConnectionStatus(a, 0x13); },
         NDIS_STATUS_MEDIA_DISCONNECT, 1},
    };
    size_t count = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.run(pAd, pPort, bssid);
        const auto record = kxsim::Ndis51HostAdapter(handle_);
        ASSERT_EQ(record.statuses.size(), ++count);
        EXPECT_EQ(record.statuses.back().status, s.indicated);
        EXPECT_TRUE(record.statuses.back().buffer.empty());
        EXPECT_EQ(record.statuses.back().completesBefore, count - 1) << "each indication completed before the next";
        EXPECT_EQ(record.statusCompletes, count);
        EXPECT_EQ(pAd->IndicateMediaState, s.state);
    }
}

}  // namespace test_n5_indicate

namespace test_n5_indicate {

// A WPA2 pairwise key in place: one PMKID candidate, the current BSSID, indicated as a media-specific
// status in the layout of NDIS_802_11_STATUS_INDICATION and NDIS_802_11_PMKID_CANDIDATE_LIST (no status
// complete follows).
TEST_F(N5Indicate, Wpa2PairwiseKeyIndicatesOnePmkidCandidate) {
    const UCHAR bssid[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x07};
    std::memcpy(pPort->PortCfg.Bssid, bssid, 6);
    MlmeInfoIndicateWPA2Status(pAd, pPort);
    const auto rec = kxsim::Ndis51HostAdapter(handle_);
    ASSERT_EQ(rec.statuses.size(), 1u);
    EXPECT_EQ(rec.statuses[0].status, static_cast<NDIS_STATUS>(0x40010012));
    const std::vector<uint8_t> want = {2,    0,    0,    0,                       // PMKID candidate list
                                       1,    0,    0,    0,                       // version
                                       1,    0,    0,    0,                       // one candidate
                                       0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0x07, 0, 0,  // its BSSID, padding
                                       0,    0,    0,    0};                      // no pre-authentication
    EXPECT_EQ(rec.statuses[0].buffer, want);
    EXPECT_EQ(rec.statusCompletes, 0u);
}

}  // namespace test_n5_indicate
