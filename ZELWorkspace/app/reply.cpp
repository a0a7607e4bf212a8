#include "app/reply.h"

namespace zel {

json::array replyOf(const std::string& id, bool ok, json::value result) {
    // In the result's own storage (a request's arena), so that moving the result in does not copy it.
    json::array reply(result.storage());
    reply.reserve(3);
    reply.emplace_back(id);
    reply.emplace_back(ok);
    reply.emplace_back(std::move(result));
    return reply;
}

}  // namespace zel
