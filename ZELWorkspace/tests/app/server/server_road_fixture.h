#pragma once
// An application delegate in a server mode whose workspace client talks to a scripted server: the test sees
// every request the page's messages cause and every answer the page receives.

#include "app/support/app_fixture.h"
#include "crm/crm_bridge.h"
#include "tests/remote/support/remote_workspace_rig.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zel::test {

enum class ServerMode { staging, live };

// A CRM client that only counts its sign-outs.
class CountingCrm final : public CrmBridge {
public:
    int logouts = 0;
    Task<void> logout() override {
        ++logouts;
        co_return;
    }
};

struct ServerRoad {
    testing::AppFixture fixture;
    WorkspaceRig rig;
    int crmClientsAsked = 0;
    std::shared_ptr<CountingCrm> crm = std::make_shared<CountingCrm>();
    // Declared last, so destroyed first: the rig then ends the requests left waiting, whose tasks find the
    // delegate gone.
    std::unique_ptr<AppDelegate> app;

    explicit ServerRoad(ServerMode mode) {
        if (mode == ServerMode::staging) {
            fixture.arguments = {"--server-staging"};
        } else {
            fixture.writeDeployment(R"({"dataMode":"server","apiBaseURL":"https://workspace-test.zel.ro"})");
        }
        fixture.factories.remoteWorkspace = [this](auto&&...) { return rig.workspace; };
        fixture.factories.crmBridge = [this](auto&&...) -> std::shared_ptr<CrmBridge> {
            ++crmClientsAsked;
            return crm;
        };
        app = fixture.launch();
        fixture.ui.webView.scripts.clear();
    }
    ServerRoad(const ServerRoad&) = delete;
    ServerRoad& operator=(const ServerRoad&) = delete;

    // Answers every request at once: with status 200 and `body` for a request whose description
    // (WorkspaceRig::describe) is `line`, else with status 200 and {"served": "METHOD /path"}.
    void answerAll(std::vector<std::pair<std::string, std::string>> answers = {}) {
        rig.server->respond([answers = std::move(answers)](const http::Request& request) {
            const std::string line = WorkspaceRig::describe(request);
            for (const auto& [known, body] : answers)
                if (line == known) return jsonResponse(200, body, request.url);
            json::object served;
            served["served"] = request.method + ' ' + request.url.substr(WorkspaceRig::base.size());
            return jsonResponse(200, *json::serialize(served), request.url);
        });
    }

    void post(std::string_view name, std::string_view body) {
        app->didReceiveScriptMessage(name, json::parse(body).value());
    }
    std::vector<std::string>& scripts() { return fixture.ui.webView.scripts; }

    // The argument list of the one answer evaluated so far, which must go to `pageCall`
    // ("window.zelAuth?.resolveResponse"); null when there is not exactly one answer to it.
    json::value onlyAnswer(std::string_view pageCall) {
        if (scripts().size() != 1) {
            ADD_FAILURE() << scripts().size() << " answers";
            return nullptr;
        }
        const std::string& script = scripts().front();
        const std::string prefix = std::string(pageCall) + "(...";
        if (script.rfind(prefix, 0) != 0 || script.back() != ')') {
            ADD_FAILURE() << script;
            return nullptr;
        }
        return json::parse(std::string_view(script).substr(prefix.size(), script.size() - prefix.size() - 1)).value();
    }
};

}  // namespace zel::test
