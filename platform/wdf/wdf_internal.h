// Hooks between the framework driver object (wdf.cpp) and the framework objects (wdf_usb.cpp).
#pragma once

namespace kxsim {
// Deletes every framework object whose parent is the driver (the driver object goes away).
void WdfDeleteDriverChildren();
// Forgets every framework object of an earlier simulation.
void WdfObjectsReset();
}  // namespace kxsim
