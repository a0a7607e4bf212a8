/*
 * Checks the configuration in order and stops at the first fault that rules out an updater,
 * leaving the endpoint empty. Once the endpoint is set, later faults are only added to the
 * problems, so a result can hold both. Messages name the setting and what is wrong with it,
 * without quoting the address.
 */
#include "updates/update_settings.h"

#include "common/json_kind.h"
#include "common/json_reads.h"
#include "updates/app_release.h"
#include "updates/release_signature.h"

namespace zel {

UpdateSettings readUpdateSettings(const json::object& configuration) {
    UpdateSettings settings;
    const auto* enabled = common::member(configuration, "enabled");
    if (!enabled) {
        settings.problems.push_back("\"enabled\" is missing, and only true turns updates on");
        return settings;
    }
    // No conversion is attempted: the text "true" or the number 1 counts as a problem, not as
    // consent.
    if (!enabled->is_bool()) {
        settings.problems.push_back("\"enabled\" is " + common::described(*enabled) +
                                    ", and only the Boolean true turns updates on");
        return settings;
    }
    // Switched off on purpose: neither an endpoint nor a problem is returned.
    if (!enabled->get_bool()) return settings;

    const auto* manifest = common::member(configuration, "manifestURL");
    if (!manifest || !manifest->is_string()) {
        settings.problems.push_back("\"manifestURL\" is " +
                                    (manifest ? std::string(common::kindOf(*manifest)) + ", not a text"
                                              : std::string("missing")));
        return settings;
    }
    auto endpoint = Url::parse(manifest->get_string());
    if (!endpoint || !httpsAsWritten(*endpoint) || endpoint->host.empty()) {
        settings.problems.push_back("\"manifestURL\" is not an https address with a host (written \"https:\")");
        return settings;
    }
    if (endpoint->hasUserInfo || endpoint->hasPassword) {
        settings.problems.push_back("\"manifestURL\" carries a user name or password, which it may not");
        return settings;
    }
    // Set only after every check on the address has passed, so callers can take its presence as
    // the sign that an updater is wanted.
    settings.endpoint = std::move(endpoint);

    if (auto problem = signingKeyProblem(configuration))
        settings.problems.push_back(*problem + ", so no release can pass its signature check and none is installed");
    // Leaving the list out is no problem, whereas an empty list is reported because it permits no
    // host.
    if (const auto* hosts = common::member(configuration, "allowedDownloadHosts")) {
        if (!common::isTextList(*hosts))
            settings.problems.push_back("\"allowedDownloadHosts\" is not a list of texts, so only the manifest's own "
                                        "host may serve packages");
        else if (hosts->as_array().empty())
            settings.problems.push_back("\"allowedDownloadHosts\" is empty, so every release offered is refused");
    }
    return settings;
}

}  // namespace zel
