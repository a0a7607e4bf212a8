// "hotelDashboard": the hotel register's page messages, past the dispatcher's gates (an id, a signed-in
// account, no self-test, a string action). The register reads and replaces its own file, a change under the
// data folder's lock; every failure answers {"error": text}, and nothing is written unless the change was
// accepted.

#include "app/app_delegate.h"
#include "app/page_handlers.h"

#include "platform/folder_lock.h"
#include "registers/hotel_dashboard.h"

namespace zel {

void AppDelegate::handleHotelDashboard(const json::object& body, const std::string& id) {
    const std::string_view pageCall = handlers::pageCall(handlers::hotelDashboard);
    const std::string& actor = *authenticatedAccountId_;
    const std::filesystem::path& file = stores_.hotelDashboardFile;

    json::object view;
    std::string_view failure;
    try {
        const std::string_view action = body.at("action").get_string();
        if (action == "load") {
            json::object store = HotelDashboard::readStore(file);
            if (!HotelDashboard::canRead(actor, store)) throw HotelDashboard::Invalid::permission;
            HotelDashboard::filtered(store, actor);
            view = std::move(store);
        } else {
            const json::object none;
            const json::value* sent = body.if_contains("payload");
            const json::object& payload = sent && sent->is_object() ? sent->get_object() : none;
            json::object next;
            {
                // Read under the data folder's lock: the change is made to the file as it stands, with what
                // another copy of the program stored meanwhile.
                const files::FolderLock lock(file.parent_path());
                next = HotelDashboard::readStore(file);
                HotelDashboard::apply(next, {.action = action, .payload = payload, .actor = actor,
                                             .name = authenticatedAccountName_});
                HotelDashboard::writeStore(next, file);
            }
            HotelDashboard::filtered(next, actor);
            view = std::move(next);
        }
    } catch (HotelDashboard::Invalid reason) {
        failure = HotelDashboard::failureText(reason);
    } catch (...) {
        // A file that cannot be read, parsed or replaced; the register has left it as it was.
        failure = HotelDashboard::storageText;
    }

    json::array reply;
    reply.reserve(3);
    reply.emplace_back(id);
    reply.emplace_back(failure.empty());
    if (failure.empty()) {
        reply.emplace_back(std::move(view));
    } else {
        json::object error;
        error.emplace("error", failure);
        reply.emplace_back(std::move(error));
    }
    sendReply(reply, pageCall);
}

}  // namespace zel
