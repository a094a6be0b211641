// The maker's utility in scenario runs (scenario_utility.h).
#include "host/scenario_utility.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "host/host.h"
#include "host/os_scan.h"
#include "platform/kernel/sim_kernel.h"

namespace kxhost {

namespace {

std::string& KeylogPath() {
    static std::string path;
    return path;
}

constexpr uint32_t kWscPinMode = 0x10000000;
constexpr uint32_t kWscPbcMode = 0x20000000;
constexpr uint32_t kWscStatusConfigured = 15;
constexpr uint32_t kWscStatusPbcOverlap = 0x101;
// The registration failed (a refused message, the peer's EAP-Failure, the walk time): the session is over.
constexpr uint32_t kWscStatusEapFailed = 0x204;
constexpr size_t kProfileSize = 124;

void PutLe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Le32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

}  // namespace

double UtilityContext::Now() const { return static_cast<double>(kxsim::Now() - start) / 1e7; }

Bytes WscModeRecord(uint32_t mode, const std::string& pin, const std::string& ssid, const kxpeer::Mac& bssid,
                    uint8_t channel, uint8_t role) {
    Bytes r(kWscModeRecordLength, 0);
    PutLe32(r, 0, mode);
    if (pin.size() == 8) {
        std::copy(pin.begin(), pin.end(), r.begin() + 4);
    } else if (pin.size() == 4) {
        std::fill(r.begin() + 4, r.begin() + 8, 0xFF);
        std::copy(pin.begin(), pin.end(), r.begin() + 8);
    }
    const size_t n = std::min<size_t>(ssid.size(), 32);
    PutLe32(r, 12, static_cast<uint32_t>(n));
    std::copy_n(ssid.begin(), n, r.begin() + 16);
    std::copy(bssid.begin(), bssid.end(), r.begin() + 48);
    r[54] = channel;
    r[55] = role;
    return r;
}

WpsKeylogScope::WpsKeylogScope(const std::string& path) : before_(KeylogPath()) { KeylogPath() = path; }

WpsKeylogScope::~WpsKeylogScope() { KeylogPath() = before_; }

bool LogWpsCredential(const WpsCredential& c) {
    const std::string& path = KeylogPath();
    if (path.empty() || c.key.empty()) return true;
    const bool hex = c.key.size() == 64 && std::all_of(c.key.begin(), c.key.end(), [](char ch) {
                         return std::isxdigit(static_cast<unsigned char>(ch));
                     });
    std::FILE* f = std::fopen(path.c_str(), "a");
    if (f == nullptr) return false;
    const bool ok = std::fprintf(f, "%s %s:%s\n", hex ? "wpa-psk" : "wpa-pwd", c.key.c_str(), c.ssid.c_str()) > 0;
    return std::fclose(f) == 0 && ok;
}

std::optional<WpsCredential> ReadWpsProfile(const Bytes& table) {
    if (table.size() < 4 + kProfileSize) return std::nullopt;
    const uint32_t count = Le32(table, 0);
    if (count == 0 || count > 8) return std::nullopt;
    const size_t p = 4;
    const uint32_t ssidLength = Le32(table, p);
    const uint32_t keyLength = Le32(table, p + 48);
    if (ssidLength > 32 || keyLength > 64) return std::nullopt;
    WpsCredential c;
    c.ssid.assign(table.begin() + static_cast<long>(p + 4), table.begin() + static_cast<long>(p + 4 + ssidLength));
    c.authType = Le32(table, p + 36);
    c.encrType = Le32(table, p + 40);
    c.key.assign(table.begin() + static_cast<long>(p + 52), table.begin() + static_cast<long>(p + 52 + keyLength));
    std::copy_n(table.begin() + static_cast<long>(p + 116), 6, c.mac.begin());
    // The operating system's profile of the credential: WPA2-PSK or WPA-PSK with a passphrase, or open.
    const bool passphrase = c.key.size() >= 8 && c.key.size() <= 63;
    if ((c.authType & 0x0020) != 0 && passphrase) {
        c.security = "wpa2-psk";
    } else if ((c.authType & 0x0002) != 0 && passphrase) {
        c.security = "wpa-psk";
    } else if (c.authType == 0x0001 && (c.encrType & 0x0002) == 0) {
        c.security = "open";
    }
    return c;
}

namespace {

// One utility's registration under way: its start, the status it last read and why its wait ended.
struct WpsRun {
    WpsRequest* req;
    WpsOutcome outcome;
    bool waiting = false;  // the mode request was taken: the status is polled
    uint64_t startedAt = 0, until = 0;
    uint32_t status = 0;
};

// The mode request (after a scan for a PIN registration, which joins the access point by its BSSID).
void StartWps(WpsRun& run) {
    UtilityContext& u = *run.req->u;
    const ScenarioAction& act = *run.req->act;
    const bool pin = act.method == "pin";
    // The line is said whole once the mode request is answered (what the stack is told meanwhile comes first).
    char head[160];
    std::snprintf(head, sizeof(head), "  %.3f s: %swps %s as %s", u.Now(), u.prefix.c_str(),
                  pin ? "PIN" : "push button", act.role.c_str());
    std::string line = head;
    if (run.req->bssid) {
        std::snprintf(head, sizeof(head), " with %s (channel %u)", kxpeer::MacText(*run.req->bssid).c_str(),
                      run.req->channel);
        line += head;
    }
    if (pin) {
        // The registration joins the access point by its BSSID: the utility scans first, so that the driver's
        // scan table has it.
        const OsScanOutcome s = OsScan(u.host, u.os, BuildScanRequest(1, 3, {""}), kxsim::Ms(10500));
        std::snprintf(head, sizeof(head), ": scan %s, %zu network%s", s.confirmed ? "confirmed" : "not confirmed",
                      s.networks.size(), s.networks.size() == 1 ? "" : "s");
        line += head;
    }
    const Bytes record =
        WscModeRecord(pin ? kWscPinMode : kWscPbcMode, act.pin, "", run.req->bssid.value_or(kxpeer::Mac{}),
                      static_cast<uint8_t>(run.req->channel), 1);
    const OidResult r = u.os.Set(kZevOidSetWscMode, record);
    std::fprintf(u.out, "%s; ZEV_OID_N6_SET_WSC_MODE answered 0x%08x (%s)\n", line.c_str(),
                 static_cast<unsigned>(r.status), NdisStatusName(r.status));
    if (r.status != 0) {
        run.outcome.failures.push_back(std::string("wps: ZEV_OID_N6_SET_WSC_MODE refused with ") +
                                       NdisStatusName(r.status));
        return;
    }
    run.waiting = true;
    run.startedAt = kxsim::Now();
    run.until = std::min(u.end, run.startedAt + kxsim::Sec(120));
}

// One look at the registration's status: true while the utility waits on.
bool PollWps(WpsRun& run) {
    UtilityContext& u = *run.req->u;
    if (u.host.Removed()) return false;
    const OidResult st = u.os.Query(kZevOidQueryWscStatus, 4);
    if (st.status == 0 && st.bytesWritten >= 4) {
        run.status = Le32(st.buffer, 0) & 0x0FFFFFFF;
        if (run.status == kWscStatusConfigured || run.status == kWscStatusPbcOverlap ||
            run.status == kWscStatusEapFailed)
            return false;
    }
    return kxsim::Now() < run.until;
}

// The wait is over: the credential read and taken, or why there is none.
void FinishWps(WpsRun& run) {
    UtilityContext& u = *run.req->u;
    WpsOutcome& o = run.outcome;
    const uint32_t status = run.status;
    if (status != kWscStatusConfigured) {
        // Why the wait ended: the registration's own end (an overlap, a failure), the walk time, or the run's
        // end first.
        const char* when = u.host.Removed()                               ? "the device was removed"
                           : status == kWscStatusPbcOverlap               ? "the registration ended"
                           : status == kWscStatusEapFailed                ? "the registration failed"
                           : run.until == run.startedAt + kxsim::Sec(120) ? "no credential within the walk time (120 s)"
                                                                          : "no credential by the end of the run";
        std::fprintf(u.out, "  %.3f s: %swps: %s: last status %s\n", u.Now(), u.prefix.c_str(), when,
                     WpsStatusText(status).c_str());
        o.failures.push_back(std::string("wps: ") + when + ": last status " + WpsStatusText(status));
        return;
    }
    const OidResult pr = u.os.Query(kZevOidQueryWscProfile, kWscProfileTableLength);
    const std::optional<WpsCredential> c = pr.status == 0 ? ReadWpsProfile(pr.buffer) : std::nullopt;
    // The utility tells the driver it has taken the profile.
    const OidResult done = u.os.Set(kZevOidSetWscGetprofileComplete, {});
    std::fprintf(u.out, "  %.3f s: %swps: credential after %.3f s: ", u.Now(), u.prefix.c_str(),
                 static_cast<double>(kxsim::Now() - run.startedAt) / 1e7);
    if (!c) {
        std::fprintf(u.out, "ZEV_OID_N6_QUERY_WSC_PROFILE answered 0x%08x (%s), no credential in it\n",
                     static_cast<unsigned>(pr.status), NdisStatusName(pr.status));
        o.failures.push_back("wps: the profile holds no credential");
        return;
    }
    // The key itself stays out of the timeline.
    std::fprintf(u.out,
                 "\"%s\", authentication 0x%04x, encryption 0x%04x, a key of %zu characters; "
                 "ZEV_OID_N5_SET_WSC_GETPROFILE_COMPLETE answered 0x%08x (%s)\n",
                 c->ssid.c_str(), c->authType, c->encrType, c->key.size(), static_cast<unsigned>(done.status),
                 NdisStatusName(done.status));
    if (c->security.empty()) {
        o.failures.push_back("wps: the credential fits no profile the operating system connects with");
        return;
    }
    if (!LogWpsCredential(*c)) o.failures.push_back("wps: the key log cannot be written");
    o.credential = c;
}

}  // namespace

std::vector<WpsOutcome> RunWpsTogether(std::vector<WpsRequest>& reqs) {
    std::vector<WpsRun> runs;
    for (WpsRequest& r : reqs) runs.push_back(WpsRun{&r, {}, false, 0, 0, 0});
    for (WpsRun& run : runs) StartWps(run);
    // Each utility polls its registration's status every 100 ms until the credential is there, the walk time
    // ends, the push button met another registrar, or the registration failed (a wrong PIN: the session is
    // over); virtual time runs for every adapter meanwhile.
    for (;;) {
        uint64_t next = UINT64_MAX;
        for (const WpsRun& run : runs)
            if (run.waiting) next = std::min(next, run.until);
        if (next == UINT64_MAX) break;
        reqs.front().u->runTo(std::min(next, kxsim::Now() + kxsim::Ms(100)));
        for (WpsRun& run : runs) {
            if (!run.waiting || PollWps(run)) continue;
            run.waiting = false;
            FinishWps(run);
        }
    }
    std::vector<WpsOutcome> out;
    for (WpsRun& run : runs) out.push_back(std::move(run.outcome));
    return out;
}

WpsOutcome RunWps(UtilityContext& u, const ScenarioAction& act, std::optional<kxpeer::Mac> bssid, unsigned channel) {
    std::vector<WpsRequest> one{{&u, &act, bssid, channel}};
    return std::move(RunWpsTogether(one).front());
}

Bytes DlsParamRecord(const kxpeer::Mac& peer, uint16_t timeout) {
    Bytes r(12, 0);
    r[0] = static_cast<uint8_t>(timeout);
    r[1] = static_cast<uint8_t>(timeout >> 8);
    std::copy(peer.begin(), peer.end(), r.begin() + 4);
    r[11] = 1;
    return r;
}

kxpeer::wsc::SessionConfig WpsRegistrarOf(const ScenarioPeer& p, bool* selected) {
    namespace wsc = kxpeer::wsc;
    wsc::SessionConfig rc;
    const bool pbc = p.wpsRegistrar == "pbc";
    rc.pin = pbc ? "00000000" : p.wpsPin;
    rc.passwordId = pbc ? wsc::kPasswordIdPushButton : wsc::kPasswordIdPin;
    wsc::Credential cred;
    cred.ssid = kxpeer::Bytes(p.ssid.begin(), p.ssid.end());
    cred.networkKey = kxpeer::Bytes(p.passphrase.begin(), p.passphrase.end());
    rc.credentials = {cred};
    *selected = pbc;
    return rc;
}

}  // namespace kxhost
