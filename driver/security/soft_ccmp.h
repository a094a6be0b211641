// CCMP done by the host (IEEE 802.11 CCMP: AES-128 CCM, 8-byte MIC, 48-bit packet number), for frames
// the chip must not encrypt while management-frame protection is in force:
//  - ZPMPSoftEncryptAES: unicast data frames (the station data path);
//  - ZPMPSoftEncryptMgmtAES: deauthentication, disassociation and non-public action frames (the
//    management transmit path), through the generic CCM engine.
//
// Both encrypt in place in a buffer holding the frame body; the 802.11 header (held separately by the
// caller, and long enough for what its frame control announces) is only read. All working state is on the
// stack; the key's TxTsc is a plain read-modify-write, so the callers keep two encryptions with one key
// from running at once.
#pragma once

#include "driver/security/cipher_key.h"
#include "platform/kernel/kx_types.h"

constexpr ULONG CCMP_HEADER_SIZE = 8;
constexpr ULONG CCMP_MIC_SIZE = 8;
constexpr ULONG CCMP_ROOM_SIZE = 16;  // CCMP header (8) + MIC (8): room the caller leaves

// Header length 24, + 2 with QoS, + 6 with four addresses, + 8 with both. QoS: a data frame of subtype
// 8-11; four addresses: ToDS and FromDS both set.
void CcmpParseHeader(const UCHAR* pHeader, ULONG* pHeaderLength, BOOLEAN* pQos, BOOLEAN* pFourAddress);
// B0 = {0x59, priority, A2, PN5..PN0, payload length big-endian}. pPn is PN0..PN5.
void CcmpBuildB0(PUCHAR pB0, BOOLEAN Qos, BOOLEAN FourAddress, const UCHAR* pHeader, ULONG PayloadLength,
                 const UCHAR* pPn);
// AAD block 1 = {header length - 2 big-endian, masked frame control, A1, A2}.
void CcmpBuildAadLength(PUCHAR pAad1, ULONG HeaderLength, const UCHAR* pHeader);
// AAD block 2 = {A3, masked sequence control, [A4], [masked QoS control]}, zero-filled.
void CcmpBuildAad(PUCHAR pAad2, const UCHAR* pHeader, BOOLEAN FourAddress, BOOLEAN Qos);
// A_i = {0x01, priority, A2, PN5..PN0, i big-endian}.
void CcmpBuildCtrBlock(PUCHAR pCtr, BOOLEAN FourAddress, BOOLEAN Qos, const UCHAR* pHeader, const UCHAR* pPn,
                       USHORT Counter);

// pData holds the plaintext payload followed by 16 bytes of room; DataLength counts both. On TRUE the
// buffer holds CCMP header (8) || encrypted payload || encrypted MIC (8), the header's Key ID is KeyIndex,
// and the key's TxTsc has advanced by one (the PN used is the value before). FALSE (no key at that index,
// KeyIndex above 3, DataLength below 16 or above 65551) leaves buffer and key as they were.
BOOLEAN ZPMPSoftEncryptAES(const UCHAR* pHeader, PUCHAR pData, ULONG DataLength, UCHAR KeyIndex, CIPHER_KEY* pKeyTable);
BOOLEAN ZPMPSoftEncryptMgmtAES(const UCHAR* pHeader, PUCHAR pData, ULONG DataLength, UCHAR KeyIndex,
                               CIPHER_KEY* pKeyTable);
