#pragma once
// Inline JSON for tests: a fixture that is not what it claims fails the test that uses it.

#include "platform/json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace zel::test {

inline json::value parseJson(std::string_view text)
{
    std::optional<json::value> value = json::parse(text);
    if (!value) {
        ADD_FAILURE() << "fixture is not JSON: " << text;
        return nullptr;
    }
    return *value;
}

inline json::object object(std::string_view text)
{
    json::value value = parseJson(text);
    if (!value.is_object()) {
        ADD_FAILURE() << "fixture is not a JSON object: " << text;
        return {};
    }
    return value.get_object();
}

}  // namespace zel::test
