#include "registers/record_lookup.h"

#include "registers/register_json.h"
#include "registers/trimmed_text.h"

namespace zel::registers {

std::optional<std::size_t> indexOfRecord(const json::array& records, std::string_view id)
{
    for (std::size_t i = 0; i < records.size(); ++i) {
        const json::object* record = records[i].if_object();
        if (record != nullptr && text(*record, "id") == id)
            return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> indexOfPayloadRecord(const json::array& records, const json::object& payload)
{
    return indexOfRecord(records, trimmedText(payload, "id"));
}

std::optional<std::size_t> indexOfPayloadRecord(const json::object& store, std::string_view key,
                                                const json::object& payload)
{
    const json::array* records = objectList(store, key);
    return records != nullptr ? indexOfPayloadRecord(*records, payload) : std::nullopt;
}

}  // namespace zel::registers
