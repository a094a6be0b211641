// A simulated Wi-Fi P2P device written from the Wi-Fi P2P rules of device discovery. In the listen state
// it stays on its listen channel (1, 6 or 11) and answers a probe request that carries the P2P wildcard
// SSID "DIRECT-" and a P2P element, is addressed to it or to everyone, names it in a Device ID attribute
// when it names anyone, asks for its device type when it asks for one and offers OFDM rates, with a probe
// response (SSID "DIRECT-", Address 3 its device address) carrying a P2P element (capability, extended
// listen timing, device info) and a WSC element. In the search state it sends a P2P probe request on each
// social channel in turn (1, 6, 11) and keeps what the probe responses and beacons with a P2P element tell of
// devices and groups. Its frames go at 6 Mb/s: P2P frames never use the 802.11b rates. P2P public action
// frames addressed to it are kept for the tests.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/peers/p2p_ie.h"
#include "sim/peers/p2p_service.h"
#include "sim/peers/radio_peer.h"

namespace kxpeer {

struct P2pDeviceConfig {
    std::string name = "p2p-device";
    Mac address = {0x02, 0x50, 0x6F, 0x00, 0x00, 0x01};  // the P2P device address
    unsigned listenChannel = 6;
    uint8_t deviceCapability = kP2pDevServiceDiscovery | kP2pDevInvitation;
    uint8_t groupCapability = 0;
    std::string deviceName = "kx-p2p";
    uint16_t configMethods = kWscPushButton | kWscDisplay | kWscKeypad;
    Bytes primaryType = DeviceType(10, 5);
    std::string country = "XX\x04";
    // Extended Listen Timing in probe responses (0: left out).
    uint16_t extListenPeriodMs = 0;
    uint16_t extListenIntervalMs = 0;
    uint16_t searchDwellTu = 30;  // per channel of a search
    // Answers to P2P public action frames addressed to the device: a GO negotiation request gets a response
    // (status 0 with this intent, the request's tie breaker inverted and, when the device will own the
    // group, the Group ID with SSID "DIRECT-" and the hex digits of its address's last byte; 9 when both
    // intents are 15; 7 without a common channel; 4 without intent or channel list), a provision discovery
    // request a response granting the methods asked for that the device has (0: none), an invitation
    // request a response with status 0.
    bool answerActions = false;
    uint8_t goIntent = 7;
    P2pChannelList channels = DefaultChannels();
    // Service discovery over GAS: a GAS Initial Request with a P2P query is answered with one response TLV per
    // requested one (status 0, `serviceData`). With `gasFragments` above 0 the initial response is empty and
    // asks the requester to come back after `gasComebackDelayTu`; the answer then comes in that many comeback
    // responses (fragment IDs 0, 1, ..., the more-fragments bit on all but the last). Every answer repeats the
    // dialog token of the frame it answers.
    bool answerServiceDiscovery = false;
    // Every answer above (public action, GAS, presence) goes this long after the frame it answers (0: at once):
    // a device that answers late. Without `answerActions` and `answerServiceDiscovery` the device acknowledges
    // what it is sent and answers nothing.
    uint64_t answerDelayUs = 0;
    Bytes serviceData = {'k', 'x', '-', 's', 'v', 'c'};
    unsigned gasFragments = 0;
    uint16_t gasComebackDelayTu = 0;
    // A Presence Request is answered with a Presence Response: status 0 and a Notice of Absence attribute
    // (index `noaIndex`, no descriptor), with the request's dialog token.
    bool answerPresence = false;
    uint8_t noaIndex = 0;
    // With `answerActions`: the status of its Invitation Responses (with `invitationGroupBssid`, the response
    // of a group owner: operating channel, its listen channel, and that group BSSID), and of its Device
    // Discoverability Responses as a group owner.
    uint8_t invitationStatus = 0;
    std::optional<Mac> invitationGroupBssid;
    uint8_t devDiscStatus = 0;
    // A persistent group the device keeps from an earlier formation: its SSID, its passphrase, the group
    // owner's device address (this device's own when it owned the group) and the other member's device address.
    // With `answerActions`, an invitation request with the re-invoke bit (bit 0 of the Invitation Flags) is
    // answered with status 0 only when its Group ID names this group and the sender is the other member, and
    // with 8 (unknown group) otherwise; accepted, the device's role in the group decides what it says: as
    // owner, its operating channel (its listen channel) and the group BSSID (`invitationGroupBssid`, else its
    // address).
    struct PersistentGroup {
        std::string ssid;
        std::string passphrase;
        Mac owner{};
        Mac member{};
    };
    std::optional<PersistentGroup> persistent;

    static P2pChannelList DefaultChannels() {
        P2pChannelList c;
        c.entries.push_back({81, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}});
        return c;
    }
};

// The outcome of a GO negotiation the device answered.
struct P2pNegotiationResult {
    Mac peer{};
    uint8_t status = 0;
    bool deviceIsGo = false;  // this device owns the group
    uint8_t operatingChannel = 0;
    bool confirmed = false;  // the peer's confirmation came, with status 0
};

// A device or group a search heard: the newest frame of each sender; a beacon after a probe response
// leaves the probe response's device info, group info and element count in place.
struct P2pPeerSeen {
    Mac sender{};  // Address 2: a device's device address, a group owner's interface address
    unsigned channel = 0;
    std::string ssid;
    bool beacon = false;         // the newest frame was a beacon
    bool probeResponse = false;  // a probe response was heard (device info and group info are its)
    uint8_t deviceCapability = 0;
    uint8_t groupCapability = 0;
    std::optional<P2pDeviceInfo> device;
    std::vector<P2pClientInfo> clients;  // the Group Info of a group owner
    std::optional<NoticeOfAbsence> noa;
    size_t p2pIes = 0;  // how many P2P elements the newest frame carried (of a probe response, once heard)
};

enum class P2pDeviceState { Idle, Listen, Search };

class P2pDevice : public RadioPeer {
  public:
    P2pDevice(kxsim::Medium& air, const P2pDeviceConfig& config);
    ~P2pDevice() override;

    const P2pDeviceConfig& Config() const { return config_; }
    P2pDeviceState State() const { return state_; }
    // Listen state on the listen channel until told otherwise.
    void Listen();
    // Idle: on the air (its channel kept) but answering nothing.
    void Stop();
    // Search: a probe request on each of `channels` in turn, `searchDwellTu` on each; then the listen state.
    // `target`: only that device (a Device ID attribute) is asked.
    void Search(const std::vector<unsigned>& channels = {1, 6, 11}, std::optional<Mac> target = std::nullopt);
    // Find: search the social channels and listen in turn, each listen lasting 100, 200 or 300 TU drawn
    // from the simulation's seeded generator, for `rounds` rounds (0: until told otherwise); then listen.
    void Find(unsigned rounds = 0);
    bool Finding() const { return finding_; }

    const std::vector<P2pPeerSeen>& Seen() const { return seen_; }
    const P2pPeerSeen* SeenFrom(const Mac& sender) const;
    // P2P public action frames addressed to the device (or broadcast), as parsed.
    const std::vector<P2pPublicAction>& ActionFrames() const { return actions_; }
    // The GO negotiations the device answered (with `answerActions`), in order.
    const std::vector<P2pNegotiationResult>& Negotiations() const { return negotiations_; }
    // GAS frames and P2P vendor action frames addressed to the device, as parsed, with their sender.
    struct Received {
        Mac from{};
        Bytes body;  // from the category on
    };
    const std::vector<Received>& GasReceived() const { return gas_; }
    const std::vector<Received>& VendorReceived() const { return vendor_; }
    // The dialog token of the device's next GAS request: 1, 2, ... (never 0).
    uint8_t NextGasToken();
    // Sends a GAS frame (body from the category on; Address 3 `bssid`).
    void SendGas(const Mac& to, const Mac& bssid, const Bytes& body);
    // Sends a P2P vendor action frame (Address 3 `bssid`).
    void SendVendorAction(const Mac& to, const Mac& bssid, uint8_t subtype, uint8_t token, const Bytes& elements);
    // Invites the other member of the persistent group to re-invoke it (the re-invoke bit set, the stored
    // Group ID; as its owner, the operating channel and the group BSSID). Returns the dialog token.
    uint8_t InvitePersistent(const Mac& to, uint8_t token);
    // The re-invocations the device accepted (the inviter's address), in order.
    const std::vector<Mac>& Reinvoked() const { return reinvoked_; }
    // Sends a P2P public action frame (Address 3 the receiver's device address).
    void SendPublicAction(const Mac& to, uint8_t subtype, uint8_t token, const Bytes& elements);

    // The probe request the device sends in a search (header to the last element).
    Bytes ProbeRequestFrame(std::optional<Mac> target) const;
    // The probe response it answers `to` with in the listen state.
    Bytes ProbeResponseFrame(const Mac& to) const;
    WscDevice Wsc() const;
    P2pDeviceInfo DeviceInfo() const;

  protected:
    void OnFrame(const kxsim::AirFrame& frame) override;

  private:
    void OnProbeRequest(const Bytes& f);
    void OnPeerFrame(const Bytes& f, unsigned channel);
    void AnswerAction(const Mac& from, const P2pPublicAction& a);
    void AnswerGas(const Mac& from, const GasFrame& g);
    void AnswerVendor(const Mac& from, const Mac& bssid, const P2pVendorAction& a);
    void SearchStep(size_t index);
    void StartSearch(const std::vector<unsigned>& channels, std::optional<Mac> target);
    void EnterListen();
    // Runs an answer now, or `answerDelayUs` later.
    void Answer(std::function<void()> answer);
    void StopFind();

    P2pDeviceConfig config_;
    P2pDeviceState state_ = P2pDeviceState::Idle;
    std::vector<unsigned> searchChannels_;
    std::optional<Mac> searchTarget_;
    uint64_t searchTimer_ = 0;
    bool finding_ = false;
    unsigned roundsLeft_ = 0;  // 0: no limit
    uint64_t findTimer_ = 0;
    std::vector<P2pPeerSeen> seen_;
    std::vector<P2pPublicAction> actions_;
    std::vector<Received> gas_;
    std::vector<Received> vendor_;
    Bytes gasPending_;  // the answer still to come through comeback responses
    unsigned gasNextFragment_ = 0;
    uint8_t gasToken_ = 0;
    std::vector<P2pNegotiationResult> negotiations_;
    std::vector<Mac> reinvoked_;
};

}  // namespace kxpeer
