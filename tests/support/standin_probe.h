// The stand-in probe: how often the stand-ins of layers not built yet (driver/standin.h) ran since the
// probe was made. It is the effect by which a test sees that a path reached such a layer (a dispatcher row,
// a hand-over), without reading the stand-in's trace.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/standin.h"

namespace kxtest {

class StandinProbe {
  public:
    explicit StandinProbe(std::vector<std::string> names) : names_(std::move(names)) {
        for (const auto& n : names_) start_.push_back(KxStandinCalls(n.c_str()));
    }
    // Calls of the stand-in `name` (one of the probed names) since the probe was made.
    ULONG Calls(const std::string& name) const {
        for (size_t i = 0; i < names_.size(); ++i) {
            if (names_[i] == name) return KxStandinCalls(name.c_str()) - start_[i];
        }
        ADD_FAILURE() << name << " is not probed";
        return 0;
    }

  private:
    std::vector<std::string> names_;
    std::vector<ULONG> start_;
};

}  // namespace kxtest
