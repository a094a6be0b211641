// The formats of the wireless-client table, of keys in it and of the MAC's receive filter and temperature
// reading, without a device (both word sizes): the layout and the entry locator, the WTBL1 words of an
// entry, the block-ack fields, the packed rate registers, the counters and the cipher translation.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "driver/chip/key_format.h"
#include "driver/chip/mac_ctrl.h"
#include "driver/chip/reg_access.h"
#include "driver/chip/wtbl_format.h"
#include "driver/security/cipher_key.h"
#include "tests/support/adapter_fixture.h"

namespace test_wtbl_format {

// These tests check the conversions between driver settings and register words, with no chip
// behind them. The fixture lays out 128 entries, and its tests follow an index through the locator
// to addresses and page positions and then to the WTBL1 words built on them. The tests without a
// fixture need no adapter: they feed values to the block-ack, rate, counter, key, filter and
// temperature functions and compare exact results. SeqOf reads twelve-bit fields one bit at a
// time, which gives both packing functions a check that does not share their arithmetic.
class WtblFormat : public kxtest::AdapterFixture {
  protected:
    void SetUp() override {
        kxtest::AdapterFixture::SetUp();
        ASSERT_TRUE(KxWtblSetLayout(pAd, 128));
    }
    WTBL_ENTRY_LOC Loc(ULONG index) {
        WTBL_ENTRY_LOC loc{};
        // EXPECT is used because ASSERT cannot stand in a function that returns a value. After a
        // failure the caller gets whatever the zeroed locator holds.
        EXPECT_EQ(kx_wtbl_get_entry234(pAd, index, &loc), 1) << index;
        return loc;
    }
};

TEST_F(WtblFormat, TheLayoutOf128Entries) {
    const ULONG bases[4] = {0x28000, 0x40000, 0x42000, 0x44000};
    // WTBL2 to WTBL4 share one page numbering. At two 64-byte entries per 128-byte page, 128
    // entries need 64 pages, so WTBL3 starts at page 64 and WTBL4 at page 128.
    const ULONG firstPages[4] = {0, 0, 64, 128};
    const UCHAR sizes[4] = {32, 64, 64, 32};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(pAd->WtblSegBase[k], bases[k]) << k;
        EXPECT_EQ(pAd->WtblFirstPage[k], firstPages[k]) << k;
        EXPECT_EQ(pAd->WtblEntrySize[k], sizes[k]) << k;
        EXPECT_EQ(pAd->WtblSegEntryCount[k], 128) << k;
    }
    EXPECT_EQ(pAd->WtblPageSize, 128u);
}

TEST_F(WtblFormat, EntryLocatorAcrossTheTable) {
    struct Case {
        ULONG index;
        ULONG wtbl1, wtbl1Bus;  // register address of WTBL1 and the bus address it goes out as
        ULONG wtbl2, wtbl3, wtbl4;
        USHORT page2, slot2, page3, slot3, page4, slot4;
    };
    // For entry 63, WTBL1 is at 0x28000 + 63 * 32 = 0x287E0. WTBL2 is page 31, slot 1; WTBL3 is
    // page 64 + 31 = 95 with the slot doubled to 2; WTBL4 is page 128 + 15 = 143, slot 3.
    const Case cases[] = {
        {0, 0x28000, 0x60320000, 0x40000, 0x42000, 0x44000, 0, 0, 64, 0, 128, 0},
        {1, 0x28020, 0x60320020, 0x40040, 0x42040, 0x44020, 0, 1, 64, 2, 128, 1},
        {3, 0x28060, 0x60320060, 0x400C0, 0x420C0, 0x44060, 1, 1, 65, 2, 128, 3},
        {4, 0x28080, 0x60320080, 0x40100, 0x42100, 0x44080, 2, 0, 66, 0, 129, 0},
        {63, 0x287E0, 0x603207E0, 0x40FC0, 0x42FC0, 0x447E0, 31, 1, 95, 2, 143, 3},
        {64, 0x28800, 0x60320800, 0x41000, 0x43000, 0x44800, 32, 0, 96, 0, 144, 0},
        {127, 0x28FE0, 0x60320FE0, 0x41FC0, 0x43FC0, 0x44FE0, 63, 1, 127, 2, 159, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        WTBL_ENTRY_LOC loc = Loc(c.index);
        EXPECT_EQ(loc.WlanIdx, c.index);
        EXPECT_EQ(loc.wtbl_addr[0], c.wtbl1);
        EXPECT_EQ(KxRemapCrAddress(loc.wtbl_addr[0]), c.wtbl1Bus);
        EXPECT_EQ(loc.wtbl_addr[1], c.wtbl2);
        EXPECT_EQ(loc.wtbl_addr[2], c.wtbl3);
        EXPECT_EQ(loc.wtbl_addr[3], c.wtbl4);
        // WTBL2 goes out through a different bus window than WTBL1: 0x40000 maps to 0xA5000000,
        // while 0x28000 maps to 0x60320000.
        EXPECT_EQ(KxRemapCrAddress(loc.wtbl_addr[1]), 0xA5000000 + (c.wtbl2 - 0x40000));
        // WTBL1 is reached by address alone, so its page and slot stay 0 for every index in the
        // list.
        EXPECT_EQ(loc.WtblPage[0], 0);
        EXPECT_EQ(loc.WtblPageSlot[0], 0);
        EXPECT_EQ(loc.WtblPage[1], c.page2);
        EXPECT_EQ(loc.WtblPageSlot[1], c.slot2);
        EXPECT_EQ(loc.WtblPage[2], c.page3);
        EXPECT_EQ(loc.WtblPageSlot[2], c.slot3);
        EXPECT_EQ(loc.WtblPage[3], c.page4);
        EXPECT_EQ(loc.WtblPageSlot[3], c.slot4);
        // The positions as WTBL1 carries them.
        ULONG dw3 = KxWtblPositionDw3(&loc), dw4 = KxWtblPositionDw4(&loc);
        EXPECT_EQ(dw3 & 0x7FF, c.page2);
        EXPECT_EQ((dw3 >> 11) & 0x1F, c.slot2);
        EXPECT_EQ((dw3 >> 16) & 0x7FF, c.page4);
        EXPECT_EQ(dw4 & 0x7FF, c.page3);
        // The slot fields in DW4 are six bits wide, one more than the WTBL2 slot field in DW3.
        EXPECT_EQ((dw4 >> 11) & 0x3F, c.slot3);
        EXPECT_EQ((dw4 >> 17) & 0x3F, c.slot4);
    }
}

TEST_F(WtblFormat, AnIndexOutsideTheTableIsRefusedNotRedirected) {
    // 128 is the first index past the end, and 0x10000 would turn into entry 0 if it were cut to
    // 16 bits before the range check.
    for (ULONG index : {128u, 200u, 254u, 255u, 0x10000u}) {
        WTBL_ENTRY_LOC loc{};
        loc.WlanIdx = 0x77;
        EXPECT_EQ(kx_wtbl_get_entry234(pAd, index, &loc), 0) << index;
        EXPECT_EQ(loc.WlanIdx, 0x77) << "the locator is left alone";
    }
    // A refused layout also withdraws the earlier one, so even entry 0, which was valid until now,
    // can no longer be located.
    ASSERT_FALSE(KxWtblSetLayout(pAd, 0));
    WTBL_ENTRY_LOC loc{};
    EXPECT_EQ(kx_wtbl_get_entry234(pAd, 0, &loc), 0) << "no layout, no entry";
    EXPECT_FALSE(KxWtblSetLayout(pAd, 255));
}

TEST_F(WtblFormat, EntryWords) {
    struct Case {
        const char* name;
        WtblInfo info;
        ULONG dw0, dw1, dw2;
        ULONG dw4Top;  // bits 23-31 of DW4
    };
    auto peer = [](ULONG type, UCHAR own, ULONG cipher, UCHAR ht, UCHAR rdg, UCHAR wmm, UCHAR mmps) {
        WtblInfo i{};
        // Broadcast records keep WCID 0 from their zero initialisation, so 5 in the top bits of
        // DW4 appears for peers only.
        i.Wcid = 5;
        i.EntryType = type;
        i.OwnMacIdx = own;
        const UCHAR a[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
        std::memcpy(i.PeerAddr, a, 6);
        i.CipherSuit = cipher;
        i.Ht = ht;
        i.bStatus1000 = rdg;
        i.bStatus1 = wmm;
        i.MmpsMode = mmps;
        i.MpduDensity = 5;  // the second write only
        i.MaxRAmpduFactor = 3;
        return i;
    };
    WtblInfo bcast{};
    bcast.EntryType = WTBL_ENTRY_BMCAST;
    std::memset(bcast.PeerAddr, 0xFF, 6);
    WtblInfo bcastRv = bcast;
    bcastRv.EntryType = WTBL_ENTRY_BMCAST_RV;
    // Own index 2 gives 0x20000 and entry type 2 adds 0x400000, hence 0x30425544. Cipher suite 4
    // sets bit 26 of DW0 and 4 << 3 in DW2. MMPS mode 1 sets bit 15 and mode 2 does not. Density
    // and factor must not show up in DW2 here, although peer sets them.
    const Case cases[] = {
        {"broadcast", bcast, 0x000EFFFF, 0xFFFFFFFF, 0, 0},
        {"broadcast variant", bcastRv, 0x300EFFFF, 0xFFFFFFFF, 0, 0},
        {"legacy peer", peer(1, 1, 0, 0, 0, 0, 0), 0x30015544, 0x33221100, 1u << 30, 5},
        {"type 2 peer", peer(2, 2, 0, 0, 0, 0, 0), 0x30425544, 0x33221100, 1u << 30, 5},
        {"cipher suite", peer(1, 0, 4, 0, 0, 0, 0), 0x34005544, 0x33221100, (1u << 30) | (4u << 3), 5},
        {"HT peer", peer(1, 0, 0, 1, 1, 1, 1), 0x30005544, 0x33221100,
         (1u << 30) | (1u << 28) | (1u << 27) | (1u << 19) | (1u << 18) | (1u << 15), 5},
        {"HT, MMPS 2", peer(1, 0, 0, 1, 0, 0, 2), 0x30005544, 0x33221100, (1u << 30) | (1u << 28), 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WTBL_ENTRY_LOC loc = Loc(c.info.Wcid);
        // The build keeps the position the locator found, so Loc has to run first with the same
        // WCID.
        KxWtblBuildEntry(&c.info, &loc);
        EXPECT_EQ(loc.Dw[0], c.dw0);
        EXPECT_EQ(loc.Dw[1], c.dw1);
        EXPECT_EQ(loc.Dw[2], c.dw2);
        EXPECT_EQ(loc.Dw[3], KxWtblPositionDw3(&loc) | 0x30000000);
        EXPECT_EQ(loc.Dw[4] >> 23, c.dw4Top);
        // The low 23 bits must be pure position; the entry number starts right above them.
        EXPECT_EQ(loc.Dw[4] & 0x7FFFFF, KxWtblPositionDw4(&loc));
    }
}

TEST(WtblBlockAck, WindowCodes) {
    struct Case {
        ULONG window;
        UCHAR code;
    };
    // The pairs sit on both sides of the steps: 42 is the smallest window with code 7 and 41 still
    // gives 6. Windows below the smallest size get code 0, and 255 stays at the top code.
    const Case cases[] = {{64, 7}, {42, 7}, {41, 6}, {32, 6}, {21, 6}, {20, 5}, {16, 4},
                          {10, 3}, {9, 2},  {8, 2},  {5, 1},  {4, 0},  {3, 0},  {255, 7}};
    for (const Case& c : cases) EXPECT_EQ(KxWtblBaWindowCode(c.window), c.code) << c.window;
}

// The start sequence numbers of the eight TIDs lie back to back over DW2-DW4: a bit-by-bit oracle.
ULONG SeqOf(const ULONG w[3], UCHAR tid) {
    ULONG v = 0;
    for (ULONG k = 0; k < 12; ++k) {
        // TID 2 covers bits 24 to 35, so its first eight bits come from word 0 and its last four
        // from word 1.
        ULONG b = 12u * tid + k;
        v |= ((w[b / 32] >> (b % 32)) & 1u) << k;
    }
    return v;
}

TEST(WtblBlockAck, StartSequenceOfEachTidReplacesOnlyItsTwelveBits) {
    for (UCHAR tid = 0; tid < 8; ++tid) {
        SCOPED_TRACE(tid);
        // Words full of ones reveal neighbouring bits cleared by mistake, and the zeroed words
        // further down reveal bits set by mistake.
        ULONG w[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
        ASSERT_TRUE(KxWtblSetBaSsn(w, tid, 0xABC));
        for (UCHAR t = 0; t < 8; ++t) EXPECT_EQ(SeqOf(w, t), t == tid ? 0xABCu : 0xFFFu) << int(t);
        ULONG z[3] = {};
        ASSERT_TRUE(KxWtblSetBaSsn(z, tid, 0xF123));  // bits above 12 are dropped
        EXPECT_EQ(SeqOf(z, tid), 0x123u);
    }
    ULONG w[3] = {};
    ASSERT_TRUE(KxWtblSetBaSsn(w, 5, 0xABC));
    EXPECT_EQ(w[1] >> 28, 0xCu) << "TID 5: low four bits in DW3 bits 28-31";
    EXPECT_EQ(w[2] & 0xFF, 0xABu) << "and the high eight in DW4 bits 0-7";
    // TID 8 would start at bit 96, just past the three words.
    EXPECT_FALSE(KxWtblSetBaSsn(w, 8, 1));
}

TEST(WtblBlockAck, AgreementWordKeepsTheWindowCodeOnRemoval) {
    ULONG dw15 = KxWtblBaDw15(0, 3, 7, TRUE);
    // The code for TID 3 sits at bit 3 * 3 = 9 and the active bit at 24 + 3 = 27.
    EXPECT_EQ(dw15, (7u << 9) | (1u << 27));
    // The window code 0 passed here is ignored: removal clears bit 27 and leaves the 7.
    dw15 = KxWtblBaDw15(dw15, 3, 0, FALSE);
    EXPECT_EQ(dw15, 7u << 9);
    EXPECT_EQ(KxWtblBaDw15(0x12345678, 8, 7, TRUE), 0x12345678u) << "no TID 8";
}

TEST(WtblRates, EightTwelveBitCodesPackBackToBack) {
    const ULONG r[8] = {0x123, 0x456, 0x789, 0xABC, 0xDEF, 0x0F1, 0x2E3, 0x4D5};
    ULONG w[3];
    KxWtblPackTxRates(r, w);
    // The 96-bit stream, least significant first, read back code by code.
    for (UCHAR i = 0; i < 8; ++i) EXPECT_EQ(SeqOf(w, i), r[i]) << int(i);
    EXPECT_EQ(w[0], 0x89456123u);
    // Code 5, 0x0F1, starts at bit 60: its low 1 ends up as the top digit here, and its 0x0F
    // becomes the low byte of the next word.
    EXPECT_EQ(w[1], 0x1DEFABC7u);
    EXPECT_EQ(w[2], 0x4D52E30Fu);
    // An oversized code cannot spill into its neighbours.
    const ULONG wide[8] = {0x1FFF, 0, 0, 0, 0, 0, 0, 0};
    KxWtblPackTxRates(wide, w);
    // Bit 12 of 0x1FFF would be the lowest bit of code 1, so it has to be masked off.
    EXPECT_EQ(w[0], 0xFFFu);
}

TEST(WtblCounters, SumsOfTheHalvesOfW2AndW3) {
    const ULONG w[5] = {0x00020001, 0x44332211, 0x00050003, 0x00070010, 0xA0000000};
    WTBL_TX_COUNTER c{};
    KxWtblDecodeTxCounters(w, &c);
    EXPECT_EQ(c.FirstCount, 0x13u);
    EXPECT_EQ(c.SecondCount, 0xCu);
    EXPECT_EQ(c.W0Low, 1);
    EXPECT_EQ(c.W0High, 2);
    EXPECT_EQ(c.W1Bytes[0], 0x11);
    EXPECT_EQ(c.W1Bytes[3], 0x44);
    // The field is the top three bits: 0xA0000000 >> 29 = 5.
    EXPECT_EQ(c.W4Top, 5);
}

TEST(KeyFormat, CipherTranslationTable) {
    ASIC_KEY_MATERIAL k{};
    // Key and MIC bytes come from separate ranges, so a swapped order or a wrong length shows in
    // the comparison.
    for (int i = 0; i < 16; ++i) k.Key[i] = static_cast<UCHAR>(0x10 + i);
    for (int i = 0; i < 8; ++i) {
        k.TxMic[i] = static_cast<UCHAR>(0xA0 + i);
        k.RxMic[i] = static_cast<UCHAR>(0xB0 + i);
    }
    std::vector<UCHAR> key(k.Key, k.Key + 16), tx(k.TxMic, k.TxMic + 8), rx(k.RxMic, k.RxMic + 8);
    // The first vector is taken by value, so appending to it leaves the shared key bytes unchanged
    // for the other cases.
    auto cat = [](std::vector<UCHAR> a, const std::vector<UCHAR>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        UCHAR alg;
        UCHAR keyIdx;
        UCHAR code;
        std::vector<UCHAR> material;
        ULONG offset;
    };
    // The MIC order depends on the cipher: TKIP puts the transmit half first and SMS4 the receive
    // half. The offset is no fixed multiple of the key index either: key 1 is at 16 for WEP128 and
    // at 32 for SMS4, while AES key 3 is at 0.
    const Case cases[] = {
        {CIPHER_WEP64, 2, 1, {key.begin(), key.begin() + 5}, 32},
        {CIPHER_WEP128, 1, 5, {key.begin(), key.begin() + 13}, 16},
        {CIPHER_TKIP, 0, 2, cat(cat(key, tx), rx), 0},
        {CIPHER_AES, 3, 4, key, 0},
        {CIPHER_SMS4, 1, 8, cat(cat(key, rx), tx), 32},
        {CIPHER_ALG_9, 3, 7, key, 48},
        {CIPHER_ALG_10, 2, 6, key, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.alg));
        k.CipherAlg = c.alg;
        WTBL_KEY_INFO info{};
        ASSERT_TRUE(KxWtblTranslateKey(&k, &info));
        EXPECT_EQ(info.CipherCode, c.code);
        EXPECT_EQ(std::vector<UCHAR>(info.KeyMaterial, info.KeyMaterial + info.KeyLen), c.material);
        // Bytes past the key length must be zero, so a short WEP key brings no leftover bytes of
        // the 16-byte source with it.
        for (ULONG i = info.KeyLen; i < KX_KEY_MATERIAL_MAX; ++i) EXPECT_EQ(info.KeyMaterial[i], 0);
        EXPECT_EQ(KxWtblKeyOffset(c.alg, c.keyIdx), c.offset);
    }
    for (UCHAR alg : {0, 5, 6, 7, 11, 12, 200}) {
        k.CipherAlg = alg;
        WTBL_KEY_INFO info{};
        EXPECT_FALSE(KxWtblTranslateKey(&k, &info)) << int(alg);
        // A refused algorithm leaves the cleared record as it was, with neither a code nor a
        // length set.
        EXPECT_EQ(info.CipherCode, 0);
        EXPECT_EQ(info.KeyLen, 0);
    }
}

TEST(MacFormat, ReceiveFilterFlagMapping) {
    struct Case {
        ULONG flags;
        ULONG reg;
    };
    // Flags 0 and 1 keep their places; the rest move up, because register bits 2 and 12 have no
    // flag. Flag bit 2 goes to bit 3, bit 11 to bit 13 and bit 18 to bit 20. Higher flags are
    // dropped, so all ones give 0x1FEFFB.
    const Case cases[] = {
        {KX_RX_FILTER_FLAGS_STA, 0x1CE70A},
        {KX_RX_FILTER_FLAGS_AP, 0x1CE78A},
        {0x3, 0x3},
        {0x4, 0x8},
        {0x400, 0x800},
        {0x800, 0x2000},
        {0x40000, 0x100000},
        {0xFFF80000, 0},
        {0xFFFFFFFF, 0x1FEFFB},
    };
    for (const Case& c : cases) {
        // The starting value is non-zero, so the case that maps to 0 passes only if the function
        // really stores its result.
        ULONG v = 0xDEAD;
        EXPECT_TRUE(KxAsicMapRxFilterFlags(c.flags, &v));
        EXPECT_EQ(v, c.reg) << std::hex << c.flags;
    }
}

TEST(MacFormat, TemperatureFromTheSensorCode) {
    // Efuse 0x53 bit 7 clear: slope 0, i.e. 56/30; reference 52 unless efuse 0x55 bit 7 is set.
    EXPECT_EQ(KxAsicTemperatureFromRaw(52, 0x00, 0x00, 0x00, 10), 38);
    EXPECT_EQ(KxAsicTemperatureFromRaw(82, 0x00, 0x00, 0x00, 0), 56 + 28);
    // 0xA8 has bit 7 set and 0x28 = 40 below it, so the reference equals the code and only 28 + 2
    // remains.
    EXPECT_EQ(KxAsicTemperatureFromRaw(40, 0x00, 0x00, 0xA8, 2), 30) << "reference 40";
    // Signed slopes: 17-31 are -15..-1, 16 stays 16; the division truncates toward zero.
    EXPECT_EQ(KxAsicTemperatureFromRaw(62, 0x80, 16, 0x00, 0), 10 * 72 / 30 + 28);
    EXPECT_EQ(KxAsicTemperatureFromRaw(62, 0x80, 31, 0x00, 0), 10 * 55 / 30 + 28);
    // Slope code 17 means -15, so the factor is 56 - 15 = 41, and -410 / 30 truncates to -13,
    // which gives 15.
    EXPECT_EQ(KxAsicTemperatureFromRaw(42, 0x80, 17, 0x00, 0), -10 * 41 / 30 + 28);
    EXPECT_EQ(KxAsicTemperatureFromRaw(51, 0x00, 0x00, 0x00, 0), 28 - 1) << "-56/30 truncates to -1";
}

}  // namespace test_wtbl_format
