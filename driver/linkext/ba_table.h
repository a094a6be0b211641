// A port's block-ack table. Sessions and reordering are added with the block-ack machinery.
#pragma once

#include "platform/kernel/kx_types.h"

struct BA_TABLE {
    ULONG numAsOriginator;
    ULONG numAsRecipient;
    ULONG numDoneOriginator;
};

// Clears every session of the table.
void BATableReset(BA_TABLE* Tab);
