#pragma once
// What the shell drives of the self-updater: its page messages and its status events.

#include "platform/json.h"

#include <functional>

namespace zel {

class ScheduledAppUpdates {
public:
    virtual ~ScheduledAppUpdates() = default;
    virtual void start() = 0;
    virtual void publish() = 0;
    virtual void checkNow() = 0;
    virtual void openDownload() = 0;
    virtual void startUpdate() = 0;
    virtual void cancelUpdate() = 0;
};

using UpdateStatusCallback = std::function<void(const json::object& status)>;

}  // namespace zel
