// The native key requests as the operating system issues them, proven on the emulated chip: keys set with
// OID_DOT11_CIPHER_KEY_MAPPING_KEY and OID_DOT11_CIPHER_DEFAULT_KEY (records built by the host's supplicant,
// key bytes in the native Wi-Fi key blocks) are read back from the chip's WTBL; malformed records are refused
// and leave the chip alone; and a key the chip never took (the chip refusing the transfer, no pool memory, no
// free command record) is answered with a failure, at PASSIVE_LEVEL in place and at DISPATCH_LEVEL through the
// pending request the command thread completes.
#include <cstring>
#include <functional>
#include <optional>

#include "driver/chip/wtbl.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/internal_cmd.h"
#include "driver/frame/n6_driver.h"
#include "driver/frame/nic_cfg.h"
#include "driver/oid/native_key_records.h"
#include "driver/softap/mac_table.h"
#include "host/os_supplicant.h"
#include "platform/ndis/dot11_keys.h"
#include "platform/ndis/ndis_oid_host.h"
#include "sim/device/chip_usb_device.h"
#include "sim/device/wtbl_model.h"
#include "tests/oid/oid_set_fixture.h"

namespace test_oid_key_install {

using kxhost::OsSupplicant;
using kxtest::Bytes;

// The chip's cipher codes as the device model decodes them.
constexpr uint8_t kChipWep40 = 1, kChipTkip = 2, kChipCcmp = 4, kChipWep104 = 5;
const kxpeer::Mac kAp = {0x02, 0x4B, 0x58, 0xA0, 0x00, 0x01};
const kxpeer::Mac kZero = {};

Bytes Seq(size_t n, uint8_t first) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + 7 * i);
    return b;
}
Bytes Cat(const Bytes& a, const Bytes& b) {
    Bytes c = a;
    c.insert(c.end(), b.begin(), b.end());
    return c;
}
Bytes Part(const Bytes& b, size_t at, size_t n) {
    return Bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
}
Bytes Pairwise(ULONG algorithm, const Bytes& key) {
    return OsSupplicant::KeyMappingKeyPayload(kAp, algorithm, OsSupplicant::KeyBlock(algorithm, key));
}
Bytes Group(ULONG index, ULONG algorithm, const Bytes& key, const Bytes& counter = {}) {
    return OsSupplicant::DefaultKeyPayload(index, algorithm, OsSupplicant::KeyBlock(algorithm, key, counter));
}

class KeyInstall : public kxtest::OidSetFixture {
  protected:
    void SetUp() override {
        OidSetFixture::SetUp();
        pApEntry = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_AP);
        pBcast = MacTabFindEntryByRole(pPort, ROLE_WLANIDX_BSSID);
        ASSERT_NE(pApEntry, nullptr);
        ASSERT_NE(pBcast, nullptr);
        // Associated with the access point: its entry carries its address.
        std::memcpy(pApEntry->Addr, kAp.data(), 6);
        std::memcpy(pPort->PortCfg.Bssid, kAp.data(), 6);
        pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON | fOP_STATUS_MEDIA_CONNECTED;
    }
    kxdev::WtblModel& Wtbl() { return host_.Chip()->Wtbl(); }
    // The access point's pairwise key taken away (the operating system's removal), its chip entry emptied: the
    // same key set next is a new install, not one already in place.
    void ForgetPairwise(const Bytes& tk) {
        const Bytes removal = OsSupplicant::KeyMappingKeyPayload(
            kAp, DOT11_CIPHER_ALGO_CCMP, OsSupplicant::KeyBlock(DOT11_CIPHER_ALGO_CCMP, tk), /*remove=*/true);
        ASSERT_EQ(SetAt(PASSIVE_LEVEL, OID_DOT11_CIPHER_KEY_MAPPING_KEY, removal).status, NDIS_STATUS_SUCCESS);
        ASSERT_TRUE(KxAsicDelWcidTab(pAd, pApEntry->wcid));
    }
    // The key the chip holds for an entry: cipher code and material, or nothing.
    std::optional<kxdev::WtblModel::Key> Chip(const PMAC_TAB_ENTRY pEntry) { return Wtbl().KeyOf(pEntry->wcid); }
    kxhost::OidResult SetAt(KIRQL irql, NDIS_OID oid, const Bytes& data) {
        os_->SetRequestIrql(irql);
        const kxhost::OidResult r = Set(oid, data);
        os_->SetRequestIrql(PASSIVE_LEVEL);
        return r;
    }
    PMAC_TAB_ENTRY pApEntry = nullptr;
    PMAC_TAB_ENTRY pBcast = nullptr;
};

// Every cipher the operating system hands over lands in the chip entry it protects, at both IRQLs: CCMP and
// TKIP pairwise keys in the access point's entry, WEP and CCMP group keys in the broadcast entry. A TKIP key
// arrives in the 802.11 order (TK, the authenticator's Tx MIC key, the supplicant's Tx MIC key); the chip keeps
// it as key, the station's Tx MIC key, its Rx MIC key.
TEST_F(KeyInstall, KeysFromTheRequestsAreTheChipsKeys) {
    const Bytes tk = Seq(16, 0x10), apTxMic = Seq(8, 0x80), staTxMic = Seq(8, 0xC0);
    struct Case {
        const char* name;
        NDIS_OID oid;
        Bytes request;
        bool pairwise;
        uint8_t chipCipher;
        Bytes chipMaterial;
    };
    const Case cases[] = {
        {"CCMP pairwise", OID_DOT11_CIPHER_KEY_MAPPING_KEY, Pairwise(DOT11_CIPHER_ALGO_CCMP, tk), true, kChipCcmp, tk},
        {"TKIP pairwise", OID_DOT11_CIPHER_KEY_MAPPING_KEY,
         Pairwise(DOT11_CIPHER_ALGO_TKIP, Cat(Cat(tk, apTxMic), staTxMic)), true, kChipTkip,
         Cat(Cat(tk, staTxMic), apTxMic)},
        {"CCMP group 1", OID_DOT11_CIPHER_DEFAULT_KEY, Group(1, DOT11_CIPHER_ALGO_CCMP, tk, Bytes{5, 0, 0, 0, 0, 0}),
         false, kChipCcmp, tk},
        {"WEP-40 group 0", OID_DOT11_CIPHER_DEFAULT_KEY, Group(0, DOT11_CIPHER_ALGO_WEP40, Part(tk, 0, 5)), false,
         kChipWep40, Part(tk, 0, 5)},
        {"WEP-104 group 2", OID_DOT11_CIPHER_DEFAULT_KEY, Group(2, DOT11_CIPHER_ALGO_WEP104, Part(tk, 0, 13)), false,
         kChipWep104, Part(tk, 0, 13)},
    };
    for (const KIRQL irql : {PASSIVE_LEVEL, DISPATCH_LEVEL}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (irql == PASSIVE_LEVEL ? " in place" : " through the command thread"));
            ASSERT_TRUE(KxAsicDelWcidTab(pAd, pApEntry->wcid));
            ASSERT_TRUE(KxAsicDelWcidTab(pAd, pBcast->wcid));
            const kxhost::OidResult r = SetAt(irql, c.oid, c.request);
            EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
            EXPECT_EQ(r.pending, irql == DISPATCH_LEVEL);
            EXPECT_EQ(r.bytesRead, c.request.size());  // the whole record was taken
            const auto key = Chip(c.pairwise ? pApEntry : pBcast);
            ASSERT_TRUE(key.has_value());
            EXPECT_EQ(key->cipher, c.chipCipher);
            EXPECT_EQ(key->material, c.chipMaterial);
        }
    }
}

// An integrity group key (802.11w) of index 4 or 5, BIP or CCMP, is kept by the adapter with its packet
// number; the chip's entries are not touched.
TEST_F(KeyInstall, IntegrityGroupKeysStayInTheAdapter) {
    const Bytes igtk = Seq(16, 0x33), ipn = {9, 8, 7, 6, 5, 4};
    const struct {
        ULONG index;
        ULONG algorithm;
    } cases[] = {{4, DOT11_CIPHER_ALGO_BIP}, {5, DOT11_CIPHER_ALGO_BIP}, {4, DOT11_CIPHER_ALGO_CCMP}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        const auto before = Wtbl().KeyArea(pBcast->wcid);
        PlatformZeroMemory(&pAd->PmfCfg.IGTK, sizeof(pAd->PmfCfg.IGTK));
        EXPECT_EQ(Set(OID_DOT11_CIPHER_DEFAULT_KEY, Group(c.index, c.algorithm, igtk, ipn)).status,
                  NDIS_STATUS_SUCCESS);
        EXPECT_EQ(pAd->PmfCfg.IGTKKeyIdx, c.index);
        EXPECT_EQ(Bytes(pAd->PmfCfg.IGTK[c.index - 4], pAd->PmfCfg.IGTK[c.index - 4] + 16), igtk);
        EXPECT_EQ(Bytes(pAd->PmfCfg.IPN[c.index - 4], pAd->PmfCfg.IPN[c.index - 4] + 6), ipn);
        EXPECT_EQ(Wtbl().KeyArea(pBcast->wcid), before);
    }
}

// Records whose key block is not what it claims, or a key no slot holds, are refused with a failure and the
// chip keeps what it had.
TEST_F(KeyInstall, MalformedKeysAreRefusedAndLeaveTheChipAlone) {
    const Bytes tk = Seq(16, 0x44);
    auto withLength = [](Bytes block, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) block[at + i] = static_cast<uint8_t>(value >> (8 * i));
        return block;
    };
    const Bytes ccmp = OsSupplicant::KeyBlock(DOT11_CIPHER_ALGO_CCMP, tk);
    const Bytes tkip = OsSupplicant::KeyBlock(DOT11_CIPHER_ALGO_TKIP, Cat(tk, Seq(16, 1)));
    // A whole CCMP record whose array announces one byte less than it: the record ends past the array.
    const Bytes whole = OsSupplicant::KeyMappingKeyPayload(kAp, DOT11_CIPHER_ALGO_CCMP, ccmp);
    const Bytes pastTheEnd = withLength(whole, 4, static_cast<uint32_t>(whole.size() - 12 - 1));
    const struct {
        const char* name;
        NDIS_OID oid;
        Bytes request;
    } cases[] = {
        {"raw CCMP key", OID_DOT11_CIPHER_KEY_MAPPING_KEY,
         OsSupplicant::KeyMappingKeyPayload(kAp, DOT11_CIPHER_ALGO_CCMP, tk)},
        {"CCMP length 15", OID_DOT11_CIPHER_KEY_MAPPING_KEY,
         OsSupplicant::KeyMappingKeyPayload(kAp, DOT11_CIPHER_ALGO_CCMP, withLength(ccmp, 8, 15))},
        {"CCMP block cut", OID_DOT11_CIPHER_KEY_MAPPING_KEY,
         OsSupplicant::KeyMappingKeyPayload(kAp, DOT11_CIPHER_ALGO_CCMP, Part(ccmp, 0, 20))},
        {"TKIP MIC length 8", OID_DOT11_CIPHER_KEY_MAPPING_KEY,
         OsSupplicant::KeyMappingKeyPayload(kAp, DOT11_CIPHER_ALGO_TKIP, withLength(tkip, 12, 8))},
        {"TKIP block cut", OID_DOT11_CIPHER_KEY_MAPPING_KEY,
         OsSupplicant::KeyMappingKeyPayload(kAp, DOT11_CIPHER_ALGO_TKIP, Part(tkip, 0, 40))},
        {"record one byte past the array", OID_DOT11_CIPHER_KEY_MAPPING_KEY, pastTheEnd},
        {"pairwise key of no peer", OID_DOT11_CIPHER_KEY_MAPPING_KEY,
         OsSupplicant::KeyMappingKeyPayload(kZero, DOT11_CIPHER_ALGO_CCMP, ccmp)},
        {"WEP-40 of 13 bytes", OID_DOT11_CIPHER_DEFAULT_KEY, Group(0, DOT11_CIPHER_ALGO_WEP40, Part(tk, 0, 13))},
        {"TKIP group key at 4", OID_DOT11_CIPHER_DEFAULT_KEY, Group(4, DOT11_CIPHER_ALGO_TKIP, Cat(tk, tk))},
        {"WEP key at 5", OID_DOT11_CIPHER_DEFAULT_KEY, Group(5, DOT11_CIPHER_ALGO_WEP104, Part(tk, 0, 13))},
        {"BIP at 1", OID_DOT11_CIPHER_DEFAULT_KEY, Group(1, DOT11_CIPHER_ALGO_BIP, tk)},
        {"CCMP at 6", OID_DOT11_CIPHER_DEFAULT_KEY, Group(6, DOT11_CIPHER_ALGO_CCMP, tk)},
        {"unknown cipher", OID_DOT11_CIPHER_DEFAULT_KEY, Group(1, 0x77, tk)},
    };
    for (const KIRQL irql : {PASSIVE_LEVEL, DISPATCH_LEVEL}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (irql == PASSIVE_LEVEL ? " in place" : " through the command thread"));
            const auto ap = Wtbl().KeyArea(pApEntry->wcid), bcast = Wtbl().KeyArea(pBcast->wcid);
            const kxhost::OidResult r = SetAt(irql, c.oid, c.request);
            EXPECT_NE(r.status, NDIS_STATUS_SUCCESS);
            EXPECT_NE(r.status, NDIS_STATUS_PENDING);
            EXPECT_EQ(Wtbl().KeyArea(pApEntry->wcid), ap);
            EXPECT_EQ(Wtbl().KeyArea(pBcast->wcid), bcast);
        }
    }
}

// A key-mapping array whose second record is refused is not answered with success, whether it is installed in
// place or by the command thread; its first record still reaches the chip.
TEST_F(KeyInstall, AKeyMappingArrayWithARefusedRecordFails) {
    const Bytes tk = Seq(16, 0x55);
    const Bytes good = Pairwise(DOT11_CIPHER_ALGO_CCMP, tk);
    const Bytes bad = OsSupplicant::KeyMappingKeyPayload(kAp, DOT11_CIPHER_ALGO_WEP40, Seq(7, 1));
    // One array: the good record, then the bad one.
    Bytes array = good;
    array.insert(array.end(), bad.begin() + 12, bad.end());
    const uint32_t numBytes = static_cast<uint32_t>(array.size() - 12);
    kxtest::PutLe32(array, 4, numBytes);
    kxtest::PutLe32(array, 8, numBytes);
    for (const KIRQL irql : {PASSIVE_LEVEL, DISPATCH_LEVEL}) {
        SCOPED_TRACE(irql);
        ForgetPairwise(tk);
        EXPECT_EQ(SetAt(irql, OID_DOT11_CIPHER_KEY_MAPPING_KEY, array).status, NDIS_STATUS_INVALID_DATA);
        const auto key = Chip(pApEntry);
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(key->material, tk);
    }
}

// The key never reached the chip (the chip stalls or never answers its transfers): the request fails, in place
// and through the command thread. (No pool memory is taken on this path: the command records are the
// adapter's own, and their exhaustion is the next test.)
TEST_F(KeyInstall, AKeyTheChipNeverTookIsAFailure) {
    const Bytes tk = Seq(16, 0x66);
    const Bytes request = Pairwise(DOT11_CIPHER_ALGO_CCMP, tk);
    const struct {
        const char* name;
        kxdev::UsbFault fault;
    } cases[] = {
        {"the chip stalls the write", kxdev::UsbFault::NoData},
        {"the chip never answers the write", kxdev::UsbFault::NoAnswer},
    };
    // Enough refused transfers that retrying does not get the key through.
    constexpr uint32_t kFaults = 16;
    for (const KIRQL irql : {PASSIVE_LEVEL, DISPATCH_LEVEL}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (irql == PASSIVE_LEVEL ? " in place" : " through the command thread"));
            ASSERT_TRUE(KxAsicDelWcidTab(pAd, pApEntry->wcid));
            host_.Chip()->InjectControlFault(c.fault, kFaults);
            const kxhost::OidResult r = SetAt(irql, OID_DOT11_CIPHER_KEY_MAPPING_KEY, request);
            EXPECT_NE(r.status, NDIS_STATUS_SUCCESS);
            EXPECT_NE(r.status, NDIS_STATUS_PENDING);
            const auto key = Chip(pApEntry);
            EXPECT_FALSE(key.has_value() && key->material == tk);
        }
    }
}

// A fault at any one of the install's transfers: the request answers success only when the chip's entry is
// exactly what a clean install leaves (every word of the client-table entry and the key area).
TEST_F(KeyInstall, AFaultAtAnyTransferOfTheInstallIsNeverASuccess) {
    const Bytes tk = Seq(16, 0x6A);
    const Bytes request = Pairwise(DOT11_CIPHER_ALGO_CCMP, tk);
    ASSERT_TRUE(KxAsicDelWcidTab(pAd, pApEntry->wcid));
    host_.Chip()->ClearControlLog();
    ASSERT_EQ(SetAt(PASSIVE_LEVEL, OID_DOT11_CIPHER_KEY_MAPPING_KEY, request).status, NDIS_STATUS_SUCCESS);
    const size_t transfers = host_.Chip()->ControlLog().size();
    const auto cleanWords = Wtbl().Wtbl1(pApEntry->wcid);
    const auto cleanKeys = Wtbl().KeyArea(pApEntry->wcid);
    ASSERT_GT(transfers, 3u);
    size_t failures = 0;
    for (size_t skip = 0; skip <= transfers; ++skip) {
        SCOPED_TRACE("the fault at transfer " + std::to_string(skip));
        ForgetPairwise(tk);
        if (skip != 0) host_.Chip()->InjectControlFault(kxdev::UsbFault::Slow, static_cast<uint32_t>(skip), 0);
        host_.Chip()->InjectControlFault(kxdev::UsbFault::NoData, 16);
        const kxhost::OidResult r = SetAt(PASSIVE_LEVEL, OID_DOT11_CIPHER_KEY_MAPPING_KEY, request);
        host_.Chip()->ClearFaults();
        if (r.status == NDIS_STATUS_SUCCESS) {
            EXPECT_EQ(Wtbl().Wtbl1(pApEntry->wcid), cleanWords);
            EXPECT_EQ(Wtbl().KeyArea(pApEntry->wcid), cleanKeys);
        } else {
            ++failures;
        }
    }
    EXPECT_GT(failures, 0u);

    // The same for taking the key away: success only once the entry holds no key at all.
    const Bytes removal = OsSupplicant::KeyMappingKeyPayload(kAp, DOT11_CIPHER_ALGO_CCMP,
                                                             OsSupplicant::KeyBlock(DOT11_CIPHER_ALGO_CCMP, tk),
                                                             /*remove=*/true);
    failures = 0;
    for (size_t skip = 0; skip <= transfers + 16; ++skip) {
        SCOPED_TRACE("removal, the fault at transfer " + std::to_string(skip));
        host_.Chip()->ClearFaults();
        ASSERT_EQ(SetAt(PASSIVE_LEVEL, OID_DOT11_CIPHER_KEY_MAPPING_KEY, request).status, NDIS_STATUS_SUCCESS);
        if (skip != 0) host_.Chip()->InjectControlFault(kxdev::UsbFault::Slow, static_cast<uint32_t>(skip), 0);
        host_.Chip()->InjectControlFault(kxdev::UsbFault::NoData, 16);
        const kxhost::OidResult r = SetAt(PASSIVE_LEVEL, OID_DOT11_CIPHER_KEY_MAPPING_KEY, removal);
        host_.Chip()->ClearFaults();
        if (r.status == NDIS_STATUS_SUCCESS) {
            EXPECT_FALSE(Chip(pApEntry).has_value());
            EXPECT_EQ(Wtbl().KeyArea(pApEntry->wcid), Bytes(cleanKeys.size(), 0));
        } else {
            ++failures;
        }
    }
    EXPECT_GT(failures, 0u);
}

// The installer bounds a default-key record by the bytes it was given, whatever the caller checked before: a
// key running past the record and an index past the integrity slots are refused, and the chip is left alone.
TEST_F(KeyInstall, TheInstallerRefusesARecordPastItsBytesOrSlots) {
    const Bytes good = Group(1, DOT11_CIPHER_ALGO_CCMP, Seq(16, 0x31));
    const ULONG fixed = offsetof(DOT11_CIPHER_DEFAULT_KEY_VALUE, ucKey);
    ASSERT_EQ(N6InstallDefaultKeyRecord(pAd, pPort, good.data(), static_cast<ULONG>(good.size()), TRUE),
              NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(KxAsicDelWcidTab(pAd, pBcast->wcid));
    Bytes past = good;
    past.resize(fixed + 10);  // the record says more key bytes than follow
    Bytes slot = good;
    slot[offsetof(DOT11_CIPHER_DEFAULT_KEY_VALUE, uKeyIndex)] = 6;
    for (const Bytes* b : {&past, &slot}) {
        EXPECT_EQ(N6InstallDefaultKeyRecord(pAd, pPort, b->data(), static_cast<ULONG>(b->size()), TRUE),
                  NDIS_STATUS_INVALID_DATA);
        EXPECT_FALSE(Chip(pBcast).has_value());
    }
}

// The command thread installs the key and completes the request before the request's entry has returned
// PENDING (forced here: the entry's two halves run around a dispatch at DISPATCH_LEVEL, and the simulation
// runs the command thread in between, as another processor would): the entry answers with the command
// thread's outcome, once, and nothing stays pending.
TEST_F(KeyInstall, TheCommandThreadFinishingFirstIsTheAnswer) {
    const Bytes tk = Seq(16, 0x88);
    for (const bool chipRefuses : {false, true}) {
        SCOPED_TRACE(chipRefuses ? "the chip refuses the key" : "the chip takes the key");
        ForgetPairwise(tk);
        Bytes request = Pairwise(DOT11_CIPHER_ALGO_CCMP, tk);
        NDIS_OID_REQUEST req{};
        req.RequestType = NdisRequestSetInformation;
        req.DATA.SET_INFORMATION.Oid = OID_DOT11_CIPHER_KEY_MAPPING_KEY;
        req.DATA.SET_INFORMATION.InformationBuffer = request.data();
        req.DATA.SET_INFORMATION.InformationBufferLength = static_cast<UINT>(request.size());
        if (chipRefuses) host_.Chip()->InjectControlFault(kxdev::UsbFault::NoData, 200);
        N6OidDispatchBegin(pAd, &req);
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        const NDIS_STATUS dispatched = ProcessOIDRequest(pAd, &req);
        KeLowerIrql(old);
        ASSERT_EQ(dispatched, NDIS_STATUS_PENDING);
        host_.Run(kxsim::Ms(50));
        host_.Chip()->ClearFaults();
        const NDIS_STATUS answer = N6OidDispatchEnd(pAd, &req, dispatched);
        NDIS_STATUS completed = NDIS_STATUS_PENDING;
        EXPECT_FALSE(kxsim::NdisHostTakeOidCompletion(&req, &completed)) << "answered, never also completed";
        EXPECT_EQ(pAd->pNicCfg->PendingOidRequest, nullptr);
        const auto key = Chip(pApEntry);
        if (chipRefuses) {
            EXPECT_NE(answer, NDIS_STATUS_SUCCESS);
            EXPECT_NE(answer, NDIS_STATUS_PENDING);
            EXPECT_FALSE(key.has_value() && key->material == tk);
        } else {
            EXPECT_EQ(answer, NDIS_STATUS_SUCCESS);
            ASSERT_TRUE(key.has_value());
            EXPECT_EQ(key->material, tk);
        }
    }
    EXPECT_EQ(os_->StrayOidCompletions(), 0u);
}

// The command thread refuses its commands while the device is powered down: a key request waiting for its
// key command is answered with a failure instead of staying pending.
TEST_F(KeyInstall, AKeyCommandTheThreadRefusesFailsTheRequest) {
    const Bytes tk = Seq(16, 0x99);
    ASSERT_TRUE(KxAsicDelWcidTab(pAd, pApEntry->wcid));
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_POWER_DOWN);
    const kxhost::OidResult r =
        SetAt(DISPATCH_LEVEL, OID_DOT11_CIPHER_KEY_MAPPING_KEY, Pairwise(DOT11_CIPHER_ALGO_CCMP, tk));
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_POWER_DOWN);
    EXPECT_TRUE(r.pending);
    EXPECT_TRUE(r.completed);
    EXPECT_NE(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_NE(r.status, NDIS_STATUS_PENDING);
    EXPECT_FALSE(Chip(pApEntry).has_value());
}

// A key command still queued when the command thread stops (the adapter halting) never runs: the request
// waiting for it is completed with a failure, and the chip holds no key.
TEST_F(KeyInstall, AKeyCommandDroppedAtThreadStopFailsTheRequest) {
    const Bytes tk = Seq(16, 0x66);
    ASSERT_TRUE(KxAsicDelWcidTab(pAd, pApEntry->wcid));
    NDIS_STATUS dispatched = NDIS_STATUS_SUCCESS;
    const NDIS_STATUS completed =
        PendThenStopCommandThread(OID_DOT11_CIPHER_KEY_MAPPING_KEY, Pairwise(DOT11_CIPHER_ALGO_CCMP, tk), &dispatched);
    EXPECT_EQ(dispatched, NDIS_STATUS_PENDING);
    EXPECT_NE(completed, NDIS_STATUS_PENDING) << "never completed";
    EXPECT_NE(completed, NDIS_STATUS_SUCCESS);
    EXPECT_FALSE(Chip(pApEntry).has_value());
}

// At DISPATCH_LEVEL with every command record taken the key cannot be queued: the request fails at once, and
// nothing completes it later.
TEST_F(KeyInstall, AKeyThatCannotBeQueuedFailsAtOnce) {
    ASSERT_TRUE(TakeEveryCommandRecord());
    const Bytes tk = Seq(16, 0x77);
    for (const auto& [oid, request] :
         {std::pair{OID_DOT11_CIPHER_KEY_MAPPING_KEY, Pairwise(DOT11_CIPHER_ALGO_CCMP, tk)},
          std::pair{OID_DOT11_CIPHER_DEFAULT_KEY, Group(1, DOT11_CIPHER_ALGO_CCMP, tk)}}) {
        const kxhost::OidResult r = SetAt(DISPATCH_LEVEL, oid, request);
        EXPECT_FALSE(r.pending);
        EXPECT_NE(r.status, NDIS_STATUS_SUCCESS);
    }
    host_.Run(kxsim::Ms(100));
    EXPECT_EQ(os_->StrayOidCompletions(), 0u);
    EXPECT_FALSE(Chip(pApEntry).has_value() && Chip(pApEntry)->material == tk);
}

}  // namespace test_oid_key_install
