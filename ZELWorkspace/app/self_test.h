#pragma once
// The script the self-test runs in the page: it signs in with the test password, walks through the page's
// main screens, leaves the chosen screen on display and returns its "PASS: …" line.

#include <string_view>

namespace zel::app {

// The body of an async function of two arguments, `testPassword` and `captureView`.
std::string_view selfTestScript();

}  // namespace zel::app
