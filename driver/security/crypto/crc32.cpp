/*
 * Computes a table-driven reflected CRC-32, eight bytes per step, then four, then single bytes for
 * the rest. The tables are built at compile time and shared by the three loops. The running CRC is
 * the only state, so a buffer may be split across calls by passing each result into the next.
 */
#include "driver/security/crypto/crc32.h"
#include "driver/byte_order.h"

#include <array>

namespace {

// Slicing-by-8 tables: row 0 is the classic byte table; row k advances a byte through k more zero bytes.
constexpr std::array<std::array<ULONG, 256>, 8> MakeTables() {
    std::array<std::array<ULONG, 256>, 8> t{};
    for (ULONG i = 0; i < 256; ++i) {
        ULONG c = i;
        for (int b = 0; b < 8; ++b) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    for (ULONG i = 0; i < 256; ++i) {
        for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
    return t;
}

constexpr auto kTables = MakeTables();
static_assert(kTables[0][1] == 0x77073096, "CRC-32 table");

}  // namespace

ULONG Crc32Update(ULONG Crc, const UCHAR* pData, ULONG Length) {
    const UCHAR* p = pData;
    for (; Length >= 8; Length -= 8, p += 8) {
        Crc ^= KxGetLe32(p);
        const ULONG high = KxGetLe32(p + 4);
        // The first byte has seven more after it in this step, so it uses row 7; the eighth has
        // none and uses row 0.
        Crc = kTables[7][Crc & 0xFF] ^ kTables[6][(Crc >> 8) & 0xFF] ^ kTables[5][(Crc >> 16) & 0xFF] ^
              kTables[4][Crc >> 24] ^ kTables[3][high & 0xFF] ^ kTables[2][(high >> 8) & 0xFF] ^
              kTables[1][(high >> 16) & 0xFF] ^ kTables[0][high >> 24];
    }
    for (; Length >= 4; Length -= 4, p += 4) {
        Crc ^= KxGetLe32(p);
        Crc = kTables[3][Crc & 0xFF] ^ kTables[2][(Crc >> 8) & 0xFF] ^ kTables[1][(Crc >> 16) & 0xFF] ^
              kTables[0][Crc >> 24];
    }
    for (; Length != 0; --Length, ++p) Crc = (Crc >> 8) ^ kTables[0][(Crc ^ *p) & 0xFF];
    return Crc;
}
