// The operating system's scan, as the native Wi-Fi stack runs one: OID_DOT11_SCAN_REQUEST with a
// DOT11_SCAN_REQUEST_V2, a wait for the NDIS_STATUS_DOT11_SCAN_CONFIRM indication that names the request,
// then OID_DOT11_ENUM_BSS_LIST, its buffer grown to the bytes the miniport says it needs while it answers
// NDIS_STATUS_BUFFER_OVERFLOW, and the DOT11_BSS_ENTRY records read back into networks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/native_wifi_os.h"

namespace kxhost {

constexpr NDIS_OID kOidDot11ScanRequest = 0x0D01030B;
constexpr NDIS_OID kOidDot11EnumBssList = 0x0E010179;
constexpr NDIS_OID kOidDot11FlushBssList = 0x0E01017A;

// A DOT11_SCAN_REQUEST_V2: the fixed 60 bytes (its variable part begins at byte 56) and one DOT11_SSID of
// 36 bytes per SSID at the start of the variable part ("" is the wildcard).
Bytes BuildScanRequest(uint32_t bssType, uint32_t scanType, const std::vector<std::string>& ssids);

struct ListedNetwork {
    std::string ssid;
    std::array<uint8_t, 6> bssid{};
    uint32_t bssType = 0;  // 1 infrastructure, 2 independent
    uint32_t frequencyMhz = 0;
    unsigned channel = 0;  // from the frequency
    int32_t rssi = 0;      // dBm
    uint32_t linkQuality = 0;
    uint16_t capability = 0;
    // "open", "WEP", "WPA-PSK", "WPA2-PSK", "WPA/WPA2-PSK", "WPA2-802.1X" ..., or "unreadable" when every
    // RSN (or every WPA) element listed is malformed.
    std::string security;
    Bytes ies;  // the entry's element bytes, SSID element first
};

// Reads a DOT11_BYTE_ARRAY of DOT11_BSS_ENTRY records; false when a record runs past the bytes the header
// says were written (the networks read until then are kept).
bool ParseBssList(const Bytes& buffer, std::vector<ListedNetwork>* out);
// The channel number of a centre frequency in MHz (0 when none).
unsigned FrequencyToChannel(uint32_t mhz);

struct OsScanOutcome {
    OidResult request;       // the scan request's answer
    bool confirmed = false;  // a scan confirmation naming the request came
    NDIS_STATUS confirmStatus = 0;
    uint64_t confirmAfter = 0;              // virtual time (100 ns) from the request to its confirmation
    OidResult list;                         // the last network-list answer
    std::vector<uint32_t> listBufferSizes;  // the buffer of each list request, in order
    std::vector<ListedNetwork> networks;
};

// A scan the stack started and goes on beside other work: the request at Start, then a look for the
// confirmation naming it every 10 ms of virtual time (the caller runs time to NextLook and calls Look), up to
// maxWait; once it came (or the wait ended) the list is read, and the scan is done. A request the miniport
// refused ends it at once (the list read all the same, as the stack reads whatever the miniport holds).
class OsScanRun {
  public:
    OsScanRun(NativeWifiOs& os, Bytes request, uint64_t maxWait, uint32_t firstBuffer = 512);
    void Start();
    bool Done() const { return done_; }
    // The virtual time of the next look (UINT64_MAX once done).
    uint64_t NextLook() const { return done_ ? UINT64_MAX : nextLook_; }
    void Look();
    const OsScanOutcome& Outcome() const { return o_; }

  private:
    bool Confirmed();
    void ReadList();

    NativeWifiOs& os_;
    Bytes request_;
    uint64_t maxWait_;
    uint32_t firstBuffer_;
    uint64_t seen_ = 0, start_ = 0, nextLook_ = 0;
    bool done_ = false;
    OsScanOutcome o_;
};

// Runs a scan and reads the list. The confirmation is waited for up to maxWait of virtual time; the list is
// read once it came (or the wait ended). The first list buffer is firstBuffer bytes.
OsScanOutcome OsScan(Host& host, NativeWifiOs& os, const Bytes& request, uint64_t maxWait, uint32_t firstBuffer = 512);

}  // namespace kxhost
