// Why a version check found no newest version, in a few words the dialog can
// show: "no network: ...", "unknown host: ...", "server not reachable: ...",
// "time-out: ...", "bad answer: ...".
#pragma once

#include <functional>
#include <vector>

#include <QString>

#include "http_get.h"

namespace fw {

// One failed attempt of the check.
struct AttemptFailure {
    HttpGet::Failure kind = HttpGet::Failure::None;
    QString host;
    QString error;  // the reason as logged
};

// The failure to show for a check whose attempts all failed (at least one).
// A server that answered wrongly or stopped answering says more than an
// address that did not answer at all, so the last bad answer or time-out
// wins; otherwise the last attempt speaks.
// When nothing answered and the computer has no network at all, the
// failure is "no network".
QString describe_check_failure(const std::vector<AttemptFailure>& attempts, bool network_present);

// True when some network interface other than loopback is up, running and
// has an address.
bool network_present();

// The probe the version check uses; tests replace it.
using NetworkProbe = std::function<bool()>;

}  // namespace fw
