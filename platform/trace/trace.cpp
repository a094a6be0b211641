#include "platform/trace/trace.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/kernel/sim_internal.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/trace/trace_host.h"

namespace {
// The records kept: the newest kMaxRecords, and no more than kMaxBytes of function names and text (a long
// run keeps its end, where the halt report is). A slot reuses its storage for a new record only when that
// storage is at most twice what the record needs: no slot keeps a long message's bytes forever.
constexpr size_t kMaxRecords = 200000;
constexpr size_t kMaxBytes = size_t{16} << 20;

// A record as kept: function name and text in one allocation ("function\0text").
struct Kept {
    uint64_t time;
    uint32_t fileId;
    uint32_t message;
    uint32_t level;
    uint32_t flag;
    uint32_t fnLen;
    std::string data;

    // The heap bytes of the strings (none while they fit in the string itself).
    size_t Bytes() const { return data.capacity() > std::string().capacity() ? data.capacity() : 0; }
    std::string_view Function() const { return std::string_view(data).substr(0, fnLen); }
    std::string_view Text() const { return std::string_view(data).substr(fnLen + 1); }
};

struct Sink {
    std::mutex mu;
    std::vector<Kept> ring;  // a circular buffer of `count` records from `head` (the oldest)
    size_t head = 0;
    size_t count = 0;
    size_t bytes = 0;  // the strings' storage of the records in the ring
    // Read without the lock: a message neither kept nor echoed never waits for it.
    std::atomic<uint32_t> keep{TRACE_LEVEL_VERBOSE};
    std::atomic<uint32_t> echo{TRACE_LEVEL_NONE};
    // The gate in front of the sink (KxTraceGate) lets through the higher of the two.
    void SetGate() {
        const uint32_t k = keep.load(std::memory_order_relaxed), e = echo.load(std::memory_order_relaxed);
        KxTraceGate.MaxLevel = k > e ? k : e;
    }
    bool started = false;
    uint32_t starts = 0;
    uint32_t stops = 0;

    template <class F>
    void ForEach(F f) const {
        for (size_t i = 0; i < count; ++i) f(ring[(head + i) % ring.size()]);
    }
    // Frees the oldest record's storage.
    void DropOldest() {
        Kept& r = ring[head];
        bytes -= r.Bytes();
        std::string().swap(r.data);
        head = (head + 1) % ring.size();
        count--;
    }
    // The slot for a new record needing `need` bytes of strings, its old storage reused only when it is not
    // more than twice that.
    Kept& Next(size_t need) {
        if (ring.capacity() == 0) ring.reserve(kMaxRecords);  // address space only until written
        if (ring.size() < kMaxRecords && head + count == ring.size()) {
            ring.emplace_back();
        } else if (count == ring.size()) {
            head = (head + 1) % ring.size();  // the oldest goes
            count--;
        }
        Kept& r = ring[(head + count) % ring.size()];
        count++;
        bytes -= r.Bytes();
        if (r.data.capacity() > 2 * need + 32) std::string().swap(r.data);
        r.data.clear();
        r.data.reserve(need);
        bytes += r.Bytes();
        return r;
    }
};
Sink& S() {
    static auto* s = new Sink;
    return *s;
}
}  // namespace

// One processor runs the driver's contexts one at a time: the counts are plain words.
KX_TRACE_GATE KxTraceGate = {TRACE_LEVEL_VERBOSE, {}};

namespace {

void Record(uint32_t fileId, uint32_t msg, const char* fn, uint32_t level, uint32_t flag, const char* fmt, va_list ap) {
    auto& s = S();
    if (level < 6) KxTraceGate.Messages[level]++;
    const bool echo = level <= s.echo.load(std::memory_order_relaxed) && level != 0;
    const bool keep = level <= s.keep.load(std::memory_order_relaxed);
    if (!echo && !keep) return;  // the level test comes before the lock and any formatting
    char buf[1024];
    const int n = vsnprintf(buf, sizeof(buf), fmt, ap);
    const size_t textLen = n < 0 ? 0 : std::strlen(buf);
    const char* function = fn ? fn : "";
    uint64_t t = kxsim::Now();
    std::lock_guard<std::mutex> lk(s.mu);
    if (echo) std::fprintf(stderr, "[%10.6f] %s: %s", t / 1e7, function, buf);
    if (!keep) return;
    const size_t fnLen = std::strlen(function);
    Kept& r = s.Next(fnLen + 1 + textLen);
    r.time = t;
    r.fileId = fileId;
    r.message = msg;
    r.level = level;
    r.flag = flag;
    r.fnLen = static_cast<uint32_t>(fnLen);
    r.data.append(function, fnLen).push_back('\0');
    r.data.append(buf, textLen);
    while (s.bytes > kMaxBytes && s.count > 1) s.DropOldest();
}

kxsim::TraceRecord Public(const Kept& r) {
    return kxsim::TraceRecord{
        r.time, r.fileId, r.message, r.level, r.flag, std::string(r.Function()), std::string(r.Text())};
}
}  // namespace

void KxWppInitTracing(DRIVER_OBJECT*, PUNICODE_STRING) {
    auto& s = S();
    std::lock_guard<std::mutex> lk(s.mu);
    s.started = true;
    s.starts++;
}

void KxWppCleanup(DRIVER_OBJECT*) {
    auto& s = S();
    std::lock_guard<std::mutex> lk(s.mu);
    s.started = false;
    s.stops++;
}

void KxTraceMessage(ULONG FileId, ULONG MessageNumber, const char* Function, ULONG Level, ULONG Flag,
                    const char* Format, ...) {
    va_list ap;
    va_start(ap, Format);
    Record(FileId, MessageNumber, Function, Level, Flag, Format, ap);
    va_end(ap);
}

ULONG DbgPrint(const char* Format, ...) {
    va_list ap;
    va_start(ap, Format);
    Record(0, 0, "", 0, 0, Format, ap);
    va_end(ap);
    return 0;
}

namespace kxsim {
void TraceReset() {
    auto& s = S();
    std::lock_guard<std::mutex> lk(s.mu);
    s.ring.clear();
    s.head = s.count = 0;
    s.bytes = 0;
    s.started = false;
    s.starts = s.stops = 0;
    for (auto& c : KxTraceGate.Messages) c = 0;
}
void TraceSetKeepLevel(uint32_t level) {
    S().keep.store(level, std::memory_order_relaxed);
    S().SetGate();
}
uint32_t TraceKeepLevel() { return S().keep.load(std::memory_order_relaxed); }
void TraceSetEchoLevel(uint32_t level) {
    S().echo.store(level, std::memory_order_relaxed);
    S().SetGate();
}
std::vector<TraceRecord> TraceRecords() {
    std::lock_guard<std::mutex> lk(S().mu);
    std::vector<TraceRecord> v;
    v.reserve(S().count);
    S().ForEach([&](const Kept& r) { v.push_back(Public(r)); });
    return v;
}
bool TraceStarted() {
    std::lock_guard<std::mutex> lk(S().mu);
    return S().started;
}
uint32_t TraceStartCount() {
    std::lock_guard<std::mutex> lk(S().mu);
    return S().starts;
}
uint32_t TraceStopCount() {
    std::lock_guard<std::mutex> lk(S().mu);
    return S().stops;
}
std::string TraceSummary() {
    std::lock_guard<std::mutex> lk(S().mu);
    uint64_t c[6];
    for (int i = 0; i < 6; ++i) c[i] = KxTraceGate.Messages[i];
    char buf[256];
    std::snprintf(buf, sizeof(buf), "critical=%llu error=%llu warning=%llu info=%llu verbose=%llu debugprint=%llu",
                  (unsigned long long)c[1], (unsigned long long)c[2], (unsigned long long)c[3],
                  (unsigned long long)c[4], (unsigned long long)c[5], (unsigned long long)c[0]);
    return buf;
}
uint64_t TraceDigest() {
    std::lock_guard<std::mutex> lk(S().mu);
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](const void* p, size_t n) {
        auto* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    };
    S().ForEach([&](const Kept& r) {
        mix(&r.time, sizeof(r.time));
        mix(&r.fileId, sizeof(r.fileId));
        mix(&r.message, sizeof(r.message));
        const std::string_view text = r.Text();
        mix(text.data(), text.size());
    });
    return h;
}
bool TraceContains(const std::string& needle) {
    std::lock_guard<std::mutex> lk(S().mu);
    bool found = false;
    S().ForEach([&](const Kept& r) { found = found || r.Text().find(needle) != std::string_view::npos; });
    return found;
}
}  // namespace kxsim
