// MAC control of chip 4418: the start-up programming of the MAC block, the packet-switch-engine page
// quotas, transmit and receive enables, stream counts, bandwidth, the receive filter, the own-address slots,
// the transmit-status classification filters and the temperature sensor. No state of its own: every
// operation is register traffic, so all of them run at PASSIVE_LEVEL (start-up, the command thread, work
// items, the recovery code).
#pragma once

#include "driver/frame/adapter.h"

// Registers.
constexpr ULONG KX_WTBL_WINDOW_REG = 0x2500;      // WTBL window base
constexpr ULONG KX_ARB_SCR = 0x21480;             // MAC arbiter control
constexpr ULONG KX_ARB_SCR_TXDIS = 1u << 8;       // transmit disabled
constexpr ULONG KX_ARB_SCR_RXDIS = 1u << 9;       // receive disabled
constexpr ULONG KX_MAC_TXQ_ENABLE_REG = 0x21500;  // transmit queue enable mask
constexpr ULONG KX_MAC_RX_PATH_REG = 0x21470;     // receive path enables, bits 0, 4, 7, 8
constexpr ULONG KX_MAC_TX_STREAM_REG = 0x21600;   // bits 16-17: transmit streams - 1
constexpr ULONG KX_MAC_RX_STREAM_REG = 0x21880;   // bits 22-24: one bit per receive stream; bits 20-21 set
constexpr ULONG KX_MAC_BW_REG = 0x212EC;          // bits 2-3: bandwidth
constexpr ULONG KX_MAC_RX_FILTER_REG = 0x21800;
constexpr ULONG KX_MAC_RX_FILTER_CLR_REG = 0x218A4;   // cleared with every receive-filter write
constexpr ULONG KX_MAC_OWN_ADDR_REG = 0x21824;        // + 8 x slot; the high half at + 4
constexpr ULONG KX_MAC_MAX_LEN_REG = 0x21C00;         // bits 2-15: maximum received packet length
constexpr ULONG KX_MAC_TEMPERATURE_REG = 0x80022000;  // bits 8-14: temperature sensor code
constexpr ULONG KX_PSE_TOTAL_PAGES_REG = 0xA0000120;  // bits 16-27: PSE pages
constexpr ULONG KX_OWN_ADDR_SLOTS = 4;                // own-address slots 0-3

// Paths of KxAsicSetMacTxRx.
constexpr UCHAR KX_MAC_PATH_TX = 1;
constexpr UCHAR KX_MAC_PATH_RX = 2;
constexpr UCHAR KX_MAC_PATH_TXRX = 3;

// Receive-filter flag words.
constexpr ULONG KX_RX_FILTER_FLAGS_STA = 0x73B86;  // register 0x1CE70A
constexpr ULONG KX_RX_FILTER_FLAGS_AP = 0x73BC6;   // register 0x1CE78A
constexpr ULONG KX_NETWORK_MONITOR_BSS_TYPE = 3;   // StaCfg.BssType in network-monitor mode

// A receive-filter request: a flag word, a promiscuous byte (non-zero: receive everything) and a byte
// that sets register bit 12.
struct RX_FILTER_REQUEST {
    ULONG Flags;
    UCHAR bPromiscuous;
    UCHAR bBit12;
};

// Start-up MAC programming: the WTBL window, the MAC block, the chip's MAC control-register hook, the MAC
// control defaults and the maximum received length. TRUE.
BOOLEAN kx_mac_init(PADAPTER pAd);
BOOLEAN KxAsicInitMac(PADAPTER pAd);
BOOLEAN KxAsicInitHifCtrl(PADAPTER pAd);
BOOLEAN KxAsicInitMacCrDefaults(PADAPTER pAd);
BOOLEAN KxAsicSetMacMaxLen(PADAPTER pAd);

// Path 1 transmit, 2 receive, 3 both, 4-6 extended variants; Enable non-zero enables. TRUE (an unknown path
// is traced and the registers are written back unchanged).
BOOLEAN KxAsicSetMacTxRx(PADAPTER pAd, UCHAR Path, UCHAR Enable);
// Streams 1-3; any other count is written as (n - 1) & 3.
BOOLEAN KxAsicSetTxStream(PADAPTER pAd, UCHAR Streams);
// Streams 1-3; any other count is traced and refused (FALSE, nothing written).
BOOLEAN KxAsicSetRxStream(PADAPTER pAd, UCHAR Streams);
// Bandwidth 0 (20 MHz), 1 (40 MHz), 2 (80 MHz); any other value clears the field.
BOOLEAN KxAsicSetChannelMode(PADAPTER pAd, UCHAR Bandwidth);
// Transmit-status classification filter of port 0 or 1.
void KxAsicSetTxSClassifyFilter(PADAPTER pAd, UCHAR Port, UCHAR B, ULONG C, ULONG D);
// Port 1: bits 0-2 of 0x800C0068; port 2: bits 11-13 of 0x21C04; mask bit k selects the k-th bit.
void KxAsicSetPortCtrlBits(PADAPTER pAd, UCHAR Port, UCHAR Mask, UCHAR Set);
// Bits 12-15 of 0x212F4 = Value when Enable, else 0.
void KxAsicSet212F4Field(PADAPTER pAd, UCHAR Enable, UCHAR Value);

// PSE page quotas; mode 0 (start-up), 1 or 2. TRUE.
BOOLEAN AsicInitPseQuota(PADAPTER pAd, UCHAR Mode);
BOOLEAN KxAsicInitPseQuota(PADAPTER pAd, UCHAR Mode, UCHAR Split);

// Receive filter.
BOOLEAN AsicSetDefaultRxFilter(PADAPTER pAd);
BOOLEAN AsicSetRxFilter(PADAPTER pAd, ULONG Flags);
BOOLEAN KxAsicSetRxFilter(PADAPTER pAd, const RX_FILTER_REQUEST* pRequest);
// The register bits of a flag word: flag bits 0-1 to bits 0-1, 2-10 to 3-11, 11-18 to 13-20. TRUE.
BOOLEAN KxAsicMapRxFilterFlags(ULONG Flags, ULONG* pValue);

// Own MAC address of own-address slot 0-3 (bit 16 of the high word marks the slot valid). A slot outside
// 0-3 is refused (FALSE, nothing written).
BOOLEAN KxAsicSetOwnMacAddr(PADAPTER pAd, const UCHAR* pAddress, UCHAR Slot);

// An address slot register pair (own address, BSSID): bytes 0-3, then bytes 4-5 with bit 16 (valid) set.
void KxAsicWriteAddressPair(PADAPTER pAd, ULONG Register, const UCHAR* pAddress);

// Mode 1: the raw sensor code; mode 0: the calibrated temperature; other modes 0 without access. A sensor
// or efuse read that failed gives no temperature: 0, and its failure in *pStatus when given (else
// STATUS_SUCCESS there).
ULONG KxAsicReadTemperature(PADAPTER pAd, UCHAR Mode, NTSTATUS* pStatus = nullptr);
// The calibrated temperature from a raw code and the efuse bytes 0x53, 0x54, 0x55 and 0xF8.
LONG KxAsicTemperatureFromRaw(ULONG Raw, UCHAR Efuse53, UCHAR Efuse54, UCHAR Efuse55, UCHAR EfuseF8);
