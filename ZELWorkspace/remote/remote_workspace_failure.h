#pragma once
// The workspace client's own failures and the texts the page shows for them. The session vaults of both
// HTTP clients fail with the storage case too.

#include <exception>
#include <string>

namespace zel {

class RemoteWorkspaceFailure : public std::exception {
public:
    enum class Kind {
        http,             // the server's status and its own error text, or a fixed text
        configuration,    // a base address or request path the client refuses
        storage,          // a session vault failed
        sessionChanged,   // the session moved while the request was in flight
        invalidResponse,  // an answer the client cannot use
        unauthenticated,  // the server refused the token (401)
        restored,         // the session was renewed; the user repeats the action
        project,          // an unknown project
        unsupported,      // not available against the test instance
    };

    static RemoteWorkspaceFailure http(int status, std::string text);
    static RemoteWorkspaceFailure configuration() { return RemoteWorkspaceFailure(Kind::configuration); }
    static RemoteWorkspaceFailure storage() { return RemoteWorkspaceFailure(Kind::storage); }
    static RemoteWorkspaceFailure sessionChanged() { return RemoteWorkspaceFailure(Kind::sessionChanged); }
    static RemoteWorkspaceFailure invalidResponse() { return RemoteWorkspaceFailure(Kind::invalidResponse); }
    static RemoteWorkspaceFailure unauthenticated() { return RemoteWorkspaceFailure(Kind::unauthenticated); }
    static RemoteWorkspaceFailure restored() { return RemoteWorkspaceFailure(Kind::restored); }
    static RemoteWorkspaceFailure project() { return RemoteWorkspaceFailure(Kind::project); }
    static RemoteWorkspaceFailure unsupported() { return RemoteWorkspaceFailure(Kind::unsupported); }

    Kind kind() const noexcept { return kind_; }
    // The HTTP status of the http case; 0 for every other case.
    int status() const noexcept { return status_; }
    // The text shown to the user.
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const RemoteWorkspaceFailure& a, const RemoteWorkspaceFailure& b) {
        return a.kind_ == b.kind_ && a.status_ == b.status_ && a.description_ == b.description_;
    }

private:
    explicit RemoteWorkspaceFailure(Kind kind);
    RemoteWorkspaceFailure(Kind kind, int status, std::string description)
        : kind_(kind), status_(status), description_(std::move(description)) {}

    Kind kind_;
    int status_ = 0;
    std::string description_;
};

}  // namespace zel
