// Block-ack agreements, transmit rates and transmit counters in the emulated chip's WTBL entries.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/chip/mac_ctrl.h"
#include "driver/chip/wtbl.h"
#include "driver/chip/wtbl_ba_rate.h"
#include "driver/softap/mac_table.h"
#include "tests/support/chip_fixture.h"

namespace test_wtbl_ba_rate {

// These tests add and remove block-ack agreements, set rates and read counters for single table
// entries, then compare the driver's register writes with what the chip model makes of them. SetUp
// lays out the table and turns the MAC on before it empties the logs, so transmission starts
// enabled and the logs hold only the calls under test. Originator agreements live in WTBL2 words 2
// to 4 and 15, whereas a recipient agreement goes to MAC registers and needs the peer's address
// from the MAC table. Rates and counters pass through shared registers and a command that names
// the entry.
class BaRate : public kxtest::ChipFixture {
  protected:
    void SetUp() override {
        kxtest::ChipFixture::SetUp();
        ASSERT_TRUE(kx_wtbl_init_bcast_entry(pAd, 0));
        ASSERT_TRUE(KxAsicSetMacTxRx(pAd, KX_MAC_PATH_TXRX, TRUE));
        chip->ClearControlLog();
        Wtbl().ClearCommands();
    }
    uint32_t Dw(uint32_t index, uint32_t word) { return Wtbl().Wtbl2(index)[word]; }
};

TEST_F(BaRate, AnOriginatorAgreementPerTid) {
    struct Case {
        UCHAR tid;
        USHORT seq;
        UCHAR window;
        uint32_t windowSize;  // of the code the chip holds
    };
    // The chip holds a size code, not the window itself, and the code stands for the largest
    // listed size that fits: 64 becomes 42 and 32 becomes 21, while 16 and 8 are kept exactly.
    const Case cases[] = {{0, 0x123, 64, 42}, {2, 0xFED, 32, 21}, {5, 0xABC, 8, 8}, {7, 0x001, 16, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.tid));
        ASSERT_TRUE(AsicUpdateBASession(pAd, 4, c.tid, c.seq, c.window, TRUE, 1));
        auto ba = Wtbl().BaOf(4, c.tid);
        EXPECT_TRUE(ba.active);
        EXPECT_EQ(ba.startSeq, c.seq);
        EXPECT_EQ(ba.windowSize, c.windowSize);
    }
    // Every agreement kept its own numbers.
    for (const Case& c : cases) EXPECT_EQ(Wtbl().BaOf(4, c.tid).startSeq, c.seq);
    // TID 5 starts at bit 12 * 5 = 60 counted from DW2, which is bit 28 of DW3. Four bits of 0xABC
    // fit there and eight go on into DW4.
    EXPECT_EQ(Dw(4, 3) >> 28, 0xCu) << "TID 5: 0xC in DW3 bits 28-31";
    EXPECT_EQ(Dw(4, 4) & 0xFF, 0xABu) << "and 0xAB in DW4 bits 0-7";
    EXPECT_EQ((Dw(4, 15) >> 0) & 7, 7u) << "window 64 is code 7";
    // Each TID has a three-bit code at bit 3 * TID, so TID 2 is read from bit 6.
    EXPECT_EQ((Dw(4, 15) >> 6) & 7, 6u) << "window 32 is code 6";
    // Each add tells the chip with command bit 11 for the entry, and transmission is on again.
    auto cmds = Wtbl().Commands();
    ASSERT_EQ(cmds.size(), 4u);
    for (auto& cmd : cmds) {
        EXPECT_EQ(cmd.bits, 1u << 11);
        EXPECT_EQ(cmd.index, 4u);
    }
    EXPECT_TRUE(Mac().TxEnabled());
}

TEST_F(BaRate, TransmissionIsOffWhileTheSequenceIsWritten) {
    // TID 5 is used because its number crosses from DW3 into DW4. The chip could otherwise
    // transmit with half of the old number and half of the new one.
    ASSERT_TRUE(AsicUpdateBASession(pAd, 4, 5, 0xABC, 64, TRUE, 1));
    const uint32_t arb = KxRemapCrAddress(KX_ARB_SCR);
    const uint32_t dw3 = kxdev::WtblModel::kWtbl2Base + 4 * 64 + 12;
    const uint32_t dw4 = dw3 + 4;
    auto w = Writes();
    // Returns the position of the first write to an address at or after a given place, or the
    // list's length when there is none.
    auto at = [&](uint32_t a, size_t from) {
        for (size_t i = from; i < w.size(); ++i)
            if (w[i] == a) return i;
        return w.size();
    };
    // The arbiter register is written twice, so the search for the second write has to start just
    // behind the first.
    size_t off = at(arb, 0), low = at(dw3, 0), high = at(dw4, 0), on = at(arb, off + 1);
    ASSERT_LT(off, w.size());
    EXPECT_LT(off, low);
    EXPECT_LT(low, high) << "the low part first";
    EXPECT_LT(high, on);
    // A missing re-enable would give the list's length and still pass the comparison above, so it
    // needs its own check.
    EXPECT_LT(on, w.size());
}

TEST_F(BaRate, RemovingAnOriginatorAgreementKeepsItsWindowCode) {
    ASSERT_TRUE(AsicUpdateBASession(pAd, 4, 3, 0x456, 64, TRUE, 1));
    chip->ClearControlLog();
    // Sequence 0 and window 0 are passed but must not be stored; the removal only clears the TID's
    // active bit.
    ASSERT_TRUE(AsicUpdateBASession(pAd, 4, 3, 0, 0, FALSE, 1));
    EXPECT_FALSE(Wtbl().BaOf(4, 3).active);
    EXPECT_EQ(Wtbl().BaOf(4, 3).windowSize, 42u);
    EXPECT_EQ(Wtbl().BaOf(4, 3).startSeq, 0x456);
    EXPECT_EQ(WrittenSet(), std::set<uint32_t>{kxdev::WtblModel::kWtbl2Base + 4 * 64 + 60}) << "only DW15";
}

TEST_F(BaRate, RecipientAgreements) {
    // Only the address is filled in, because the recipient path takes the peer's address from this
    // pool entry and not from an argument.
    MAC_TAB_ENTRY& e = pAd->MacTabPool.Entry[6];
    const UCHAR a[6] = {0x02, 0x10, 0x20, 0x30, 0x40, 0x50};
    std::memcpy(e.Addr, a, 6);
    ASSERT_TRUE(AsicUpdateBASession(pAd, 6, 3, 0x100, 64, TRUE, BA_SESSION_RECIPIENT));
    auto r = Mac().Recipient();
    EXPECT_EQ(r.address, (std::array<uint8_t, 6>{0x02, 0x10, 0x20, 0x30, 0x40, 0x50}));
    EXPECT_EQ(r.tid, 3);
    EXPECT_TRUE(r.valid);
    // The low half is address bytes 4 and 5, low byte first (0x40, 0x50), and the TID, 3, starts
    // at bit 16. Bit 22 is set as well.
    EXPECT_EQ(Reg(KX_BA_RECIPIENT_TID_REG), 0x00435040u);
    chip->ClearControlLog();
    ASSERT_TRUE(AsicUpdateBASession(pAd, 6, 3, 0, 0, FALSE, BA_SESSION_RECIPIENT));
    EXPECT_TRUE(Writes().empty()) << "a recipient removal writes nothing";
    EXPECT_EQ(Reads(), 0u);
    // WCID 40 is within the 128 table entries, but this path needs an address from the pool, so it
    // fails.
    EXPECT_FALSE(AsicUpdateBASession(pAd, 40, 3, 0, 64, TRUE, BA_SESSION_RECIPIENT)) << "no MAC-table entry";
}

TEST_F(BaRate, AgreementsForEntriesOutsideTheTableAreRefused) {
    for (UCHAR wcid : {128, 200, 255}) {
        EXPECT_FALSE(AsicUpdateBASession(pAd, wcid, 0, 1, 64, TRUE, 1)) << int(wcid);
    }
    EXPECT_TRUE(Writes().empty());
    // Entry 127 stays without an agreement, so an index past the end was not clamped to the last
    // entry.
    EXPECT_EQ(Wtbl().BaOf(127, 0).active, false);
}

TEST_F(BaRate, ATidAboveSevenWritesNoSequenceButRewritesDw15) {
    const uint32_t dw15 = kxdev::WtblModel::kWtbl2Base + 4 * 64 + 60;
    // A mixed bit pattern makes a changed code or active bit visible when the word is written
    // back.
    chip->SetRegister(dw15, 0x12345678);
    ASSERT_TRUE(AsicUpdateBASession(pAd, 4, 9, 0xABC, 64, TRUE, 1));
    EXPECT_EQ(chip->Register(dw15), 0x12345678u);
    for (uint32_t a : Writes()) {
        // Offsets 8 to 19 are DW2 to DW4, the words that hold the start sequence numbers.
        EXPECT_FALSE(a >= kxdev::WtblModel::kWtbl2Base + 4 * 64 + 8 && a < kxdev::WtblModel::kWtbl2Base + 4 * 64 + 20)
            << std::hex << a;
    }
}

TEST_F(BaRate, EightRateCodesPackIntoThreeRegistersAndTheChipAppliesThem) {
    const ULONG r[8] = {0x123, 0x456, 0x789, 0xABC, 0xDEF, 0x0F1, 0x2E3, 0x4D5};
    // The counters start non-zero, so the zeros at the end prove that the command cleared them.
    Wtbl().AddTxCounters(7, {1, 2, 3, 4, 5});
    ASSERT_TRUE(KxAsicWtblSetTxRates(pAd, 7, 0x8000001F, r));
    EXPECT_EQ(Reg(0x2A200), 0x8000001Fu);
    // Codes 0 and 1 fill bits 0 to 23. The low byte of 0x789 takes the top eight bits, and its
    // remaining 7 opens the next register.
    EXPECT_EQ(Reg(0x2A204), 0x89456123u);
    EXPECT_EQ(Reg(0x2A208), 0x1DEFABC7u);
    EXPECT_EQ(Reg(0x2A20C), 0x4D52E30Fu);
    // The entry index is in the low bits, 0x2000 applies the rates and 0x4000 clears the counters.
    // The exact match shows that no earlier bits were carried over.
    EXPECT_EQ(chip->Register(kxdev::WtblModel::kCommandReg), 7u | 0x2000u | 0x4000u) << "a plain write";
    auto applied = Wtbl().RatesOf(7);
    ASSERT_TRUE(applied.has_value());
    EXPECT_EQ(applied->control, 0x8000001Fu);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(applied->codes[i], r[i]) << i;
    EXPECT_EQ(Wtbl().TxCounters(7), (std::array<uint32_t, 5>{})) << "new rates clear the counters";
}

TEST_F(BaRate, CountersAreReadAndCleared) {
    Wtbl().AddTxCounters(9, {0x00020001, 0x44332211, 0x00050003, 0x00070010, 0xA0000000});
    WTBL_TX_COUNTER c{};
    ASSERT_TRUE(KxAsicWtblGetTxCounters(pAd, 9, &c));
    // The low halves of the third and fourth words give 0x3 + 0x10 = 0x13, and their high halves
    // give 5 + 7 = 0xC.
    EXPECT_EQ(c.FirstCount, 0x13u);
    EXPECT_EQ(c.SecondCount, 0xCu);
    EXPECT_EQ(c.W0Low, 1);
    EXPECT_EQ(c.W0High, 2);
    EXPECT_EQ(c.W1Bytes[2], 0x33);
    EXPECT_EQ(c.W4Top, 5);
    EXPECT_EQ(Wtbl().TxCounters(9), (std::array<uint32_t, 5>{}));
    EXPECT_EQ(chip->Register(kxdev::WtblModel::kCommandReg), 9u | 0x4000u);
    // A second read into the same structure must overwrite the old sums with zero, which shows
    // that reading consumes the counters.
    ASSERT_TRUE(KxAsicWtblGetTxCounters(pAd, 9, &c));
    EXPECT_EQ(c.FirstCount, 0u);
    EXPECT_FALSE(KxAsicWtblGetTxCounters(pAd, 128, &c));
}

TEST_F(BaRate, ABusyTableSetsNoRates) {
    Wtbl().SetStuck(true);
    const ULONG r[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(KxAsicWtblSetTxRates(pAd, 7, 1, r));
    // The busy check has to come before the first rate register is written, since those registers
    // are shared by the entries.
    EXPECT_TRUE(Writes().empty());
    EXPECT_FALSE(Wtbl().RatesOf(7).has_value());
}

}  // namespace test_wtbl_ba_rate
