// tshark's `-T fields -E separator=/t` output read as rows of cells (tshark_oracle.cpp runs tshark).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kxtest {

// The rows of the output, each cut at its tabs and padded to at least `columns` cells.
std::vector<std::vector<std::string>> FieldRows(const std::string& text, size_t columns);

}  // namespace kxtest
