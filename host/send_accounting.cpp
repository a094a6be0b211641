/*
 * Turns a run's send account and hang-check counts into report lines. An account that was not
 * taken fails at once, before its counts are printed; otherwise the checks run independently, so
 * one account can add several failures to the caller's list.
 */
#include "host/send_accounting.h"

namespace kxhost {

bool ReportSendAccount(std::FILE* out, const SendAccount& a, std::vector<std::string>* failures) {
    if (!a.taken) {
        std::fprintf(out, "sends: not accounted (the adapter was not halted with the operating system's side)\n");
        failures->push_back("the sends were not accounted at the halt");
        return false;
    }
    std::fprintf(out, "sends: %zu handed to the driver, %zu completed, %zu never completed, %zu stray completions\n",
                 a.sent, a.completed, a.outstanding, a.stray);
    bool ok = true;
    if (a.outstanding != 0) {
        failures->push_back(std::to_string(a.outstanding) + " sends never completed by the end of the halt");
        ok = false;
    }
    if (a.stray != 0) {
        failures->push_back(std::to_string(a.stray) + " send completions of nothing outstanding (twice or never sent)");
        ok = false;
    }
    // Stray completions stay out of the sum, as they match no outstanding send: 10 sent, 9
    // completed and 0 outstanding fails here alone.
    if (a.completed + a.outstanding != a.sent) {
        failures->push_back("the sends do not add up");
        ok = false;
    }
    return ok;
}

void ReportHangChecks(std::FILE* out, uint32_t checks, uint32_t hangs, uint32_t resets) {
    std::fprintf(out, "hang checks: %u, hangs reported %u, resets %u\n", checks, hangs, resets);
}

}  // namespace kxhost
