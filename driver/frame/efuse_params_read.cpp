// NICReadEEPROMParameters: the efuse values of the device. Every value read obeys the range its registry
// row has (country region 0..33, stream counts 1 to the chip's maximum); a value outside it, like an
// unprogrammed one (0xFF), is not used. A MAC address that is multicast, all zero or comes from a failed
// read is replaced by the default permanent address.
#include "driver/chip/fw_cmd.h"
#include "driver/chip/mac_ctrl.h"
#include "driver/chip/reg_access.h"
#include "driver/frame/efuse_params.h"
#include "driver/frame/platform_memory.h"
#include "driver/frame/port.h"
#include "platform/trace/trace.h"

namespace {

constexpr UCHAR kMaxCountryRegion = 33;  // the range of the registry value CountryRegion

// Reads one 16-byte block. FALSE when the read failed; the block then reads as unprogrammed (0xFF). A
// device that returns no data leaves the block unprogrammed too, which is no failure.
BOOLEAN ReadEfuseBlock(PADAPTER pAd, ULONG Address, UCHAR (&block)[EFUSE_BLOCK_LEN]) {
    PlatformFillMemory(block, EFUSE_BLOCK_LEN, 0xFF);
    NTSTATUS status = EFUSE_IO_READ128(pAd, Address, block);
    if (NT_SUCCESS(status)) return TRUE;
    PlatformFillMemory(block, EFUSE_BLOCK_LEN, 0xFF);
    DBGPRINT(TRACE_LEVEL_ERROR, DBG_COMP_INIT, "%s: efuse block 0x%02x not read (0x%08x)\n", __func__, Address,
             static_cast<unsigned>(status));
    return FALSE;
}

bool IsUsableMacAddress(const UCHAR* a) {
    if (a[0] & 0x01) return false;  // multicast (also the unprogrammed FF:FF:FF:FF:FF:FF)
    for (ULONG i = 0; i < MAC_ADDR_LEN; ++i)
        if (a[i] != 0) return true;
    return false;  // all zero
}

bool IsValidStreamCount(UCHAR n) { return n >= 1 && n <= KX_MAX_STREAMS; }

}  // namespace

NDIS_STATUS NICReadEEPROMParameters(PADAPTER pAd) {
    PPORT pPort = pAd->PortList[0];
    UCHAR block[EFUSE_BLOCK_LEN];

    KxCmdEfusBufferModeSet(pAd, 1);

    // Block 0x00: chip id, version, MAC address.
    BOOLEAN bRead = ReadEfuseBlock(pAd, 0x00, block);
    UCHAR mac[MAC_ADDR_LEN];
    PlatformMoveMemory(mac, &block[EFUSE_MAC_ADDR], MAC_ADDR_LEN);
    if (!bRead || !IsUsableMacAddress(mac)) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_INIT,
                 "-->%s, efuse Mac Address %02x %02x %02x %02x %02x %02x not usable, default address taken\n", __func__,
                 mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
        PlatformMoveMemory(mac, KX_DEFAULT_PERMANENT_ADDRESS, MAC_ADDR_LEN);
    }
    PlatformMoveMemory(pAd->PermanentAddress, mac, MAC_ADDR_LEN);
    NdisInitSetCurrentAddress(pAd);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "-->%s, Chip ID = %02x%02x\n", __func__, block[1], block[0]);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "-->%s, EEPROM Version = %d.%d\n", __func__, block[3], block[2]);
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "-->%s, Mac Address = %02x %02x %02x %02x %02x %02x\n", __func__,
             mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);

    // Block 0x30: antenna counts, thermal strap, country region.
    ReadEfuseBlock(pAd, 0x30, block);
    UCHAR thermal = block[EFUSE_THERMAL - 0x30];
    if ((thermal & 0x30) == 0x10) pAd->RegistryCfg.ThermalEnable = 1;  // the strap only turns it on
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "-->%s, ThermalEnable = %d, Efuse[0x35] = %02x\n", __func__,
             pAd->RegistryCfg.ThermalEnable, thermal);
    UCHAR country = block[EFUSE_COUNTRY_REGION - 0x30];
    if (country != 0xFF && country > kMaxCountryRegion) {
        DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_INIT, "-->%s, efuse country region %d out of range, not used\n",
                 __func__, country);
    } else if (country != 0xFF && pPort != nullptr) {
        pPort->CommonCfg.CountryRegion = country;
    }
    UCHAR antenna = block[EFUSE_ANTENNA - 0x30];
    pAd->HwCfg.AntCfgNic.word = antenna;
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT, "-->%s, pPort->CommonCfg.CountryRegion = %d\n", __func__,
             pPort != nullptr ? pPort->CommonCfg.CountryRegion : 0);

    // Block 0x40: stream counts; unprogrammed or out of range, the antenna counts stand in for them.
    ReadEfuseBlock(pAd, 0x40, block);
    UCHAR streams = block[EFUSE_STREAMS - 0x40];
    UCHAR txAnt = static_cast<UCHAR>(antenna >> 4);
    UCHAR rxAnt = static_cast<UCHAR>(antenna & 0xF);
    UCHAR tx = static_cast<UCHAR>(streams >> 4);
    UCHAR rx = static_cast<UCHAR>(streams & 0xF);
    if (streams == 0xFF || !IsValidStreamCount(tx) || !IsValidStreamCount(rx)) {
        if (streams != 0xFF) {
            DBGPRINT(TRACE_LEVEL_WARNING, DBG_COMP_INIT, "-->%s, efuse streams 0x%02x out of range, not used\n",
                     __func__, streams);
        }
        tx = IsValidStreamCount(txAnt) ? txAnt : 1;
        rx = IsValidStreamCount(rxAnt) ? rxAnt : 1;
    }
    pAd->HwCfg.StreamCfg = static_cast<UCHAR>((tx << 4) | rx);
    if (pPort != nullptr) {
        pPort->CommonCfg.TxStream = tx;
        pPort->CommonCfg.RxStream = rx;
    }
    DBGPRINT(TRACE_LEVEL_INFORMATION, DBG_COMP_INIT,
             "-->%s, Tx Stream = %d, Rx Stream = %d, Tx Antenna=%d, Rx Antenna=%d\n", __func__, tx, rx, txAnt, rxAnt);

    KxAsicSetTxStream(pAd, tx);
    return KxAsicSetRxStream(pAd, rx) ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE;
}
