// Tests of pennoc's edge that build adapters without DriverEntry run on pennoc's own services table:
// linked into such a test as an object, this installs it before the test starts.
#include "driver/frame/n6_driver.h"

namespace {
[[maybe_unused]] const bool kInstalled = [] {
    PlatformInstallOs(&N6PlatformOs);
    return true;
}();
}  // namespace
