#pragma once
// The CRM client of one signed-in account.

#include "platform/task.h"
#include "platform/url.h"

#include <optional>
#include <string_view>

namespace zel {

class CrmBridge {
public:
    virtual ~CrmBridge() = default;

    // Ends this account's CRM session: forgets its tokens and tells the server; never fails.
    virtual Task<void> logout() = 0;

    // The whole id matches "^[a-z0-9][a-z0-9-]{0,39}$".
    static bool validAccount(std::string_view accountId);
    // An address with a host whose scheme is https, or http for a local host ("127.0.0.1", "localhost", "*.test").
    static bool validBase(const std::optional<Url>& base);
};

}  // namespace zel
