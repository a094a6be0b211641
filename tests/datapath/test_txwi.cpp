// The send pre-check and the USB transmit information word / TXWI pair. The bit positions are written
// here a second time, as tables of (word, first bit, width) per generation, and every field is read back
// through them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "driver/chip/phy_cfg.h"
#include "driver/datapath/xmit.h"
#include "driver/frame/nic_cfg.h"
#include "tests/support/adapter_fixture.h"

namespace test_txwi {

// Names a field by its 32-bit word, its lowest bit in that word and its width in bits.
struct Pos {
    int word, bit, width;
};

// Builds the word from single bytes, lowest first, so neither the host's byte order nor the
// buffer's alignment matters. For {0, 16, 7} it returns (v >> 16) & 0x7F. Width 32 is handled
// apart because shifting a 32-bit value by 32 is undefined; there 0 - 1 gives a mask of all ones.
uint32_t Read(const uint8_t* p, Pos f) {
    const uint8_t* w = p + 4 * f.word;
    const uint32_t v = w[0] | (w[1] << 8) | (w[2] << 16) | (static_cast<uint32_t>(w[3]) << 24);
    return (v >> f.bit) & ((f.width == 32 ? 0 : (1u << f.width)) - 1);
}

class TxDescriptors : public kxtest::AdapterFixture {
  protected:
    void SetUp() override {
        kxtest::AdapterFixture::SetUp();
        pAd->PortList[0] = pPort;
        // 2 is the state the pre-check lets through; the rows with 0 and 1 are answered as paused.
        pAd->MiniportState = 2;
        pPort->OpStatusFlags |= fOP_STATUS_INFRA_ON;
        // This cap is where the 14 in the "window capped" row of Txwi comes from.
        pPort->BaWinSizeCap = 14;
    }
    void TearDown() override {
        // The descriptor tests end on rows that leave generation 2 behind, so it is set back
        // before the base fixture cleans up.
        pAd->chipCap.ChipGeneration = 1;
        kxtest::AdapterFixture::TearDown();
    }
    // Packs the rate settings with the driver's own macros, starting from 0 so that no stray bits
    // remain. The macros take the adapter, and Txwi therefore sets ChipGeneration before calling
    // this.
    ULONG Phy(ULONG mode, ULONG mcs, ULONG bw, ULONG sgi, ULONG stbc) {
        ULONG p = 0;
        WRITE_PHY_CFG_MODE(pAd, &p, mode);
        WRITE_PHY_CFG_MCS(pAd, &p, mcs);
        WRITE_PHY_CFG_BW(pAd, &p, bw);
        WRITE_PHY_CFG_SHORT_GI(pAd, &p, sgi);
        WRITE_PHY_CFG_STBC(pAd, &p, stbc);
        return p;
    }
};

// Rows that set two conditions at once fix which answer wins: low power before removed, removed
// before paused, paused before halt and reset, halt before reset. The link state matters only for
// a port that passed all of these.
TEST_F(TxDescriptors, PreCheckOrder) {
    struct Case {
        const char* name;
        std::function<void(PADAPTER, PPORT)> set;
        // True passes a null port to the check, which has to answer INVALID_PORT.
        bool noPort;
        NDIS_STATUS expected;
    };
    const Case cases[] = {
        {"ready", [](PADAPTER, PPORT) {}, false, NDIS_STATUS_SUCCESS},
        {"no port", [](PADAPTER, PPORT) {}, true, NDIS_STATUS_INVALID_PORT},
        {"D3 on NDIS 6.30",
         [](PADAPTER a, PPORT) {
             // The high half is the major version and the low half the minor one: 0x1E is 30, so
             // this is 6.30. Power state 4 is D3. The removed flag is set as well, to show that
             // low power is answered first.
             a->pNicCfg->NdisVersion = 0x0006001E;
             a->DevicePowerState = 4;
             a->Flags |= fZPMP_ADAPTER_SURPRISE_REMOVED;
         },
         false, NDIS_STATUS_LOW_POWER_STATE},
        {"D3 on NDIS 6.20",
         [](PADAPTER a, PPORT) {
             // 0x14 is 20, so 6.20: the same D3 state does not stop the send here.
             a->pNicCfg->NdisVersion = 0x00060014;
             a->DevicePowerState = 4;
         },
         false, NDIS_STATUS_SUCCESS},
        {"surprise removed", [](PADAPTER a, PPORT) { a->Flags |= fZPMP_ADAPTER_SURPRISE_REMOVED; }, false,
         NDIS_STATUS_ADAPTER_REMOVED},
        {"removed beats paused",
         [](PADAPTER a, PPORT) {
             // A different flag from the row above, with the same answer.
             a->Flags |= fZPMP_ADAPTER_NIC_NOT_EXIST;
             a->MiniportState = 1;
         },
         false, NDIS_STATUS_ADAPTER_REMOVED},
        {"paused", [](PADAPTER a, PPORT) { a->MiniportState = 1; }, false, NDIS_STATUS_PAUSED},
        {"initialising", [](PADAPTER a, PPORT) { a->MiniportState = 0; }, false, NDIS_STATUS_PAUSED},
        {"paused beats reset",
         [](PADAPTER a, PPORT) {
             a->MiniportState = 1;
             a->Flags |= fZPMP_ADAPTER_RESET_IN_PROGRESS;
         },
         false, NDIS_STATUS_PAUSED},
        {"paused beats halt",
         [](PADAPTER a, PPORT) {
             a->MiniportState = 1;
             a->Flags |= fZPMP_ADAPTER_HALT_IN_PROGRESS;
         },
         false, NDIS_STATUS_PAUSED},
        {"halt beats reset",
         [](PADAPTER a, PPORT) { a->Flags |= fZPMP_ADAPTER_HALT_IN_PROGRESS | fZPMP_ADAPTER_RESET_IN_PROGRESS; }, false,
         NDIS_STATUS_CLOSING},
        {"reset", [](PADAPTER a, PPORT) { a->Flags |= fZPMP_ADAPTER_RESET_IN_PROGRESS; }, false, NDIS_STATUS_FAILURE},
        {"radio off", [](PADAPTER a, PPORT) { a->Flags |= fZPMP_ADAPTER_RADIO_OFF; }, false, NDIS_STATUS_FAILURE},
        {"scan does not refuse", [](PADAPTER a, PPORT) { a->Flags |= fZPMP_ADAPTER_BSS_SCAN_IN_PROGRESS; }, false,
         NDIS_STATUS_SUCCESS},
        {"idle station port", [](PADAPTER, PPORT p) { p->OpStatusFlags = 0; }, false, NDIS_STATUS_FAILURE},
        {"ad hoc link", [](PADAPTER, PPORT p) { p->OpStatusFlags = fOP_STATUS_ADHOC_ON; }, false, NDIS_STATUS_SUCCESS},
        {"idle SoftAP port",
         [](PADAPTER, PPORT p) {
             // With no link flag a station port is refused, but a port with an access point
             // subtype may send without one.
             p->OpStatusFlags = 0;
             p->PortSubtype = PORTSUBTYPE_DRIVER_AP;
         },
         false, NDIS_STATUS_SUCCESS},
        {"idle group owner port",
         [](PADAPTER, PPORT p) {
             p->OpStatusFlags = 0;
             p->PortSubtype = PORTSUBTYPE_P2PGO;
         },
         false, NDIS_STATUS_SUCCESS},
        {"idle port in a Wi-Fi Direct group",
         [](PADAPTER, PPORT p) {
             // State 29 counts as being in a group and replaces the missing link flag; the next
             // row shows that 28 does not yet.
             p->OpStatusFlags = 0;
             p->P2PCfg.P2PConnectState = 29;
         },
         false, NDIS_STATUS_SUCCESS},
        {"idle port forming a group",
         [](PADAPTER, PPORT p) {
             p->OpStatusFlags = 0;
             p->P2PCfg.P2PConnectState = 28;
         },
         false, NDIS_STATUS_FAILURE},
    };
    for (const Case& c : cases) {
        // Starts each row from a state that passes the check, so only what the row sets can change
        // the answer.
        pAd->Flags = 0;
        pAd->MiniportState = 2;
        pAd->DevicePowerState = 1;
        pAd->pNicCfg->NdisVersion = 0x0006001E;
        pPort->OpStatusFlags = fOP_STATUS_INFRA_ON;
        pPort->PortSubtype = 0;
        pPort->P2PCfg.P2PConnectState = 0;
        c.set(pAd, pPort);
        EXPECT_EQ(XmitCheckHWReadyToSend(pAd, c.noPort ? nullptr : pPort), c.expected) << c.name;
    }
    // The last row leaves the port without a link, so a working state is put back for the
    // teardown.
    pAd->Flags = 0;
    pAd->DevicePowerState = 1;
    pPort->OpStatusFlags = fOP_STATUS_INFRA_ON;
    pPort->PortSubtype = 0;
    pPort->P2PCfg.P2PConnectState = 0;
}

TEST_F(TxDescriptors, UsbTransmitInformationWord) {
    struct Layout {
        // swFlag and reserved have no column in the table because they must read 0 in every row.
        Pos pktLen, wiValid, queueSel, swFlag, nextValid, txBurst, reserved;
    };
    const Layout gen1 = {{0, 0, 16}, {0, 24, 1}, {0, 25, 2}, {0, 27, 1}, {0, 30, 1}, {0, 31, 1}, {0, 16, 6}};
    // Compared with generation 1, the length shrinks from 16 bits to 14 and three flags move to
    // bits 16 to 18. The reserved field is in word 5, bytes 20 to 23, which is the last word of
    // the 20-byte TXWI behind this 4-byte word.
    const Layout gen2 = {{0, 0, 14}, {0, 24, 1}, {0, 25, 2}, {0, 18, 1}, {0, 16, 1}, {0, 17, 1}, {5, 20, 4}};
    struct Case {
        UCHAR gen;
        USHORT length;
        UCHAR wi, queue, next, burst;
        uint32_t pktLen;
    };
    // 0xFFFF shows the width: it survives whole in the 16 bits of generation 1 and is cut to
    // 0x3FFF in the 14 bits of generation 2.
    const Case cases[] = {
        {1, 0x1234, 1, 2, 1, 1, 0x1234}, {2, 0x1234, 1, 2, 1, 1, 0x1234}, {2, 0xFFFF, 1, 2, 0, 0, 0x3FFF},
        {1, 0xFFFF, 0, 1, 0, 1, 0xFFFF}, {2, 60, 0, 3, 1, 0, 60},
    };
    for (const Case& c : cases) {
        pAd->chipCap.ChipGeneration = c.gen;
        pAd->chipCap.TXWISize = c.gen == 2 ? 20 : 16;
        // 4 bytes of information word plus the larger TXWI of 20 bytes.
        uint8_t buf[24];
        // Filled with ones, so that a field reading 0 was really cleared and not just left alone.
        std::memset(buf, 0xFF, sizeof(buf));
        XmitWriteTxInfo(pAd, pPort, buf, c.length, c.wi, c.queue, c.next, c.burst);
        const Layout& l = c.gen == 2 ? gen2 : gen1;
        const std::string at = "gen " + std::to_string(c.gen) + " length " + std::to_string(c.length);
        EXPECT_EQ(Read(buf, l.pktLen), c.pktLen) << at;
        EXPECT_EQ(Read(buf, l.wiValid), c.wi) << at;
        EXPECT_EQ(Read(buf, l.queueSel), c.queue) << at;
        EXPECT_EQ(Read(buf, l.swFlag), 0u) << at;
        EXPECT_EQ(Read(buf, l.nextValid), c.next) << at;
        EXPECT_EQ(Read(buf, l.txBurst), c.burst) << at;
        EXPECT_EQ(Read(buf, l.reserved), 0u) << at;
    }
}

TEST_F(TxDescriptors, Txwi) {
    struct Layout {
        // bf0, bf1 and bf2 are three single bits and not one field, because in generation 2 they
        // do not lie side by side.
        Pos frag, mimoPs, cfAck, ts, ampdu, txop, mcs, bw, sgi, stbc, bf0, bf1, bf2, phyMode, ack, nseq, baWin, wcid,
            byteCount, packetId;
    };
    // The byte count has 12 bits here, and the packet id takes the 4 bits above it.
    const Layout gen1 = {{0, 0, 1},  {0, 1, 1},  {0, 2, 1},  {0, 3, 1},  {0, 4, 1},   {0, 8, 2},  {0, 16, 7},
                         {0, 23, 1}, {0, 24, 1}, {0, 25, 2}, {0, 27, 1}, {0, 28, 1},  {0, 29, 1}, {0, 30, 2},
                         {1, 0, 1},  {1, 1, 1},  {1, 2, 6},  {1, 8, 8},  {1, 16, 12}, {1, 28, 4}};
    // MCS gives up a bit and BW gains one, so SGI and STBC shift. The byte count grows to 14 bits,
    // which pushes the packet id out to the top byte of word 4.
    const Layout gen2 = {{0, 0, 1},  {0, 1, 1},  {0, 2, 1},  {0, 3, 1},  {0, 4, 1},   {0, 8, 2},  {0, 16, 6},
                         {0, 23, 2}, {0, 25, 1}, {0, 26, 1}, {0, 27, 1}, {0, 28, 1},  {0, 14, 1}, {0, 29, 3},
                         {1, 0, 1},  {1, 1, 1},  {1, 2, 6},  {1, 8, 8},  {1, 16, 14}, {4, 24, 8}};
    struct Case {
        const char* name;
        UCHAR gen;
        ULONG mode, mcs, bw, sgi, stbc;
        // mimo is the power-save mode: 0 static, 1 dynamic, 3 none. baWin is the window asked for;
        // 64 would not fit the 6-bit field, so it has to be capped before it is written.
        UCHAR mimo, baWin;
        // With cipher 0x4 a window of 64 is cut to 7, unless VHT is on, where the port's cap of 14
        // applies again. A window of 5 is below both limits and stays 5.
        ULONG cipher;
        BOOLEAN vht;
        ULONG length;
        // expected
        uint32_t mcsOut, bwOut, stbcOut, mimoPsOut, baWinOut, byteCount;
    };
    // 0x1234 keeps only 0x234 in the 12 bits of generation 1. In static power save MCS 15 becomes
    // 7 and STBC is dropped; in dynamic it stays 15, STBC is dropped as well and the mimoPs bit is
    // set. MCS 7 in static mode is left alone and keeps its STBC. OFDM and CCK force BW to 0 even
    // when 1 was asked for.
    const Case cases[] = {
        {"gen 1 length", 1, MODE_HTMIX, 3, 0, 0, 0, 3, 7, 0, 0, 0x1234, 3, 0, 0, 0, 7, 0x234},
        {"gen 2 length", 2, MODE_HTMIX, 3, 0, 0, 0, 3, 7, 0, 0, 0x1234, 3, 0, 0, 0, 7, 0x1234},
        {"MCS 15 static MIMO ps", 1, MODE_HTMIX, 15, 1, 1, 1, 0, 7, 0, 0, 100, 7, 1, 0, 0, 7, 100},
        {"MCS 15 dynamic MIMO ps", 1, MODE_HTMIX, 15, 1, 1, 1, 1, 7, 0, 0, 100, 15, 1, 0, 1, 7, 100},
        {"MCS 15 no MIMO ps", 1, MODE_HTMIX, 15, 1, 0, 0, 3, 7, 0, 0, 100, 15, 1, 0, 0, 7, 100},
        {"MCS 7 static keeps STBC", 1, MODE_HTMIX, 7, 0, 0, 1, 0, 7, 0, 0, 100, 7, 0, 1, 0, 7, 100},
        {"gen 2 MCS 15 static", 2, MODE_HTMIX, 15, 1, 1, 1, 0, 7, 0, 0, 100, 7, 1, 0, 0, 7, 100},
        {"window capped", 1, MODE_HTMIX, 0, 0, 0, 0, 3, 64, 0, 0, 100, 0, 0, 0, 0, 14, 100},
        {"window with a cipher", 1, MODE_HTMIX, 0, 0, 0, 0, 3, 64, 0x4, 0, 100, 0, 0, 0, 0, 7, 100},
        {"window with a cipher on VHT", 1, MODE_HTMIX, 0, 0, 0, 0, 3, 64, 0x4, 1, 100, 0, 0, 0, 0, 14, 100},
        {"small window", 1, MODE_HTMIX, 0, 0, 0, 0, 3, 5, 0x4, 0, 100, 0, 0, 0, 0, 5, 100},
        {"OFDM clears BW", 1, MODE_OFDM, 7, 1, 0, 0, 3, 7, 0, 0, 100, 7, 0, 0, 0, 7, 100},
        {"CCK clears BW", 2, MODE_CCK, 3, 1, 0, 0, 3, 7, 0, 0, 100, 3, 0, 0, 0, 7, 100},
    };
    for (const Case& c : cases) {
        // Has to come before the Phy call below, which passes the same adapter to the macros.
        pAd->chipCap.ChipGeneration = c.gen;
        pPort->PortCfg.UnicastCipherAlgorithm = c.cipher;
        pPort->CommonCfg.DesiredVhtPhy.bVhtEnable = c.vht;
        // Set again for every row, because each call is expected to clear it.
        pAd->OpStatusFlags |= 0x10;
        uint8_t txwi[20] = {};
        // Bit 6 of byte 1 is bit 14 of the word, which is bf2 in generation 2; 0x18 in byte 3 is
        // bits 27 and 28, bf0 and bf1 in both layouts.
        txwi[1] = 0x40;  // beamforming bits the caller left: cleared on request
        txwi[3] = 0x18;
        // WCID 9, packet id 5 and TXOP 2 differ from each other, so arguments passed in the wrong
        // order would show up in the checks.
        XmitWriteTxWI(pAd, pPort, txwi, 1, 0, 1, 1, 0, c.baWin, 9, c.length, 5, c.mimo, 2, 1,
                      Phy(c.mode, c.mcs, c.bw, c.sgi, c.stbc), 0, 1, 0);
        const Layout& l = c.gen == 2 ? gen2 : gen1;
        EXPECT_EQ(Read(txwi, l.frag), 1u) << c.name;
        EXPECT_EQ(Read(txwi, l.ts), 0u) << c.name;
        EXPECT_EQ(Read(txwi, l.ampdu), 1u) << c.name;
        EXPECT_EQ(Read(txwi, l.cfAck), 1u) << c.name;
        EXPECT_EQ(Read(txwi, l.txop), 2u) << c.name;
        EXPECT_EQ(Read(txwi, l.ack), 1u) << c.name;
        EXPECT_EQ(Read(txwi, l.nseq), 0u) << c.name;
        EXPECT_EQ(Read(txwi, l.wcid), 9u) << c.name;
        EXPECT_EQ(Read(txwi, l.packetId), 5u) << c.name;
        EXPECT_EQ(Read(txwi, l.phyMode), c.mode) << c.name;
        EXPECT_EQ(Read(txwi, l.sgi), c.sgi) << c.name;
        EXPECT_EQ(Read(txwi, l.mcs), c.mcsOut) << c.name;
        EXPECT_EQ(Read(txwi, l.bw), c.bwOut) << c.name;
        EXPECT_EQ(Read(txwi, l.stbc), c.stbcOut) << c.name;
        EXPECT_EQ(Read(txwi, l.mimoPs), c.mimoPsOut) << c.name;
        EXPECT_EQ(Read(txwi, l.baWin), c.baWinOut) << c.name;
        EXPECT_EQ(Read(txwi, l.byteCount), c.byteCount) << c.name;
        EXPECT_EQ(Read(txwi, l.bf0) | Read(txwi, l.bf1) | Read(txwi, l.bf2), 0u) << c.name;
        EXPECT_EQ(pAd->OpStatusFlags & 0x10, 0u) << c.name;  // long preamble from now on
    }
    // The VHT and cipher settings belong to the shared port, so they are cleared once the rows are
    // done.
    pPort->PortCfg.UnicastCipherAlgorithm = 0;
    pPort->CommonCfg.DesiredVhtPhy.bVhtEnable = 0;
}

TEST_F(TxDescriptors, TxwiWithoutPortWritesNothing) {
    uint8_t txwi[16];
    // Any byte written would break the pattern, so this proves the call returns before touching
    // the buffer.
    std::memset(txwi, 0xA5, sizeof(txwi));
    XmitWriteTxWI(pAd, nullptr, txwi, 1, 1, 1, 1, 1, 64, 1, 100, 1, 0, 1, 1, 0, 0, 1, 0);
    for (uint8_t b : txwi) EXPECT_EQ(b, 0xA5);
}

}  // namespace test_txwi
