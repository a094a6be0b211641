// The running SoftAP's access-control list and its one-second work, over the emulated chip with a listening
// radio: a newly refused associated station is sent a Disassociation with reason 2 on the air and leaves the
// chip's client table; a station only authenticated leaves without a frame; without MLME frame buffers every
// refused station still leaves and the list keeps its entries. On the virtual clock an idle station is aged
// out (Disassociation reason 3 on the air), and a legacy station switches the beacon's ERP element to
// protection until it goes (read by tshark).
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/chip/wtbl.h"
#include "driver/frame/user_cfg.h"
#include "driver/mlme/mlme.h"
#include "driver/softap/ap.h"
#include "driver/softap/ap_config.h"
#include "driver/softap/mac_table.h"
#include "driver/sta/phy_mode.h"
#include "platform/kernel/sim_kernel.h"
#include "sim/air/medium.h"
#include "sim/device/chip_usb_device.h"
#include "sim/device/wtbl_model.h"
#include "tests/softap/ap_air_fixture.h"
#include "tests/support/tshark_oracle.h"

namespace test_ap_acl_periodic_host {

using Bytes = std::vector<uint8_t>;
using Addr = std::array<UCHAR, 6>;

// The first byte 0x02 marks a locally administered unicast address, and only the last byte
// differs, so Sta(7) ends in 07 and the failure messages can name a station by x[5] alone.
Addr Sta(UCHAR n) { return {0x02, 0x5A, 0x00, 0x00, 0x00, n}; }

struct Heard {
    Bytes bytes;
    uint64_t us;
};

// Each test starts with a running AP whose frames a second radio on the same medium records in
// heard_. Stations are put straight into the tables by Join, with no exchange over the air, so the
// AP's own frames are what the tests judge.
class ApRunningHost : public kxtest::ApAirFixture {
  protected:
    ApRunningHost() : ApAirFixture(31, 6) {}
    void SetUp() override {
        OpenAir("ap_running");
        HostFixture::SetUp();
        ASSERT_NE(pPort, nullptr);
        // The listener takes the channel the chip's radio is on now, and the port is given the
        // same number below, so the AP starts where the listener hears it.
        const unsigned ch = air_->Channel(chipRadio_);
        air_->AddRadio("listener", ch, [this](const kxsim::AirFrame& f) {
            // Only the chip's own frames are kept, and never an empty one.
            if (f.from == chipRadio_ && !f.bytes.empty()) heard_.push_back({f.bytes, f.tsfUs});
        });
        pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
        MlmeInfoSetPhyMode(pAd, pPort, PHY_11BGN_MIXED, TRUE);
        pPort->Channel = static_cast<UCHAR>(ch);
        // Six characters are copied without a terminator; SsidLen carries the length.
        std::memcpy(pPort->PortCfg.Ssid, "kx-acl", 6);
        pPort->PortCfg.SsidLen = 6;
        pPort->PortCfg.AuthMode = DOT11_AUTH_ALGO_80211_OPEN;
        pPort->PortCfg.WepStatus = DOT11_CIPHER_ALGO_NONE;
        pPort->CommonCfg.BeaconPeriod = 100;
        pPort->SoftAP.bSoftApReady = 1;
        ApStartApRequestHandler(pAd, pPort);
        host_.Run(kxsim::Ms(50));
        ASSERT_TRUE(pPort->SoftAP.bAPStart);
    }
    void TearDown() override {
        // Faults are cleared first, because a test that stopped at a failed assertion may have
        // left the pool refusing buffers while the AP is being stopped.
        kxsim::PoolClearFaults();
        if (pAd != nullptr && pPort != nullptr) APStop(pAd, pPort);
        host_.Run(kxsim::Ms(5));
        ApAirFixture::TearDown();
    }
    // Puts a station into the driver's table in state `sst` and then into the chip's table under
    // the same wcid. Null means one of the two steps failed, so callers assert on the result
    // before using it.
    PMAC_TAB_ENTRY Join(const Addr& a, ULONG sst) {
        PMAC_TAB_ENTRY e = MacTableInsertEntry(pAd, pPort, a.data(), TRUE);
        if (e == nullptr) return nullptr;
        e->Sst = sst;
        // As the association does: the station's entry in the chip's client table.
        if (!AsicUpdateRxWCIDTable(pAd, e->wcid, a.data())) return nullptr;
        return e;
    }
    // Asks the emulated chip rather than the driver's table, so an entry the driver dropped but
    // left in the chip still counts as present.
    bool InChip(const Addr& a) { return host_.Chip()->Wtbl().FindPeer(a.data()).has_value(); }
    // Disassociations heard since `from`: (receiver, reason).
    std::vector<std::pair<Addr, unsigned>> Disassocs(size_t from) {
        std::vector<std::pair<Addr, unsigned>> out;
        for (size_t i = from; i < heard_.size(); ++i) {
            const Bytes& f = heard_[i].bytes;
            // A management frame of subtype 10 has 10 << 4 = 0xA0 as its first byte. The reason
            // follows the 24-byte header, so anything under 26 bytes cannot hold one.
            if (f.size() < 26 || f[0] != 0xA0) continue;
            Addr to;
            std::memcpy(to.data(), f.data() + 4, 6);
            // The reason is little-endian: bytes 02 00 give 2. Nothing is merged, so a frame sent
            // twice gives two pairs and fails an exact comparison.
            out.push_back({to, static_cast<unsigned>(f[24] | f[25] << 8)});
        }
        return out;
    }
    // Replaces the whole list, leaving unused entries zero. Stations already in the tables are
    // judged only once the test calls ApUpdateAccessControlList. `list` must fit the Entry array.
    void SetAcl(ULONG policy, const std::vector<Addr>& list) {
        RT_802_11_ACL& acl = pPort->SoftAP.AccessControlList;
        std::memset(&acl, 0, sizeof(acl));
        acl.Policy = policy;
        acl.Num = static_cast<ULONG>(list.size());
        for (size_t i = 0; i < list.size(); ++i) std::memcpy(acl.Entry[i].Addr, list[i].data(), 6);
    }

    // Only grows during a test. Tests remember its size as a mark and look at what was added after
    // it.
    std::vector<Heard> heard_;
};

// Who stays and who is disassociated when a list is set: A and C associated, B only authenticated.
TEST_F(ApRunningHost, ANewListRemovesTheStationsItRefuses) {
    // `stay` is checked against both the chip's and the driver's table. `disassociated` can be
    // shorter than the set of refused stations, since B is removed without a frame.
    struct Case {
        const char* name;
        ULONG policy;
        std::vector<Addr> list;
        std::vector<Addr> stay;
        std::vector<Addr> disassociated;  // reason 2 on the air, in walk order
    };
    const Addr a = Sta(1), b = Sta(2), c = Sta(3);
    // In the first row A and B are both refused, but only A was associated, so one frame is
    // expected. An empty positive list refuses everybody, an empty negative one nobody, and with
    // the policy off the listed A stays.
    const Case cases[] = {
        {"positive list naming C", AP_ACL_POLICY_POSITIVE, {c}, {c}, {a}},
        {"positive list naming nobody", AP_ACL_POLICY_POSITIVE, {}, {}, {a, c}},
        {"negative list naming A and B", AP_ACL_POLICY_NEGATIVE, {a, b}, {c}, {a}},
        {"negative empty list", AP_ACL_POLICY_NEGATIVE, {}, {a, b, c}, {}},
        {"no list", AP_ACL_POLICY_OFF, {a}, {a, b, c}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_NE(Join(a, SST_ASSOC), nullptr);
        ASSERT_NE(Join(b, SST_AUTH), nullptr);
        ASSERT_NE(Join(c, SST_ASSOC), nullptr);
        host_.Run(kxsim::Ms(10));
        ASSERT_TRUE(InChip(a) && InChip(b) && InChip(c));
        // Taken after the joins have settled, so only frames that follow the new list are
        // compared.
        const size_t mark = heard_.size();
        SetAcl(k.policy, k.list);
        ApUpdateAccessControlList(pAd);
        host_.Run(kxsim::Ms(20));
        std::vector<std::pair<Addr, unsigned>> want;
        for (const Addr& x : k.disassociated) want.push_back({x, 2});
        EXPECT_EQ(Disassocs(mark), want);
        for (const Addr& x : {a, b, c}) {
            const bool stays = std::find(k.stay.begin(), k.stay.end(), x) != k.stay.end();
            EXPECT_EQ(InChip(x), stays) << "station " << unsigned(x[5]);
            EXPECT_EQ(MacTableLookup(pAd, pPort, x.data()) != nullptr, stays) << "station " << unsigned(x[5]);
            // What the authentication and association checks will answer from now on.
            const bool listed = std::find(k.list.begin(), k.list.end(), x) != k.list.end();
            // Works out the expected answer from policy and list alone, whatever state the station
            // was in: with the negative list {A, B}, C is admitted and B is not.
            const bool admitted =
                k.policy == AP_ACL_POLICY_OFF || (k.policy == AP_ACL_POLICY_POSITIVE ? listed : !listed);
            EXPECT_EQ(ApCheckAccessControlList(pAd, x.data()) == TRUE, admitted) << "station " << unsigned(x[5]);
        }
        // The next case joins the same three addresses again, so the list is switched off and
        // whoever stayed is deleted; stations already removed are not found and are passed over.
        SetAcl(AP_ACL_POLICY_OFF, {});
        for (const Addr& x : {a, b, c}) {
            if (PMAC_TAB_ENTRY e = MacTableLookup(pAd, pPort, x.data()))
                MacTableDeleteAndResetEntry(pAd, pPort, e->wcid, e->Addr, TRUE);
        }
        host_.Run(kxsim::Ms(10));
    }
}

TEST_F(ApRunningHost, WithoutFrameBuffersEveryRefusedStationStillLeavesAndTheListStays) {
    const Addr a = Sta(1), b = Sta(2), c = Sta(3);
    ASSERT_NE(Join(a, SST_ASSOC), nullptr);
    ASSERT_NE(Join(b, SST_ASSOC), nullptr);
    ASSERT_NE(Join(c, SST_ASSOC), nullptr);
    host_.Run(kxsim::Ms(10));
    // Every MLME frame buffer taken, and no new one to be had.
    std::vector<PVOID> held;
    // The limit of 64 ends the loop even if FreeCount never reaches zero; the assertion after it
    // then reports that.
    for (int i = 0; i < 64; ++i) {
        if (pAd->Mlme.MemHandler.FreeCount == 0) break;
        PVOID p = nullptr;
        ASSERT_EQ(MlmeAllocateMemoryEx(pAd, 0, &p), NDIS_STATUS_SUCCESS);
        held.push_back(p);
    }
    ASSERT_EQ(pAd->Mlme.MemHandler.FreeCount, 0u);
    // Set only after the free buffers are drained, because the draining allocations must succeed.
    // It stays on through the 20 ms run, so work done later in that time gets no new buffer
    // either.
    kxsim::PoolFailTag(MLME_BUFFER_TAG, true);
    const size_t mark = heard_.size();
    SetAcl(AP_ACL_POLICY_NEGATIVE, {a, c});
    // Copied before the update; the comparison below covers the whole structure, so a change to an
    // unused entry would show too.
    const RT_802_11_ACL before = pPort->SoftAP.AccessControlList;
    ApUpdateAccessControlList(pAd);
    host_.Run(kxsim::Ms(20));
    kxsim::PoolFailTag(MLME_BUFFER_TAG, false);
    // The buffers go back before the checks, so a failed check cannot keep them from the teardown.
    for (PVOID p : held) MlmeFreeMemory(pAd, p);
    EXPECT_TRUE(Disassocs(mark).empty()) << "no frame without a buffer";
    EXPECT_FALSE(InChip(a));
    EXPECT_TRUE(InChip(b));
    EXPECT_FALSE(InChip(c)) << "the walk goes on past the station that had no frame";
    EXPECT_EQ(std::memcmp(&before, &pPort->SoftAP.AccessControlList, sizeof(before)), 0)
        << "the list keeps its entries";
    EXPECT_FALSE(ApCheckAccessControlList(pAd, a.data()));
    EXPECT_FALSE(ApCheckAccessControlList(pAd, c.data()));
    EXPECT_TRUE(ApCheckAccessControlList(pAd, b.data()));
}

TEST_F(ApRunningHost, AnIdleStationIsAgedOutOnTheVirtualClock) {
    // The station never sends anything. With the limit at 3 it is looked at after 1.5 s, when it
    // must still be there, and after 4.5 s, which leaves room for the one-second work to notice
    // it.
    pPort->SoftAP.AgeoutTime = 3;
    const Addr a = Sta(7);
    ASSERT_NE(Join(a, SST_ASSOC), nullptr);
    const size_t mark = heard_.size();
    host_.Run(kxsim::Ms(1500));
    EXPECT_TRUE(InChip(a)) << "not yet idle long enough";
    host_.Run(kxsim::Ms(3000));
    EXPECT_FALSE(InChip(a));
    // Exactly one frame is expected, with reason 3 rather than the 2 used for a list refusal.
    EXPECT_EQ(Disassocs(mark), (std::vector<std::pair<Addr, unsigned>>{{a, 3}}));
}

TEST_F(ApRunningHost, ALegacyStationTurnsErpProtectionOnUntilItGoes) {
    pPort->CommonCfg.UseBGProtection = 0;  // automatic
    const Addr a = Sta(9);
    // Each of the three waits is longer than a second, so the periodic work runs at least once in
    // each phase and beacons go out with its result.
    host_.Run(kxsim::Ms(1100));
    const size_t before = heard_.size();
    PMAC_TAB_ENTRY e = Join(a, SST_ASSOC);
    ASSERT_NE(e, nullptr);
    e->MaxSupportedRate = 3;  // 11 Mb/s at most: an 802.11b station
    host_.Run(kxsim::Ms(1100));
    const size_t during = heard_.size();
    MacTableDeleteAndResetEntry(pAd, pPort, e->wcid, e->Addr, TRUE);
    host_.Run(kxsim::Ms(1200));
    // These two checks come before the skip, so a machine without tshark still proves that the AP
    // kept sending in the later phases.
    ASSERT_GT(during, before);
    ASSERT_GT(heard_.size(), during);

    if (!kxtest::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    // The AP is stopped and the capture closed before tshark reads the file, so it is complete.
    // TearDown calls APStop again.
    APStop(pAd, pPort);
    host_.Run(kxsim::Ms(5));
    air_->ClosePcap();
    // One line per beacon: NonERP present, use protection.
    const std::string out = kxtest::RunCommand("tshark -n -r " + path_ +
                                               " -Y wlan.fc.type_subtype==8 -T fields -E separator=\\;"
                                               " -e wlan.erp_info.erp_present -e wlan.erp_info.use_protection"
                                               " 2>/dev/null");
    std::vector<std::string> lines;
    // Each newline ends one entry; text after the last newline would be dropped.
    for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(out.substr(at, nl - at));
    // One beacon per phase is the least that can show off, on and off again, and front() and
    // back() need a non-empty list.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "0;0") << "no legacy station yet";
    EXPECT_NE(std::find(lines.begin(), lines.end(), "1;1"), lines.end()) << "protection while it is there";
    EXPECT_EQ(lines.back(), "0;0") << "protection off after it went";
}

}  // namespace test_ap_acl_periodic_host
