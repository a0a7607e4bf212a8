#pragma once
// The reply array most page objects expect: [id, ok, result].

#include "platform/json.h"

#include <string>

namespace zel {

// The result is moved in: an initializer list would copy a whole register view.
json::array replyOf(const std::string& id, bool ok, json::value result);

}  // namespace zel
