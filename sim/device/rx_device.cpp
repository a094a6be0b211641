#include "sim/device/rx_device.h"

#include <algorithm>
#include <unordered_map>

#include "sim/device/chip_usb_device.h"
#include "sim/device/mac_regs.h"
#include "sim/device/wtbl_model.h"
#include "sim/peers/peer_bytes.h"
#include "sim/peers/peer_crypto.h"

namespace kxdev {
namespace {

constexpr uint8_t kFramePipe = 0x84;
constexpr uint8_t kCipherWep40 = 1;
constexpr uint8_t kCipherTkip = 2;
constexpr uint8_t kCipherCcmp = 4;
constexpr uint8_t kCipherWep104 = 5;

bool Same(const uint8_t* a, const std::array<uint8_t, 6>& b) { return std::equal(b.begin(), b.end(), a); }

bool Listed(const uint8_t* a, const AddressList& list) {
    return std::any_of(list.begin(), list.end(), [a](const auto& x) { return Same(a, x); });
}

// The BSSID field by the To DS and From DS bits; nullptr for a four-address frame.
const uint8_t* BssidOf(const std::vector<uint8_t>& f) {
    const bool to = (f[1] & 1) != 0, from = (f[1] & 2) != 0;
    if (to && from) return nullptr;
    return from ? &f[10] : to ? &f[4] : &f[16];
}

size_t HeaderLength(const std::vector<uint8_t>& f) {
    const uint8_t type = (f[0] >> 2) & 3;
    size_t n = ((f[1] & 3) == 3) ? 30 : 24;
    if (type == 2 && (f[0] & 0x80) != 0) n += 2;
    return n;
}

}  // namespace

// What the receive side reads from the chip's registers for every frame (the filter view, the sender's
// client-table entry and key, the group keys), kept until the register file changes: the chip decides on a
// frame from its tables without walking the register file word by word each time.
struct ChipLookups {
    // The senders kept: more than a crowded air's access points (a beacon of each every 102.4 ms); past it the
    // table starts over.
    static constexpr size_t kMaxPeers = 4096;
    explicit ChipLookups(ChipUsbDevice* c) : chip(c) {}
    ChipUsbDevice* chip;
    kxsim::ModelMutex mu;
    uint64_t version = ~uint64_t{0};
    std::optional<RxFilterView> view;
    std::unordered_map<uint64_t, std::optional<RxPeerKey>> peers;  // by the sender's address
    std::array<std::optional<std::optional<RxPeerKey>>, 4> groupKeys;

    // Drops what was derived from an older register file. Called with mu held.
    void Current() {
        const uint64_t now = chip->RegisterVersion();
        if (now == version) return;
        version = now;
        view.reset();
        peers.clear();
        groupKeys = {};
    }

    RxFilterView Filter() {
        std::lock_guard<kxsim::ModelMutex> lk(mu);
        Current();
        if (!view) {
            RxFilterView v;
            v.filterRegister = chip->Mac().RxFilter();
            for (uint32_t s = 0; s < 4; ++s)
                if (auto a = chip->Mac().OwnAddress(s)) v.ownAddresses.push_back(*a);
            for (uint32_t s = 0; s < 3; ++s)
                if (auto a = chip->Mac().Bssid(s)) v.bssids.push_back(*a);
            const MacRegsModel::BaRecipient ba = chip->Mac().Recipient();
            v.baRecipientValid = ba.valid;
            v.baRecipient = ba.address;
            v.baRecipientTid = ba.tid;
            view = std::move(v);
        }
        return *view;
    }

    std::optional<RxPeerKey> Peer(const uint8_t* ta) {
        std::lock_guard<kxsim::ModelMutex> lk(mu);
        Current();
        uint64_t address = 0;
        for (int i = 0; i < 6; ++i) address = address << 8 | ta[i];
        if (auto known = peers.find(address); known != peers.end()) return known->second;
        std::optional<RxPeerKey> k;
        if (const auto index = chip->Wtbl().FindPeer(ta)) {
            k.emplace();
            k->wlanIndex = static_cast<uint8_t>(*index);
            if (const auto key = chip->Wtbl().KeyOf(*index)) {
                k->cipher = key->cipher;
                k->material = key->material;
            }
        }
        if (peers.size() >= kMaxPeers) peers.clear();
        peers.emplace(address, k);
        return k;
    }

    std::optional<RxPeerKey> Group(uint8_t keyId) {
        std::lock_guard<kxsim::ModelMutex> lk(mu);
        Current();
        auto& slot = groupKeys[keyId & 3];
        if (!slot) {
            static constexpr uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
            std::optional<RxPeerKey> k;
            if (const auto index = chip->Wtbl().FindPeer(kBroadcast)) {
                const auto key = chip->Wtbl().KeyOf(*index);
                if (key && key->keyIndex == keyId) {
                    k.emplace();
                    k->wlanIndex = static_cast<uint8_t>(*index);
                    k->cipher = key->cipher;
                    k->material = key->material;
                }
            }
            slot = std::move(k);
        }
        return *slot;
    }
};

RxDevice::RxDevice(ChipUsbDevice* chip)
    : RxDevice([chip](std::vector<uint8_t> b) { chip->QueueBulkIn(kFramePipe, std::move(b)); }, nullptr, nullptr,
               nullptr) {
    auto lookups = std::make_shared<ChipLookups>(chip);
    peers_ = [lookups](const uint8_t* ta) { return lookups->Peer(ta); };
    filter_ = [lookups]() { return lookups->Filter(); };
    groupKeys_ = [lookups](uint8_t keyId) { return lookups->Group(keyId); };
}

RxDevice::RxDevice(BufferSink sink, PeerLookup peers, FilterLookup filter, GroupKeyLookup groupKeys)
    : sink_(std::move(sink)), peers_(std::move(peers)), filter_(std::move(filter)), groupKeys_(std::move(groupKeys)) {}

void RxDevice::SetAggregationLimit(size_t bytes) {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    limit_ = std::min(bytes, kRxBufferLimit - 1);
}

uint64_t RxDevice::Dropped() const {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    return dropped_;
}

RxCounts RxDevice::Counts() const {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    return counts_;
}

void RxDevice::Receive(const kxsim::AirFrame& air) {
    const std::vector<uint8_t>& f = air.bytes;
    // Control frames with two addresses (PS-Poll, BlockAckReq, ...) are 16 bytes and up; the rest need a
    // whole three-address header.
    const bool control = !f.empty() && ((f[0] >> 2) & 3) == 1;
    if (f.size() < (control ? 16u : 24u)) return;
    const RxFilterView view = filter_();
    const uint8_t* a1 = &f[4];
    const bool group = (a1[0] & 1) != 0;
    const bool broadcast = std::all_of(a1, a1 + 6, [](uint8_t b) { return b == 0xFF; });
    const bool toMe = Listed(a1, view.ownAddresses);
    if (Listed(&f[10], view.ownAddresses)) return;  // the chip's own transmissions
    if (!toMe && !group && view.filterRegister != 0) {
        std::lock_guard<kxsim::ModelMutex> lk(mu_);
        ++dropped_;
        return;
    }
    RxUnitInfo info;
    info.unicastToMe = toMe;
    info.broadcast = broadcast;
    info.multicast = group && !broadcast;
    // A PS-Poll names the BSSID in Address 1; other control frames have no BSSID field.
    const uint8_t* bssid = control ? &f[4] : BssidOf(f);
    info.bssIndex = (bssid != nullptr && Listed(bssid, view.bssids)) ? 0 : 15;
    info.group3 = true;
    info.rssi0 = air.signalDbm;
    info.rssi1 = static_cast<int8_t>(air.signalDbm - 2);
    info.rateDword = air.rate >= 12 ? (1u << 12) : 0;  // OFDM or CCK
    const uint8_t type = (f[0] >> 2) & 3;
    const bool qosData = type == 2 && (f[0] & 0x80) != 0 && f.size() >= 26;
    if (qosData) info.tid = f[24] & 0xF;
    info.noReorder = !(qosData && toMe && view.baRecipientValid && info.tid == view.baRecipientTid &&
                       std::equal(view.baRecipient.begin(), view.baRecipient.end(), &f[10]));
    if (toMe && !control && RepeatsLastFrom(f, type, qosData)) {
        std::lock_guard<kxsim::ModelMutex> lk(mu_);
        ++dropped_;
        return;
    }
    // The frame goes up as it came unless it is opened below (no copy of a frame in the clear).
    const std::vector<uint8_t>* up = &f;
    std::vector<uint8_t> out;
    const auto peer = peers_(&f[10]);
    if (peer) info.wlanIndex = peer->wlanIndex;
    if ((f[1] & 0x40) != 0) {
        const size_t hdr = HeaderLength(f);
        if (f.size() < hdr + 8) {
            info.lengthError = true;
        } else {
            info.keyIndex = static_cast<uint8_t>(f[hdr + 3] >> 6);
            // Group-addressed frames are opened with the group key of their key id, unicast ones with the
            // sender's pairwise key; a WEP frame (no extended IV) from a sender without a key of its own with
            // the default key of its key id (a shared-key authentication's third frame, a WEP station).
            std::optional<RxPeerKey> groupKey;
            const bool wep = (f[hdr + 3] & 0x20) == 0;
            if (group && groupKeys_) {
                groupKey = groupKeys_(info.keyIndex);
            } else if (wep && groupKeys_ && (!peer || peer->cipher == 0)) {
                const std::optional<RxPeerKey> k = groupKeys_(info.keyIndex);
                if (k && (k->cipher == kCipherWep40 || k->cipher == kCipherWep104)) groupKey = k;
            }
            // A group-addressed frame whose key id names no group key is not opened with the pairwise key.
            const std::optional<RxPeerKey>& keyOwner = (groupKey || group) ? groupKey : peer;
            const kxpeer::Bytes key = keyOwner ? kxpeer::Bytes(keyOwner->material) : kxpeer::Bytes();
            std::optional<kxpeer::Bytes> plain;
            uint64_t pn = 0;
            if (!keyOwner || keyOwner->cipher == 0) {
                info.cipherMismatch = true;
            } else if (keyOwner->cipher == kCipherCcmp) {
                plain = kxpeer::CcmpDecrypt(kxpeer::Bytes(key.begin(), key.begin() + 16), f, &pn);
                if (!plain) info.micError = true;
            } else if (keyOwner->cipher == kCipherTkip) {
                plain = kxpeer::TkipDecrypt(kxpeer::Bytes(key.begin(), key.begin() + 16), f, &pn);
                if (!plain) info.icvError = true;
                if (plain && plain->size() >= 8 && (f[1] & 0x04) == 0 && (f[22] & 0x0F) == 0) {
                    // Michael over the MSDU (unfragmented frames): the last 8 bytes of the payload.
                    const kxpeer::Bytes rxMic(key.begin() + 24, key.begin() + 32);
                    const kxpeer::Mac da = {a1[0], a1[1], a1[2], a1[3], a1[4], a1[5]};
                    const uint8_t* sa = ((f[1] & 2) != 0) ? &f[16] : &f[10];
                    const kxpeer::Mac s = {sa[0], sa[1], sa[2], sa[3], sa[4], sa[5]};
                    const kxpeer::Bytes msdu(plain->begin(), plain->end() - 8);
                    const kxpeer::Bytes mic = kxpeer::Michael(rxMic, kxpeer::MichaelInput(da, s, info.tid, msdu));
                    if (!std::equal(mic.begin(), mic.end(), plain->end() - 8)) info.micError = true;
                    plain->resize(plain->size() - 8);
                }
            } else if (keyOwner->cipher == kCipherWep40 || keyOwner->cipher == kCipherWep104) {
                plain = kxpeer::WepDecrypt(key, f);
                if (!plain) info.icvError = true;
            } else {
                info.cipherMismatch = true;
            }
            if (plain) {
                // The security header and trailer go; the frame stays marked as protected.
                out.assign(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(hdr));
                out.insert(out.end(), plain->begin(), plain->end());
                up = &out;
                if (keyOwner->cipher == kCipherCcmp || keyOwner->cipher == kCipherTkip) {
                    info.group1 = true;
                    info.pn = pn;
                }
            }
        }
    }
    Append(info, *up);
}

bool RxDevice::RepeatsLastFrom(const std::vector<uint8_t>& f, uint8_t type, bool qosData) {
    if (type != 0 && type != 2) return false;
    // Queue: 0-15 the TID of QoS data, 16 other data, 17 management.
    const uint64_t queue = type == 0 ? 17 : (qosData ? (f[24] & 0xF) : 16);
    uint64_t key = queue;
    for (int i = 0; i < 6; ++i) key = (key << 8) | f[10 + i];
    const uint16_t seqCtl = static_cast<uint16_t>(f[22] | (f[23] << 8));
    const bool retry = (f[1] & 0x08) != 0;
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    auto it = lastSeq_.find(key);
    if (it != lastSeq_.end()) {
        if (retry && it->second == seqCtl) return true;
        it->second = seqCtl;
        return false;
    }
    if (lastSeq_.size() >= kMaxSenders) lastSeq_.clear();
    lastSeq_.emplace(key, seqCtl);
    return false;
}

void RxDevice::Append(const RxUnitInfo& info, const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> unit;
    AppendRxUnit(unit, info, frame);
    // At most two buffers leave: the one waiting, when the unit does not fit behind it, then the unit's.
    std::vector<uint8_t> first, second;
    {
        std::lock_guard<kxsim::ModelMutex> lk(mu_);
        if (unit.size() >= kRxBufferLimit) {
            ++dropped_;
            return;
        }
        Count(info, frame);
        if (!pending_.empty() && pending_.size() + unit.size() > limit_) {
            first = std::move(pending_);
            pending_.clear();
        }
        if (pending_.empty()) {
            pending_ = std::move(unit);  // the unit starts a buffer: taken as it is
        } else {
            pending_.insert(pending_.end(), unit.begin(), unit.end());
        }
        if (limit_ == 0 || pending_.size() >= limit_) {
            (first.empty() ? first : second) = std::move(pending_);
            pending_.clear();
        }
    }
    if (!first.empty()) sink_(std::move(first));
    if (!second.empty()) sink_(std::move(second));
}

void RxDevice::Count(const RxUnitInfo& info, const std::vector<uint8_t>& frame) {
    if (info.fcsError || info.icvError || info.micError || info.lengthError) {
        ++counts_.failedCheck;
        if (info.fcsError) ++counts_.fcsErrors;
        return;
    }
    ++counts_.clean;
    if (frame.size() > 24) {
        ++counts_.cleanLong;
        counts_.cleanLongBytes += frame.size();
    }
    if (((frame[0] >> 2) & 3) == 2 && (info.broadcast || info.multicast)) ++counts_.cleanGroupData;
}

void RxDevice::Flush() {
    std::vector<uint8_t> ready;
    {
        std::lock_guard<kxsim::ModelMutex> lk(mu_);
        ready.swap(pending_);
    }
    if (!ready.empty()) sink_(std::move(ready));
}

}  // namespace kxdev
