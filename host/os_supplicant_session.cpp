// The operating system's supplicant for the life of a connection (see os_supplicant_session.h).
#include "host/os_supplicant_session.h"

#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "host/os_connect.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/ndis/dot11_status.h"
#include "platform/ndis/nbl_host.h"

namespace kxhost {

namespace {

constexpr size_t kDataHeader = 24;
constexpr uint16_t kExemptWhenNoKeyMappingKey = 2;  // the stack's exemption of 802.1X frames
constexpr uint64_t kAnswerWait = 500000;            // 50 ms of virtual time for an answer's send completion
constexpr uint64_t kAnswerLook = 200;               // looked for every 20 us: the keys go in as soon as it came
constexpr uint8_t kLlcEapol[] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E};

std::string MacText(const std::array<uint8_t, 6>& m) {
    char t[18];
    std::snprintf(t, sizeof(t), "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return t;
}

std::string Hex32(uint32_t v) {
    char t[11];
    std::snprintf(t, sizeof(t), "0x%08x", v);
    return t;
}

// What a key request set, in words: "pairwise key", "group key 2", "integrity group key 5".
std::string KeyName(const OsKeyRequest& r, const Bytes& payload) {
    if (r.oid == OID_DOT11_CIPHER_KEY_MAPPING_KEY) return "pairwise key";
    const auto k = OsSupplicant::DecodeDefaultKey(payload);
    if (!k) return "default key";
    return std::string(k->algorithm == DOT11_CIPHER_ALGO_BIP ? "integrity group key " : "group key ") +
           std::to_string(k->index);
}

// The handshake message the supplicant answered, from its last event ("message 1", "message 3",
// "group key 2").
std::string AnswerText(const std::string& event) {
    if (event.starts_with("group key ")) return "answered the group handshake's message 1 (" + event + ")";
    return "answered the 4-way handshake's " + event;
}

}  // namespace

Bytes EapolOfDataFrame(const Bytes& frame) {
    if (frame.size() < kDataHeader || (frame[0] & 0x0C) != 0x08) return {};
    const size_t header = (frame[0] & 0x80) != 0 ? kDataHeader + 2 : kDataHeader;  // QoS data
    if (frame.size() < header + sizeof(kLlcEapol) ||
        std::memcmp(frame.data() + header, kLlcEapol, sizeof(kLlcEapol)) != 0)
        return {};
    return Bytes(frame.begin() + static_cast<long>(header + sizeof(kLlcEapol)), frame.end());
}

Bytes EapolDataFrame(const std::array<uint8_t, 6>& bssid, const std::array<uint8_t, 6>& self, const Bytes& eapol) {
    Bytes f = {0x08, 0x01, 0, 0};
    f.insert(f.end(), bssid.begin(), bssid.end());
    f.insert(f.end(), self.begin(), self.end());
    f.insert(f.end(), bssid.begin(), bssid.end());
    f.push_back(0);
    f.push_back(0);
    f.insert(f.end(), std::begin(kLlcEapol), std::end(kLlcEapol));
    f.insert(f.end(), eapol.begin(), eapol.end());
    return f;
}

std::unique_ptr<OsSupplicant> OsSupplicantSession::MakeSupplicant() {
    return std::make_unique<OsSupplicant>(config_, [this](NDIS_OID oid, const Bytes& payload) {
        OsKeyRequest r{oid, os_.Set(oid, payload)};
        const std::string name = KeyName(r, payload);
        if (name.starts_with("group key") && ++groupKeys_ > 1) ++groupRekeys_;
        if (report_)
            report_(name + " set: answered " + Hex32(static_cast<uint32_t>(r.result.status)) +
                    (r.result.status == NDIS_STATUS_SUCCESS ? "" : " (refused)"));
        requests_.push_back(r);
        return r.result.status;
    });
}

OsSupplicantSession::OsSupplicantSession(Host& host, NativeWifiOs& os, const OsSupplicantConfig& config,
                                         uint64_t receivedFrom, uint64_t statusFrom)
    : host_(host), os_(os), config_(config), supplicant_(MakeSupplicant()), statusSeen_(statusFrom) {
    for (const auto& indication : os_.ReceiveIndicationsSince(receivedFrom)) Take(indication);
    observer_ = kxsim::NdisHostAddReceiveObserver([this](const kxsim::ReceiveIndication& ind) {
        if (host_.SharesKernel() && ind.adapter != host_.AdapterHandle()) return;
        Take(ind);
    });
    // An association completion wakes the session too: frames may be waiting for it.
    statusObserver_ = kxsim::NdisHostAddStatusObserver([this](const kxsim::StatusIndicationRecord& r) {
        if (host_.SharesKernel() && r.adapter != host_.AdapterHandle()) return;
        if (r.code == NDIS_STATUS_DOT11_ASSOCIATION_COMPLETION && !queue_.empty()) host_.WakeOsServices();
    });
    service_ = host_.AddOsService([this] { Serve(); });
    if (!queue_.empty()) host_.WakeOsServices();
}

OsSupplicantSession::~OsSupplicantSession() {
    kxsim::NdisHostRemoveReceiveObserver(observer_);
    kxsim::NdisHostRemoveStatusObserver(statusObserver_);
    host_.RemoveOsService(service_);
}

void OsSupplicantSession::Take(const kxsim::ReceiveIndication& indication) {
    bool taken = false;
    for (const Bytes& frame : indication.frames) {
        Bytes eapol = EapolOfDataFrame(frame);
        if (eapol.empty()) continue;
        queue_.push_back(std::move(eapol));
        taken = true;
    }
    if (taken && service_ != 0) host_.WakeOsServices();
}

void OsSupplicantSession::CheckEnded() {
    for (const kxsim::StatusIndicationRecord& r : os_.IndicationsSince(statusSeen_)) {
        statusSeen_ = r.number + 1;
        if (r.code == NDIS_STATUS_DOT11_DISASSOCIATION) {
            ended_ = true;
            using P = DOT11_DISASSOCIATION_PARAMETERS;
            if (r.buffer.size() >= sizeof(P)) std::memcpy(&endReason_, r.buffer.data() + offsetof(P, uReason), 4);
        } else if (r.code == NDIS_STATUS_DOT11_ROAMING_START) {
            roaming_ = true;
        } else if (r.code == NDIS_STATUS_DOT11_ROAMING_COMPLETION) {
            roaming_ = false;
        } else if (r.code == NDIS_STATUS_DOT11_ASSOCIATION_COMPLETION && roaming_) {
            // The miniport roamed: the new access point runs its own 4-way handshake, with its own
            // elements, and the keys it gives replace the last ones.
            OsSupplicantConfig next = config_;
            if (!ApplyAssociation(r.buffer, &next)) continue;
            config_ = next;
            supplicant_ = MakeSupplicant();
            ended_ = false;
            endReason_ = 0;
            ++reassociations_;
            if (report_) report_("follows the roaming to " + MacText(config_.bssid) + ": a new 4-way handshake");
        }
    }
}

void OsSupplicantSession::Serve() {
    const bool wasDone = HandshakesDone(), wasEnded = ended_;
    const size_t wasAnswered = answered_, wasKeys = requests_.size();
    ServeQueue();
    CheckEnded();
    // Whoever waits for the handshakes looks again only when something changed.
    if (progress_ &&
        (HandshakesDone() != wasDone || ended_ != wasEnded || answered_ != wasAnswered || requests_.size() != wasKeys))
        progress_();
}

void OsSupplicantSession::ServeQueue() {
    // A frame indicated while an answer or a key request is under way joins the queue and is answered in turn.
    while (!queue_.empty()) {
        CheckEnded();
        // While the miniport roams, a frame of the new access point may come before the association
        // completion that names it: it waits for that completion.
        if (ended_ && roaming_) return;
        if (ended_) {
            queue_.clear();
            return;
        }
        const Bytes eapol = std::move(queue_.front());
        queue_.pop_front();
        if (auto answer = supplicant_->OnEapol(eapol)) {
            os_.SetSendExemption(kExemptWhenNoKeyMappingKey);
            const size_t sent = os_.Send({EapolDataFrame(config_.bssid, config_.self, *answer)});
            os_.SetSendExemption(0);
            ++answered_;
            if (report_) report_(AnswerText(supplicant_->Events().back()));
            // The keys the message gave go in once the answer has left: message 4 of a new 4-way handshake
            // must still go under the pairwise key it replaces, or the access point cannot open it.
            // They go in as soon as its completion came: an access point sends its group message 1 a few ms
            // after message 4, and the key must be in the chip by then.
            if (supplicant_->KeysPending()) {
                const uint64_t end = kxsim::Now() + kAnswerWait;
                while (!os_.CompletionOf(sent).has_value() && kxsim::Now() < end) kxsim::RunFor(kAnswerLook);
            }
        }
        supplicant_->SetPendingKeys();
    }
}

}  // namespace kxhost
