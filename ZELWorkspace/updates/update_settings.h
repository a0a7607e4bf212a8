#pragma once
// The deployment settings' "updates" object as the updater takes it, and what is wrong with it in words for
// whoever deploys the program (the program writes these to standard error at start-up).

#include "platform/json.h"
#include "platform/url.h"

#include <optional>
#include <string>
#include <vector>

namespace zel {

struct UpdateSettings {
    // The manifest address when the settings give an updater: "enabled" is true and "manifestURL" is an https
    // address with a host and without a user name or password (a query and a fragment are allowed). The running
    // version must also be a version for an updater to be built.
    std::optional<Url> endpoint;
    // What is wrong: why there is no endpoint ("enabled" false is a choice, not a problem), or, with one, what
    // the updater cannot do: a "signingKey" that is not Base64 of 32 bytes lets no release pass its signature
    // check, and "allowedDownloadHosts" that is not a list of texts falls back to the manifest's own host. No
    // text carries an address or a key.
    std::vector<std::string> problems;
};

UpdateSettings readUpdateSettings(const json::object& configuration);

}  // namespace zel
