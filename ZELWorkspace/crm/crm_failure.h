#pragma once
// The CRM client's own failures and the texts the page shows for them.

#include <exception>
#include <string>

namespace zel {

class CrmFailure : public std::exception {
public:
    enum class Kind {
        rejected,        // the CRM (or a local check with a text of its own) refused; carries the text shown
        unexpected,      // an HTTP status the client does not handle
        unavailable,     // no usable CRM for this installation or account
        unauthorized,    // no session, or the session expired
        sessionChanged,  // a sign-in or sign-out happened while the request was in flight
        restored,        // the session was renewed; the user repeats the action
        invalidRequest,  // a path, query or payload the client does not send
        network,         // the CRM could not be reached, or its answer is unusable
        tooLarge,        // an answer or a file over its limit
        storage,         // kept for completeness: the client reports a failing vault with the vault's own failure
    };

    static CrmFailure rejected(std::string text) { return CrmFailure(Kind::rejected, 0, std::move(text)); }
    static CrmFailure unexpected(int status);
    static CrmFailure unavailable() { return CrmFailure(Kind::unavailable); }
    static CrmFailure unauthorized() { return CrmFailure(Kind::unauthorized); }
    static CrmFailure sessionChanged() { return CrmFailure(Kind::sessionChanged); }
    static CrmFailure restored() { return CrmFailure(Kind::restored); }
    static CrmFailure invalidRequest() { return CrmFailure(Kind::invalidRequest); }
    static CrmFailure network() { return CrmFailure(Kind::network); }
    static CrmFailure tooLarge() { return CrmFailure(Kind::tooLarge); }
    static CrmFailure storage() { return CrmFailure(Kind::storage); }

    Kind kind() const noexcept { return kind_; }
    // The HTTP status of the unexpected case; 0 for every other case.
    int status() const noexcept { return status_; }
    // The text shown to the user.
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const CrmFailure& a, const CrmFailure& b) {
        return a.kind_ == b.kind_ && a.status_ == b.status_ && a.description_ == b.description_;
    }

private:
    explicit CrmFailure(Kind kind);
    CrmFailure(Kind kind, int status, std::string description)
        : kind_(kind), status_(status), description_(std::move(description)) {}

    Kind kind_;
    int status_ = 0;
    std::string description_;
};

}  // namespace zel
