#pragma once
// The deployment settings shipped in the bundle ("deployment.json"), read once at start-up, and what the
// program tells whoever deploys it about them: one line for standard error per problem, naming the file, what
// is wrong and what the program does instead. A mistake there otherwise shows only as a program that quietly
// runs in another mode, without updates or without a CRM.

#include "platform/json.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zel::app {

struct DeploymentSettings {
    json::object values;             // empty when the file is missing or holds no JSON object
    std::vector<std::string> lines;  // what is wrong with the file as a whole
};

// A missing or unreadable file, invalid JSON or a top level that is not an object give empty settings (local
// mode unless server staging is asked for, the CRM address only from the environment, no updates).
DeploymentSettings readDeploymentSettings(const std::filesystem::path& file);

// What the run knows besides the settings when it checks them.
struct DeploymentContext {
    std::filesystem::path file;                   // deployment.json, as the lines name it
    bool serverStaging = false;                   // staging decides the mode whatever "dataMode" says
    std::set<std::string> serverHosts;            // the hosts the server client may reach
    std::optional<std::string> crmVariable;       // ZEL_CRM_BASE_URL
    std::filesystem::path infoPlist;              // where the running version comes from
    std::optional<std::string> version;           // CFBundleShortVersionString when it is a text
};

// The lines on keys that do not do what they seem to ask: an unknown key, a "dataMode" other than "server",
// server live mode with an "apiBaseURL" the server client refuses (its requests would go unanswered), a
// "crmBaseURL" or ZEL_CRM_BASE_URL the CRM client refuses, and "updates" settings that give no updater or an
// updater that can install nothing, or a running version that is none. No line carries an address beyond its
// host, a key or a password.
std::vector<std::string> deploymentProblems(const json::object& settings, const DeploymentContext& context);

}  // namespace zel::app
