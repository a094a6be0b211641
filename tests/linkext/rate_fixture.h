// Rate adaptation on an adapter the host initialised over the emulated chip: a peer entry with chosen
// capabilities, the transmit statistics the chip reports for it, and the eight rate codes the chip holds for
// it, read back from its wireless-client table. The expected codes are built here from the chip's rate-code
// format (CCK index with the long preamble, the OFDM RATE field of IEEE 802.11 with bit 6, HT mode/streams/
// STBC/MCS), not from the driver's own helpers.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>

#include "driver/chip/phy_cfg.h"
#include "driver/frame/port.h"
#include "driver/linkext/rate_adapt.h"
#include "driver/softap/mac_table.h"
#include "sim/device/chip_usb_device.h"
#include "sim/device/wtbl_model.h"
#include "tests/support/host_fixture.h"

namespace kxtest {

using RateCodes = std::array<uint16_t, 8>;

// CCK 1, 2, 5.5, 11 Mb/s by index, long preamble.
inline uint16_t CckCode(unsigned index) { return static_cast<uint16_t>(index); }
// OFDM by its rate in Mb/s: bit 6 and the SIGNAL field's RATE bits.
inline uint16_t OfdmCode(unsigned mbps) {
    switch (mbps) {
        case 6:
            return 0x40 | 0x0B;
        case 9:
            return 0x40 | 0x0F;
        case 12:
            return 0x40 | 0x0A;
        case 18:
            return 0x40 | 0x0E;
        case 24:
            return 0x40 | 0x09;
        case 36:
            return 0x40 | 0x0D;
        case 48:
            return 0x40 | 0x08;
        default:
            return 0x40 | 0x0C;  // 54
    }
}
// HT mixed mode: STBC bit 11, streams - 1 in bits 9-10, mode 2 in bits 6-8, MCS in bits 0-5.
inline uint16_t HtCode(unsigned mcs, unsigned streams, unsigned stbc = 0) {
    return static_cast<uint16_t>((stbc << 11) | ((streams - 1) << 9) | (2u << 6) | mcs);
}

// A peer's capabilities as its association would leave them in its entry.
struct PeerCaps {
    uint8_t mcs0 = 0, mcs1 = 0, mcs2 = 0;  // HT MCS bitmap bytes
    uint8_t rateClasses = 0;               // bit 0 CCK, bit 1 OFDM
    bool shortGi = false;                  // the peer and we allow the short guard interval (20 MHz)
    bool stbc = false;
    CHAR rssi = -40;  // average of each chain
};

class RateHostFixture : public HostFixture {
  protected:
    explicit RateHostFixture(uint64_t seed = 31) : HostFixture(seed) {}
    void SetUp() override {
        HostFixture::SetUp();
        ASSERT_NE(pPort, nullptr);
        pPort->CommonCfg.bAutoTxRateSwitch = TRUE;
        pPort->CommonCfg.TxStream = 2;
        pPort->CommonCfg.RxStream = 2;
        pPort->CommonCfg.DesiredHtPhy.HtChannelWidth = 0;
        pAd->HwCfg.LatchRfRegs.Channel = 6;
        pAd->OpMode = OPMODE_STA;
        pAd->bThermalHigh = 0;
        pAd->bThermalChanged = 0;
    }
    // Port 0 as the driver's own access point, whose peers are stations from the pool.
    void BecomeAccessPoint() {
        pAd->OpMode = OPMODE_AP;
        pPort->PortSubtype = PORTSUBTYPE_DRIVER_AP;
        pPort->SoftAP.bAPStart = TRUE;
        pPort->bActive = TRUE;
        std::memcpy(pPort->PortCfg.Bssid, pPort->CurrentAddress, 6);
    }
    void TearDown() override {
        pPort->PortSubtype = PORTSUBTYPE_STA;
        pPort->SoftAP.bAPStart = FALSE;
        HostFixture::TearDown();
    }
    kxdev::WtblModel& Wtbl() { return host_.Chip()->Wtbl(); }

    // A peer entry of port 0 (the peer AP's entry on a station port, a new station on an access point) with
    // these capabilities; associated and valid for the rate runs.
    PMAC_TAB_ENTRY Peer(const PeerCaps& c, UCHAR last = 1) {
        const UCHAR addr[6] = {0x02, 0x5A, 0x00, 0x00, 0x01, last};
        PMAC_TAB_ENTRY e = MacTableInsertEntry(pAd, pPort, addr, TRUE);
        EXPECT_NE(e, nullptr);
        if (e == nullptr) return nullptr;
        std::memset(e->HtCapability, 0, sizeof(e->HtCapability));
        e->HtCapability[3] = c.mcs0;
        e->HtCapability[4] = c.mcs1;
        e->HtCapability[5] = c.mcs2;
        e->RateClasses = c.rateClasses;
        e->ValidAsCLI = 1;
        e->Sst = SST_ASSOC;
        e->MaxPhyCfg = 0;
        e->TxPhyCfg = 0;
        const bool ht = (c.mcs0 | c.mcs1 | c.mcs2) != 0;
        WRITE_PHY_CFG_MODE(pAd, &e->MaxPhyCfg, ht ? MODE_HTMIX : MODE_OFDM);
        WRITE_PHY_CFG_SHORT_GI(pAd, &e->MaxPhyCfg, c.shortGi ? 1 : 0);
        WRITE_PHY_CFG_STBC(pAd, &e->MaxPhyCfg, c.stbc ? 1 : 0);
        if (c.shortGi) e->ClientStatusFlags |= fCLIENT_STATUS_SGI20_CAPABLE;
        for (int i = 0; i < 3; ++i) e->RssiSample[3 + i] = c.rssi;
        return e;
    }
    std::optional<RateCodes> Codes(const MAC_TAB_ENTRY* e) {
        auto r = Wtbl().RatesOf(e->wcid);
        if (!r) return std::nullopt;
        RateCodes out;
        for (size_t i = 0; i < 8; ++i) out[i] = r->codes[i];
        return out;
    }
    std::optional<uint32_t> Control(const MAC_TAB_ENTRY* e) {
        auto r = Wtbl().RatesOf(e->wcid);
        if (!r) return std::nullopt;
        return r->control;
    }
    uint16_t FirstCode(const MAC_TAB_ENTRY* e) {
        auto c = Codes(e);
        return c ? (*c)[0] : 0xFFFF;
    }
    // What the chip counted for the peer since the last read: frames sent, and the transmissions and
    // failures at the first rate.
    void Traffic(const MAC_TAB_ENTRY* e, uint32_t total, uint32_t rate1Tx, uint32_t rate1Fail) {
        Wtbl().AddTxCounters(e->wcid, {rate1Tx | (rate1Fail << 16), 0, total & 0xFFFF, 0, 0});
    }
};

}  // namespace kxtest
