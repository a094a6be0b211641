// Software control on an adapter the host initialised: port-0 allocation retries, the 802.11w word, the
// BSS repository, and the station reset handler on an infrastructure link and on an idle port.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/frame/n6_driver.h"
#include "driver/frame/nic_cfg.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "driver/frame/sw_ctrl.h"
#include "host/host.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/trace/trace_host.h"
#include "sim/device/wtbl_model.h"

namespace {

size_t CountTraces(size_t from, const std::string& text) {
    auto recs = kxsim::TraceRecords();
    size_t n = 0;
    for (size_t i = from; i < recs.size(); ++i)
        if (recs[i].text.find(text) != std::string::npos) ++n;
    return n;
}
size_t TraceMark() { return kxsim::TraceRecords().size(); }

class SwCtrlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host_.UseEntry(&DriverEntry);
        ASSERT_EQ(host_.CallDriverEntry(), STATUS_SUCCESS);
        ASSERT_EQ(host_.InitializeAdapter(), NDIS_STATUS_SUCCESS);
        pAd = static_cast<PADAPTER>(host_.AdapterContext());
        pPort = pAd->PortList[0];
    }
    void TearDown() override {
        kxsim::PoolFailTag(KxTag("21KX"), false);
        kxsim::PoolFailTag(KxTag("19KX"), false);
        host_.HaltAdapter();
        host_.Unload();
        EXPECT_TRUE(kxsim::Bugs().empty());
    }
    // Runs port-0 set-up on a second adapter view whose port list is empty.
    kxhost::Host host_{7};
    PADAPTER pAd = nullptr;
    PPORT pPort = nullptr;
};

TEST_F(SwCtrlTest, PortAllocationRetriesOnceThenSucceeds) {
    PPORT saved = pAd->PortList[0];
    const ULONG savedCount = pAd->NumberOfPorts;
    pAd->PortList[0] = nullptr;
    pAd->NumberOfPorts = 0;
    pAd->RegistryCfg.MFPC = 1;
    pAd->RegistryCfg.MFPR = 0;
    pAd->PmfCfg.RSNCapability = 0x0041;  // bit 6 from an earlier value, bit 0 not ours
    kxsim::PoolFailNth(1);
    const uint64_t t0 = kxsim::Now();
    EXPECT_EQ(NdisCommonPortInitandCfg(pAd), NDIS_STATUS_SUCCESS);
    const uint64_t elapsed = kxsim::Now() - t0;
    EXPECT_GE(elapsed, 20000000u);  // one 2 s stall
    EXPECT_LT(elapsed, 40000000u);
    ASSERT_NE(pAd->PortList[0], nullptr);
    EXPECT_EQ(pAd->NumberOfPorts, 1u);
    EXPECT_TRUE(pAd->PortList[0]->bActive);
    EXPECT_EQ(pAd->PmfCfg.RSNCapability, 0x0081);  // capable set, required cleared, others kept
    N6FreePort(pAd->PortList[0]);
    pAd->PortList[0] = saved;
    pAd->NumberOfPorts = savedCount;
}

TEST_F(SwCtrlTest, ThreeFailedAllocationsLeaveNoPort) {
    PPORT saved = pAd->PortList[0];
    const ULONG savedCount = pAd->NumberOfPorts;
    pAd->PortList[0] = nullptr;
    pAd->NumberOfPorts = 0;
    kxsim::PoolFailTag(KxTag("21KX"), true);
    const uint64_t t0 = kxsim::Now();
    EXPECT_NE(NdisCommonPortInitandCfg(pAd), NDIS_STATUS_SUCCESS);
    const uint64_t elapsed = kxsim::Now() - t0;
    kxsim::PoolFailTag(KxTag("21KX"), false);
    EXPECT_GE(elapsed, 40000000u);  // two 2 s stalls
    EXPECT_LT(elapsed, 60000000u);
    EXPECT_EQ(pAd->PortList[0], nullptr);
    EXPECT_EQ(pAd->NumberOfPorts, 0u);
    pAd->PortList[0] = saved;
    pAd->NumberOfPorts = savedCount;
}

TEST_F(SwCtrlTest, ResetOnInfrastructureLinkDisassociatesClearsPeerAndKeys) {
    const UCHAR bssid[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(pPort->PortCfg.Bssid, bssid, 6);
    pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
    MAC_TAB_ENTRY& peer = pAd->MacTabPool[2];
    peer.pPort = pPort;
    peer.WlanIdxRole = 1;
    std::memcpy(peer.Addr, bssid, 6);
    peer.PairwiseKey.CipherAlg = CIPHER_AES;
    peer.PairwiseKey.KeyLen = 16;
    pPort->SharedKey[1].CipherAlg = CIPHER_AES;
    pPort->SharedKey[1].KeyLen = 16;
    const size_t mark = TraceMark();
    EXPECT_EQ(NdisCommonInfoResetHandler(pPort), NDIS_STATUS_SUCCESS);
    // One disassociation frame to the BSSID with reason 8.
    EXPECT_EQ(CountTraces(mark, "NdisCommonUsbMiniportMMRequest: 26 bytes: a0 00 00 00 00 11 22 33 44 55"), 1u);
    EXPECT_EQ(CountTraces(mark, "08 00 \n"), 1u);
    EXPECT_EQ(CountTraces(mark, "PlatformIndicateDisassociation: port 0 00:11:22:33:44:55 reason 9"), 1u);
    EXPECT_FALSE(host_.Chip()->Wtbl().FindPeer(bssid).has_value());
    EXPECT_EQ(pPort->OpStatusFlags & (fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED), 0u);
    EXPECT_EQ(pPort->State, INIT_STATE);
    EXPECT_EQ(peer.PairwiseKey.KeyLen, 0);
    for (const auto& k : pPort->SharedKey) EXPECT_EQ(k.KeyLen, 0);
    peer.pPort = nullptr;
    peer.WlanIdxRole = WLAN_IDX_ROLE_NONE;
}

TEST_F(SwCtrlTest, ResetOfIdlePortSendsNoFrameButRemovesKeys) {
    pPort->OpStatusFlags &= ~(fOP_STATUS_INFRA_ON | fOP_STATUS_ADHOC_ON);
    pPort->SharedKey[0].KeyLen = 5;
    const size_t mark = TraceMark();
    EXPECT_EQ(NdisCommonInfoResetHandler(pPort), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(CountTraces(mark, "NdisCommonUsbMiniportMMRequest"), 0u);
    EXPECT_EQ(CountTraces(mark, "PlatformIndicateDisassociation"), 0u);
    EXPECT_EQ(pPort->SharedKey[0].KeyLen, 0);
}

}  // namespace
