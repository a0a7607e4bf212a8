#pragma once
// Text that cannot be read as the JSON a caller expects, or a value that cannot be written as JSON.
// Like every platform error it reaches the page by its own description.

#include <stdexcept>

namespace zel {

class DataFormatError : public std::runtime_error {
public:
    static DataFormatError unreadable() {
        return DataFormatError("The data couldn't be read because it isn't in the correct format.");
    }
    static DataFormatError unwritable() {
        return DataFormatError("The data couldn't be written because it isn't in the correct format.");
    }

private:
    using std::runtime_error::runtime_error;
};

}  // namespace zel
