// The common ground of every simulated peer: a radio on the medium with an address, a channel, a
// sequence counter and a power switch; timers on the simulated kernel that die with the peer; the raw
// injection call; the security settings a network is configured with; and the record of an MSDU.
//
// Peers run on the simulated kernel: frames reach them from the medium's delivery callbacks and their
// timers are kernel callbacks, all at DISPATCH_LEVEL on the one logical processor, so a peer needs no lock.
// Tests call a peer's methods from the host thread between runs of virtual time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/air/medium.h"
#include "sim/peers/ieee80211.h"
#include "sim/peers/peer_bytes.h"

namespace kxpeer {

// How a network is secured.
struct SecurityConfig {
    bool rsn = false;        // WPA2: the RSN element
    bool wpa = false;        // WPA: the WPA vendor element
    bool ccmp = true;        // pairwise CCMP offered
    bool tkip = false;       // pairwise TKIP offered (the group cipher is TKIP when it is)
    std::string passphrase;  // 8..63 characters for a PSK network
    Bytes wepKey;            // 5 or 13 bytes for a WEP network (static WEP when neither rsn nor wpa)
    bool sharedKey = false;  // shared-key authentication (needs wepKey)
    bool mfpCapable = false;
    bool mfpRequired = false;

    static SecurityConfig Open() { return {}; }
    static SecurityConfig Wpa2Psk(const std::string& pass) {
        SecurityConfig s;
        s.rsn = true;
        s.passphrase = pass;
        return s;
    }
    static SecurityConfig WpaPsk(const std::string& pass) {
        SecurityConfig s;
        s.wpa = true;
        s.ccmp = false;
        s.tkip = true;
        s.passphrase = pass;
        return s;
    }
    static SecurityConfig Wep(const Bytes& key, bool shared) {
        SecurityConfig s;
        s.wepKey = key;
        s.sharedKey = shared;
        return s;
    }
    bool Psk() const { return rsn || wpa; }
    bool Privacy() const { return Psk() || !wepKey.empty(); }
    uint8_t GroupCipher() const { return tkip ? kCipherTkip : kCipherCcmp; }
};

// One MSDU as a station or the distribution system hands it over or receives it.
struct Msdu {
    Mac da{};
    Mac sa{};
    uint8_t priority = 0;
    Bytes payload;  // from the LLC/SNAP header on
};

class RadioPeer {
  public:
    RadioPeer(kxsim::Medium& air, const std::string& name, const Mac& address, unsigned channel);
    virtual ~RadioPeer();
    RadioPeer(const RadioPeer&) = delete;
    RadioPeer& operator=(const RadioPeer&) = delete;

    const Mac& Address() const { return address_; }
    const std::string& Name() const { return name_; }
    unsigned Channel() const { return channel_; }
    kxsim::Medium::RadioId Radio() const { return radio_; }
    virtual void SetChannel(unsigned channel);
    // Off: the radio leaves the air (an access point stops beaconing: beacon loss for its stations).
    virtual void SwitchOff();
    virtual void SwitchOn();
    bool IsOn() const { return on_; }

    // Raw injection: the bytes go on the air as given (no sequence number, no protection), so that tests
    // can play replayed handshake messages, forged fragments or malformed elements.
    bool Inject(const Bytes& frame, uint8_t rate = 2);

    // A readable log of what the peer did and refused, in order ("assoc 02:..:55 aid 1", ...).
    const std::vector<std::string>& Events() const { return events_; }
    bool HasEvent(const std::string& prefix) const;

    // What the radio's MAC did: transmission attempts of the frames it sent (first ones and retries), frames
    // given up after the retry limit without an ACK, and received duplicates (a retransmission of a frame
    // already taken) it discarded.
    uint64_t Attempts() const { return attempts_; }
    uint64_t Dropped() const { return dropped_; }
    uint64_t Duplicates() const { return duplicates_; }

    // dot11ShortRetryLimit and dot11LongRetryLimit: the transmissions of one frame at most, the long limit for
    // frames over dot11RTSThreshold (its default: no frame on the air is that long).
    static constexpr unsigned kShortRetryLimit = 7;
    static constexpr unsigned kLongRetryLimit = 4;
    static constexpr size_t kRtsThreshold = 65535;

  protected:
    virtual void OnFrame(const kxsim::AirFrame& frame) = 0;
    // Sends a frame, writing the next sequence number into management and data frames (SequenceFor). A
    // unicast frame that is not acknowledged goes again, with the same sequence number and the Retry bit,
    // up to the retry limit.
    bool Send(Bytes frame, uint8_t rate = 2);
    // The same for a frame the caller keeps (its buffer reused for the next one): the sequence number and
    // Retry bit are written into it. With a deadline (virtual microseconds) a frame that cannot start by then
    // is not sent (false): the air had no room for it before the sender's next one.
    bool SendKept(Bytes& frame, uint8_t rate, uint64_t deadlineUs = 0);
    // The number the next unicast QoS data frame to `ra` of `tid` will carry (the starting sequence of a
    // block-ack session as originator).
    uint16_t NextTidSequence(const Mac& ra, uint8_t tid) const;
    // A callback after a delay of virtual time; it never runs after the peer is gone.
    uint64_t After(uint64_t delay100ns, std::function<void()> cb);
    // Periodic transmissions (beacons) keep their target times one period apart and each goes out a jitter
    // of the air after its target (the backoff before the medium is won): the delay from the last one sent
    // to the next, with *pJitter the jitter of the last one (0 when the series starts anew).
    uint64_t NextPeriodicDelay(uint64_t period100ns, uint64_t* pJitter);
    void Cancel(uint64_t& id);
    void Log(const std::string& text);

    kxsim::Medium& air_;

  private:
    std::string name_;
    Mac address_;
    unsigned channel_;
    kxsim::Medium::RadioId radio_ = 0;
    bool on_ = true;
    // IEEE 802.11 numbering: individually addressed QoS data (QoS-null included) from a counter per
    // receiver and TID, everything else from the one shared counter. Takes the number for `frame`.
    uint16_t SequenceFor(const Bytes& frame);
    uint16_t seq_ = 0;
    // The receive side's duplicate detection: the last sequence control taken per transmitter, per TID for
    // QoS data and one more cache for every other frame.
    static constexpr uint8_t kNonQosCache = 16;
    static constexpr uint8_t kRetryBit = 0x08;
    bool IsDuplicate(const Bytes& frame);
    std::map<std::pair<Mac, uint8_t>, uint16_t> lastSeqCtl_;
    uint64_t attempts_ = 0;
    uint64_t dropped_ = 0;
    uint64_t duplicates_ = 0;
    std::map<std::pair<Mac, uint8_t>, uint16_t> tidSeq_;  // next number per receiver and TID
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<std::string> events_;
};

// Data rates announced by the peers: the 802.11b rates basic, then the OFDM rates.
const std::vector<uint8_t>& DefaultRates();
// 802.11 time units in the kernel's 100 ns units.
inline uint64_t Tu(uint64_t tu) { return tu * 1024 * 10; }

}  // namespace kxpeer
