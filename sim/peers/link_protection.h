// Protection of data and robust management frames on one link with the keys the handshakes gave:
// CCMP, TKIP (with its Michael MIC over DA, SA and priority) and WEP; replay checks by packet number.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/peers/ieee80211.h"
#include "sim/peers/peer_bytes.h"

namespace kxpeer {

// One temporal key with its counters.
struct TemporalKey {
    uint8_t cipher = kCipherNone;
    Bytes key;  // CCMP 16 bytes; TKIP 32 (TK, authenticator Tx MIC key, supplicant Tx MIC key); WEP 5 or 13
    uint8_t keyId = 0;
    uint64_t txPn = 0;
    uint64_t rxPn = 0;  // the highest accepted
    bool rxSeen = false;
    bool Set() const { return cipher != kCipherNone && !key.empty(); }
};

// Seals an MSDU (or a management body) behind a header: the next PN is taken from the key.
// fromAuthenticator picks the TKIP Michael key (the AP's or the supplicant's half).
Bytes SealFrame(TemporalKey& k, bool fromAuthenticator, const Bytes& header, const Bytes& body);

enum class OpenResult { Ok, NoKey, Undecryptable, MichaelFailure, Replay };
// Opens a protected frame; on Ok `body` holds the plain body. A replayed PN is refused without changing
// the key's counter.
OpenResult OpenFrame(TemporalKey& k, bool fromAuthenticator, const Bytes& mpdu, Bytes* body);

// DA and SA of a data frame by its ToDS/FromDS bits.
void DataAddresses(const uint8_t* f, Mac* da, Mac* sa);
// The TID of a QoS data frame, else 0.
uint8_t DataPriority(const uint8_t* f, size_t n);

}  // namespace kxpeer
