#include "platform/trace/trace.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platform/kernel/sim_internal.h"
#include "platform/kernel/sim_kernel.h"
#include "platform/trace/trace_host.h"

namespace {
// The records kept: a ring of the newest kMaxRecords (a long run keeps its end, where the halt report is).
constexpr size_t kMaxRecords = 200000;

struct Sink {
    std::mutex mu;
    std::vector<kxsim::TraceRecord> ring;
    size_t head = 0;  // the oldest record once the ring is full
    uint32_t keep = TRACE_LEVEL_VERBOSE;
    uint32_t echo = TRACE_LEVEL_NONE;
    bool started = false;
    uint32_t starts = 0;
    uint32_t stops = 0;
    uint64_t counts[6] = {};

    template <class F>
    void ForEach(F f) const {
        for (size_t i = 0; i < ring.size(); ++i) f(ring[(head + i) % ring.size()]);
    }
};
Sink& S() {
    static auto* s = new Sink;
    return *s;
}

void Record(uint32_t fileId, uint32_t msg, const char* fn, uint32_t level, uint32_t flag, const char* fmt, va_list ap) {
    auto& s = S();
    std::lock_guard<std::mutex> lk(s.mu);
    if (level < 6) s.counts[level]++;
    const bool echo = level <= s.echo && level != 0;
    const bool keep = level <= s.keep;
    if (!echo && !keep) return;  // the level test comes before any formatting
    char buf[1024];
    vsnprintf(buf, sizeof(buf), fmt, ap);
    uint64_t t = kxsim::Now();
    if (echo) std::fprintf(stderr, "[%10.6f] %s: %s", t / 1e7, fn ? fn : "", buf);
    if (!keep) return;
    kxsim::TraceRecord* r;
    if (s.ring.size() < kMaxRecords) {
        if (s.ring.capacity() == 0) s.ring.reserve(kMaxRecords);  // address space only until written
        r = &s.ring.emplace_back();
    } else {
        r = &s.ring[s.head];  // the oldest goes; its strings keep their storage
        s.head = (s.head + 1) % kMaxRecords;
    }
    r->time = t;
    r->fileId = fileId;
    r->message = msg;
    r->level = level;
    r->flag = flag;
    r->function.assign(fn ? fn : "");
    r->text.assign(buf);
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
    s.head = 0;
    s.started = false;
    s.starts = s.stops = 0;
    for (auto& c : s.counts) c = 0;
}
void TraceSetKeepLevel(uint32_t level) {
    std::lock_guard<std::mutex> lk(S().mu);
    S().keep = level;
}
void TraceSetEchoLevel(uint32_t level) {
    std::lock_guard<std::mutex> lk(S().mu);
    S().echo = level;
}
std::vector<TraceRecord> TraceRecords() {
    std::lock_guard<std::mutex> lk(S().mu);
    std::vector<TraceRecord> v;
    v.reserve(S().ring.size());
    S().ForEach([&](const TraceRecord& r) { v.push_back(r); });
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
    auto& c = S().counts;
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
    S().ForEach([&](const TraceRecord& r) {
        mix(&r.time, sizeof(r.time));
        mix(&r.fileId, sizeof(r.fileId));
        mix(&r.message, sizeof(r.message));
        mix(r.text.data(), r.text.size());
    });
    return h;
}
bool TraceContains(const std::string& needle) {
    std::lock_guard<std::mutex> lk(S().mu);
    bool found = false;
    S().ForEach([&](const TraceRecord& r) { found = found || r.text.find(needle) != std::string::npos; });
    return found;
}
}  // namespace kxsim
