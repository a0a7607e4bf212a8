#pragma once
// The multipart form body of a note upload.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zel::crm {

struct FormFile {
    std::string name;
    std::shared_ptr<const std::string> data;
};

// Parts, each opened by "--" + boundary and ended by CR LF: the note ("note"), one part per field in the order
// of the map, then one "attachments[]" part per file with its name (double quote, CR, LF and backslash made
// "_") and "Content-Type: application/octet-stream"; closed by "--" + boundary + "--" CR LF.
std::string noteFormData(std::string_view boundary, std::string_view note,
                         const std::map<std::string, std::string>& fields, const std::vector<FormFile>& files);

}  // namespace zel::crm
