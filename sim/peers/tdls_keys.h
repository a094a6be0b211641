// The TDLS peer key of IEEE 802.11-2020 12.7.8 with its primitives from OpenSSL: TPK-Key-Input =
// SHA-256(min(SNonce, ANonce) || max(SNonce, ANonce)), TPK = KDF-SHA-256-256(TPK-Key-Input, "TDLS PMK",
// min(MAC_I, MAC_R) || max(MAC_I, MAC_R) || BSSID) (KCK the first 128 bits, TK the next 128), and the
// AES-128-CMAC MICs of the setup response and confirm (12.7.8.4.3/4) and of the teardown (12.7.8.4.5 /
// 11.23.5). Nothing here is shared with the driver.
#pragma once

#include "sim/peers/peer_bytes.h"

namespace kxpeer {

struct Tpk {
    Bytes kck;  // 16 bytes
    Bytes tk;   // 16 bytes
};

Tpk DeriveTdlsTpk(const Mac& macI, const Mac& macR, const Bytes& snonce, const Bytes& anonce, const Mac& bssid);
Bytes Sha256(const Bytes& data);
Bytes HmacSha256(const Bytes& key, const Bytes& data);
Bytes AesCmac128(const Bytes& key, const Bytes& data);

// The elements are taken whole (ID and length included); the FTIE's MIC field (bytes 4-19) counts as zero.
Bytes TdlsSetupMic(const Bytes& kck, const Mac& macI, const Mac& macR, uint8_t seq, const Bytes& linkId,
                   const Bytes& rsne, const Bytes& timeoutIe, const Bytes& ftie);
Bytes TdlsTeardownMic(const Bytes& kck, const Bytes& linkId, uint16_t reason, uint8_t token, const Bytes& ftie);

}  // namespace kxpeer
