/*
 * Measures a store by serializing it, and throws when it cannot be serialized.
 */
#include "registers/size_cap.h"

namespace zel::registers {

bool withinSizeCap(const json::value& store)
{
    std::optional<std::string> bytes = json::serialize(store);
    if (!bytes)
        throw UnwritableStore();
    return bytes->size() <= maxStoreBytes;
}

}  // namespace zel::registers
