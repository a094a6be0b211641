// The operating system's account of the sends it handed a miniport: every NBL (NDIS 6) or NDIS_PACKET
// (NDIS 5.1) comes back through a send completion exactly once, by the end of the halt at the latest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kxhost {

struct SendAccount {
    size_t sent = 0;         // handed to the miniport
    size_t completed = 0;    // of those, completed (once)
    size_t outstanding = 0;  // of those, never completed
    size_t stray = 0;        // completions of something not outstanding: completed twice, or never sent
    bool taken = false;      // the account was taken at a halt
};

// Prints the account ("sends: ...") and adds a failure for each kind of mismatch. True when it balances.
bool ReportSendAccount(std::FILE* out, const SendAccount& account, std::vector<std::string>* failures);
// Prints NDIS's hang checks of the adapter's run: how many ran, the hangs the miniport reported and the
// resets that followed ("hang checks: ...").
void ReportHangChecks(std::FILE* out, uint32_t checks, uint32_t hangs, uint32_t resets);

}  // namespace kxhost
