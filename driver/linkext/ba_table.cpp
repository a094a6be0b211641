#include "driver/linkext/ba_table.h"

#include "driver/frame/platform_memory.h"

void BATableReset(BA_TABLE* Tab) {
    if (Tab == nullptr) return;
    PlatformZeroMemory(Tab, sizeof(*Tab));
}
