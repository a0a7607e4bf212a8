#pragma once
// The page bridge script: the one script injected at document start into the page's main frame. It defines
// every page object through which the page talks to the program (request ids, handler names, time-outs and
// the texts its promises settle with) and carries the start-up data read at launch.

#include "platform/json.h"

#include <string>

namespace zel::app {

// What the launch read for this run; the caller decides per mode what each value holds.
struct PageBridgeValues {
    bool serverLive = false;
    bool liveReviewMode = false;
    bool crmConfigured = false;
    json::value activeAccounts = json::array();  // written as [] when it cannot be serialised
    json::value manualData = json::object();     // written as {} when it cannot be serialised
    json::value profiles = json::object();       // written as {} when it cannot be serialised
    json::value widgetState = json::object();    // the stored appearance; the page sees {"privateContent": it}
};

// The whole script text. It always parses, whatever the values hold.
std::string pageBridgeScript(const PageBridgeValues& values);

}  // namespace zel::app
