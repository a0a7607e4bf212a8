#include "registers/stored_lists.h"

namespace zel::registers {

json::array ownRecords(json::object& store, std::string_view key, std::string_view account)
{
    return takeRecords(store, key,
                       [account](const json::object& record) { return common::text(record, "person") == account; });
}

}  // namespace zel::registers
