// The test bed's requests through pennoc's OID dispatch: a table of sets run in order on one station port,
// each with the capability bits and test-bed bytes it must leave (short GI per bandwidth, receive STBC into
// the HT and VHT fields, block-ack refusal and its lifting, width, RF feature, reset to defaults, signalling),
// the values a buffer too short to hold them reads as, and the read-backs of the connection state, the WPS
// key or group passphrase, the Wi-Fi Direct PIN and status record.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "driver/oid/oid_table.h"
#include "driver/p2p/p2p_ctrl.h"
#include "driver/vendoroid/vendoroid.h"
#include "tests/support/adapter_fixture.h"

namespace test_vendor_sigma {

using Bytes = std::vector<UCHAR>;

constexpr NDIS_OID kAddbaReject = 0xFFF10720;
constexpr NDIS_OID kSgi = 0xFFF10723;
constexpr NDIS_OID kStbcRx = 0xFFF10726;
constexpr NDIS_OID kAmsdu = 0xFFF10722;
constexpr NDIS_OID kWidth = 0xFFF10727;
constexpr NDIS_OID kRfeature = 0xFFF10734;
constexpr NDIS_OID kResetDefault = 0xFFF10733;
constexpr NDIS_OID kBwSignaling = 0xFFF10737;
constexpr NDIS_OID kDynBw80 = 0xFFF10732;
constexpr NDIS_OID kSendOpModeNotification = 0xFFF10736;
constexpr NDIS_OID kQueryPsk = 0xFF710223;
constexpr NDIS_OID kQueryPin = 0xFF710222;
constexpr NDIS_OID kQueryP2pStatus = 0xFF710221;
constexpr NDIS_OID kQueryIsConnected = 0xFFF10719;

class VendorTestBed : public kxtest::AdapterFixture {
  public:  // the steps' checks read through these
    struct Result {
        NDIS_STATUS status;
        ULONG count;  // bytes read or written
        ULONG needed;
    };
    Result Issue(NDIS_OID Oid, Bytes data, bool bNull = false) {
        buf_ = data;
        NDIS_OID_REQUEST q{};
        const bool set = (Oid & ZEV_OID_SET_BIT) != 0;
        q.RequestType = set ? NdisRequestSetInformation : NdisRequestQueryInformation;
        q.DATA.QUERY_INFORMATION.Oid = Oid;
        q.DATA.QUERY_INFORMATION.InformationBuffer = bNull ? nullptr : buf_.data();
        q.DATA.QUERY_INFORMATION.InformationBufferLength = static_cast<ULONG>(bNull ? 0 : buf_.size());
        const NDIS_STATUS status = ProcessOIDRequest(pAd, &q);
        return {status, set ? q.DATA.SET_INFORMATION.BytesRead : q.DATA.QUERY_INFORMATION.BytesWritten,
                q.DATA.QUERY_INFORMATION.BytesNeeded};
    }
    USHORT Ht() const { return pPort->CommonCfg.HtCapability.HtCapInfo; }
    USHORT DesiredHt() const { return pPort->CommonCfg.DesiredHtPhy.HtCapInfo; }
    ULONG Vht() const { return pPort->CommonCfg.VhtCapability.VhtCapInfo; }
    ULONG BaPolicy() const { return (pPort->CommonCfg.BACapability >> 17) & 0x3; }
    bool AutoBa() const { return (pPort->CommonCfg.BACapability & (1u << 16)) != 0; }
    // The adapter and port 0 as bytes.
    Bytes Snapshot() const {
        Bytes s(reinterpret_cast<const UCHAR*>(pAd), reinterpret_cast<const UCHAR*>(pAd) + sizeof(ADAPTER));
        s.insert(s.end(), reinterpret_cast<const UCHAR*>(pPort), reinterpret_cast<const UCHAR*>(pPort) + sizeof(PORT));
        return s;
    }
    Bytes buf_;
};

TEST_F(VendorTestBed, TheSetsLeaveTheBitsTheTestBedAsksFor) {
    pPort->PortSubtype = PORTSUBTYPE_STA;
    pPort->CommonCfg.HtCapability.HtCapInfo = 0;
    pPort->CommonCfg.DesiredHtPhy.HtCapInfo = 0;
    pPort->CommonCfg.VhtCapability.VhtCapInfo = 0;
    pPort->CommonCfg.BACapability = 1u << 17;  // immediate block-ack, no automatic set-up
    const struct Step {
        const char* what;
        NDIS_OID oid;
        Bytes data;
        bool null;
        bool changesNothing;
        std::function<void(VendorTestBed&)> check;
    } kSteps[] = {
        {"short GI at 20 MHz on",
         kSgi,
         {20, 1},
         false,
         false,
         [](VendorTestBed& t) {
             EXPECT_EQ(t.Ht() & 0x20, 0x20);
             EXPECT_EQ(t.pAd->SigmaSgi20Set, 1);
         }},
        {"short GI at 40 MHz on, then off",
         kSgi,
         {40, 1},
         false,
         false,
         [](VendorTestBed& t) { EXPECT_EQ(t.Ht() & 0x40, 0x40); }},
        {"short GI at 40 MHz off",
         kSgi,
         {40, 0},
         false,
         false,
         [](VendorTestBed& t) {
             EXPECT_EQ(t.Ht() & 0x40, 0);
             EXPECT_EQ(t.Ht() & 0x20, 0x20);
             EXPECT_EQ(t.pAd->SigmaSgi40Set, 1);
         }},
        {"short GI at 80 MHz on",
         kSgi,
         {80, 7},
         false,
         false,
         [](VendorTestBed& t) {
             EXPECT_EQ(t.Vht() & 0x20, 0x20u);
             EXPECT_EQ(t.pAd->SigmaSgi80Set, 1);
         }},
        {"short GI at 160 MHz", kSgi, {160, 1}, false, true, nullptr},
        {"short GI at 20 MHz with the switch byte missing: off",
         kSgi,
         {20},
         false,
         false,
         [](VendorTestBed& t) { EXPECT_EQ(t.Ht() & 0x20, 0); }},
        {"receive STBC 5",
         kStbcRx,
         {5},
         false,
         false,
         [](VendorTestBed& t) {
             EXPECT_EQ((t.Ht() >> 8) & 0x3, 1);
             EXPECT_EQ((t.DesiredHt() >> 8) & 0x3, 1);
             EXPECT_EQ((t.Vht() >> 8) & 0x7, 5u);
             EXPECT_EQ(t.pAd->SigmaStbcRxSet, 1);
         }},
        {"receive STBC 2",
         kStbcRx,
         {2},
         false,
         false,
         [](VendorTestBed& t) {
             EXPECT_EQ((t.Ht() >> 8) & 0x3, 2);
             EXPECT_EQ((t.Vht() >> 8) & 0x7, 2u);
             EXPECT_EQ(t.Ht() & 0x20, 0);  // the neighbouring bits stay
             EXPECT_EQ(t.Vht() & 0x20, 0x20u);
         }},
        {"block-ack refusal lifted while none is in force", kAddbaReject, {0}, false, true, nullptr},
        {"block-ack refused", kAddbaReject, {1}, false, false, [](VendorTestBed& t) { EXPECT_EQ(t.BaPolicy(), 2u); }},
        {"block-ack refused again", kAddbaReject, {9}, false, true, nullptr},
        {"block-ack refusal lifted by a null buffer",
         kAddbaReject,
         {},
         true,
         false,
         [](VendorTestBed& t) {
             EXPECT_EQ(t.BaPolicy(), 1u);
             EXPECT_TRUE(t.AutoBa());
         }},
        {"A-MSDU at the value it holds", kAmsdu, {0}, false, true, nullptr},
        {"A-MSDU on", kAmsdu, {1}, false, false, [](VendorTestBed& t) { EXPECT_EQ(t.DesiredHt() & 0x400, 0x400); }},
        {"width 0x12345650",
         kWidth,
         {0x50, 0x56, 0x34, 0x12},
         false,
         false,
         [](VendorTestBed& t) {
             EXPECT_EQ(t.pAd->SigmaWidthSet, 1);
             EXPECT_EQ(t.pAd->SigmaWidth, 0x50);
         }},
        {"RF feature with a null buffer", kRfeature, {}, true, true, nullptr},
        {"RF feature 3, 4",
         kRfeature,
         {3, 4},
         false,
         false,
         [](VendorTestBed& t) {
             EXPECT_EQ(t.pAd->SigmaRfeatureSet, 1);
             EXPECT_EQ(t.pAd->SigmaRfeature[0], 3);
             EXPECT_EQ(t.pAd->SigmaRfeature[1], 4);
         }},
        {"bandwidth signalling 6",
         kBwSignaling,
         {6},
         false,
         false,
         [](VendorTestBed& t) { EXPECT_EQ(t.pAd->SigmaBwSignaling, 6); }},
        {"bandwidth signalling with a null buffer", kBwSignaling, {}, true, true, nullptr},
        {"dynamic 80 MHz signalling 1",
         kDynBw80,
         {1},
         false,
         false,
         [](VendorTestBed& t) { EXPECT_EQ(t.pAd->SigmaDynBwSignaling80, 1); }},
        {"operating-mode notification: no frame, no change",
         kSendOpModeNotification,
         {0, 0, 0, 0, 0, 0, 0x25},
         false,
         true,
         nullptr},
        {"reset to defaults",
         kResetDefault,
         {},
         true,
         false,
         [](VendorTestBed& t) {
             EXPECT_EQ(t.pAd->SigmaSgi20Set, 0);
             EXPECT_EQ(t.pAd->SigmaSgi40Set, 0);
             EXPECT_EQ(t.pAd->SigmaSgi80Set, 0);
             EXPECT_EQ(t.pAd->SigmaStbcRxSet, 0);
             EXPECT_EQ(t.pAd->SigmaWidthSet, 0);
             EXPECT_EQ(t.pAd->SigmaRfeatureSet, 0);
             // Recorded values and the capability words stay.
             EXPECT_EQ(t.pAd->SigmaWidth, 0x50);
             EXPECT_EQ(t.pAd->SigmaRfeature[1], 4);
             EXPECT_EQ(t.pAd->SigmaBwSignaling, 6);
             EXPECT_EQ(t.pAd->SigmaDynBwSignaling80, 1);
             EXPECT_EQ((t.Ht() >> 8) & 0x3, 2);
             EXPECT_EQ(t.Vht() & 0x20, 0x20u);
         }},
    };
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.what);
        const Bytes before = Snapshot();
        const Result r = Issue(s.oid, s.data, s.null);
        EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(r.count, s.null ? 0u : s.data.size());
        if (s.changesNothing) {
            EXPECT_TRUE(Snapshot() == before);
        }
        if (s.check) s.check(*this);
    }
}

TEST_F(VendorTestBed, TheReadBacksAnswerTheConnectionTheKeysAndTheWiFiDirectStatus) {
    // The connection query's code carries the set bit while its handler is a query: no request reaches it.
    EXPECT_EQ(Issue(kQueryIsConnected, Bytes(4)).status, NDIS_STATUS_NOT_RECOGNIZED);
    // The key of the first WPS profile, byte for byte, while Wi-Fi Direct is off.
    UCHAR* key = pPort->WscControl.WscProfile.Profile[0].Key;
    for (int i = 0; i < 64; ++i) key[i] = static_cast<UCHAR>('a' + i % 26);
    const Result r = Issue(kQueryPsk, Bytes(64, 0));
    ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.count, 64u);
    EXPECT_EQ(0, std::memcmp(buf_.data(), key, 64));
    // Wi-Fi Direct enabled: the group's passphrase instead.
    ASSERT_NE(pAd->pP2pCtrll, nullptr);
    PPORT savedDevice = pAd->pP2pCtrll->pP2pDevicePort;
    const ULONG savedState = pPort->P2PCfg.P2PDiscoProvState;
    pAd->pP2pCtrll->pP2pDevicePort = pPort;
    pPort->P2PCfg.P2PDiscoProvState = P2P_ENABLE_LISTEN_ONLY;
    for (int i = 0; i < 64; ++i) pPort->P2PCfg.GoPassphrase[i] = static_cast<UCHAR>('0' + i % 10);
    ASSERT_EQ(Issue(kQueryPsk, Bytes(64, 0)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(0, std::memcmp(buf_.data(), pPort->P2PCfg.GoPassphrase, 64));
    pPort->P2PCfg.P2PDiscoProvState = savedState;
    pAd->pP2pCtrll->pP2pDevicePort = savedDevice;
    // The Wi-Fi Direct PIN and the status record, byte for byte.
    std::memcpy(pPort->P2PCfg.PinCode, "12345670", 8);
    ASSERT_EQ(Issue(kQueryPin, Bytes(8, 0)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Bytes(buf_.begin(), buf_.end()), Bytes({'1', '2', '3', '4', '5', '6', '7', '0'}));
    pPort->P2PCfg.SigmaP2pStatus.Rule = 2;
    pPort->P2PCfg.SigmaP2pStatus.SsidLen = 9;
    pPort->P2PCfg.SigmaP2pStatus.ConfigMethod = 0x0188;
    ASSERT_EQ(Issue(kQueryP2pStatus, Bytes(52, 0xEE)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(buf_[1], 2);
    EXPECT_EQ(buf_[8], 9);
    EXPECT_EQ(buf_[42] | buf_[43] << 8, 0x0188);
    const Result shortQuery = Issue(kQueryPsk, Bytes(8, 0));
    EXPECT_EQ(shortQuery.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(shortQuery.needed, 64u);
    EXPECT_EQ(shortQuery.count, 0u);
}

constexpr NDIS_OID kSetImmeBaCap = 0xFF8C0026;

// The block-ack capability record: receive and transmit window limits, policy (0 delayed, 1 immediate, 2
// none), MPDU density, A-MSDU enable and size, MIMO power save, AutoBA.
Bytes BaCapRecord(UCHAR policy, UCHAR autoBa) { return Bytes{64, 64, policy, 0, 0, 0, 3, autoBa}; }

// Turning block ack off and on again, and the AutoBA wish on its own: the policy comes back as immediate,
// and the AutoBA bit follows the record's low bit when block ack comes back, and the record's value of 1
// (set) or any other (cleared) while it stays on.
TEST_F(VendorTestBed, TheBlockAckCapabilitySetFollowsThePolicyAndTheAutoBaWish) {
    struct Step {
        const char* what;
        UCHAR policy;
        UCHAR autoBa;
        ULONG wantPolicy;
        bool wantAuto;
    };
    static const Step kSteps[] = {
        {"block ack off", 2, 0, 2, false},
        {"back on with AutoBA 1: immediate, automatic", 1, 1, 1, true},
        {"AutoBA 0 while on: cleared", 1, 0, 1, false},
        {"AutoBA 1 while on: set again", 1, 1, 1, true},
        {"AutoBA 1 while set: stays", 1, 1, 1, true},
        {"off again", 2, 1, 2, true},
        {"back on with AutoBA 2 (low bit clear): manual", 0, 2, 1, false},
        {"off again, AutoBA left clear", 2, 0, 2, false},
        {"back on with AutoBA 3 (low bit set): automatic", 1, 3, 1, true},
        {"AutoBA 3 while on (not 1): cleared", 1, 3, 1, false},
        {"AutoBA 3 while clear (not 1): stays clear", 1, 3, 1, false},
    };
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.what);
        const Result r = Issue(kSetImmeBaCap, BaCapRecord(s.policy, s.autoBa));
        EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(BaPolicy(), s.wantPolicy);
        EXPECT_EQ(AutoBa(), s.wantAuto);
    }
    // A policy above "none" is refused and changes nothing.
    const ULONG before = pPort->CommonCfg.BACapability;
    EXPECT_EQ(Issue(kSetImmeBaCap, BaCapRecord(3, 1)).status, NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(pPort->CommonCfg.BACapability, before);
}

}  // namespace test_vendor_sigma
