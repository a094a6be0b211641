// Host side of the trace sink: what the driver traced, filtered by level.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kxsim {
struct TraceRecord {
    uint64_t time;  // virtual 100 ns units
    uint32_t fileId;
    uint32_t message;
    uint32_t level;  // 0 for DbgPrint output
    uint32_t flag;
    std::string function;
    std::string text;
};
// Records kept are those at or below this level (default: verbose, everything).
void TraceSetKeepLevel(uint32_t level);
uint32_t TraceKeepLevel();
// Messages at or below this level are also printed to stderr as they come (default: none).
void TraceSetEchoLevel(uint32_t level);
std::vector<TraceRecord> TraceRecords();
bool TraceStarted();
uint32_t TraceStartCount();
uint32_t TraceStopCount();
// Counts per level, "critical=.. error=.. ...".
std::string TraceSummary();
// A digest of every record (time, ids, text), for reproducibility checks.
uint64_t TraceDigest();
bool TraceContains(const std::string& needle);
}  // namespace kxsim
