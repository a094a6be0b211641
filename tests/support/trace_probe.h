// The trace probe: what the driver traced since a mark, counted or searched.
#pragma once

#include <cstddef>
#include <string>

#include "platform/trace/trace_host.h"

namespace kxtest {

// The index of the next trace record: a mark to count from.
size_t TraceMark();
// Records from index `from` on whose text contains `text`.
size_t CountTraces(size_t from, const std::string& text);
// Records from index `from` on traced by function `function` whose text contains `text`.
size_t CountFunctionTraces(size_t from, const std::string& function, const std::string& text = "");

}  // namespace kxtest
