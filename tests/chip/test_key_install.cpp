// Keys in the emulated chip's WTBL: each cipher's material read back from the chip (the key the device
// protects the peer's frames with), the WTBL1 key bits, removal, refusals, and a request made at
// DISPATCH_LEVEL that the command thread carries out later with its own copy of the key.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/chip/key_install.h"
#include "driver/chip/wtbl.h"
#include "driver/frame/cmd_thread.h"
#include "driver/frame/n6_driver.h"
#include "driver/frame/port.h"
#include "platform/trace/trace_host.h"
#include "tests/support/chip_fixture.h"
#include "tests/support/host_fixture.h"

namespace test_key_install {

// Installs and removes keys through AsicAddRemoveKey and AsicRemoveKey and judges the outcome by
// what the emulated chip's WTBL holds, not by the driver's own records. The KeyInstall tests call
// at normal level, so the entry can be read as soon as the call returns. The KeyAtDispatch tests
// raise the IRQL first, so the call only queues a command and the simulated host has to run before
// the chip changes. Both build their records with MakeKey, whose bytes differ by position, so that
// a wrong order or offset shows as a mismatch.
const UCHAR kPeer[6] = {0x02, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0};

// The three parts never share a byte value, so swapped MICs cannot pass: seed 0x20 gives key bytes
// 0x20-0x2F, TX MIC 0x60-0x67 and RX MIC 0xA0-0xA7. KeyLen is 16 for each cipher, yet the WEP
// cases expect 5 or 13 bytes in the chip, so the installed length has to follow the cipher.
CIPHER_KEY MakeKey(UCHAR alg, UCHAR seed) {
    CIPHER_KEY k{};
    k.CipherAlg = alg;
    k.KeyLen = 16;
    for (int i = 0; i < 16; ++i) k.Key[i] = static_cast<UCHAR>(seed + i);
    for (int i = 0; i < 8; ++i) {
        k.TxMic[i] = static_cast<UCHAR>(seed + 0x40 + i);
        k.RxMic[i] = static_cast<UCHAR>(seed + 0x80 + i);
    }
    return k;
}

std::vector<uint8_t> Bytes(const UCHAR* p, size_t n) { return std::vector<uint8_t>(p, p + n); }
// The first vector is taken by value and appended to, so calls can be nested to chain a key and
// its two MICs.
std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class KeyInstall : public kxtest::ChipFixture {
  protected:
    // The base SetUp has to come first, since the rest uses its pAd and chip. The log is cleared
    // last so that writes made while preparing the table are not counted against a test.
    void SetUp() override {
        kxtest::ChipFixture::SetUp();
        ASSERT_TRUE(kx_wtbl_init_bcast_entry(pAd, 0));
        chip->ClearControlLog();
    }
};

TEST_F(KeyInstall, EachCipherLandsInTheChipInItsOrderAndPlace) {
    struct Case {
        const char* name;
        UCHAR alg;
        UCHAR keyIdx;
        UCHAR chipCode;
        // The offset does not follow from the index alone. The WEP and cipher 9 cases sit at 16
        // bytes per index (index 3 gives 48) and SMS4 at 32 per index, because its key and MICs
        // fill 32 bytes. CCMP at index 1 still starts at 0, and cipher 10 at index 0 starts at 16.
        size_t offset;  // in the entry's key area
        std::vector<uint8_t> (*material)(const CIPHER_KEY&);
    };
    const Case cases[] = {
        {"WEP64 at index 2", CIPHER_WEP64, 2, 1, 32, [](const CIPHER_KEY& k) { return Bytes(k.Key, 5); }},
        {"WEP128 at index 3", CIPHER_WEP128, 3, 5, 48, [](const CIPHER_KEY& k) { return Bytes(k.Key, 13); }},
        {"TKIP: key, TX MIC, RX MIC", CIPHER_TKIP, 0, 2, 0,
         [](const CIPHER_KEY& k) { return Cat(Cat(Bytes(k.Key, 16), Bytes(k.TxMic, 8)), Bytes(k.RxMic, 8)); }},
        {"CCMP", CIPHER_AES, 1, 4, 0, [](const CIPHER_KEY& k) { return Bytes(k.Key, 16); }},
        {"SMS4 at index 1: key, RX MIC, TX MIC", CIPHER_SMS4, 1, 8, 32,
         [](const CIPHER_KEY& k) { return Cat(Cat(Bytes(k.Key, 16), Bytes(k.RxMic, 8)), Bytes(k.TxMic, 8)); }},
        {"cipher 9 at index 3", CIPHER_ALG_9, 3, 7, 48, [](const CIPHER_KEY& k) { return Bytes(k.Key, 16); }},
        {"cipher 10", CIPHER_ALG_10, 0, 6, 16, [](const CIPHER_KEY& k) { return Bytes(k.Key, 16); }},
    };
    // Each case gets its own entry, WCID 2 to 8, so no key area holds leftovers of an earlier
    // case. The WCID also feeds the seed, which makes the key bytes differ from case to case.
    UCHAR wcid = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CIPHER_KEY key = MakeKey(c.alg, static_cast<UCHAR>(0x10 * wcid));
        UCHAR peer[6];
        std::memcpy(peer, kPeer, 6);
        // The last address byte becomes the WCID, so the entries hold different peers and FindPeer
        // can name only the one just written.
        peer[5] = wcid;
        // The third argument selects the action: 1 adds, 0 removes.
        ASSERT_EQ(AsicAddRemoveKey(pAd, pPort, 1, 0, c.keyIdx, wcid, 1, &key, peer), NDIS_STATUS_SUCCESS);
        auto installed = Wtbl().KeyOf(wcid);
        ASSERT_TRUE(installed.has_value());
        EXPECT_EQ(installed->cipher, c.chipCode);
        EXPECT_EQ(installed->keyIndex, c.keyIdx);
        const auto expected = c.material(key);
        EXPECT_EQ(installed->material, expected);
        // Only the key's own words were written: the rest of the area is as the entry write left it.
        auto area = Wtbl().KeyArea(wcid);
        for (size_t i = 0; i < area.size(); ++i) {
            // Only the key's exact bytes are skipped. WEP128 at index 3 covers bytes 48-60, so the
            // padding in 61-63 must still read as zero.
            if (i >= c.offset && i < c.offset + expected.size()) continue;
            EXPECT_EQ(area[i], 0) << i;
        }
        EXPECT_EQ(Wtbl().FindPeer(peer), std::optional<uint32_t>(wcid)) << "the peer address is in WTBL1";
        ++wcid;
    }
}

TEST_F(KeyInstall, Wep64AtIndexTwoIsTwoWordsAtOffset32) {
    CIPHER_KEY key = MakeKey(CIPHER_WEP64, 0x31);
    ASSERT_EQ(AsicAddRemoveKey(pAd, pPort, 1, 0, 2, 6, 0, &key, kPeer), NDIS_STATUS_SUCCESS);
    // Wtbl3 gives the entry as 32-bit words, so byte offset 32 (index 2 times 16) is word 8.
    auto w3 = Wtbl().Wtbl3(6);
    // Seed 0x31 makes the key 31 32 33 34 35; the lowest byte goes first, so the first four read
    // back as 0x34333231.
    EXPECT_EQ(w3[8], 0x34333231u);
    EXPECT_EQ(w3[9], 0x00000035u) << "key byte 4 and three zero bytes";
    auto keyWrites = 0;
    // Each comparison adds 0 or 1, counting only the writes that fall inside the 64 bytes of entry
    // 6. Writes to WTBL1 for the same key are left out.
    for (uint32_t a : Writes())
        keyWrites += a >= kxdev::WtblModel::kWtbl3Base + 6 * 64 && a < kxdev::WtblModel::kWtbl3Base + 7 * 64;
    EXPECT_EQ(keyWrites, 2);
    auto w1 = Wtbl().Wtbl1(6);
    // The cipher code sits in bits 3-6 of word 2 and the key index in bits 23-24 of word 0. Bit 30
    // of word 2 is set with a key present and expected clear after a removal.
    EXPECT_EQ((w1[2] >> 3) & 0xF, 1u);
    EXPECT_EQ((w1[0] >> 23) & 3, 2u);
    EXPECT_NE(w1[2] & (1u << 30), 0u);
}

TEST_F(KeyInstall, KeyModeBitsFollowTheOperationMode) {
    struct Case {
        const char* name;
        ULONG opMode;
        ULONG keyType;
        UCHAR alg;
        // A station gets all four bits whatever the key type. An access point or AP client gets
        // only bits 26 and 28, and only for key type 1; with key type 0 the access point gets
        // none.
        uint32_t dw0Set;  // of bits 22, 25, 26, 28
        bool dw2Bit7;
    };
    const Case cases[] = {
        {"station, key type 0", 0, 0, CIPHER_AES, (1u << 22) | (1u << 25) | (1u << 26) | (1u << 28), false},
        {"station, SMS4", 0, 1, CIPHER_SMS4, (1u << 22) | (1u << 25) | (1u << 26) | (1u << 28), true},
        {"access point, key type 1", 1, 1, CIPHER_AES, (1u << 26) | (1u << 28), false},
        {"access point, key type 0", 1, 0, CIPHER_AES, 0, false},
        {"AP client, key type 1", 2, 1, CIPHER_TKIP, (1u << 26) | (1u << 28), false},
    };
    // The mask covers all four bits, so a bit that should be clear but stayed set fails as well.
    const uint32_t modeBits = (1u << 22) | (1u << 25) | (1u << 26) | (1u << 28);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Start from an entry whose key-mode bits are set, so that clearing shows.
        ASSERT_TRUE(KxAsicDelWcidTab(pAd, 9));
        pAd->OpMode = c.opMode;
        CIPHER_KEY key = MakeKey(c.alg, 1);
        ASSERT_EQ(AsicAddRemoveKey(pAd, pPort, 1, 0, 0, 9, c.keyType, &key, kPeer), NDIS_STATUS_SUCCESS);
        auto w1 = Wtbl().Wtbl1(9);
        EXPECT_EQ(w1[0] & modeBits, c.dw0Set);
        EXPECT_EQ((w1[2] >> 7) & 1, c.dw2Bit7 ? 1u : 0u);
        EXPECT_EQ(w1[0] >> 31, 0u);
    }
}

TEST_F(KeyInstall, RemovalClearsTheWholeKeyAreaWhateverTheRequestNames) {
    // An SMS4 key at index 1 fills bytes 32-63; the port's first shared key is a WEP64 key of index 0, the
    // cipher a removal through the port's request would name.
    pPort->SharedKey[0] = MakeKey(CIPHER_WEP64, 0x70);
    CIPHER_KEY key = MakeKey(CIPHER_SMS4, 0x50);
    // The key goes in at index 1 while the removal below names index 0. Clearing only the slot of
    // index 0 would leave bytes 32-63 behind.
    ASSERT_EQ(AsicAddRemoveKey(pAd, pPort, 1, 0, 1, 7, 1, &key, kPeer), NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(Wtbl().KeyOf(7).has_value());
    ASSERT_EQ(AsicRemoveKey(pAd, pPort, 0, 0, 7, kPeer), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Wtbl().KeyArea(7), std::vector<uint8_t>(64, 0));
    EXPECT_FALSE(Wtbl().KeyOf(7).has_value());
    auto w1 = Wtbl().Wtbl1(7);
    EXPECT_EQ(w1[0] & ((1u << 26) | (1u << 28) | (3u << 23)), 0u);
    EXPECT_EQ(w1[2] & ((1u << 30) | (0xFu << 3)), 0u);
    // The removal fills the port's own request record, which keeps the WCID afterwards.
    EXPECT_EQ(pPort->KeyReq.Wcid, 7);

    // An unsupported cipher still removes.
    key = MakeKey(CIPHER_TKIP, 0x20);
    ASSERT_EQ(AsicAddRemoveKey(pAd, pPort, 1, 0, 0, 8, 1, &key, kPeer), NDIS_STATUS_SUCCESS);
    // Cipher 6 is refused when adding, as RefusedRequestsWriteNothing shows. A removal must not
    // depend on that check, or a key could stay in the chip.
    CIPHER_KEY odd = MakeKey(6, 0);
    ASSERT_EQ(AsicAddRemoveKey(pAd, pPort, 0, 0, 0, 8, 1, &odd, kPeer), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Wtbl().KeyArea(8), std::vector<uint8_t>(64, 0));
    EXPECT_FALSE(Wtbl().KeyOf(8).has_value());
}

TEST_F(KeyInstall, RefusedRequestsWriteNothing) {
    struct Case {
        const char* name;
        UCHAR alg;
        UCHAR keyIdx;
        UCHAR wcid;
    };
    // The last two rows fail on size: SMS4 at index 2 would start at 2 * 32 = 64, and a WEP64 key
    // at index 4 at 4 * 16 = 64, both just past the 64-byte key area.
    const Case cases[] = {
        {"unsupported cipher", 6, 0, 3},
        {"no cipher", 0, 0, 3},
        {"WCID outside the table", CIPHER_AES, 0, 128},
        {"WCID none", CIPHER_AES, 0, 255},
        {"SMS4 key beyond the key area", CIPHER_SMS4, 2, 3},
        {"key index 4", CIPHER_WEP64, 4, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chip->ClearControlLog();
        CIPHER_KEY key = MakeKey(c.alg, 1);
        EXPECT_EQ(AsicAddRemoveKey(pAd, pPort, 1, 0, c.keyIdx, c.wcid, 1, &key, kPeer), NDIS_STATUS_FAILURE);
        // Refusal has to come before the first register write, otherwise an entry could be left
        // half changed.
        EXPECT_TRUE(Writes().empty());
    }
    EXPECT_TRUE(kxsim::TraceContains("Not support Cipher[6] for HIF_KX yet!"));
    // A null adapter has to be turned down before it is dereferenced, with a trace and a failure
    // status.
    EXPECT_EQ(AsicRemoveKey(nullptr, pPort, 0, 0, 1, kPeer), NDIS_STATUS_FAILURE);
    EXPECT_TRUE(kxsim::TraceContains("!!!ERROR!!! pAd = 0x"));
}

// Through the NDIS 6 initialisation on the host, with the command thread running.
class KeyAtDispatch : public kxtest::HostFixture {
  protected:
    KeyAtDispatch() : HostFixture(21) {}
    void SetUp() override {
        HostFixture::SetUp();
        ASSERT_NE(pAd, nullptr);
        // The entry count is in place before kx_wtbl_init runs; WCID 5, used by both tests below,
        // lies inside the 128 entries.
        pAd->chipCap.WtblEntryCount = 128;
        ASSERT_TRUE(kx_wtbl_init(pAd));
    }
};

TEST_F(KeyAtDispatch, TheRequestIsQueuedWithACopyAndLandsOnceTheCommandThreadRan) {
    CIPHER_KEY key = MakeKey(CIPHER_AES, 0x60);
    // The expected bytes are saved now because the record is overwritten further down.
    const auto wanted = Bytes(key.Key, 16);
    KIRQL old;
    // Code at DISPATCH_LEVEL must not block, so the register transfers cannot be waited for here
    // and the request goes to the command thread.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    NDIS_STATUS status = AsicAddRemoveKey(pAd, pPort, 1, 0, 0, 5, 1, &key, kPeer);
    KeLowerIrql(old);
    // Success at this level means only that the command was queued.
    ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
    // Nothing reached the chip yet; the caller's record changes before the command runs.
    EXPECT_FALSE(host_.Chip()->Wtbl().KeyOf(5).has_value());
    // A command that kept a pointer to the caller's record would install 0xEE bytes and fail the
    // material check.
    std::memset(key.Key, 0xEE, sizeof(key.Key));
    host_.Run(kxsim::Ms(50));
    auto installed = host_.Chip()->Wtbl().KeyOf(5);
    ASSERT_TRUE(installed.has_value());
    EXPECT_EQ(installed->cipher, 4);
    EXPECT_EQ(installed->material, wanted);
    EXPECT_TRUE(kxsim::TraceContains("KX_CMD_KX_ASIC_ADD_REMOVE_KEY"));

    // A removal queued from DISPATCH_LEVEL through the port's request.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    status = AsicRemoveKey(pAd, pPort, 0, 0, 5, kPeer);
    KeLowerIrql(old);
    ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
    // The key stays in the chip until the queued removal has run.
    EXPECT_TRUE(host_.Chip()->Wtbl().KeyOf(5).has_value());
    host_.Run(kxsim::Ms(50));
    EXPECT_FALSE(host_.Chip()->Wtbl().KeyOf(5).has_value());
}

TEST_F(KeyAtDispatch, AFullCommandPoolLosesTheRequestAndSaysSo) {
    CIPHER_KEY key = MakeKey(CIPHER_AES, 0x60);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    NDIS_STATUS last = NDIS_STATUS_SUCCESS;
    // The host is not run inside the loop, so no command is completed and its place in the pool is
    // not given back. The limit of 40 keeps the loop finite; a pool that accepted all 40 would
    // fail the check below.
    for (int i = 0; i < 40 && last == NDIS_STATUS_SUCCESS; ++i)
        last = AsicAddRemoveKey(pAd, pPort, 1, 0, 0, 5, 1, &key, kPeer);
    KeLowerIrql(old);
    EXPECT_NE(last, NDIS_STATUS_SUCCESS);
    host_.Run(kxsim::Ms(200));
    // The requests accepted before the refusal still run, and as they all carry the same key for
    // WCID 5, the entry ends up filled.
    EXPECT_TRUE(host_.Chip()->Wtbl().KeyOf(5).has_value());
}

}  // namespace test_key_install
