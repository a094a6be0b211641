// The register dumps and the packet switch engine's queue control over the emulated chip: the WTBL and MIB
// snapshots byte by byte against the record layouts, which registers each dump reads, the queue flush,
// start, count and filter commands, and the bounded inspection of the queues.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/byte_order.h"
#include "driver/chip/pse_queue.h"
#include "driver/chip/reg_dump.h"
#include "driver/chip/wtbl.h"
#include "driver/chip/wtbl_format.h"
#include "driver/vendoroid/n6_vendor_row.h"
#include "driver/vendoroid/vendoroid.h"
#include "platform/trace/trace_host.h"
#include "sim/device/diag_regs.h"
#include "tests/chip/diag_fixture.h"

namespace test_reg_dump {

class RegDump : public kxtest::DiagFixture {
  protected:
    // The start-up layout: segments of 32, 64, 64 and 32 bytes at 0x28000, 0x40000, 0x42000 and 0x44000.
    void StandardWtblLayout() {
        pAd->chipCap.WtblEntryCount = 128;
        pAd->chipCap.WtblWindowBase = 0xA5000000;
        ASSERT_TRUE(kx_wtbl_init(pAd));
        ASSERT_EQ(KxWtblEntryCount(pAd), 128u);
        const ULONG base[4] = {0x28000, 0x40000, 0x42000, 0x44000};
        for (int k = 0; k < 4; ++k) ASSERT_EQ(pAd->WtblSegBase[k], base[k]) << k;
    }
};

// The WTBL record: 0-3 zero, WTBL1 DW0-DW4 at 4 then 12 zero bytes, WTBL2 at 36, the key area (WTBL3) at
// 100 zero, WTBL4 at 164, 196-227 zero. The trace keeps its WTBL3 lines with a fixed mask, never a key word.
TEST_F(RegDump, TheWtblRecordIsTheEntrysSegmentsInPlace) {
    StandardWtblLayout();
    struct Segment {
        ULONG base, size, words, at;
    };
    const Segment segs[4] = {{0x28000, 32, 8, 4}, {0x40000, 64, 16, 36}, {0x42000, 64, 16, 100}, {0x44000, 32, 8, 164}};
    for (ULONG entry : {5ul, 127ul}) {
        for (ULONG k = 0; k < 4; ++k) {
            for (ULONG w = 0; w < segs[k].words; ++w)
                SetReg(segs[k].base + entry * segs[k].size + 4 * w, (entry << 24) | (k << 16) | (w << 8) | 0xA5);
        }
    }
    struct Case {
        ULONG index;
        ULONG entry;  // whose words the record holds
    };
    for (const Case c : {Case{5, 5}, Case{255, 127}}) {
        SCOPED_TRACE(c.index);
        std::array<UCHAR, 228> record;
        record.fill(0xEE);
        DumpWTBLInfo(pAd, c.index, record.data());
        std::array<UCHAR, 228> expected{};
        for (ULONG k = 0; k < 4; ++k) {
            // The key area (WTBL3) is never read out: its bytes stay zero.
            const ULONG words = k == 0 ? 5 : k == 2 ? 0 : segs[k].words;
            for (ULONG w = 0; w < words; ++w)
                KxPutLe32(expected.data() + segs[k].at + 4 * w, (c.entry << 24) | (k << 16) | (w << 8) | 0xA5);
        }
        EXPECT_EQ(record, expected);
    }
    size_t keyLines = 0;
    for (const kxsim::TraceRecord& r : kxsim::TraceRecords()) {
        if (r.text.find("Group Key Debug: WTBL3D") != std::string::npos) {
            ++keyLines;
            EXPECT_NE(r.text.find(") ffffffff"), std::string::npos) << r.text;
        }
        for (ULONG entry : {5ul, 127ul}) {
            for (ULONG w = 0; w < 16; ++w) {
                char word[16];
                std::snprintf(word, sizeof(word), "%lx", (entry << 24) | (2ul << 16) | (w << 8) | 0xA5);
                EXPECT_EQ(r.text.find(word), std::string::npos) << "a key word in the trace: " << r.text;
            }
        }
    }
    EXPECT_GE(keyLines, 8u * 129) << "eight WTBL3 lines per entry dumped";
    // An index equal to the entry count reads nothing and leaves the output alone.
    std::array<UCHAR, 228> untouched;
    untouched.fill(0xEE);
    chip->ClearControlLog();
    DumpWTBLInfo(pAd, 128, untouched.data());
    EXPECT_TRUE(Reads().empty());
    EXPECT_EQ(untouched[0], 0xEE);
}

// The MIB record against its layout: each word the register the layout names, zero areas zero; the query
// reads the 98 registers twice (the snapshot, then the trace-only pass).
TEST_F(RegDump, TheMibRecordPlacesEveryRegister) {
    std::vector<std::pair<ULONG, ULONG>> layout = {
        {0, 0x2C000},  {4, 0x2C004},  {12, 0x2C038}, {16, 0x2C040}, {20, 0x2C044}, {24, 0x2C0A8},
        {28, 0x2C0AC}, {32, 0x2C020}, {36, 0x2C024}, {40, 0x2C028}, {44, 0x2C02C}, {48, 0x2C030},
        {52, 0x2C048}, {56, 0x2C04C}, {60, 0x2C050}, {64, 0x2C008}, {68, 0x2C0A0}, {72, 0x2C0A4},
        {76, 0x2C018}, {80, 0x2C01C}, {84, 0x2C060}, {88, 0x2C064}};
    for (ULONG q = 0; q < 4; ++q) {
        for (ULONG j = 0; j < 3; ++j) layout.push_back({92 + 12 * q + 4 * j, 0x2C100 + 16 * q + 4 * j});
        layout.push_back({396 + 4 * q, 0x2A000 + 4 * q});
        layout.push_back({412 + 4 * q, 0x2A030 + 4 * q});
        layout.push_back({428 + 4 * q, 0x2A100 + 4 * q});
        layout.push_back({444 + 4 * q, 0x2A130 + 4 * q});
    }
    for (ULONG i = 0; i < 8; ++i) {
        layout.push_back({140 + 4 * i, 0x2A010 + 4 * i});
        layout.push_back({268 + 4 * i, 0x2A110 + 4 * i});
    }
    for (ULONG i = 0; i < 16; ++i) {
        layout.push_back({204 + 4 * i, 0x2A040 + 4 * i});
        layout.push_back({332 + 4 * i, 0x2A140 + 4 * i});
    }
    ASSERT_EQ(layout.size(), 98u);
    for (auto [at, reg] : layout) SetReg(reg, reg * 7 + 1);
    std::array<UCHAR, 464> buffer;
    buffer.fill(0xEE);
    NDIS_OID_REQUEST req{};
    req.RequestType = NdisRequestQueryInformation;
    req.DATA.QUERY_INFORMATION.Oid = 0xFF710504;
    req.DATA.QUERY_INFORMATION.InformationBuffer = buffer.data();
    req.DATA.QUERY_INFORMATION.InformationBufferLength = 460;
    chip->ClearControlLog();
    ASSERT_EQ(ZevOidN6Row<ZevOidQueryMib>(pAd, &req), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(req.DATA.QUERY_INFORMATION.BytesWritten, 460u);
    EXPECT_EQ(Reads().size(), 2 * 98u);
    std::array<UCHAR, 464> expected{};
    expected.fill(0xEE);
    std::memset(expected.data(), 0, 460);
    for (auto [at, reg] : layout) KxPutLe32(expected.data() + at, reg * 7 + 1);
    EXPECT_EQ(buffer, expected);
    // A buffer shorter than the record is refused with the length it needs.
    req.DATA.QUERY_INFORMATION.InformationBufferLength = 459;
    EXPECT_EQ(ZevOidN6Row<ZevOidQueryMib>(pAd, &req), NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(req.DATA.QUERY_INFORMATION.BytesNeeded, 460u);
}

TEST_F(RegDump, HostInterfaceAndClientDumpsReadTheirRegisters) {
    chip->ClearControlLog();
    DumpHifCrs(pAd);
    const std::vector<uint32_t> hif = {0x50022240, 0x50022250, 0x50022260, 0x50022270, 0x50022280, 0x50022290,
                                       0x50022140, 0x50022150, 0x50029018, 0x50029100, 0x50029104, 0x50029108,
                                       0x5002910C, 0x50029110, 0x50029114, 0x50029118, 0x5002911C, 0x800C0070,
                                       0x800C006C, 0x800C006C, 0x50022820};
    EXPECT_EQ(Reads(), hif);
    chip->ClearControlLog();
    DumpPseClientCrs(pAd);
    EXPECT_EQ(Writes(), std::vector<uint32_t>(5, 0x800C006C));
    EXPECT_EQ(chip->Register(0x800C006C), 7u);  // the last selector
}

TEST_F(RegDump, ThePseDumpFollowsTheUsedPages) {
    struct Case {
        const char* name;
        uint32_t used01, used2q;  // 0xA0000148, 0xA000014C
        size_t countReads;        // queue frame-count reads
    };
    const Case cases[] = {
        {"nothing used", 0, 0, 0},           {"host interface pages (p0): the LMAC queues", 5, 0, 14},
        {"MCU pages (p1)", 5u << 16, 0, 4},  {"receive pages: the host-interface queues", 0, 3, 2},
        {"all", 0x00050005, 0x00030000, 20},
    };
    chip->Diag().SetQueue(2, 4, {0x21, 0x22, 0x23});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chip->SetRegister(0xA0000148, c.used01);
        chip->SetRegister(0xA000014C, c.used2q);
        chip->ClearControlLog();
        DumpPseCrs(pAd);
        std::vector<uint32_t> reads = Reads();
        size_t counts = 0, frameWords = 0;
        for (uint32_t a : reads) {
            counts += a == 0xA0000118;
            frameWords += (a & 0xFFFF) >= 0x0800 && (a >> 16) == 0xA021;  // frame 0x21 at 0xA0210800
        }
        EXPECT_EQ(counts, c.countReads);
        EXPECT_EQ(
            reads.size() >= 12 ? std::vector<uint32_t>(reads.begin(), reads.begin() + 12) : std::vector<uint32_t>{},
            (std::vector<uint32_t>{0xA0000120, 0xA0000124, 0xA0000128, 0xA000012C, 0xA0000130, 0xA0000134, 0xA000013C,
                                   0xA0000140, 0xA0000144, 0xA0000148, 0xA000014C, 0xA0000150}));
        // The one queue with frames (LMAC queue 4) shows its head frame's eight words.
        EXPECT_EQ(frameWords, (c.used01 & 0xFFFF) != 0 ? 8u : 0u);
    }
}

TEST_F(RegDump, QueueCountFlushAndStartWords) {
    struct Count {
        UCHAR slot;
        ULONG bss;
        BOOLEAN result;
        ULONG reg;
        uint32_t word;
    };
    const Count counts[] = {
        {0, 0, TRUE, KX_ARB_BMCQCR2, 0x1},         {2, 0, TRUE, KX_ARB_BMCQCR2, 0x100},
        {0, 4, TRUE, KX_ARB_BMCQCR2, 0x10000000},  {0, 5, TRUE, KX_ARB_BMCQCR3, 0x1},
        {0, 12, TRUE, KX_ARB_BMCQCR3, 0x10000000}, {0, 13, TRUE, KX_ARB_BMCQCR4, 0x1},
        {0, 15, TRUE, KX_ARB_BMCQCR4, 0x100},      {0, 16, FALSE, 0, 0},
    };
    for (const Count& c : counts) {
        SCOPED_TRACE(testing::Message() << "slot " << int(c.slot) << " bss " << c.bss);
        chip->ClearControlLog();
        ULONG value = 0;
        EXPECT_EQ(KxAsicSetBmcQCR(pAd, KX_BMC_OP_COUNT, KX_BMC_ACCESS_WRITE, c.slot, c.bss, &value), c.result);
        if (c.result) {
            EXPECT_EQ(Writes(), std::vector<uint32_t>{KxRemapCrAddress(c.reg)});
            EXPECT_EQ(Reg(c.reg), c.word);
        } else {
            EXPECT_TRUE(Writes().empty());
        }
    }
    // The count read gives the register.
    SetReg(KX_ARB_BMCQCR3, 0x87654321);
    ULONG value = 0;
    EXPECT_TRUE(KxAsicSetBmcQCR(pAd, KX_BMC_OP_COUNT, KX_BMC_ACCESS_READ, 0, 7, &value));
    EXPECT_EQ(value, 0x87654321u);
    // Beacon queue start bits: slot 0 / BSS 0 bit 0, slot 2 bit 2, slot 0 / BSS 3 bit 18.
    struct Bcn {
        UCHAR slot;
        ULONG bss;
        uint32_t word;
    };
    for (const Bcn b : {Bcn{0, 0, 1u}, Bcn{2, 0, 1u << 2}, Bcn{0, 3, 1u << 18}}) {
        EXPECT_TRUE(KxAsicSetBcnQCR(pAd, KX_BMC_OP_START, b.slot, b.bss));
        EXPECT_EQ(Reg(KX_ARB_BCNQCR0), b.word);
        EXPECT_TRUE(KxAsicSetBcnQCR(pAd, KX_BMC_OP_FLUSH, b.slot, b.bss));
    }
    EXPECT_FALSE(KxAsicSetBcnQCR(pAd, 3, 0, 0));
    // BMC start with a slot writes the slot's bit, with slot 0 the caller's word; flush reads back 0.
    value = 0x30;
    EXPECT_TRUE(KxAsicSetBmcQCR(pAd, KX_BMC_OP_START, 0, 0, 0, &value));
    EXPECT_EQ(Reg(KX_ARB_BMCQCR0), 0x30u);
    EXPECT_TRUE(KxAsicSetBmcQCR(pAd, KX_BMC_OP_START, 0, 3, 0, &value));
    EXPECT_EQ(Reg(KX_ARB_BMCQCR0), 0x8u);
    EXPECT_TRUE(KxAsicSetBmcQCR(pAd, KX_BMC_OP_FLUSH, 0, 1, 0, &value));
    EXPECT_EQ(value, 0u);
    EXPECT_FALSE(KxAsicSetBmcQCR(pAd, 4, 0, 0, 0, &value));
    // The filter command word of a beacon update (queue 7, slot 2).
    KxAsicPseQueueCmd(pAd, 1, 8, 3, 7, 2);
    EXPECT_EQ(chip->Register(kxdev::DiagRegsModel::kPseQueueCmd), 0x28C70200u);  // bit 31 cleared by the chip
    // With BMVOQueue set nothing is touched.
    pAd->RegistryCfg.BMVOQueue = 1;
    chip->ClearControlLog();
    EXPECT_TRUE(KxAsicSetBmcQCR(pAd, KX_BMC_OP_COUNT, KX_BMC_ACCESS_WRITE, 0, 16, &value));
    EXPECT_TRUE(chip->ControlLog().empty());
    pAd->RegistryCfg.BMVOQueue = 0;
}

TEST_F(RegDump, FlushesAndFilterThatNeverFinishGiveUpAtTheirBounds) {
    chip->Diag().SetQueuesStuck(true);
    chip->SetRegister(KxRemapCrAddress(KX_ARB_BMCQCR1), 0);
    ULONG value = 0;
    chip->ClearControlLog();
    EXPECT_FALSE(KxAsicSetBmcQCR(pAd, KX_BMC_OP_FLUSH, 0, 2, 0, &value));
    EXPECT_EQ(value, 4u);  // the last value read
    EXPECT_EQ(ReadsOf(KX_ARB_BMCQCR1), 100u);
    chip->ClearControlLog();
    const uint64_t start = kxsim::Now();
    EXPECT_FALSE(KxAsicSetBcnQCR(pAd, KX_BMC_OP_FLUSH, 1, 0));
    EXPECT_EQ(ReadsOf(KX_ARB_BCNQCR1), 1001u);
    EXPECT_GE(kxsim::Now() - start, kxsim::Ms(1000));
    chip->ClearControlLog();
    KxAsicPseQueueCmd(pAd, 1, 8, 3, 8, 0);
    EXPECT_EQ(ReadsOf(KX_PSE_QUEUE_CMD), 1001u);
    EXPECT_EQ(ReadsOf(KX_PSE_QUEUE_CMD_RESULT), 0u);
}

// A device that stops answering (pulled, or its control pipe failing) never shows the busy bit clear: the
// beacon-queue flush and the queue filter give up at the first read that brings no data, with no further
// polls and without the second of sleeps a busy chip is given.
TEST_F(RegDump, FlushAndFilterGiveUpAtTheFirstUnreadableRegister) {
    chip->Diag().SetQueuesStuck(true);
    struct Case {
        const char* what;
        ULONG reg;
        uint32_t goodReads;
    };
    static const Case kCases[] = {
        {"beacon queue, unreadable at once", KX_ARB_BCNQCR1, 0},
        {"beacon queue, unreadable after two busy reads", KX_ARB_BCNQCR1, 2},
        {"queue filter, unreadable at once", KX_PSE_QUEUE_CMD, 0},
        {"queue filter, unreadable after two busy reads", KX_PSE_QUEUE_CMD, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        chip->ClearFaults();
        chip->InjectRegisterReadFault(KxRemapCrAddress(c.reg), 1000, c.goodReads);
        chip->ClearControlLog();
        const uint64_t start = kxsim::Now();
        if (c.reg == KX_ARB_BCNQCR1) {
            EXPECT_FALSE(KxAsicSetBcnQCR(pAd, KX_BMC_OP_FLUSH, 1, 0));
        } else {
            KxAsicPseQueueCmd(pAd, 1, 8, 3, 8, 0);
            EXPECT_EQ(ReadsOf(KX_PSE_QUEUE_CMD_RESULT), 0u);
        }
        EXPECT_EQ(ReadsOf(c.reg), c.goodReads + 1);
        EXPECT_LT(kxsim::Now() - start, kxsim::Ms(10));
    }
    chip->ClearFaults();
}

TEST_F(RegDump, QueueInspectionIsBounded) {
    std::vector<uint32_t> longQueue;
    for (uint32_t f = 1; f <= 30; ++f) longQueue.push_back(f);
    chip->Diag().SetQueue(2, 3, longQueue);
    chip->Diag().SetQueue(2, 5, {0x40});
    auto frameReads = [&] {
        size_t n = 0;
        for (uint32_t a : Reads()) n += a >= 0xA5000000 && a < 0xA5040000;
        return n;
    };
    struct Case {
        ULONG queue;
        size_t words;
    };
    for (const Case c : {Case{0, 0}, Case{5, 8}, Case{3, 48}}) {  // empty, one frame, at most 6 frames
        chip->ClearControlLog();
        EXPECT_EQ(set_get_fid(pAd, c.queue), 1u);
        EXPECT_EQ(frameReads(), c.words) << c.queue;
    }
    // The frame chain stops at 20 frames.
    chip->ClearControlLog();
    DumpPseFrameInfo(pAd, 2, 3);
    size_t steps = 0;
    for (uint32_t a : Writes()) steps += a == KxRemapCrAddress(0x8028);
    EXPECT_EQ(steps, 19u);
    // While halting nothing is read.
    KX_SET_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS);
    chip->ClearControlLog();
    set_get_fid(pAd, 3);
    DumpPseFrameInfo(pAd, 2, 3);
    EXPECT_EQ(ShowPseInfo(pAd), 0u);
    DumpBcnQMessageWIN(pAd, 0);
    EXPECT_TRUE(chip->ControlLog().empty());
    KX_CLEAR_FLAG(pAd, fZPMP_ADAPTER_HALT_IN_PROGRESS);
    // The beacon-queue dump reads the 80 host-interface words, nine queues and the start register ten times.
    chip->ClearControlLog();
    DumpBcnQMessageWIN(pAd, 0);
    EXPECT_EQ(ReadsOf(KX_ARB_BCNQCR0), 10u);
    EXPECT_EQ(ReadsOf(0x4540) + ReadsOf(0x467C), 2u);
    EXPECT_EQ(frameReads(), 48u + 8u);
}

}  // namespace test_reg_dump
