/*
 * Counts trace records by text or by function: a caller takes a mark, lets the driver run and
 * counts from the mark on, each count fetching the records anew.
 */
#include "tests/support/trace_probe.h"

#include <gtest/gtest.h>

namespace kxtest {

namespace {

// Counts the records from `from` on that `match` accepts.
template <typename Match>
size_t Count(size_t from, Match match) {
    const auto records = kxsim::TraceRecords();
    size_t n = 0;
    // A mark at or past the end counts zero.
    for (size_t i = from; i < records.size(); ++i) {
        if (match(records[i])) ++n;
    }
    return n;
}

}  // namespace

size_t TraceMark() { return kxsim::TraceRecords().size(); }

size_t CountTraces(size_t from, const std::string& text) {
    return Count(from, [&](const kxsim::TraceRecord& r) { return r.text.find(text) != std::string::npos; });
}

// The function name must match whole, the text anywhere in the record.
size_t CountFunctionTraces(size_t from, const std::string& function, const std::string& text) {
    return Count(from, [&](const kxsim::TraceRecord& r) {
        return r.function == function && r.text.find(text) != std::string::npos;
    });
}

}  // namespace kxtest
