// Transmit protection of the emulated chip.
#include "sim/device/tx_protect.h"

#include "sim/peers/peer_crypto.h"

namespace kxdev {

namespace {

// Chip cipher codes of the client table.
constexpr uint8_t kChipWep40 = 1;
constexpr uint8_t kChipTkip = 2;
constexpr uint8_t kChipCcmp = 4;
constexpr uint8_t kChipWep104 = 5;

kxpeer::Mac MacAt(const uint8_t* p) {
    kxpeer::Mac m;
    for (int i = 0; i < 6; ++i) m[i] = p[i];
    return m;
}

}  // namespace

// Frames marked for the chip's own encryption, frames under 24 bytes, non-data frames and frames
// with the bit clear all pass with an empty string.
std::string CheckHostProtection(const TxFrameRecord& f, const WtblModel& wtbl) {
    if (f.protectedFrame || f.frame.size() < 24) return {};
    const uint8_t* h = f.frame.data();
    // The type sits in bits 2-3 of the first byte and 2 means data: 0x88 >> 2 is 0x22, whose low
    // two bits are 2.
    if (((h[0] >> 2) & 3) != 2 || (h[1] & 0x40) == 0) return {};
    const std::string what =
        "Protected bit on a data frame the chip did not encrypt (WLAN index " + std::to_string(f.wcid) + ")";
    const auto key = wtbl.KeyOf(f.wcid);
    if (!key || key->cipher != kChipCcmp || key->material.size() < 16) return what + ": no CCMP key in its entry";
    const kxpeer::Bytes tk(key->material.begin(), key->material.begin() + 16);
    if (!kxpeer::CcmpDecrypt(tk, f.frame)) return what + ": it does not open as CCMP under the entry's key";
    return {};
}

bool TxProtect::Apply(TxFrameRecord& f, const WtblModel::Key& key, uint64_t keyGeneration, std::string* error) {
    // Checked before anything else because the code below splits and indexes the frame by this
    // length.
    const uint32_t hl = Dot11HeaderLength(f.frame.data(), static_cast<uint32_t>(f.frame.size()));
    if (hl == 0 || hl > f.frame.size()) {
        *error = "no header to protect";
        return false;
    }
    // The driver marks the frame protected; the chip adds the security header and encrypts.
    f.frame[1] = static_cast<uint8_t>(f.frame[1] & ~0x40);
    // Both copies are taken after the bit is cleared, so the cipher functions get the header
    // without it.
    const kxpeer::Bytes header(f.frame.begin(), f.frame.begin() + hl);
    kxpeer::Bytes body(f.frame.begin() + hl, f.frame.end());
    // WLAN index 3 with key index 1 counts under 0x301. The reference makes the increment below
    // stay in the map.
    Counter& counter = next_[(uint32_t{f.wcid} << 8) | key.keyIndex];
    // Any difference in generation restarts the count, so the first frame under a new key gets 1
    // and the next gets 2.
    if (counter.generation != keyGeneration) counter = Counter{keyGeneration, 1};
    const uint64_t pn = counter.next++;
    switch (key.cipher) {
        case kChipCcmp: {
            if (key.material.size() < 16) break;
            const kxpeer::Bytes tk(key.material.begin(), key.material.begin() + 16);
            f.frame = kxpeer::CcmpEncrypt(tk, header, body, pn, key.keyIndex);
            return true;
        }
        case kChipTkip: {
            if (key.material.size() < 24) break;
            const kxpeer::Bytes tk(key.material.begin(), key.material.begin() + 16);
            // Only the TX MIC half is needed to send, which is why 24 of the 32 TKIP bytes are
            // enough.
            const kxpeer::Bytes micKey(key.material.begin() + 16, key.material.begin() + 24);
            const uint8_t* h = f.frame.data();
            const bool toDs = (h[1] & 1) != 0, fromDs = (h[1] & 2) != 0;
            // An MSDU sent whole carries its Michael MIC; the fragments of one carry none of their own.
            const bool fragment = (h[1] & 0x04) != 0 || (h[22] & 0x0F) != 0;
            if (!fragment) {
                // The To DS and From DS bits decide which address field holds the destination and
                // source. With only From DS set, the destination is address 1 (offset 4) and the
                // source address 3 (offset 16); with both set, the source is address 4 (offset
                // 24).
                const kxpeer::Mac da = MacAt(toDs ? h + 16 : h + 4);
                const kxpeer::Mac sa = MacAt(fromDs ? (toDs ? h + 24 : h + 16) : h + 10);
                const uint8_t priority = ((h[0] >> 4) & 0x8) != 0 ? (h[hl - 2] & 7) : 0;
                const kxpeer::Bytes mic = kxpeer::Michael(micKey, kxpeer::MichaelInput(da, sa, priority, body));
                // The MIC joins the body before encryption, so it is encrypted along with the
                // data.
                body.insert(body.end(), mic.begin(), mic.end());
            }
            f.frame = kxpeer::TkipEncrypt(tk, header, body, pn, key.keyIndex);
            return true;
        }
        case kChipWep40:
        case kChipWep104: {
            const size_t n = key.cipher == kChipWep40 ? 5 : 13;
            if (key.material.size() < n) break;
            const kxpeer::Bytes wep(key.material.begin(), key.material.begin() + n);
            // WEP has a 24-bit IV, so the number is cut to that: 0x1000001 goes out as 1.
            f.frame = kxpeer::WepEncrypt(wep, header, body, static_cast<uint32_t>(pn & 0xFFFFFF), key.keyIndex);
            return true;
        }
        // Unlisted ciphers end here, and keys too short for their cipher break out of their case
        // to the same error.
        default:
            break;
    }
    *error = "the client-table key (cipher " + std::to_string(key.cipher) + ") cannot protect a frame";
    return false;
}

}  // namespace kxdev
