// The events the operating system is told of, printed as they happen: each native Wi-Fi status indication
// that says something about the connection (association and connection completions, roaming start and
// completion, disassociation with its reason, a TKIP MIC failure) and each change of the link state or its
// speed, with the virtual time of the indication. Beacon loss reaches the stack as a roaming start or a
// disassociation whose status says the association was lost or the access point is unreachable.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/ndis/nbl_host.h"

namespace kxhost {

class Host;

// One indication in words ("disassociation from 02:4b:58:a0:00:01: 0x0001000f (deauthenticated by the
// peer: reason 15 (4-way handshake timeout))"); empty for an indication the timeline leaves out.
std::string DescribeIndication(const kxsim::StatusIndicationRecord& record);

class OsTimeline {
  public:
    // Prints to `out` from now on, times counted from `start` (virtual time, 100 ns), each event behind
    // `prefix` (the adapter's name, "b: ", as one of several).
    OsTimeline(Host& host, std::FILE* out, uint64_t start, std::string prefix = {});
    ~OsTimeline();
    OsTimeline(const OsTimeline&) = delete;
    OsTimeline& operator=(const OsTimeline&) = delete;

    // Prints nothing more (the halt's indications are not the run's).
    void Stop();
    // What the line of an association completion adds about the address it names ("xx:xx:xx:xx:xx:xx"; empty:
    // nothing), as the run knows its radios.
    void SetAddressNote(std::function<std::string(const std::string& mac)> note) { note_ = std::move(note); }
    // What was printed, in order ("T s: PREFIXtext" without the indent).
    const std::vector<std::string>& Events() const { return events_; }

  private:
    void Take(const kxsim::StatusIndicationRecord& record);

    Host& host_;
    std::FILE* out_;
    uint64_t start_;
    std::string prefix_;
    uint64_t observer_ = 0;
    bool linkKnown_ = false;
    uint32_t linkState_ = 0;
    uint64_t linkSpeed_ = 0;
    std::vector<std::string> events_;
    std::function<std::string(const std::string&)> note_;
};

}  // namespace kxhost
