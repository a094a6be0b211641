#include "host/ndis5_os.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/ke.h"
#include "platform/ndis/ndis51.h"

namespace kxhost {

namespace {

constexpr NDIS_STATUS kStatusMediaConnect = static_cast<NDIS_STATUS>(0x4001000B);
constexpr NDIS_STATUS kStatusMediaDisconnect = static_cast<NDIS_STATUS>(0x4001000C);
constexpr NDIS_STATUS kStatusBufferTooShort = static_cast<NDIS_STATUS>(0xC0010016);
constexpr NDIS_STATUS kStatusInvalidLength = static_cast<NDIS_STATUS>(0xC0010014);
constexpr uint32_t kFirstListBuffer = 512;
constexpr int kListTries = 4;

uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
Bytes LeU32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

}  // namespace

bool ParseBssidList(const Bytes& list, uint32_t length, std::vector<N51Bss>* out, std::string* error) {
    out->clear();
    if (length > list.size() || length < 4) {
        *error = "the list is shorter than its item count";
        return false;
    }
    const uint32_t count = U32(list.data());
    uint32_t at = 4;
    for (uint32_t i = 0; i < count; ++i) {
        if (length - at < kBssidExFixedLength) {
            *error = "item " + std::to_string(i) + " does not fit in the list";
            return false;
        }
        const uint8_t* p = list.data() + at;
        N51Bss b;
        b.length = U32(p);
        if (b.length < kBssidExFixedLength || b.length > length - at) {
            *error = "item " + std::to_string(i) + " has Length " + std::to_string(b.length);
            return false;
        }
        std::copy(p + 4, p + 10, b.mac.begin());
        const uint32_t ssidLength = U32(p + 12);
        if (ssidLength > 32) {
            *error = "item " + std::to_string(i) + " has an SSID of " + std::to_string(ssidLength) + " bytes";
            return false;
        }
        b.ssid.assign(reinterpret_cast<const char*>(p + 16), ssidLength);
        b.privacy = U32(p + 48);
        b.rssi = static_cast<int32_t>(U32(p + 52));
        b.networkTypeInUse = U32(p + 56);
        b.configLength = U32(p + 60);
        b.beaconPeriod = U32(p + 64);
        b.atimWindow = U32(p + 68);
        b.dsConfig = U32(p + 72);
        b.infrastructureMode = U32(p + 92);
        std::copy(p + 96, p + 112, b.supportedRates.begin());
        const uint32_t ieLength = U32(p + 112);
        if (ieLength > b.length - kBssidExFixedLength) {
            *error = "item " + std::to_string(i) + " has IEs past its Length";
            return false;
        }
        b.ies.assign(p + kBssidExFixedLength, p + kBssidExFixedLength + ieLength);
        b.padding.assign(p + kBssidExFixedLength + ieLength, p + b.length);
        out->push_back(std::move(b));
        at += out->back().length;
    }
    return true;
}

struct Ndis51Os::OutPacket {
    size_t index = 0;
    Bytes frame;
    std::vector<MDL> buffers;
    NDIS_PACKET packet{};
};

Ndis51Os::Ndis51Os(Host& host) : host_(host) {}

Ndis51Os::~Ndis51Os() = default;

kxsim::Ndis51AdapterRecord Ndis51Os::Record() const { return kxsim::Ndis51HostAdapter(host_.AdapterHandle()); }

N51Result Ndis51Os::Request(bool query, NDIS_OID oid, Bytes buffer) {
    N51Result r;
    const auto& chars = kxsim::Ndis51HostDriver().chars;
    const auto handler = query ? chars.QueryInformationHandler : chars.SetInformationHandler;
    if (host_.AdapterContext() == nullptr || handler == nullptr) return r;
    // The buffer and counts outlive a request that stays pending.
    auto live = std::make_shared<std::pair<Bytes, std::array<ULONG, 2>>>();
    live->first = std::move(buffer);
    live->second = {0, 0};
    auto completions = [&] { return query ? Record().queryCompletes : Record().setCompletes; };
    const uint32_t before = completions();
    NDIS_STATUS s = handler(host_.AdapterContext(), oid, live->first.empty() ? nullptr : live->first.data(),
                            static_cast<ULONG>(live->first.size()), &live->second[0], &live->second[1]);
    if (s == NDIS_STATUS_PENDING) {
        r.pending = true;
        r.completed = host_.RunUntil([&] { return completions() != before; }, requestWait_);
        s = r.completed ? Record().lastCompleteStatus : NDIS_STATUS_PENDING;
    }
    r.status = s;
    r.bytesDone = live->second[0];
    r.bytesNeeded = live->second[1];
    r.buffer = live->first;
    return r;
}

N51Result Ndis51Os::Query(NDIS_OID oid, uint32_t bufferLength) { return Request(true, oid, Bytes(bufferLength, 0)); }

N51Result Ndis51Os::Set(NDIS_OID oid, const Bytes& data) { return Request(false, oid, data); }

Ndis51Os::ScanOutcome Ndis51Os::Scan(uint64_t scanTime100ns) {
    ScanOutcome o;
    o.scan = Set(kOid80211BssidListScan, {});
    host_.Run(scanTime100ns);
    uint32_t size = kFirstListBuffer;
    for (int i = 0; i < kListTries; ++i) {
        o.list = Query(kOid80211BssidList, size);
        const bool tooShort = o.list.status == kStatusBufferTooShort || o.list.status == kStatusInvalidLength;
        if (!tooShort || o.list.bytesNeeded <= size) break;
        size = o.list.bytesNeeded;
    }
    if (o.list.status == NDIS_STATUS_SUCCESS && !ParseBssidList(o.list.buffer, o.list.bytesDone, &o.networks, &o.error))
        o.networks.clear();
    return o;
}

Ndis51Os::ConnectOutcome Ndis51Os::Connect(const std::string& ssid, uint32_t authMode, uint32_t encryption,
                                           uint64_t maxWait100ns) {
    ConnectOutcome o;
    const size_t before = Statuses().size();
    Bytes ssidRecord = LeU32(static_cast<uint32_t>(ssid.size()));
    ssidRecord.insert(ssidRecord.end(), ssid.begin(), ssid.end());
    ssidRecord.resize(4 + 32, 0);
    const std::pair<NDIS_OID, Bytes> steps[] = {
        {kOid80211InfrastructureMode, LeU32(kNdis80211Infrastructure)},
        {kOid80211AuthenticationMode, LeU32(authMode)},
        {kOid80211EncryptionStatus, LeU32(encryption)},
        {kOid80211Ssid, ssidRecord},
    };
    for (const auto& [oid, data] : steps) {
        o.requests.emplace_back(oid, Set(oid, data));
        if (o.requests.back().second.status != NDIS_STATUS_SUCCESS) {
            o.refused = true;
            return o;
        }
    }
    o.connected = WaitForStatus(kStatusMediaConnect, before, maxWait100ns);
    return o;
}

Ndis51Os::DisconnectOutcome Ndis51Os::Disconnect(uint64_t maxWait100ns) {
    DisconnectOutcome o;
    const size_t before = Statuses().size();
    o.request = Set(kOid80211Disassociate, {});
    o.disconnected =
        o.request.status == NDIS_STATUS_SUCCESS && WaitForStatus(kStatusMediaDisconnect, before, maxWait100ns);
    return o;
}

std::vector<kxsim::Ndis51AdapterRecord::StatusIndication> Ndis51Os::Statuses() const { return Record().statuses; }

bool Ndis51Os::WaitForStatus(NDIS_STATUS status, size_t after, uint64_t maxWait100ns) {
    auto seen = [&] {
        const auto all = Statuses();
        for (size_t i = after; i < all.size(); ++i)
            if (all[i].status == status) return true;
        return false;
    };
    return seen() || host_.RunUntil(seen, maxWait100ns);
}

size_t Ndis51Os::Send(const std::vector<Bytes>& frames, const std::vector<uint32_t>& bufferSizes) {
    const size_t first = nextIndex_;
    std::vector<PNDIS_PACKET> array;
    for (const Bytes& f : frames) {
        auto out = std::make_unique<OutPacket>();
        out->index = nextIndex_++;
        out->frame = f;
        // The cut: the sizes given, the last repeating; the rest in a last buffer.
        std::vector<std::pair<size_t, size_t>> pieces;
        size_t at = 0;
        for (size_t k = 0; at < f.size(); ++k) {
            size_t n = bufferSizes.empty() ? f.size() : bufferSizes[std::min(k, bufferSizes.size() - 1)];
            if (n == 0 || n > f.size() - at) n = f.size() - at;
            pieces.emplace_back(at, n);
            at += n;
        }
        out->buffers.resize(pieces.size());
        for (size_t k = 0; k < pieces.size(); ++k) {
            MDL& m = out->buffers[k];
            m = MDL{};
            m.MappedSystemVa = out->frame.data() + pieces[k].first;
            m.StartVa = m.MappedSystemVa;
            m.ByteCount = static_cast<ULONG>(pieces[k].second);
            m.Next = k + 1 < pieces.size() ? &out->buffers[k + 1] : nullptr;
        }
        out->packet.Head = out->buffers.empty() ? nullptr : &out->buffers[0];
        array.push_back(&out->packet);
        sent_.push_back(std::move(out));
    }
    const auto& chars = kxsim::Ndis51HostDriver().chars;
    if (!array.empty() && host_.AdapterContext() != nullptr && chars.SendPacketsHandler != nullptr) {
        // NDIS calls a deserialized miniport's SendPackets at DISPATCH_LEVEL.
        KIRQL old = PASSIVE_LEVEL;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        chars.SendPacketsHandler(host_.AdapterContext(), array.data(), static_cast<UINT>(array.size()));
        KeLowerIrql(old);
    }
    return first;
}

std::optional<NDIS_STATUS> Ndis51Os::CompletionOf(size_t index) const {
    const OutPacket* mine = nullptr;
    for (const auto& p : sent_)
        if (p->index == index) mine = p.get();
    if (mine == nullptr) return std::nullopt;
    for (const auto& c : Record().sendCompletes)
        if (c.packet == &mine->packet) return c.status;
    return std::nullopt;
}

size_t Ndis51Os::StrayCompletions() const {
    size_t stray = 0;
    std::vector<PNDIS_PACKET> seen;
    for (const auto& c : Record().sendCompletes) {
        const bool ours =
            std::any_of(sent_.begin(), sent_.end(), [&](const auto& p) { return &p->packet == c.packet; });
        if (!ours || std::find(seen.begin(), seen.end(), c.packet) != seen.end()) ++stray;
        seen.push_back(c.packet);
    }
    return stray;
}

std::vector<Bytes> Ndis51Os::Received() const { return Record().received; }

std::vector<uint64_t> Ndis51Os::ReceivedTimes() const { return Record().receivedTimes; }

}  // namespace kxhost
