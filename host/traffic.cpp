// Test traffic: payloads and the ledger (see traffic.h).
#include "host/traffic.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kxhost {

namespace {

// Four bytes with no terminator, so sizeof gives the exact length to copy and compare.
constexpr uint8_t kMagic[4] = {'K', 'X', 'T', 'D'};
// The EtherType follows as bytes 6 and 7, which makes the whole header 8 bytes.
constexpr uint8_t kLlcSnap[6] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};

// The pattern byte at offset i of a payload is x >> 13 ^ x (its low byte) with x = PatternSeed + 40503 i:
// every byte depends on the stream, the sequence and its place, so a byte moved, dropped or taken from another
// frame shows.
uint32_t PatternSeed(uint16_t stream, uint32_t sequence) { return sequence * 2654435761u + stream * 97u; }
#if !defined(__SSE2__)
// Sixteen pattern words and their low bytes.
typedef uint32_t Lanes __attribute__((vector_size(64)));
// One byte for each of the sixteen 32-bit lanes; the conversion truncates, so no mask is needed on
// this path.
typedef uint8_t LaneBytes __attribute__((vector_size(16)));
#endif

}  // namespace

namespace {

// Writes the payload of `size` bytes (the header included, size within the bounds) at p.
void WriteTrafficPayload(uint8_t* p, uint16_t stream, uint32_t sequence, size_t size) {
    std::memcpy(p, kMagic, sizeof(kMagic));
    p[4] = static_cast<uint8_t>(stream >> 8);
    p[5] = static_cast<uint8_t>(stream);
    p[6] = 0;
    p[7] = 0;
    // Most significant byte first: sequence 0x01020304 becomes 01 02 03 04 at offsets 8 to 11.
    for (int k = 0; k < 4; ++k) p[8 + k] = static_cast<uint8_t>(sequence >> (24 - 8 * k));
    // The pattern, written in place: x grows by 40503 a byte; 16 bytes a step, one lane each.
    const size_t head = kTrafficHeaderSize;
    // Offsets count from the start of the payload, header included, so the first pattern word is
    // the seed plus 12 * 40503 = 486036. The arithmetic is unsigned and wraps modulo 2^32, which
    // both the vector and the scalar steps rely on to agree.
    const uint32_t x0 = PatternSeed(stream, sequence) + static_cast<uint32_t>(head) * 40503u;
    size_t i = head;
    uint32_t x = x0;
#if defined(__SSE2__)
    // Four registers of four words; each word's low byte kept (the rest masked off, so that the saturating
    // packs pass it unchanged), packed to sixteen bytes.
    const __m128i step = _mm_set1_epi32(static_cast<int>(16u * 40503u));
    const __m128i low = _mm_set1_epi32(0xFF);
    // setr places its first argument in the lowest lane, so word k lands at the lowest address and
    // the packed bytes come out in offset order.
    const auto words = [x0](uint32_t k) {
        return _mm_setr_epi32(static_cast<int>(x0 + k * 40503u), static_cast<int>(x0 + (k + 1) * 40503u),
                              static_cast<int>(x0 + (k + 2) * 40503u), static_cast<int>(x0 + (k + 3) * 40503u));
    };
    __m128i w0 = words(0), w1 = words(4), w2 = words(8), w3 = words(12);
    const auto pattern = [low](__m128i v) { return _mm_and_si128(_mm_xor_si128(_mm_srli_epi32(v, 13), v), low); };
    for (; i + 16 <= size; i += 16) {
        const __m128i bytes =
            _mm_packus_epi16(_mm_packs_epi32(pattern(w0), pattern(w1)), _mm_packs_epi32(pattern(w2), pattern(w3)));
        // The store must be the unaligned one: the pattern starts 12 bytes into the buffer, and
        // callers promise no alignment.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), bytes);
        w0 = _mm_add_epi32(w0, step);
        w1 = _mm_add_epi32(w1, step);
        w2 = _mm_add_epi32(w2, step);
        w3 = _mm_add_epi32(w3, step);
    }
    // Lane 0 now holds the word for offset i, even when no full block was written, so the scalar
    // loop continues the same sequence.
    x = static_cast<uint32_t>(_mm_cvtsi128_si32(w0));
#else
    Lanes lanes;
    for (int k = 0; k < 16; ++k) lanes[k] = x0 + static_cast<uint32_t>(k) * 40503u;
    for (; i + 16 <= size; i += 16) {
        const LaneBytes b = __builtin_convertvector((lanes >> 13) ^ lanes, LaneBytes);
        std::memcpy(p + i, &b, sizeof(b));
        lanes += 16u * 40503u;
    }
    x = lanes[0];
#endif
    // Writes the up to 15 bytes left over. A 100-byte payload has 88 pattern bytes: five blocks
    // bring i to 92, and this loop writes the last 8.
    for (; i < size; ++i, x += 40503u) p[i] = static_cast<uint8_t>(x >> 13 ^ x);
}

}  // namespace

// Out-of-range sizes are clamped, not refused: 0 gives a bare 12-byte header and 5000 gives 1500
// bytes.
std::vector<uint8_t> TrafficPayload(uint16_t stream, uint32_t sequence, size_t size) {
    size = std::clamp(size, kTrafficHeaderSize, kTrafficMaxSize);
    std::vector<uint8_t> p(size);
    WriteTrafficPayload(p.data(), stream, sequence, size);
    return p;
}

// The requested size is clamped as in TrafficPayload, so a payload built from an out-of-range size
// still matches. The clamp also keeps the write inside the stack buffer, and the length test keeps
// memcmp within the caller's bytes.
bool IsTrafficPayload(const uint8_t* p, size_t length, uint16_t stream, uint32_t sequence, size_t size) {
    size = std::clamp(size, kTrafficHeaderSize, kTrafficMaxSize);
    if (p == nullptr || length != size) return false;
    uint8_t expected[kTrafficMaxSize];
    WriteTrafficPayload(expected, stream, sequence, size);
    return std::memcmp(p, expected, size) == 0;
}

std::vector<uint8_t> TrafficMsduBody(uint16_t stream, uint32_t sequence, size_t size) {
    std::vector<uint8_t> b(std::begin(kLlcSnap), std::end(kLlcSnap));
    b.push_back(static_cast<uint8_t>(kTrafficEtherType >> 8));
    b.push_back(static_cast<uint8_t>(kTrafficEtherType));
    const std::vector<uint8_t> p = TrafficPayload(stream, sequence, size);
    b.insert(b.end(), p.begin(), p.end());
    return b;
}

// Checks only the minimum length and the magic, not the pattern, so a tag can come from a damaged
// payload; IsTrafficPayload decides whether the contents are intact.
std::optional<TrafficTag> ReadTrafficPayload(const uint8_t* p, size_t length) {
    if (p == nullptr || length < kTrafficHeaderSize || !std::equal(std::begin(kMagic), std::end(kMagic), p))
        return std::nullopt;
    TrafficTag t;
    t.stream = static_cast<uint16_t>(p[4] << 8 | p[5]);
    t.sequence = static_cast<uint32_t>(p[8]) << 24 | static_cast<uint32_t>(p[9]) << 16 |
                 static_cast<uint32_t>(p[10]) << 8 | p[11];
    return t;
}

std::optional<std::vector<uint8_t>> TrafficPayloadOfMsdu(const std::vector<uint8_t>& body) {
    constexpr size_t kHeader = sizeof(kLlcSnap) + 2;
    if (body.size() < kHeader || !std::equal(std::begin(kLlcSnap), std::end(kLlcSnap), body.begin()) ||
        body[6] != (kTrafficEtherType >> 8) || body[7] != (kTrafficEtherType & 0xFF))
        return std::nullopt;
    // A body of exactly 8 bytes gives an empty payload, not nullopt; ReadTrafficPayload then
    // rejects it for its length.
    return std::vector<uint8_t>(body.begin() + kHeader, body.end());
}

void TrafficLedger::Sent(TrafficDirection d, TrafficTag tag, size_t size, uint64_t time) {
    const Key key{static_cast<int>(d), tag.stream, tag.sequence};
    // Only frames whose records are still held are recognised as repeats; a tag whose record was
    // dropped counts as a new send.
    if (frames_.count(key) != 0) return;
    Frame f;
    // Stored as clamped, so that it equals the length TrafficPayload produces for the same
    // request.
    f.size = std::clamp(size, kTrafficHeaderSize, kTrafficMaxSize);
    f.sentAt = time;
    frames_.emplace(key, f);
    Totals& t = totals_[Index(d)];
    ++t.sent;
    t.sentBytes += f.size;
    t.firstSent = std::min(t.firstSent, time);
    std::deque<Key>& order = order_[Index(d)];
    order.push_back(key);
    // Records leave from the oldest end only. Past 1024 frames a received front is dropped, while
    // an unreceived one stops the loop and also holds back the received frames behind it. From the
    // 4097th record on, the front goes whether received or not. The window is per direction and
    // shared by its streams; the totals keep what dropped records contributed.
    while (order.size() > kTrafficLedgerWindow) {
        const auto front = frames_.find(order.front());
        const bool settled = front == frames_.end() || front->second.received;
        if (!settled && order.size() <= kTrafficLedgerOutstandingWindow) break;
        if (front != frames_.end()) frames_.erase(front);
        order.pop_front();
    }
}

void TrafficLedger::Received(TrafficDirection d, const std::vector<uint8_t>& payload, uint64_t time,
                             uint64_t receiver) {
    const auto tag = ReadTrafficPayload(payload.data(), payload.size());
    auto it = tag ? frames_.find(Key{static_cast<int>(d), tag->stream, tag->sequence}) : frames_.end();
    if (it == frames_.end()) {
        // A payload without a readable tag and a tag without a held record are counted alike.
        ++unknown_[Index(d)];
        return;
    }
    Frame& f = it->second;
    Totals& t = totals_[Index(d)];
    ++f.copies;
    // A copy its receiver already took is a duplicate; the first copy another receiver takes is its reception.
    if (std::find(f.receivers.begin(), f.receivers.end(), receiver) != f.receivers.end()) {
        ++t.duplicates;
        return;
    }
    f.receivers.push_back(receiver);
    t.receivers.insert(receiver);
    ++t.receptions;
    if (IsTrafficPayload(payload.data(), payload.size(), tag->stream, tag->sequence, f.size)) ++t.receptionsIntact;
    // Above this line counting is per receiver, below it once per frame, so the first receiver's
    // copy alone sets the frame's intactness and latency. If A and B take a group frame and A
    // takes it again, that gives 2 receptions, 1 received and 1 duplicate.
    if (f.received) return;
    f.received = true;
    f.receivedAt = time;
    f.receivedSize = payload.size();
    f.intact = IsTrafficPayload(payload.data(), payload.size(), tag->stream, tag->sequence, f.size);
    ++t.received;
    t.receivedBytes += f.receivedSize;
    if (f.intact) {
        ++t.intact;
        t.intactBytes += f.size;
    }
    // A reception stamped earlier than its send counts as zero, since the unsigned difference
    // would wrap to a huge latency.
    const uint64_t latency = f.receivedAt >= f.sentAt ? f.receivedAt - f.sentAt : 0;
    t.latencySum += latency;
    t.latencyMax = std::max(t.latencyMax, latency);
    t.lastReceived = std::max(t.lastReceived, f.receivedAt);
}

size_t TrafficLedger::SizeOf(TrafficDirection d, TrafficTag tag) const {
    auto it = frames_.find(Key{static_cast<int>(d), tag.stream, tag.sequence});
    return it == frames_.end() ? 0 : it->second.size;
}

// Keys sort by direction, stream, then sequence, so one stream's frames are contiguous and the
// scan stops at the first foreign key. Dropped records are not listed, so the list can be shorter
// than the lost count.
std::vector<std::pair<uint32_t, uint64_t>> TrafficLedger::Missing(TrafficDirection d, uint16_t stream) const {
    std::vector<std::pair<uint32_t, uint64_t>> out;
    for (auto it = frames_.lower_bound(Key{static_cast<int>(d), stream, 0});
         it != frames_.end() && std::get<0>(it->first) == static_cast<int>(d) && std::get<1>(it->first) == stream; ++it)
        if (!it->second.received) out.emplace_back(std::get<2>(it->first), it->second.sentAt);
    return out;
}

TrafficFigures TrafficLedger::Figures(TrafficDirection d) const {
    const Totals& s = totals_[Index(d)];
    TrafficFigures t;
    t.unknown = unknown_[Index(d)];
    t.notSent = notSent_[Index(d)];
    t.sendFailed = sendFailed_[Index(d)];
    t.sent = s.sent;
    t.sentBytes = s.sentBytes;
    t.received = s.received;
    t.receivedBytes = s.receivedBytes;
    t.duplicates = s.duplicates;
    t.receptions = s.receptions;
    t.receptionsIntact = s.receptionsIntact;
    t.receivers = s.receivers.size();
    t.intact = s.intact;
    // A frame whose send the driver completed with a failure was refused there and never went on the air: it
    // is counted as failed, not lost.
    const uint64_t missing = t.sent - t.received;
    // The subtraction is capped so that it cannot wrap: with 10 sent and 7 received, 2 failed
    // sends leave 1 lost, and 4 failed sends leave 0.
    t.lost = missing - std::min(missing, t.sendFailed);
    if (t.received != 0) {
        // Times are in units of 100 ns, so 1e4 of them make a millisecond: a mean of 25000 units
        // reads 2.5 ms. The guard above avoids dividing by zero.
        t.latencyMeanMs = static_cast<double>(s.latencySum) / static_cast<double>(t.received) / 1e4;
        t.latencyMaxMs = static_cast<double>(s.latencyMax) / 1e4;
        // Without a positive time span, seconds and throughput stay 0. As an example, 1,000,000
        // intact bytes over 20,000,000 units are 2 s and 4,000,000 bits per second.
        if (s.lastReceived > s.firstSent) {
            t.seconds = static_cast<double>(s.lastReceived - s.firstSent) / 1e7;
            t.throughputBitsPerSecond = static_cast<double>(s.intactBytes) * 8.0 / t.seconds;
        }
    }
    return t;
}

}  // namespace kxhost
