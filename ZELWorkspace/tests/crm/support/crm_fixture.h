#pragma once
// A CRM bridge on a scripted HTTP client with vaults in memory, and helpers to run its operations.

#include "crm/crm_bridge.h"
#include "platform/json.h"
#include "platform/url.h"
#include "remote/remote_workspace_failure.h"
#include "tests/support/failing_vault.h"
#include "tests/support/scripted_http_client.h"
#include "tests/support/main_loop.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace zel {

inline void PrintTo(const CrmFailure& failure, std::ostream* out) { *out << '"' << failure.description() << '"'; }

namespace test {

inline constexpr std::string_view crmBase = "https://crm.test/base";
inline constexpr std::string_view crmApi = "https://crm.test/base/api/workspace/";


struct CrmFixture {
    std::shared_ptr<ScriptedHttpClient> client = std::make_shared<ScriptedHttpClient>();
    std::shared_ptr<FailingVault> vault = std::make_shared<FailingVault>();
    std::shared_ptr<FailingVault> remembered = std::make_shared<FailingVault>();
    std::shared_ptr<CrmBridge> bridge = CrmBridge::create(Url::parse(crmBase), vault, remembered, client);

    // A session kept from an earlier run.
    void keepSession(std::string token = "zcrm1_kept") { vault->stored = std::move(token); }

    // Every later request is answered at once by `answer` (given the path after "api/workspace/").
    void respond(std::function<http::Response(const std::string& path, const http::Request&)> answer) {
        client->respond([answer = std::move(answer)](const http::Request& request) {
            return answer(pathOf(request), request);
        });
    }
    // Every later request waits for the test.
    void hold() { client->respond({}); }

    static std::string pathOf(const http::Request& request) {
        std::string url = request.url;
        if (url.starts_with(crmApi)) url.erase(0, crmApi.size());
        return url;
    }
};

inline http::Response answer(int status, std::string body = "{}") {
    return jsonResponse(status, std::move(body), std::string(crmApi));
}

inline json::object bodyOf(const http::Request& request) {
    std::optional<json::value> parsed = json::parse(request.body.value_or(""));
    return parsed && parsed->is_object() ? parsed->get_object() : json::object{};
}

inline std::optional<std::string> headerOf(const http::Request& request, std::string_view name) {
    http::Response lookup;
    lookup.headers = request.headers;
    return lookup.header(name);
}

inline json::value parsed(std::string_view text) { return *json::parse(text); }

// The CrmFailure a task ends with, or nothing (and a test failure) when it ends otherwise.
template <class T>
std::optional<CrmFailure> failureOf(Task<T> task);

template <class Call>
std::optional<CrmFailure> failureOfCall(Call call) {
    try {
        call();
    } catch (const CrmFailure& failure) {
        return failure;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "another error: " << other.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "expected a failure";
    return std::nullopt;
}

template <class T>
std::optional<CrmFailure> failureOf(Task<T> task) {
    return failureOfCall([&task] { runSync(std::move(task)); });
}

// A task started now, whose end the test looks at later while it drives the main loop.
template <class T>
struct Started {
    bool done = false;
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    std::exception_ptr error;

    std::optional<CrmFailure> failure() const {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const CrmFailure& failure) {
            return failure;
        } catch (...) {
        }
        return std::nullopt;
    }
};

template <class T>
std::shared_ptr<Started<T>> start(Task<T> task) {
    auto started = std::make_shared<Started<T>>();
    spawn([](Task<T> work, std::shared_ptr<Started<T>> into) -> Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(work);
                into->value.emplace();
            } else {
                into->value.emplace(co_await std::move(work));
            }
        } catch (...) {
            into->error = std::current_exception();
        }
        into->done = true;
    }(std::move(task), started));
    return started;
}

}  // namespace test
}  // namespace zel
