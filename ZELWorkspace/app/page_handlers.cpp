/*
 * Finds a handler's row by its name, and gives for each registered row the page call that its
 * answers evaluate, put together from the row's answer kind.
 */
#include "app/page_handlers.h"

#include <string>

namespace zel::handlers {
namespace {

std::string callOf(const PageHandler& handler) {
    switch (handler.answer) {
        case Answer::none: return {};
        case Answer::resolveResponse: return "window." + std::string(handler.pageObject) + ".resolveResponse";
        case Answer::function: return "window." + std::string(handler.answerFunction);
    }
    return {};
}

}  // namespace

const PageHandler* find(std::string_view name) {
    for (const PageHandler* handler : registered)
        if (handler->name == name) return handler;
    return nullptr;
}

std::string_view pageCall(const PageHandler& handler) {
    // Built once for the run: every answer of a register request reads it.
    static const std::array<std::string, registered.size()> calls = [] {
        std::array<std::string, registered.size()> built;
        for (std::size_t i = 0; i < registered.size(); ++i) built[i] = callOf(*registered[i]);
        return built;
    }();
    // The row is matched by address, not by name, so a copy of a registered row gets the empty
    // view. A returned view points into the static strings and stays valid.
    for (std::size_t i = 0; i < registered.size(); ++i)
        if (registered[i] == &handler) return calls[i];
    return {};
}

}  // namespace zel::handlers
