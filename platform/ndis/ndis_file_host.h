// Host side of NDIS file access: the files the host serves (by name, case-insensitive), the handles the
// driver holds, and faults to inject.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kxsim {

// Serves `bytes` as the file `name` (replacing an earlier file of that name).
void NdisHostSetFile(const std::string& name, std::vector<uint8_t> bytes);
void NdisHostRemoveFile(const std::string& name);
void NdisHostClearFiles();

struct NdisFileStats {
    uint32_t opens = 0;  // successful opens
    uint32_t closes = 0;
    uint32_t maps = 0;  // successful maps
    uint32_t unmaps = 0;
    uint32_t openHandles = 0;  // opened and not yet closed
    uint32_t mapped = 0;       // mapped and not yet unmapped
};
NdisFileStats NdisHostFileStats();

// The next `count` opens (or maps) fail.
void NdisHostFailFileOpen(uint32_t count = 1);
void NdisHostFailFileMap(uint32_t count = 1);

}  // namespace kxsim
