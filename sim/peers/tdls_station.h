// A simulated TDLS station written from IEEE 802.11-2020 (11.23 TDLS, 9.6.12 the TDLS action frames, 12.7.8
// the TPK handshake): a client station associated to an access point that answers and starts TDLS direct
// link setups, their frames carried as data through the AP (LLC/SNAP EtherType 89-0D, payload type 2,
// category 12), checks the MICs of the frames it receives, derives the TPK over OpenSSL (tdls_keys.*) and,
// once a link is up, exchanges data with the peer directly (no DS bits, Address 3 the BSSID) under the TK.
// Teardowns are taken when their MIC verifies. For the negative cases a test can make it damage its MIC,
// name another BSS in the Link Identifier or put another value into its Timeout Interval elements.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "sim/peers/client_station.h"
#include "sim/peers/tdls_keys.h"

namespace kxpeer {

inline constexpr uint16_t kEtherTypeTdls = 0x890D;

// Faults the station puts into the setup frames it sends, in those of the actions whose bit is set in
// `actions` (bit 0 request, bit 1 response, bit 2 confirm, bit 3 teardown).
struct TdlsFaults {
    uint8_t actions = 0x0F;
    bool badMic = false;               // the FTIE's MIC is flipped in its first byte
    bool foreignLinkId = false;        // the Link Identifier names another BSSID
    std::optional<uint32_t> lifetime;  // the key lifetime in the Timeout Interval element
    bool wrongToken = false;           // a response or confirm carries another dialog token than the request's
    bool confirmForResponse = false;   // a request is answered with a confirm (as if this station initiated)
    bool foreignSnonce = false;        // a response's or confirm's FTIE echoes another SNonce (signed over it)
};

struct TdlsPeerLink {
    enum class State { WaitResponse, WaitConfirm, Up };
    Mac peer{};
    State state = State::WaitResponse;
    bool initiator = false;
    uint8_t token = 0;
    Bytes snonce, anonce;
    uint32_t lifetime = 0;
    Bytes rsne;  // the RSN element of the handshake, whole
    Tpk tpk;
    TemporalKey key;  // the TK for the direct link (CCMP)
};

// One TDLS frame this station took, as it judged it.
struct TdlsFrameSeen {
    Mac from{};
    uint8_t action = 0;
    uint16_t status = 0;  // status or reason code
    bool micOk = false;   // the FTIE's MIC verified under the TPK (secured links, response/confirm/teardown)
};

class TdlsStation : public ClientStation {
  public:
    TdlsStation(kxsim::Medium& air, const StationConfig& config);

    // The group data cipher selector of the RSN element in the requests this station sends: 00-0F-AC:7
    // (group-addressed traffic not allowed) as IEEE 802.11 gives it for TDLS, or another one.
    void SetRsnGroupSuite(const Bytes& suite) { groupSuite_ = suite; }
    void SetFaults(const TdlsFaults& faults) { faults_ = faults; }

    // Sends a setup request to `peer` through the AP.
    void StartSetup(const Mac& peer);
    // Sends a teardown (reason) to the peer of an up link through the AP.
    void TearDown(const Mac& peer, uint16_t reason);
    // An MSDU on the direct link (QoS data, no DS bits), under the TK on a secured link.
    bool SendDirect(const Mac& peer, const Bytes& payload, uint8_t tid = 0);

    const TdlsPeerLink* Link(const Mac& peer) const;
    const std::vector<TdlsFrameSeen>& TdlsFrames() const { return frames_; }
    // MSDUs taken from the direct link, opened with the TK.
    const std::vector<Msdu>& DirectReceived() const { return direct_; }
    // Called with each MSDU taken from the direct link (after it joined DirectReceived).
    void SetDirectObserver(std::function<void(const Msdu&)> observer) { directObserver_ = std::move(observer); }

  protected:
    void OnFrame(const kxsim::AirFrame& frame) override;
    bool TakeMsdu(const Msdu& msdu) override;

  private:
    bool Secured() const { return PairwiseCipher() != kCipherNone; }
    void OnRequest(const Mac& from, const Bytes& b);
    void OnResponse(const Mac& from, const Bytes& b);
    void OnConfirm(const Mac& from, const Bytes& b);
    void OnTeardown(const Mac& from, const Bytes& b);
    void SendTdls(const Mac& peer, const Bytes& body);
    Bytes ExpectedLinkId(const Mac& initiator, const Mac& responder) const;
    Bytes LinkId(const Mac& initiator, const Mac& responder) const;  // with the faults of the frame built
    Bytes TimeoutInterval(uint32_t lifetime) const;
    Bytes EchoedSnonce(const Bytes& snonce) const;  // with the faults of the frame built
    Bytes RequestRsne() const;
    void SignSetup(const TdlsPeerLink& l, uint8_t seq, const Bytes& linkId, const Bytes& ti, Bytes& ftie) const;
    void Record(const Mac& from, uint8_t action, uint16_t status, bool micOk);
    bool Faulty() const { return (faults_.actions >> building_ & 1) != 0; }

    Bytes groupSuite_ = {0x00, 0x0F, 0xAC, 0x07};
    TdlsFaults faults_;
    uint8_t nextToken_ = 0;
    uint8_t building_ = 0;  // the action of the frame being built
    std::map<Mac, TdlsPeerLink> links_;
    std::vector<TdlsFrameSeen> frames_;
    std::vector<Msdu> direct_;
    std::function<void(const Msdu&)> directObserver_;
};

}  // namespace kxpeer
