// The chip's transmit DMA: bulk-out transfers of the frame pipes parsed into frames.
#include "sim/device/tx_engine.h"

#include "sim/byte_order.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "platform/kernel/sim_kernel.h"

namespace kxdev {

namespace {

constexpr uint32_t kLongTxd = 32;
constexpr uint32_t kShortTxd = 12;
constexpr uint32_t kMinFrame = 10;  // frame control, duration, one address (ACK, CTS)
constexpr uint32_t kMaxFrame = 2346;
// Bits 21 to 26, 30 and 31 of the descriptor's last word. Bits 27 and 28 are left out because they
// hold the pad count, which may stay.
constexpr uint32_t kRingBits = (0x3Fu << 21) | (1u << 30) | (1u << 31);

// True for n = 0, so an element that needs no padding passes the pad checks.
bool AllZero(const uint8_t* p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

std::string At(uint32_t off) { return " (element at byte " + std::to_string(off) + ")"; }

}  // namespace

namespace {

// A data frame of subtype null (4) or QoS-null (12).
bool IsNullData(const std::vector<uint8_t>& f) {
    // The size test comes first because the type bits are read from f[0]; type 2 is a data frame.
    if (f.size() < 2 || ((f[0] >> 2) & 3) != 2) return false;
    const uint32_t subtype = f[0] >> 4;
    return subtype == 4 || subtype == 12;
}
bool IsQosNull(const std::vector<uint8_t>& f) { return IsNullData(f) && (f[0] >> 4) == 12; }

}  // namespace

// Works the length out from the frame control field alone: a QoS data frame with four addresses
// and the order bit gives 24 + 6 + 2 + 4 = 36. The result can exceed `length`, so the caller
// compares it with the frame's size. 0 means that no header length is known for the frame.
uint32_t Dot11HeaderLength(const uint8_t* frame, uint32_t length) {
    if (length < 2) return 0;
    const uint32_t type = (frame[0] >> 2) & 3;
    const uint32_t subtype = (frame[0] >> 4) & 0xF;
    const bool order = (frame[1] & 0x80) != 0;
    switch (type) {
        case 0:
            return 24 + (order ? 4 : 0);
        case 1:
            if (subtype == 12 || subtype == 13) return 10;  // CTS, ACK
            if (subtype >= 8) return 16;                    // BAR, BA, PS-Poll, RTS, CF-End
            return 0;
        case 2: {
            uint32_t h = 24;
            if ((frame[1] & 3) == 3) h += 6;  // four addresses
            if (subtype & 0x8) {              // QoS
                h += 2;
                // In data frames the order bit adds its 4 bytes only together with QoS; without
                // QoS it changes nothing here.
                if (order) h += 4;
            }
            return h;
        }
        default:
            return 0;
    }
}

uint8_t TxLowestBasicRate(unsigned channel) { return channel > 14 ? 12 : 2; }

// Walks the elements from offset 0 until the 4-byte zero end. An element's byte count covers
// descriptor and frame but not the padding: a long descriptor with a 26-byte frame has count 58,
// takes 60 bytes, and alone makes a transfer of 64. On failure *error is set, and the frames
// parsed before the bad element stay in *frames.
bool ParseTxTransfer(uint8_t endpoint, const uint8_t* data, uint32_t length, uint32_t maxStart,
                     std::vector<TxFrameRecord>* frames, std::string* error) {
    uint32_t off = 0;
    for (;;) {
        // Cannot wrap: an element is passed only when its padded size plus 4 fits into what
        // remains, so off stays below length.
        const uint32_t rem = length - off;
        if (rem < 4) {
            *error = "the transfer ends at byte " + std::to_string(length) + " without its 4-byte zero end";
            return false;
        }
        const uint32_t dw0 = kxbytes::GetLe32(data + off);
        // Exactly four bytes left can only be the end word. A transfer of just four zero bytes is
        // therefore valid and yields no frames.
        if (rem == 4) {
            if (dw0 == 0) return true;
            *error = "the last 4 bytes are not the zero end";
            return false;
        }
        const uint32_t count = dw0 & 0xFFFF;
        if (count == 0) {
            *error = "byte count 0 with " + std::to_string(rem - 4) + " bytes before the end" + At(off);
            return false;
        }
        // Limits where an element begins, not where it ends. With maxStart 2047 an element at byte
        // 2044 is accepted even if it runs past 2048, while one at 2048 is refused.
        if (off > maxStart) {
            *error = "an element begins beyond the aggregation limit of " + std::to_string(maxStart + 1) + " bytes" +
                     At(off);
            return false;
        }
        // Twelve bytes are the short descriptor and also cover DW1, which has to be read before
        // the form is known.
        if (rem < 12) {
            *error = "a descriptor is cut by the end of the transfer" + At(off);
            return false;
        }
        const uint32_t dw1 = kxbytes::GetLe32(data + off + 4);
        const bool longForm = (dw1 & (1u << 15)) != 0;
        const uint32_t dlen = longForm ? kLongTxd : kShortTxd;
        // The smallest count is 42 in the long form and 22 in the short one. This keeps body at 10
        // or more, so the subtractions and the frame control reads below hold.
        if (count < dlen + kMinFrame) {
            *error = "byte count " + std::to_string(count) + " leaves no room for descriptor and frame" + At(off);
            return false;
        }
        const uint32_t padded = (count + 3) & ~3u;
        // The element would fill the transfer to its last byte. That is reported as a missing end
        // rather than as an overrun, which the next test catches.
        if (padded == rem) {
            *error = "the transfer ends at byte " + std::to_string(length) + " without its 4-byte zero end";
            return false;
        }
        if (padded + 4 > rem) {
            *error = "an element of " + std::to_string(count) + " bytes runs past the transfer's end" + At(off);
            return false;
        }
        // From here the padded element and four bytes behind it are known to lie inside the
        // transfer, so the reads through e stay in bounds.
        const uint8_t* e = data + off;
        // The control word is the descriptor's last word: bytes 8 to 11 in the short form, 28 to
        // 31 in the long form.
        const uint32_t cw = kxbytes::GetLe32(e + dlen - 4);
        const uint32_t pad = padded - count;
        if (!AllZero(e + count, pad)) {
            *error = "pad bytes behind the frame are not zero" + At(off);
            return false;
        }
        // The ring's control word: the pad count stays, the ring's own bits must have been cleared by the
        // reader before the transfer left (single-buffer contexts leave the word zero).
        if (cw != 0 && ((cw >> 27) & 3) != pad) {
            *error = "control word says " + std::to_string((cw >> 27) & 3) + " pad bytes, the element has " +
                     std::to_string(pad) + At(off);
            return false;
        }
        if (cw & kRingBits) {
            *error = "control word still carries the ring's segment bits" + At(off);
            return false;
        }
        if (((dw1 >> 13) & 3) != 2) {
            *error = "header format is not 802.11" + At(off);
            return false;
        }
        // The field counts 2-byte units, so 12 means a 24-byte header. The header pad sits between
        // header and body.
        uint32_t hdrLen = ((dw1 >> 8) & 0x1F) * 2;
        const uint32_t hdrPad = (dw1 >> 16) & 7;
        const uint32_t body = count - dlen;
        // The management queue gives every frame a 24-byte header length: a control frame shorter than that
        // (a block-ack request) is taken whole, as its own header.
        const uint32_t qidHere = (dw0 >> 27) & 0xF;
        const bool mgmtQueue = qidHere == 4;
        const bool controlFrame = body >= 1 && ((e[dlen] >> 2) & 3) == 1;
        // A 20-byte block-ack request declared with 24 header bytes gets hdrLen 20; otherwise the
        // next test would refuse it as too short for its header.
        if (mgmtQueue && controlFrame && hdrPad == 0 && hdrLen > body) hdrLen = body;
        // The first half also protects the second: body - hdrPad is evaluated only once the pad is
        // known to fit. The size limit applies to the frame without that pad.
        if (hdrLen + hdrPad > body || body - hdrPad > kMaxFrame) {
            *error = "frame of " + std::to_string(body) + " bytes does not fit header length " +
                     std::to_string(hdrLen) + " and pad " + std::to_string(hdrPad) + At(off);
            return false;
        }
        TxFrameRecord f;
        f.endpoint = endpoint;
        f.frame.assign(e + dlen, e + dlen + hdrLen);
        // Skips the header pad and stops at count, so the record holds the bare frame without
        // descriptor or padding.
        f.frame.insert(f.frame.end(), e + dlen + hdrLen + hdrPad, e + count);
        const uint32_t fcHdr = Dot11HeaderLength(f.frame.data(), static_cast<uint32_t>(f.frame.size()));
        // The null-frame context declares a QoS-null's 24-byte MAC header and carries its QoS control as the
        // only body bytes; a control frame of the management queue is taken whole (above).
        const bool qosNull = IsQosNull(f.frame) && mgmtQueue && hdrLen + 2 == fcHdr && f.frame.size() == fcHdr;
        // fcHdr may be smaller than hdrLen here: a 20-byte block-ack request has a 16-byte header
        // by its frame control, but all 20 bytes were taken as header.
        const bool wholeControl = mgmtQueue && controlFrame && hdrLen == body && fcHdr <= hdrLen;
        // The descriptor and the frame control field must agree, apart from the two exceptions. A
        // QoS-null passes with hdrLen 24, fcHdr 26 and a frame of 26 bytes.
        if ((fcHdr != hdrLen && !qosNull && !wholeControl) || fcHdr > f.frame.size()) {
            *error = "header length field says " + std::to_string(hdrLen) + " bytes, the frame control field " +
                     std::to_string(fcHdr) + At(off);
            return false;
        }
        if (!AllZero(e + dlen + hdrLen, hdrPad)) {
            *error = "header pad bytes are not zero" + At(off);
            return false;
        }
        if (dw0 & (1u << 31)) {
            *error = "PID bit set" + At(off);
            return false;
        }
        const bool last = off + padded + 4 == length;
        // Only the last element is held to this bit; one with another element behind it passes
        // either way, and nextValid records what it said.
        if (last && (dw0 & (1u << 25))) {
            *error = "the last element of the transfer keeps USBNextValid" + At(off);
            return false;
        }
        f.longForm = longForm;
        f.qid = static_cast<uint8_t>((dw0 >> 27) & 0xF);
        f.burst = (dw0 & (1u << 26)) != 0;
        f.nextValid = (dw0 & (1u << 25)) != 0;
        f.wcid = static_cast<uint8_t>(dw1);
        f.noAck = (dw1 & (1u << 19)) != 0;
        f.tid = static_cast<uint8_t>((dw1 >> 20) & 7);
        f.protectedFrame = (dw1 & (1u << 23)) != 0;
        f.ownMac = static_cast<uint8_t>((dw1 >> 26) & 0x3F);
        // The short form ends after its third word, which is the control word, so the fields set
        // here keep the record's initial values for it.
        if (longForm) {
            const uint32_t dw2 = kxbytes::GetLe32(e + 8), dw3 = kxbytes::GetLe32(e + 12),
                           dw4 = kxbytes::GetLe32(e + 16), dw5 = kxbytes::GetLe32(e + 20);
            const uint32_t count5 = (dw3 >> 11) & 0x1F;
            // Each failed check overwrites the text before it, so with several faults the error
            // names the last one in this order.
            std::string bad;
            if (((dw2 >> 29) & 1) != ((dw2 >> 31) & 1)) bad = "DW2 bits 29 and 31 differ";
            if ((dw2 >> 16) & 0xFF) bad = "DW2 bits 16-23 are not clear";
            if (count5 != 15 && count5 != 31) bad = "DW3 count is " + std::to_string(count5);
            if (dw4 != 0) bad = "DW4 is not zero";
            // DW5 bit 13 is set only by the null-frame context (null and QoS-null).
            const bool bit13 = (dw5 & (1u << 13)) != 0;
            if (!(dw5 & (1u << 12)) || (bit13 && !(IsNullData(f.frame) && mgmtQueue))) bad = "DW5 bits 12/13 wrong";
            // Packet id and status request go together: this test and the next accept both or
            // neither.
            if (!(dw5 & (1u << 10)) && (dw5 & 0xFF)) bad = "packet id without a status request";
            if ((dw5 & (1u << 10)) && !(dw5 & 0xFF)) bad = "status request without a packet id";
            if (!bad.empty()) {
                *error = bad + At(off);
                return false;
            }
            f.fixedRate = (dw2 & (1u << 31)) != 0;
            f.fixedRateCode = static_cast<uint16_t>((kxbytes::GetLe32(e + 24) >> 18) & 0xFFF);
            f.groupAddressed = (dw2 & (1u << 10)) != 0;
            f.statusReport = (dw5 & (1u << 10)) != 0;
            f.packetId = static_cast<uint8_t>(dw5);
            f.txCount = static_cast<uint8_t>(count5);
        }
        // Without a running kernel there is no virtual clock to read, so the time is 0.
        f.time = kxsim::KernelRunning() ? kxsim::Now() : 0;
        frames->push_back(std::move(f));
        off += padded;
    }
}

TxEngine::TxEngine(bool fullSpeed) : fullSpeed_(fullSpeed), alive_(std::make_shared<bool>(true)) {}

// Ends the token that the events scheduled by Take hold weakly; those still to come then do
// nothing instead of reaching a destroyed engine.
TxEngine::~TxEngine() { alive_.reset(); }

// Replaces the whole set. Only Take and Takes consult it, so transfers already queued on an
// endpoint that is removed are still drained.
void TxEngine::SetEndpoints(const std::set<uint8_t>& endpoints) {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    endpoints_ = endpoints;
}

// In units of 100 ns. A maximum below the minimum is raised to it, so (500, 200) gives a fixed
// latency of 500.
void TxEngine::SetLatency(uint64_t min100ns, uint64_t max100ns) {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    latencyMin_ = min100ns;
    latencyMax_ = max100ns < min100ns ? min100ns : max100ns;
}

// Adds to the count left over from earlier calls. Take uses it up when it accepts a transfer, so
// transfers already queued are not affected.
void TxEngine::FailNext(uint8_t endpoint, uint32_t count) {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    failNext_[endpoint] += count;
}

// Used only for transfers that FailNext does not claim, with a resolution of one in a million.
void TxEngine::SetFailureProbability(double p) {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    failP_ = p;
}

// Drain copies the sink under the lock and calls it after releasing it, so a drain in progress may
// still use the sink replaced here.
void TxEngine::SetFrameSink(std::function<void(const TxFrameRecord&)> sink) {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    sink_ = std::move(sink);
}

void TxEngine::SetTransferObserver(std::function<void(const TxTransferRecord&)> observer) {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    observer_ = std::move(observer);
}

std::vector<std::string> TxEngine::Violations() const {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    return violations_;
}

// Takes mu_ itself; Drain, which already holds it, appends to violations_ directly.
void TxEngine::AddViolation(const std::string& message) {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    violations_.push_back(message);
}

// The waiting transfers are not parsed yet, so the filter is attached to each and applied when
// Drain parses it. Transfers taken later are unaffected, and frames already given to the sink are
// out of reach.
void TxEngine::Flush(uint8_t queue, bool matchSlot, uint8_t slot) {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    for (auto& [endpoint, pending] : queue_)
        for (Pending& p : pending) p.filters.push_back(Filter{queue, matchSlot, slot});
}

TxEngine::Stats TxEngine::GetStats() const {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    return stats_;
}

bool TxEngine::Takes(uint8_t endpoint) const {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    return endpoints_.count(endpoint) != 0;
}

// Returns false, with nothing changed, for a transfer that is not the engine's. Otherwise it
// queues the transfer, decides at once whether it will fail, and schedules Process for the time it
// is due.
bool TxEngine::Take(kxsim::UsbBus* bus, const kxsim::UsbTransfer& t) {
    uint64_t due;
    {
        std::lock_guard<kxsim::ModelMutex> lk(mu_);
        if (t.in || t.endpoint == 0 || endpoints_.count(t.endpoint) == 0) return false;
        bus_ = bus;
        uint64_t latency = latencyMin_;
        if (latencyMax_ > latencyMin_) latency += kxsim::Random() % (latencyMax_ - latencyMin_ + 1);
        const uint64_t now = kxsim::Now();
        // Transfers of one endpoint follow each other: with now 1000, the last due time 1500 and
        // latency 200, this one is due at 1700. An idle endpoint counts from now.
        due = (lastDue_[t.endpoint] > now ? lastDue_[t.endpoint] : now) + latency;
        lastDue_[t.endpoint] = due;
        bool fail = false;
        auto& n = failNext_[t.endpoint];
        if (n > 0) {
            --n;
            fail = true;
        } else if (failP_ > 0.0) {
            fail = static_cast<double>(kxsim::Random() % 1000000) < failP_ * 1000000.0;
        }
        queue_[t.endpoint].push_back(Pending{t.id, t.buffer, t.length, fail, false, {}, false});
    }
    std::weak_ptr<bool> alive = alive_;
    const uint8_t ep = t.endpoint;
    const uint64_t id = t.id;
    // The entry is already in the queue, so Process can find it by its id whenever the event runs.
    kxsim::ScheduleAt(due, [this, alive, ep, id] {
        if (alive.lock()) Process(ep, id);
    });
    return true;
}

// Unlike the sink and the observer, the predicate runs while Drain holds mu_, so it must not call
// back into the engine. A refusal schedules no retry: whoever frees room has to call Resume.
void TxEngine::SetAdmission(std::function<bool(uint32_t length)> hasRoom) {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    admission_ = std::move(hasRoom);
}

// Lets frames dropped after they left the engine count in the same statistic as those its own
// filters remove.
void TxEngine::AddFlushed(uint64_t frames) {
    std::lock_guard<kxsim::ModelMutex> lk(mu_);
    stats_.flushed += frames;
}

// Retries the endpoints whose head is due but was refused for lack of room. They are collected
// first because Drain takes mu_ itself; a head not yet due is left to its own event.
void TxEngine::Resume() {
    std::vector<uint8_t> endpoints;
    {
        std::lock_guard<kxsim::ModelMutex> lk(mu_);
        for (const auto& [endpoint, pending] : queue_)
            if (!pending.empty() && pending.front().due) endpoints.push_back(endpoint);
    }
    for (uint8_t endpoint : endpoints) Drain(endpoint);
}

void TxEngine::Process(uint8_t endpoint, uint64_t id) {
    {
        std::lock_guard<kxsim::ModelMutex> lk(mu_);
        auto& q = queue_[endpoint];
        auto it = q.begin();
        while (it != q.end() && it->id != id) ++it;
        if (it == q.end()) return;
        // Only marks the transfer: one ahead of it may still wait for room, and Drain keeps the
        // endpoint's order.
        it->due = true;
    }
    Drain(endpoint);
}

// Works from the head of the queue until it is empty, its head is not due, or the buffer has no
// room. The lock is taken anew for each transfer and released before the observer, sink and
// completion run, so these may call the engine.
void TxEngine::Drain(uint8_t endpoint) {
    for (;;) {
        std::unique_lock<kxsim::ModelMutex> lk(mu_);
        auto& q = queue_[endpoint];
        if (q.empty() || !q.front().due) return;
        // A copy, because the entry is removed before its fields are used for the last time.
        const Pending p = q.front();
        kxsim::UsbBus* bus = bus_;
        if (bus == nullptr || !bus->Live(p.id)) {  // cancelled or the device went away meanwhile
            // Dropped without a completion and without counting in the statistics.
            q.pop_front();
            continue;
        }
        // No room in the chip's buffer: the transfer stays unanswered (and those behind it) until frames leave.
        if (!p.fail && !p.halted && admission_ && !admission_(p.length)) return;
        // Removed before the lock is released, so a Drain entered from a callback cannot handle
        // the same transfer twice.
        q.pop_front();
        TxTransferRecord rec{endpoint, p.buffer, p.length, 0, p.fail || p.halted};
        auto observer = observer_;
        if (p.fail || p.halted) {
            // An injected failure halts the endpoint: what is queued behind it fails as well (and is not
            // read); the host's next transfers find the endpoint working again.
            if (p.fail)
                for (auto& behind : q) behind.halted = true;
            // Halted transfers reach this branch in later passes, each at its own due time, and
            // count as failed too. They halt nothing themselves: if A fails with B and C queued,
            // those two fail, and a D taken afterwards is served.
            ++stats_.failed;
            lk.unlock();
            if (observer) observer(rec);
            bus->Complete(p.id, STATUS_UNSUCCESSFUL, 0, 0);
            continue;
        }
        std::vector<TxFrameRecord> frames;
        std::string error;
        const uint32_t maxStart = fullSpeed_ ? 2047 : 30719;
        // A malformed transfer is recorded as a violation but not failed: the frames ahead of the
        // bad element still go to the sink, and the host sees success.
        if (!ParseTxTransfer(endpoint, p.buffer, p.length, maxStart, &frames, &error)) {
            char ep[8];
            std::snprintf(ep, sizeof ep, "0x%02X", endpoint);
            violations_.push_back(std::string("endpoint ") + ep + ", transfer of " + std::to_string(p.length) +
                                  " bytes: " + error);
        }
        // Frames a queue filter command dropped while the chip held them do not go on the air.
        const size_t parsed = frames.size();
        for (const Filter& filter : p.filters) {
            frames.erase(std::remove_if(frames.begin(), frames.end(),
                                        [&filter](const TxFrameRecord& f) {
                                            return f.qid == filter.queue &&
                                                   (!filter.matchSlot || f.ownMac == filter.slot);
                                        }),
                         frames.end());
        }
        // stats_.frames and rec.frames include the dropped frames: with 5 parsed and 2 filtered
        // out, flushed grows by 2 and frames by 5, and the sink gets 3.
        stats_.flushed += parsed - frames.size();
        ++stats_.transfers;
        stats_.frames += parsed;
        rec.frames = parsed;
        auto sink = sink_;
        lk.unlock();
        if (observer) observer(rec);
        if (sink)
            for (const auto& f : frames) sink(f);
        // Completed after the sink has had the frames, so the host sees the transfer end only once
        // they are handed on.
        bus->Complete(p.id, STATUS_SUCCESS, p.length, 0);
    }
}

}  // namespace kxdev
