// The workspace calls the server-mode router makes for the page: module calls, accounts, projects and
// purchase sheets. Each runs through authenticated(), so it takes part in renewal and replay.

#include "common/locale_text.h"
#include "common/json_reads.h"
#include "remote/remote_workspace.h"

#include <algorithm>
#include <utility>

namespace zel {
namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A server module: ASCII letters only, at least one.
bool isModuleName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), isAsciiLetter);
}

// A purchase sheet id as a path component: 1 to 80 ASCII letters, digits and "-".
bool isSheetId(std::string_view id) {
    return !id.empty() && id.size() <= 80 && std::all_of(id.begin(), id.end(), [](char c) {
        return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '-';
    });
}

}  // namespace

Task<json::object> RemoteWorkspace::native(std::string module, std::string action, json::object payload) {
    const auto self = shared_from_this();
    if (!isModuleName(module)) throw Failure::configuration();
    json::object body;
    body["action"] = std::move(action);
    body["payload"] = std::move(payload);
    co_return co_await authenticated("POST", "/native/" + module, std::move(body));
}

Task<json::object> RemoteWorkspace::accounts(std::optional<json::object> account) {
    const auto self = shared_from_this();
    if (!account) co_return co_await authenticated("GET", "/accounts", std::nullopt);
    co_return co_await authenticated("POST", "/accounts", std::move(account));
}

Task<json::object> RemoteWorkspace::projects(std::string action, json::object payload) {
    const auto self = shared_from_this();
    if (action == "load") co_return co_await authenticated("GET", "/projects", std::nullopt);
    if (action == "add") co_return co_await authenticated("POST", "/projects", std::move(payload));
    throw Failure::unsupported();
}

Task<json::object> RemoteWorkspace::purchases(std::string action, json::object payload) {
    const auto self = shared_from_this();
    if (action == "load" || action == "syncMembers")
        co_return co_await authenticated("GET", "/purchase-sheets", std::nullopt);
    json::value* sheetValue = payload.if_contains("sheet");
    if (action != "save" || !sheetValue || !sheetValue->is_object()) throw Failure::unsupported();
    json::object sheet = std::move(sheetValue->get_object());

    // The sheet goes to the server project of the same project key.
    const json::object list = co_await projects("load", json::object());
    const json::array* rows = common::objectList(list, "projects");
    const std::string wanted = common::projectKey(common::textOrEmpty(sheet, "project"));
    const json::object* project = nullptr;
    if (rows) {
        for (const json::value& row : *rows) {
            if (common::projectKey(common::textOrEmpty(row.get_object(), "name")) == wanted) {
                project = &row.get_object();
                break;
            }
        }
    }
    if (!project) throw Failure::project();
    if (const json::value* projectId = project->if_contains("id"))
        sheet["projectId"] = *projectId;
    else
        sheet.erase("projectId");

    const std::string id(common::textOrEmpty(sheet, "id"));
    if (!id.empty()) {
        if (!isSheetId(id)) throw Failure::configuration();
        if (!common::integer(sheet.if_contains("revision"))) throw Failure::invalidResponse();
        co_return co_await authenticated("PUT", "/purchase-sheets/" + id, std::move(sheet));
    }
    // A new sheet: the server tells a repeated creation apart by its mutation id.
    if (!common::text(sheet, "clientMutationId")) throw Failure::invalidResponse();
    co_return co_await authenticated("POST", "/purchase-sheets", std::move(sheet));
}

}  // namespace zel
