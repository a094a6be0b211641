// Bulk-in buffers of received frames as the emulated chip packs them on its frame pipe (endpoint 0x84):
// a run of units, each a 16-byte RX descriptor (four little-endian dwords), the optional groups the first
// dword announces (group 4, 1, 2, 3 in that order), two padding bytes when dword 1 bit 22 says so, then
// the 802.11 frame; the unit's byte count (dword 0 bits 0-15) covers all of it. Four bytes that belong to
// no unit follow each unit; a frame unit's next unit starts at its byte count rounded up to four, + 4.
//
//   dword 0: 0-15 byte count, 16-20 transmit status count, 25 group 1, 26 group 2, 27 group 3, 28 group 4,
//            29-31 unit type (0 transmit status, 1 RX vector, 2 frame, 3 duplicate, 4 timing)
//   dword 1: 1 unicast to me, 2 multicast, 3 broadcast, 6-7 key index, 22 header padding, 26-31 BSS index
//   dword 2: 0-7 WLAN index, 8-11 TID, 17 FCS error, 18 cipher mismatch, 19 cipher length mismatch,
//            20 ICV error, 21 TKIP MIC error, 22 length error, 23 de-aggregation, 24 too long,
//            25 LLC mismatch, 31 no reordering
//   group 1 (16 bytes): the PN of a decrypted frame in bytes 0-5, little-endian
//   group 3 (24 bytes, the RX vector): dword 0 MCS 0-6, STBC 7-8, PHY mode 12-14, bandwidth 15-16,
//            short GI 19; dword 3 chain-0 signal 0-7, chain-1 signal 20-27 (signed dBm)
//
// A transmit status unit holds its count of 20-byte records from unit offset 4: record dword 0 bits 16
// (ME), 17 (RE), 18 (LE), 20 (TXOP); dword 3 bits 24-31 WLAN index; dword 4 bits 14-21 packet id,
// 24-28 transmission count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kxdev {

constexpr size_t kRxBufferLimit = 26624;  // a read of exactly this size is never delivered
constexpr uint8_t kRxUnitTxStatus = 0;
constexpr uint8_t kRxUnitRxVector = 1;
constexpr uint8_t kRxUnitFrame = 2;

struct RxUnitInfo {
    uint8_t type = kRxUnitFrame;
    bool unicastToMe = false;
    bool multicast = false;
    bool broadcast = false;
    uint8_t keyIndex = 0;
    uint8_t bssIndex = 0;  // 15: not one of the chip's own BSSs
    uint8_t wlanIndex = 255;
    uint8_t tid = 0;
    bool fcsError = false;
    bool cipherMismatch = false;
    bool icvError = false;
    bool micError = false;
    bool lengthError = false;
    bool noReorder = false;
    bool padding = false;
    bool group1 = false;
    bool group2 = false;
    bool group3 = false;
    bool group4 = false;
    uint64_t pn = 0;  // written into group 1
    int8_t rssi0 = 0;
    int8_t rssi1 = 0;
    uint32_t rateDword = 0;    // group 3 dword 0
    uint32_t extraDword2 = 0;  // further dword-2 bits
};

struct TxStatusRecord {
    uint8_t pid = 0;
    uint8_t wlanIndex = 0;
    bool me = false;
    bool re = false;
    bool le = false;
    bool txop = false;
    uint8_t txCount = 1;
};

// The byte count of a frame unit carrying `frame`.
size_t RxUnitLength(const RxUnitInfo& info, size_t frameLength);
// Appends one frame unit (or a skipped unit of info.type) and the 4 bytes after it; the unit is padded to a
// multiple of four when it carries a frame.
void AppendRxUnit(std::vector<uint8_t>& buffer, const RxUnitInfo& info, const std::vector<uint8_t>& frame);
// Appends one transmit status unit and the 4 bytes after it.
void AppendTxStatusUnit(std::vector<uint8_t>& buffer, const std::vector<TxStatusRecord>& records);

// A chip that lies about its lengths (a negative case the driver must survive): the first unit of a buffer
// whose first unit carries an 802.11 data frame is rewritten so that its byte count says
//   ZeroCount:     0;
//   PastTransfer:  more than the whole transfer holds;
//   PastAggregate: the truth, but a copy of the unit follows at the buffer's end whose byte count runs past
//                  the end of the aggregate (the first unit must arrive, its lying copy never);
//   FrameLength:   fewer bytes than the frame has, cut inside its 802.11 header (more than a PS-Poll's 16).
enum class RxLie { ZeroCount, PastTransfer, PastAggregate, FrameLength };
// Applies `lie` to `buffer` when its first unit carries a data frame; false (the buffer unchanged) otherwise.
bool ApplyRxLie(std::vector<uint8_t>& buffer, RxLie lie);

}  // namespace kxdev
