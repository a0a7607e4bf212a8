#pragma once
// The release's own signature: Ed25519 over the platform, architecture, version and package digest, checked
// against the public key of the deployment settings. Together with the package's SHA-256 it ties the
// downloaded bytes to whoever holds the signing key.

#include "platform/json.h"
#include "updates/app_release.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace zel {

using SigningKey = std::array<std::uint8_t, 32>;

// "zel-update\n" + platform + "\n" + architecture + "\n" + version + "\n" + sha256 + "\n".
std::string signedReleaseText(const AppRelease& release);

// The raw Ed25519 public key of the "updates" settings' "signingKey" (standard Base64 of 32 bytes); nothing
// when it is missing or anything else.
std::optional<SigningKey> signingKey(const json::object& configuration);

// Why the settings give no key ("\"signingKey\" is not standard Base64"), naming no part of the key; nothing
// when they give one.
std::optional<std::string> signingKeyProblem(const json::object& configuration);

// Whether the release's "signature" verifies over its signed text with the key; false without a key.
bool signatureMatches(const AppRelease& release, const std::optional<SigningKey>& key);

}  // namespace zel
