/*
 * Finds a record's position by scanning a list from the start. The payload overloads end in the
 * same scan, after trimming the sent id and, for a store, fetching the list.
 */
#include "registers/record_lookup.h"

#include "common/json_reads.h"
#include "common/trimmed_text.h"

namespace zel::registers {

std::optional<std::size_t> indexOfRecord(const json::array& records, std::string_view id)
{
    for (std::size_t i = 0; i < records.size(); ++i) {
        const json::object* record = records[i].if_object();
        // An empty optional equals no text, so a record without "id" is passed over even when id
        // is empty.
        if (record != nullptr && common::text(*record, "id") == id)
            return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> indexOfPayloadRecord(const json::array& records, const json::object& payload)
{
    return indexOfRecord(records, common::trimmedText(payload, "id"));
}

std::optional<std::size_t> indexOfPayloadRecord(const json::object& store, std::string_view key,
                                                const json::object& payload)
{
    const json::array* records = common::objectList(store, key);
    return records != nullptr ? indexOfPayloadRecord(*records, payload) : std::nullopt;
}

}  // namespace zel::registers
