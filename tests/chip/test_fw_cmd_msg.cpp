// Firmware command messages and their builders without a bus: message storage, the 32-byte header of every
// extended command, the payloads, and the sequence and history counters.
#include <functional>
#include <string>

#include "driver/chip/fw_cmd.h"
#include "tests/support/fw_capture.h"

namespace test_fw_cmd_msg {

using kxtest::Captured;
using kxtest::CaptureResult;

// Drives the firmware command builders with the send step captured, so a test reads the bytes and
// send options a builder would have handed on. A builder takes a message, writes its header and
// payload and sends it; the fixture records the result in Captured(), and LastPayload() gives the
// payload of the newest one. The tests share the adapter's message pool and the capture list. They
// therefore compare free counts before and after, give back what they took, and clear the list
// before indexing it from 0.
class FwCmdMsg : public kxtest::FwCaptureFixture {};

// Assembles a little-endian word. The bytes are widened to uint32_t before the shift, since a
// plain uint8_t becomes a signed int and a top byte of 0x80 or more shifted by 24 would not fit
// it. There is no bounds check, so the caller must know that four bytes follow.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
// Little-endian as well: bytes 0x68, 0x01 give 0x0168, which is 360. It reads b[at + 1] unchecked.
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

TEST_F(FwCmdMsg, SmallMessagesComeFromThePoolAndLargeOnesAreAllocated) {
    const LONG freeBefore = pAd->MsgCmdPool.FreeCount;
    // The limit applies to header plus payload: 32 + 223 = 255 still fits a pool record, while one
    // byte more reaches 256 and gets its own allocation.
    FW_CMD_MSG* small = KxCmdAllocMsg(pAd, 223);  // 255 bytes in all
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->bFromPool, 1);
    EXPECT_EQ(small->TotalLength, 255);
    EXPECT_EQ(pAd->MsgCmdPool.FreeCount, freeBefore - 1);

    // Taken while the small message is held. Returning that one only changes the pool's free
    // count, so this figure must come back exactly once the large message is freed.
    const uint64_t outstanding = kxsim::PoolOutstanding();
    FW_CMD_MSG* large = KxCmdAllocMsg(pAd, 224);  // 256 bytes
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(large->bFromPool, 0);
    EXPECT_EQ(large->TotalLength, 256);
    EXPECT_EQ(kxsim::PoolOutstanding(), outstanding + 2);  // buffer "0TKX" and record "00KX"
    for (uint16_t i = 0; i < large->TotalLength; ++i) ASSERT_EQ(large->pBuffer[i], 0) << i;

    KxCmdFreeMsg(large);
    KxCmdFreeMsg(small);
    EXPECT_EQ(kxsim::PoolOutstanding(), outstanding);
    EXPECT_EQ(pAd->MsgCmdPool.FreeCount, freeBefore);
}

TEST_F(FwCmdMsg, APooledRecordComesBackCleanForTheNextMessage) {
    // Fill a pooled message completely, give it back, and take every record of the pool: none carries
    // the old bytes or the old fields.
    FW_CMD_MSG* m = KxCmdAllocMsg(pAd, 200);
    ASSERT_NE(m, nullptr);
    KxCmdInitMsgHeader(m, 0x8000, 0xED, 1, 0x05, 1, 0, 1, 8, nullptr, &EventExtCmdResult);
    std::vector<uint8_t> junk(200, 0xAB);
    // The payload fills 32 + 200 = 232 bytes of the record, and the header call above sets the
    // response flag and handler, so both bytes and fields are dirty before the free.
    KxCmdAppendPayload(m, junk.data(), 200);
    KxCmdFreeMsg(m);
    std::vector<FW_CMD_MSG*> all;
    for (ULONG i = 0; i < MSG_CMD_POOL_SIZE; ++i) {
        FW_CMD_MSG* x = KxCmdAllocMsg(pAd, 4);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->bNeedRsp, 0);
        EXPECT_EQ(x->RspHandler, nullptr);
        // Checks the whole buffer and not just the 4 bytes requested, because leftovers of a
        // longer message would lie beyond the new payload.
        for (ULONG k = 0; k < MSG_CMD_BUFFER_LEN; ++k) ASSERT_EQ(x->pBuffer[k], 0);
        all.push_back(x);
    }
    // An empty pool yields null and does not fall back to an allocation. It also proves that the
    // loop took the last record, so the dirtied one was among those checked.
    EXPECT_EQ(KxCmdAllocMsg(pAd, 4), nullptr);
    for (auto* x : all) KxCmdFreeMsg(x);
}

TEST_F(FwCmdMsg, WithThePoolEmptyASmallCommandReportsNoResources) {
    std::vector<FW_CMD_MSG*> all;
    while (FW_CMD_MSG* x = KxCmdAllocMsg(pAd, 4)) all.push_back(x);
    EXPECT_EQ(all.size(), MSG_CMD_POOL_SIZE);
    // Both builders need only 32 + 4 = 36 bytes, so they depend on the pool and must report its
    // exhaustion without sending.
    EXPECT_EQ(KxCmdRadioOnOffCtrl(pAd, 1), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(KxCmdFwLog2Host(pAd, 2), STATUS_INSUFFICIENT_RESOURCES);
    KxCmdLEDCtrl(pAd, 0, 1);
    EXPECT_TRUE(Captured().empty());
    // The efuse command (1,056 bytes) does not use the pool.
    KxCmdEfusBufferModeSet(pAd, 1);
    EXPECT_EQ(Captured().size(), 1u);
    for (auto* x : all) KxCmdFreeMsg(x);
}

TEST_F(FwCmdMsg, EveryCommandCarriesItsHeader) {
    // The expected values of one command. The payload size excludes the 32-byte header, and
    // handler says whether a response handler is registered.
    struct Case {
        const char* name;
        std::function<void(PADAPTER)> send;
        uint8_t ext;
        uint8_t setQuery;
        uint8_t needRsp;
        uint8_t option;
        size_t payload;
        bool handler;
    };
    // Four entries give the 4 + 4 * 8 = 36 payload bytes of the edca row. The lambda holds this
    // record by reference, so it has to outlive the table.
    FW_EDCA_RECORD edca{};
    edca.Bytes[0] = 4;
    const Case cases[] = {
        {"radio", [](PADAPTER a) { KxCmdRadioOnOffCtrl(a, 2); }, 0x05, 1, 1, 1, 4, true},
        {"channel", [](PADAPTER a) { KxCmdChannelSwitch(a, 6, 6, 0, 1, 1, 0); }, 0x08, 1, 1, 1, 36, true},
        {"log", [](PADAPTER a) { KxCmdFwLog2Host(a, 2); }, 0x13, 0, 0, 0, 4, false},
        {"led", [](PADAPTER a) { KxCmdLEDCtrl(a, 0, 2); }, 0x17, 0, 0, 0, 8, false},
        {"efuse", [](PADAPTER a) { KxCmdEfusBufferModeSet(a, 1); }, 0x21, 1, 1, 1, 1024, true},
        {"thermal", [](PADAPTER a) { KxCmdThermalProtect(a, 1, 100, 1, 80); }, 0x23, 1, 1, 1, 4, true},
        {"edca", [&edca](PADAPTER a) { KxCmdEdcaParameterSet(a, &edca); }, 0x27, 1, 1, 1, 36, false},
        {"slot", [](PADAPTER a) { KxCmdSlotTimeSet(a, 9, 10, 2, 360); }, 0x28, 1, 0, 0, 8, false},
        {"beacon", [](PADAPTER a) { KxUpdateBeaconToMcu(a, 1, 0, 1, 100); }, 0x33, 1, 0, 0, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, index 0 below would still be the message of the first row.
        Captured().clear();
        c.send(pAd);
        ASSERT_EQ(Captured().size(), 1u);
        const kxtest::CapturedMsg& m = Captured()[0];
        const std::vector<uint8_t>& b = m.bytes;
        ASSERT_EQ(b.size(), 32 + c.payload);
        // The length field counts the header too: the radio command has 4 payload bytes and
        // announces 36.
        EXPECT_EQ(Le16(b, 0), 32 + c.payload);
        EXPECT_EQ(Le16(b, 2), 0x8000);
        EXPECT_EQ(b[4], 0xED);
        EXPECT_EQ(b[5], 0xA0);
        EXPECT_EQ(b[6], c.setQuery);
        EXPECT_EQ(b[7], 0);  // the sender writes the sequence
        EXPECT_EQ(b[8], 0);
        EXPECT_EQ(b[9], c.ext);
        EXPECT_EQ(b[10], 0);
        EXPECT_EQ(b[11], c.option);
        for (size_t i = 12; i < 32; ++i) EXPECT_EQ(b[i], 0) << i;
        EXPECT_EQ(m.needRsp, c.needRsp);
        EXPECT_EQ(m.hasHandler, c.handler);
        // Waiting depends on the handler, not on the response flag. The edca row shows the
        // difference: it asks for a response but has no handler, so its wait and response length
        // are both 0.
        EXPECT_EQ(m.wait, c.handler ? 1 : 0);
        EXPECT_EQ(m.rspLen, c.handler ? 8 : 0);
        // Follows the 256-byte limit: the channel switch takes 32 + 36 = 68 bytes from the pool,
        // the efuse command 1,056 bytes from an allocation.
        EXPECT_EQ(m.fromPool, 32 + c.payload < 256);
    }
}

TEST_F(FwCmdMsg, PayloadsOfTheCommands) {
    KxCmdRadioOnOffCtrl(pAd, 3);  // unknown request: byte 0 stays 0 and the command still goes
    EXPECT_EQ(LastPayload(), (std::vector<uint8_t>{0, 0, 0, 0}));
    KxCmdRadioOnOffCtrl(pAd, 1);
    EXPECT_EQ(LastPayload()[0], 1);

    KxCmdChannelSwitch(pAd, 36, 38, 1, 2, 2, 1);
    std::vector<uint8_t> ch = LastPayload();
    // The first five arguments after the adapter fill bytes 0 to 4 in order. The last one, passed
    // as 1 here, leaves no trace in these bytes.
    EXPECT_EQ((std::vector<uint8_t>(ch.begin(), ch.begin() + 12)),
              (std::vector<uint8_t>{36, 38, 1, 2, 2, 0, 0, 0, 0, 0, 0, 0}));
    // The 0xFF run covers 21 bytes, 12 to 32 inclusive; the three bytes after it pad the payload
    // to 36.
    for (size_t i = 12; i <= 32; ++i) EXPECT_EQ(ch[i], 0xFF) << i;
    for (size_t i = 33; i < 36; ++i) EXPECT_EQ(ch[i], 0) << i;

    KxCmdLEDCtrl(pAd, 0x01020304, 2);
    std::vector<uint8_t> led = LastPayload();
    EXPECT_EQ(Le32(led, 0), 0x01020304u);
    EXPECT_EQ(Le32(led, 4), 2u);

    KxCmdSlotTimeSet(pAd, 20, 16, 2, 360);
    // The last argument is a little-endian value at offset 4: 360 is 0x0168, sent as 0x68, 0x01.
    EXPECT_EQ(LastPayload(), (std::vector<uint8_t>{20, 16, 2, 0, 0x68, 0x01, 0, 0}));

    KxCmdThermalProtect(pAd, 1, 110, 0, 90);
    EXPECT_EQ(LastPayload(), (std::vector<uint8_t>{1, 110, 0, 90}));

    // The external BSS index travels only with hardware BSS index 0.
    KxUpdateBeaconToMcu(pAd, 5, 0, 1, 100);
    EXPECT_EQ(LastPayload(), (std::vector<uint8_t>{0, 5, 1, 0, 100, 0, 0, 0}));
    KxUpdateBeaconToMcu(pAd, 5, 2, 0, 200);
    EXPECT_EQ(LastPayload(), (std::vector<uint8_t>{2, 0, 0, 0, 200, 0, 0, 0}));
}

TEST_F(FwCmdMsg, ACentralChannelOfZeroIsRefusedBeforeAnythingIsTaken) {
    const LONG freeBefore = pAd->MsgCmdPool.FreeCount;
    // The check comes before the allocation, so the refusal has its own code and there is no
    // message to give back.
    EXPECT_EQ(KxCmdChannelSwitch(pAd, 1, 0, 0, 1, 1, 0), FW_CMD_INVALID_CENTRAL_CHANNEL);
    EXPECT_TRUE(Captured().empty());
    EXPECT_EQ(pAd->MsgCmdPool.FreeCount, freeBefore);
}

TEST_F(FwCmdMsg, EdcaSendsFourBytesAndEightPerEntry) {
    struct Case {
        uint8_t entries;
        size_t payload;  // 0: refused
    };
    // The payload is 4 + 8 * entries, so 1 gives 12 and 4 gives 36. Zero entries still send the 4
    // leading bytes; more than four are refused, with 255 as the extreme of the byte.
    for (const Case c : {Case{1, 12}, Case{4, 36}, Case{0, 4}, Case{5, 0}, Case{255, 0}}) {
        SCOPED_TRACE(static_cast<int>(c.entries));
        Captured().clear();
        FW_EDCA_RECORD r{};
        // Each byte holds its own index, so a byte copied from the wrong offset shows up in the
        // comparison below. Byte 0 is then overwritten with the entry count, which is why that
        // comparison starts at 1.
        for (size_t i = 0; i < sizeof(r.Bytes); ++i) r.Bytes[i] = static_cast<UCHAR>(i);
        r.Bytes[0] = c.entries;
        const NTSTATUS s = KxCmdEdcaParameterSet(pAd, &r);
        if (c.payload == 0) {
            // A refusal returns 0, and only the empty capture list shows that nothing was sent.
            EXPECT_EQ(s, 0);
            EXPECT_TRUE(Captured().empty());
            continue;
        }
        EXPECT_EQ(s, 1);
        std::vector<uint8_t> p = LastPayload();
        ASSERT_EQ(p.size(), c.payload);
        for (size_t i = 1; i < p.size(); ++i) EXPECT_EQ(p[i], i);
    }
}

TEST_F(FwCmdMsg, EfuseBufferModes) {
    KxCmdEfusBufferModeSet(pAd, 1);
    ASSERT_EQ(Captured().size(), 1u);
    std::vector<uint8_t> p = LastPayload();
    ASSERT_EQ(p.size(), 1024u);
    for (uint8_t b : p) EXPECT_EQ(b, 0);

    // Mode 2 lets the chip operation fill the buffer (source 1), or sends source 0 without one.
    pAd->chipOps.FillEfuseBuffer = [](PADAPTER, PUCHAR pBuffer, ULONG Length) {
        for (ULONG i = 0; i < Length; ++i) pBuffer[i] = 0x5A;
    };
    KxCmdEfusBufferModeSet(pAd, 2);
    p = LastPayload();
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[1], 0);
    // The chip operation's data starts after the two leading bytes and reaches the last byte of
    // the payload.
    EXPECT_EQ(p[2], 0x5A);
    EXPECT_EQ(p[1023], 0x5A);
    pAd->chipOps.FillEfuseBuffer = nullptr;
    KxCmdEfusBufferModeSet(pAd, 2);
    EXPECT_EQ(LastPayload()[0], 0);

    // Any other mode sends nothing and leaks nothing.
    const size_t before = Captured().size();
    const uint64_t outstanding = kxsim::PoolOutstanding();
    KxCmdEfusBufferModeSet(pAd, 3);
    EXPECT_EQ(Captured().size(), before);
    EXPECT_EQ(kxsim::PoolOutstanding(), outstanding);
}

TEST_F(FwCmdMsg, BuildersReturnTheSendResult) {
    for (NTSTATUS r : {1, 0}) {
        // Sets what the captured send returns, so the builders are seen to pass on both 1 and 0
        // unchanged.
        CaptureResult() = r;
        EXPECT_EQ(KxCmdRadioOnOffCtrl(pAd, 1), r);
        EXPECT_EQ(KxCmdChannelSwitch(pAd, 1, 1, 0, 1, 1, 0), r);
        EXPECT_EQ(KxCmdFwLog2Host(pAd, 2), r);
    }
}

TEST(FwCmdSequence, RunsFromOneToOneHundredTwentySevenThenZero) {
    struct Case {
        UCHAR in;
        UCHAR out;
    };
    // From 127 upwards the result is 0, so even a value outside the range, such as 128 or 255,
    // brings the counter back into it.
    for (const Case c : {Case{0, 1}, Case{1, 2}, Case{126, 127}, Case{127, 0}, Case{128, 0}, Case{255, 0}}) {
        EXPECT_EQ(KxNextPktCmdSequence(c.in), c.out) << static_cast<int>(c.in);
    }
    // The history goes 0, 1, ..., 31 and then cycles through 1 to 31.
    ULONG i = 0;
    std::vector<ULONG> seen;
    // 64 steps cover the first pass over 0 to 31 and one full later cycle: positions 32 to 62 hold
    // 1 to 31, and position 63 is 1 again. Index 0 is used only once.
    for (int n = 0; n < 64; ++n) {
        seen.push_back(i);
        i = KxNextFwCmdHistoryIndex(i);
    }
    for (ULONG k = 0; k < 32; ++k) EXPECT_EQ(seen[k], k);
    EXPECT_EQ(seen[32], 1u);
    EXPECT_EQ(seen[62], 31u);
    EXPECT_EQ(seen[63], 1u);
}

}  // namespace test_fw_cmd_msg
