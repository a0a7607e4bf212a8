#pragma once
// The one renewal of a session in flight, kept the same way by the workspace client and the CRM client.
//
// Whoever needs a renewed token while a renewal runs waits for that one and receives its token or its failure,
// so requests rejected together cause one sign-in. Only the caller that started a renewal lets it go, once it
// has ended, and only while it is still the one held: a sign-in or sign-out drops it meanwhile, and the newer
// session may hold a renewal of its own by then.
//
// A renewal that has ended yet is still held lost that caller (its frame was destroyed while it waited, so
// nobody let the renewal go). It is not in flight: its token may since have been rejected and its failure
// belongs to that moment, so a later caller starts a new renewal rather than receive that outcome for ever.

#include "platform/task.h"

#include <functional>
#include <string>

namespace zel {

class SessionRenewal {
public:
    // The token of the renewal in flight, or else of the renewal that `start` returns, started now. What
    // `start` itself throws (no login to renew with) passes on, and nothing is then held.
    Task<std::string> token(std::function<Task<std::string>()> start);

    // A sign-in or sign-out: the running renewal is not cancelled (the session's generation check discards
    // what it brings), but no later caller waits for it.
    void drop() noexcept { running_ = {}; }

private:
    SharedTask<std::string> running_;
};

}  // namespace zel
