#pragma once
// A second start of the program while one runs hands over to the running copy, which brings its window to the
// front. What that start is told when it asked for something else.

#include <string>
#include <vector>

namespace zel::app {

// The program's own flags among `arguments`: "--server-staging", "--dev-reload", "--self-test",
// "--live-review-check", each once, in that order.
std::vector<std::string> programFlags(const std::vector<std::string>& arguments);

// Nothing when the second start asked for the flags the running copy was started with (other arguments do not
// count); otherwise a line for its standard error that names both and says that only the running window came
// to the front.
std::string secondStartNotice(const std::vector<std::string>& running, const std::vector<std::string>& started);

}  // namespace zel::app
