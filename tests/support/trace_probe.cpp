#include "tests/support/trace_probe.h"

#include <gtest/gtest.h>

namespace kxtest {

namespace {

// Counts the records from `from` on that `match` accepts; a stand-in's line among them fails the test.
template <typename Match>
size_t Count(size_t from, Match match) {
    const auto records = kxsim::TraceRecords();
    size_t n = 0;
    for (size_t i = from; i < records.size(); ++i) {
        if (!match(records[i])) continue;
        if (IsStandInTrace(records[i])) ADD_FAILURE() << "a test matched a stand-in's trace: " << records[i].text;
        ++n;
    }
    return n;
}

}  // namespace

bool IsStandInTrace(const kxsim::TraceRecord& record) { return record.text.rfind("stand-in: ", 0) == 0; }

size_t TraceMark() { return kxsim::TraceRecords().size(); }

size_t CountTraces(size_t from, const std::string& text) {
    return Count(from, [&](const kxsim::TraceRecord& r) { return r.text.find(text) != std::string::npos; });
}

size_t CountFunctionTraces(size_t from, const std::string& function, const std::string& text) {
    return Count(from, [&](const kxsim::TraceRecord& r) {
        return r.function == function && r.text.find(text) != std::string::npos;
    });
}

}  // namespace kxtest
