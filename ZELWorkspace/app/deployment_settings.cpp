/*
 * Reads the deployment settings file and words, one line per problem, what in it will not take
 * effect and what the program does instead. A missing, unreadable or non-object file becomes an
 * empty object with one line, so callers can look keys up in either case. The object is then
 * searched for unknown keys and passed through the server, CRM and update checks, which append to
 * one shared list and change no setting. The tests for addresses and versions are borrowed from
 * the transport, CRM and update code.
 */
#include "app/deployment_settings.h"

#include "app/json_files.h"
#include "common/json_kind.h"
#include "crm/crm_bridge.h"
#include "remote/workspace_transport.h"
#include "updates/app_update_schedule.h"
#include "updates/update_settings.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace zel::app {
namespace {

// A key read by a check below must also stand here, or it would be reported as ignored although it
// is used. The message in deploymentProblems spells out the same four names.
constexpr std::array<std::string_view, 4> knownKeys{"dataMode", "apiBaseURL", "crmBaseURL", "updates"};
constexpr std::string_view withoutSettings =
    "the program runs without them: local mode (unless server staging is asked for), the CRM address only from "
    "ZEL_CRM_BASE_URL, no updates";
constexpr std::string_view noServerClient =
    "there is no server client, so the page's requests in server live mode go unanswered until its own "
    "time-out ends them";
constexpr std::string_view crmOff = "the CRM stays off";
// Puts into words what CrmBridge::validBase accepts, so the two have to change together.
constexpr std::string_view crmRule = "an https address, or http to localhost, 127.0.0.1 or a \".test\" host";

void checkServerMode(const json::object& settings, const DeploymentContext& context, std::vector<std::string>& lines) {
    const auto* mode = settings.if_contains("dataMode");
    // Only the exact text "server" counts: "Server" or true is reported below and leaves the
    // program in local mode.
    const bool live = mode && mode->is_string() && mode->get_string() == "server";
    if (context.serverStaging) return;  // staging decides the mode and its server
    if (mode && !live) {
        lines.push_back(fileProblemLine(context.file,
                                        "\"dataMode\" is " + common::described(*mode) +
                                            ", and only \"server\" selects server live mode",
                                        "the program runs in local mode"));
    }
    const auto* address = settings.if_contains("apiBaseURL");
    if (!live) {
        // Told only when the mode is absent; a wrong mode already has its line, and one cause
        // should not give two.
        if (address && !mode)
            lines.push_back(fileProblemLine(context.file,
                                            "\"apiBaseURL\" is read only in server live mode (\"dataMode\": "
                                            "\"server\"), which is not set",
                                            "the program runs in local mode"));
        return;
    }
    // From here the mode is live, so an address is required. A missing one, one of the wrong type
    // and one the transport refuses each get their own wording.
    if (!address || !address->is_string()) {
        lines.push_back(fileProblemLine(
            context.file,
            "\"dataMode\" is \"server\" but \"apiBaseURL\" is " +
                (address ? std::string(common::kindOf(*address)) + ", not a text" : std::string("missing")),
            noServerClient));
    } else if (auto refusal = WorkspaceTransport::baseRefusal(address->get_string(), context.serverHosts)) {
        lines.push_back(fileProblemLine(context.file, "\"apiBaseURL\" is refused: " + *refusal, noServerClient));
    }
}

void checkCrm(const json::object& settings, const DeploymentContext& context, std::vector<std::string>& lines) {
    const auto* address = settings.if_contains("crmBaseURL");
    if (address && address->is_string()) {
        const auto url = Url::parse(address->get_string());
        if (!url)
            lines.push_back(fileProblemLine(context.file, "\"crmBaseURL\" is not an address",
                                            std::string(crmOff) + " (ZEL_CRM_BASE_URL is not consulted)"));
        else if (!CrmBridge::validBase(url))
            lines.push_back(fileProblemLine(context.file, "\"crmBaseURL\" is not " + std::string(crmRule), crmOff));
        // A text in the file settles the matter even when it is refused: the environment variable
        // is not a fallback for a bad address.
        return;
    }
    // A value that is not a text does fall through to the variable, so "crmBaseURL": 5 beside a
    // bad ZEL_CRM_BASE_URL gives two lines.
    if (address)
        lines.push_back(fileProblemLine(context.file,
                                        "\"crmBaseURL\" is " + std::string(common::kindOf(*address)) + ", not a text",
                                        "it is ignored, and the CRM address comes from ZEL_CRM_BASE_URL"));
    // An empty variable counts as unset and gives no line.
    if (context.crmVariable && !context.crmVariable->empty() &&
        !CrmBridge::validBase(Url::parse(*context.crmVariable)))
        lines.push_back("ZEL: ZEL_CRM_BASE_URL is not " + std::string(crmRule) + "; " + std::string(crmOff) + ".");
}

void checkUpdates(const json::object& settings, const DeploymentContext& context, std::vector<std::string>& lines) {
    const auto* updates = settings.if_contains("updates");
    if (!updates) return;
    if (!updates->is_object()) {
        lines.push_back(fileProblemLine(context.file,
                                        "\"updates\" is " + std::string(common::kindOf(*updates)) + ", not an object",
                                        "the program runs without updates"));
        return;
    }
    const auto read = readUpdateSettings(updates->get_object());
    for (const auto& problem : read.problems) {
        // The endpoint decides the wording: with one, updates still run and only the problem is
        // named; without one, the line adds that there will be no updates.
        lines.push_back(read.endpoint ? "ZEL: " + context.file.string() + ": \"updates\": " + problem + "."
                                      : fileProblemLine(context.file, "\"updates\": " + problem,
                                                        "the program runs without updates"));
    }
    const std::string version = context.version.value_or("0.1.0");
    // The version matters only when there is an endpoint to compare against. "1.2" has two numbers
    // and is reported, against the property list and not the settings file.
    if (read.endpoint && !AppUpdateSchedule::version(version))
        lines.push_back(fileProblemLine(context.infoPlist,
                                        "CFBundleShortVersionString " + common::quotedText(version) +
                                            " is not a version of three numbers, which updates compare",
                                        "the program runs without updates"));
}

}  // namespace

DeploymentSettings readDeploymentSettings(const std::filesystem::path& file) {
    auto read = readJsonFile(file);
    if (read.missing) return {{}, {fileProblemLine(file, "missing", withoutSettings)}};
    // The value is tested before it is dereferenced below; a file that was found but gave no value
    // carries its reason in problem.
    if (!read.value) return {{}, {fileProblemLine(file, read.problem, withoutSettings)}};
    if (!read.value->is_object())
        return {{},
                {fileProblemLine(file, "holds " + std::string(common::kindOf(*read.value)) + ", not a JSON object",
                                 withoutSettings)}};
    return {std::move(read.value->get_object()), {}};
}

std::vector<std::string> deploymentProblems(const json::object& settings, const DeploymentContext& context) {
    std::vector<std::string> lines;
    for (const auto& entry : settings) {
        // The comparison is case-sensitive: "datamode" is reported as unknown, and the server
        // check then treats the mode as not set.
        if (std::find(knownKeys.begin(), knownKeys.end(), std::string_view(entry.key())) != knownKeys.end()) continue;
        lines.push_back(fileProblemLine(context.file,
                                        "unknown key " + common::quotedText(entry.key()) +
                                            " (the keys read are \"dataMode\", \"apiBaseURL\", \"crmBaseURL\" and "
                                            "\"updates\")",
                                        "it is ignored"));
    }
    checkServerMode(settings, context, lines);
    checkCrm(settings, context, lines);
    checkUpdates(settings, context, lines);
    return lines;
}

}  // namespace zel::app
