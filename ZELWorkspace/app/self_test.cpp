#include "app/self_test.h"

namespace zel::app {

// Placeholder until the page carries the self-test's elements: the run reports that it cannot pass.
std::string_view selfTestScript() { return "throw new Error('Login before organigram');"; }

}  // namespace zel::app
