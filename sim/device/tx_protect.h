// The chip's transmit-side protection: a frame whose descriptor has the protected bit leaves encrypted with
// the key of its client-table entry (CCMP, TKIP with its Michael MIC, WEP-40/104), each entry and key index
// with its own packet number counting up from 1. The cryptography is the simulated peers' (OpenSSL and
// the TKIP mixing and Michael code of sim/peers), never the driver's.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "sim/device/tx_engine.h"
#include "sim/device/wtbl_model.h"

namespace kxdev {

// A data frame whose descriptor does not ask for protection but whose Protected bit is set was protected by
// the host (802.11w): it must be a CCMP MPDU that opens under the key of its client-table entry. The
// violation message when it is not (sent in the clear with the bit set, or under another key), else empty.
std::string CheckHostProtection(const TxFrameRecord& f, const WtblModel& wtbl);

class TxProtect {
  public:
    // Replaces f.frame by its protected form; false with *error when the key cannot protect it. keyGeneration
    // is the entry's (WtblModel::KeyGeneration): a new key written to the entry restarts its packet numbers.
    bool Apply(TxFrameRecord& f, const WtblModel::Key& key, uint64_t keyGeneration, std::string* error);

  private:
    struct Counter {
        uint64_t generation = 0;
        uint64_t next = 1;
    };
    std::map<uint32_t, Counter> next_;  // (WLAN index << 8 | key index) -> next packet number
};

}  // namespace kxdev
