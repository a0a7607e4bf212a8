#include "app/reply.h"

namespace zel {

json::array replyOf(const std::string& id, bool ok, json::value result) {
    json::array reply;
    reply.reserve(3);
    reply.emplace_back(id);
    reply.emplace_back(ok);
    reply.emplace_back(std::move(result));
    return reply;
}

}  // namespace zel
