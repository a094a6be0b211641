// Register dumps for diagnosis: read-only, traced right after each read, PASSIVE_LEVEL, no lock. The MIB
// snapshot is also handed to the utility. Transfer results are not examined: a failed read leaves a zero
// word in the record.
#include "driver/chip/reg_dump.h"

#include "driver/byte_order.h"
#include "driver/chip/reg_access.h"
#include "driver/chip/udma_recovery.h"
#include "driver/frame/platform_services.h"
#include "platform/trace/trace.h"

namespace {

// Each dump below gets its register values through this helper. v starts at 0, so a read that
// stores nothing yields 0, and the status is dropped, so callers see only the value.
ULONG Read(PADAPTER pAd, ULONG address) {
    ULONG v = 0;
    HW_IO_READ32(pAd, address, &v);
    return v;
}

void TraceCr(PADAPTER pAd, const char* who, ULONG address) {
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s : CR[0x%08x] = 0x%x\n", who, address, Read(pAd, address));
}

// Writes a selector to the UDMA debug register and traces what it reads back.
void SelectAndRead(PADAPTER pAd, const char* who, ULONG selector) {
    // The write must come before the read: the same register takes the selector and then gives the
    // value for it. The selector stays set afterwards.
    HW_IO_WRITE32(pAd, KX_UDMA_PROBE, selector);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s : CR[0x%08x] Write 0x%x Read 0x%x\n", who, KX_UDMA_PROBE,
             selector, Read(pAd, KX_UDMA_PROBE));
}

constexpr ULONG kHifRegisters[] = {0x50022240, 0x50022250, 0x50022260,    0x50022270, 0x50022280, 0x50022290,
                                   0x50022140, 0x50022150, KX_U3DMAWLCFG, 0x50029100, 0x50029104, 0x50029108,
                                   0x5002910C, 0x50029110, 0x50029114,    0x50029118, 0x5002911C, 0x800C0070};
// Kept out of the array because DumpHifCrs reads it after the two selector reads.
constexpr ULONG kHifLast = 0x50022820;

// The PSE page registers in their order, with the names they are printed under.
struct PageRegister {
    ULONG address;
    const char* name;
};
// The last three entries must stay at 0xA0000148 to 0xA0000150: DumpPseCrs turns each address from
// 0xA0000148 up into an index of a three-word array.
constexpr PageRegister kPageRegisters[] = {
    {0xA0000120, "Reserve Page : HIF Tx(p0)"},
    {0xA0000124, "Reserve Page : MCU(p1)"},
    {0xA0000128, "Reserve Page : LMAC Rx Data(p2q0)"},
    {0xA000012C, "Reserve Page : LMAC Rx Vector(p2q1)"},
    {0xA0000130, "Reserve Page : LMAC Tx Status(p2q2)"},
    {0xA0000134, "Free For All and Free Page"},
    {0xA000013C, "Allocatable Page : p0 p1"},
    {0xA0000140, "Allocatable Page : p2q0 p2q1"},
    {0xA0000144, "Allocatable Page : p2q2"},
    {0xA0000148, "Used Page : p0 p1"},
    {0xA000014C, "Used Page : p2q0 p2q1"},
    {0xA0000150, "Used Page : p2p2"},
};
constexpr ULONG kPseQueueCount = 0xA0000118;
constexpr ULONG kPseQueueHead = 0xA0000024;
constexpr ULONG kPseFrameWindow = 0xA0000800;

struct QueueGroup {
    ULONG port;
    ULONG queues;
    const char* name;
};
// The order must match chosen[] in DumpPseCrs, which is indexed by the same position.
constexpr QueueGroup kGroups[3] = {{0, 2, "HIF Rx Queue"}, {1, 4, "MCU Queue"}, {2, 14, "LMAC Tx Queue"}};

void DumpQueue(PADAPTER pAd, const QueueGroup& g, ULONG q) {
    // The queue number starts at bit 16 and the port at bit 21, so a queue must stay below 32.
    // Port 2, queue 13 gives 0x4D0000.
    const ULONG selector = (q << 16) | (g.port << 21);
    HW_IO_WRITE32(pAd, kPseQueueCount, selector);
    const ULONG count = Read(pAd, kPseQueueCount) & 0xFFF;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s: %s[%d] : Frame Number : = 0x%x\n", "DumpPseCrs", g.name,
             static_cast<int>(q), count);
    // An empty queue has no first frame, so the head register and the frame window are left alone.
    if (count == 0) return;
    HW_IO_WRITE32(pAd, kPseQueueHead, selector);
    const ULONG fid = Read(pAd, kPseQueueHead) & 0xFFF;
    // The 12-bit frame ID fills bits 16-27, which are clear in the window base: ID 0x12 gives
    // 0xA0120800, and the eight words below end at 0xA012081C.
    const ULONG frame = (fid << 16) | kPseFrameWindow;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s: %s[%d] : First Frame ID : 0x%x\n", "DumpPseCrs", g.name,
             static_cast<int>(q), fid);
    for (ULONG w = 0; w < 8; ++w) {
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s: %s[%d] : RAW DATA[%d] : [0x%x] =  0x%x\n", "DumpPseCrs",
                 g.name, static_cast<int>(q), static_cast<int>(w), frame + 4 * w, Read(pAd, frame + 4 * w));
    }
}

// One word of the MIB snapshot: its register and its byte offset in the record, in reading order.
struct MibWord {
    ULONG reg;
    ULONG offset;
};
// 22 fixed words, 16 and 12 from the two queue loops, then 16 and 32 from the last two. A change
// in MakeMibLayout must change this count too.
constexpr ULONG kMibReads = 98;

struct MibLayout {
    MibWord words[kMibReads];
};

// Pairs registers with record offsets at compile time. The registers are logical addresses:
// 0x2A000 lies in the 0x28000 window and maps to 0x60322000. Offsets 8, 172-203 and 300-331 get no
// word.
constexpr MibLayout MakeMibLayout() {
    MibLayout l{};
    ULONG n = 0;
    const MibWord fixed[] = {{0x2C000, 0},  {0x2C004, 4},  {0x2C020, 32}, {0x2C024, 36}, {0x2C028, 40}, {0x2C02C, 44},
                             {0x2C030, 48}, {0x2C048, 52}, {0x2C04C, 56}, {0x2C050, 60}, {0x2C008, 64}, {0x2C0A0, 68},
                             {0x2C0A4, 72}, {0x2C038, 12}, {0x2C040, 16}, {0x2C044, 20}, {0x2C0A8, 24}, {0x2C0AC, 28},
                             {0x2C018, 76}, {0x2C01C, 80}, {0x2C060, 84}, {0x2C064, 88}};
    for (const MibWord& w : fixed) l.words[n++] = w;
    for (ULONG q = 0; q < 4; ++q) {
        l.words[n++] = {0x2A000 + 4 * q, 396 + 4 * q};
        l.words[n++] = {0x2A030 + 4 * q, 412 + 4 * q};
        l.words[n++] = {0x2A100 + 4 * q, 428 + 4 * q};
        l.words[n++] = {0x2A130 + 4 * q, 444 + 4 * q};
    }
    for (ULONG q = 0; q < 4; ++q) {
        // Registers step by 16 bytes per queue but the record by 12, as only three words of each
        // group are read. Queue 2, word 1 is register 0x2C124 at offset 120.
        for (ULONG j = 0; j < 3; ++j) l.words[n++] = {0x2C100 + 16 * q + 4 * j, 92 + 12 * q + 4 * j};
    }
    for (ULONG i = 0; i < 8; ++i) {
        l.words[n++] = {0x2A010 + 4 * i, 140 + 4 * i};
        l.words[n++] = {0x2A110 + 4 * i, 268 + 4 * i};
    }
    for (ULONG i = 0; i < 16; ++i) {
        l.words[n++] = {0x2A040 + 4 * i, 204 + 4 * i};
        l.words[n++] = {0x2A140 + 4 * i, 332 + 4 * i};
    }
    return l;
}
constexpr MibLayout kMib = MakeMibLayout();
// Fails to compile when fewer than kMibReads words are filled, since the last entry would then
// keep offset 0. An extra word would index past the array, which constant evaluation rejects.
static_assert(kMib.words[kMibReads - 1].offset == 332 + 4 * 15);

// Reads every MIB word in order, traced with its halves; into the record when there is one.
void ReadMib(PADAPTER pAd, const char* who, PUCHAR pRecord) {
    for (const MibWord& w : kMib.words) {
        const ULONG v = Read(pAd, w.reg);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s: MIB[0x%x] = 0x%x (high %u, low %u)\n", who, w.reg, v,
                 static_cast<unsigned>(v >> 16), static_cast<unsigned>(v & 0xFFFF));
        if (pRecord != nullptr) KxPutLe32(pRecord + w.offset, v);
    }
}

}  // namespace

void DumpHifCrs(PADAPTER pAd) {
    // __func__ is passed down so that the trace names the dump and not the helper.
    for (ULONG address : kHifRegisters) TraceCr(pAd, __func__, address);
    SelectAndRead(pAd, __func__, 4);
    SelectAndRead(pAd, __func__, 6);
    TraceCr(pAd, __func__, kHifLast);
}

void DumpPseClientCrs(PADAPTER pAd) {
    for (ULONG selector = 3; selector <= 7; ++selector) SelectAndRead(pAd, __func__, selector);
}

void DumpPseCrs(PADAPTER pAd) {
    ULONG used[3] = {};
    for (const PageRegister& r : kPageRegisters) {
        const ULONG v = Read(pAd, r.address);
        DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_CHIP, "%s: %s : [0x%x] = 0x%x\n", __func__, r.name, r.address, v);
        // Keeps the three used-page words: 0xA0000148 goes to index 0, 0xA000014C to 1 and
        // 0xA0000150 to 2.
        if (r.address >= 0xA0000148) used[(r.address - 0xA0000148) / 4] = v;
    }
    // Each used-page word holds two counts, the first-named in the low half. 0x00050000 means p0
    // has none and p1 has 5, so p1 selects the MCU queues.
    const ULONG p0 = used[0] & 0xFFFF;
    const ULONG p1 = used[0] >> 16;
    const bool p2 = (used[1] & 0xFFFF) != 0 || (used[1] >> 16) != 0 || (used[2] & 0xFFFF) != 0;
    // Port 2 (LMAC transmit) holds pages when p0 does, port 1 (MCU) when p1 does, port 0 (host
    // interface) when any of the receive queues of p2 does.
    const bool chosen[3] = {p2, p1 != 0, p0 != 0};
    for (ULONG g = 0; g < 3; ++g) {
        if (!chosen[g]) continue;
        for (ULONG q = 0; q < kGroups[g].queues; ++q) DumpQueue(pAd, kGroups[g], q);
    }
}

void QueryMibCountersA(PADAPTER pAd, PUCHAR pOutput) {
    UCHAR record[KX_MIB_SNAPSHOT_LEN];
    // Needed because 17 of the 115 words have no register and would otherwise carry stack contents
    // to the caller.
    PlatformZeroMemory(record, sizeof(record));
    ReadMib(pAd, __func__, record);
    // pOutput must have room for KX_MIB_SNAPSHOT_LEN bytes. It is filled only after the last read;
    // with null the counters are still read and traced.
    if (pOutput != nullptr) PlatformMoveMemory(pOutput, record, sizeof(record));
}

void QueryMibCountersB(PADAPTER pAd) { ReadMib(pAd, __func__, nullptr); }
