// The explicit TX beamforming settings: kept and reported, no sounding is sent and no steering matrix is
// applied. The vendor requests set them; the 100 ms tick (TxBfApplyMatrixToPacket, linkext.h) keeps the
// beamforming bits of the peers' transmit PHY configurations clear.
#pragma once

#include "driver/frame/adapter.h"

// Radio registers and bits the enable setting switches.
constexpr UCHAR TXBF_RF_REG_A = 39;
constexpr UCHAR TXBF_RF_REG_A_BIT = 0x40;
constexpr UCHAR TXBF_RF_REG_B = 49;
constexpr UCHAR TXBF_RF_REG_B_BIT = 0x20;
constexpr ULONG TXBF_MAX_TIMEOUT = 65535;

// Each takes one 32-bit value from the request buffer: NDIS_STATUS_INVALID_LENGTH for another length,
// NDIS_STATUS_INVALID_DATA for a value out of range (0 or 1; the time-out 0 to 65535), else the value is kept
// in the adapter field of that name and NDIS_STATUS_SUCCESS returned.
NDIS_STATUS TxBfOidSetETxEn(PADAPTER pAd, PVOID pInformationBuffer, ULONG InformationBufferLength);
NDIS_STATUS TxBfOidSetETxBfTimeout(PADAPTER pAd, PVOID pInformationBuffer, ULONG InformationBufferLength);
NDIS_STATUS TxBfOidSetETxBfNonCompressedFeedback(PADAPTER pAd, PVOID pInformationBuffer, ULONG InformationBufferLength);
