// The registers of the store road work on the store where it lies: a view keeps what it shows in the store's own
// storage, and a change adds to the store rather than copying it. A value moved between two storages is copied
// whole, so a register that built anything in the wrong storage would allocate about the size of what it
// keeps from the store's storage again; these tests count what is allocated there.

#include "app/page_handlers.h"
#include "app/register_inputs.h"
#include "app/store_road.h"
#include "registers/governance.h"

#include <gtest/gtest.h>

#include <boost/json/memory_resource.hpp>

#include <cstddef>
#include <new>
#include <string>

namespace zel {
namespace {

// Counts the bytes allocated from it.
class CountingStorage final : public boost::json::memory_resource {
public:
    std::size_t allocated = 0;

private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
        allocated += bytes;
        return ::operator new(bytes, std::align_val_t(alignment));
    }
    void do_deallocate(void* block, std::size_t, std::size_t alignment) override {
        ::operator delete(block, std::align_val_t(alignment));
    }
    bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }
};

constexpr int recordsPerList = 400;

// The record lists of every register of the road, each holding `recordsPerList` records that `account` may
// see: its own, of project "A" (assigned to it in "assignments"), orders that need a contract, sheets of a
// member, receipts it made.
std::string storeSeenBy(std::string_view account) {
    const std::string who(account);
    const std::string filler(300, 'x');
    std::string record = R"({"id": "R", "person": ")" + who + R"(", "actorId": ")" + who + R"(", "project": "A",
        "responsible": ")" + who + R"(", "type": "order", "contractRequired": true, "status": "ordered",
        "supplier": "S", "description": ")" + filler + R"(", "documents": [{"name": "a.pdf", "data": ")" + filler +
                         R"("}]})";
    std::string list = "[";
    for (int i = 0; i < recordsPerList; ++i) list += (i ? "," : "") + record;
    list += "]";
    std::string store = R"({"members": [")" + who + R"("], "administrator": "", "assignments": [{"project": "A",
        "people": [")" + who + R"("]}])";
    for (const char* key : {"tasks", "assets", "requests", "records", "sheets", "movements", "receipts", "approvals",
                            "checklists", "reports", "evaluations", "issues", "recipes", "lots", "lotMovements",
                            "kitchenChecks", "kitchenReports", "audits"})
        store += std::string(R"(, ")") + key + R"(": )" + list;
    return store + R"(, "updatedAt": "U"})";
}

// Each register of the road with an account whose view is cut down from the store.
const std::pair<const handlers::PageHandler*, const char*> restrictedViews[] = {
    {&handlers::purchaseSheets, "galmin"},     {&handlers::projectOperations, "ruvik"},
    {&handlers::governance, "morevan"},        {&handlers::hospitality, "chef-quilo"},
    {&handlers::workflows, "ruvik"},           {&handlers::internalServices, "ruvik"},
    {&handlers::finance, "nivera"},            {&handlers::engineering, "pemo"},
    {&handlers::logistics, "ruvik"},           {&handlers::procurement, "corvela"},
    {&handlers::legalAudit, "ruvik"},
};

TEST(StoreInPlace, EveryViewKeepsWhatItShowsWhereItLies) {
    for (const auto& [handler, account] : restrictedViews) {
        SCOPED_TRACE(handler->name);
        const RoadRegister* road = roadRegister(*handler);
        ASSERT_NE(road, nullptr);
        CountingStorage storage;
        std::optional<json::value> parsed = json::parse(storeSeenBy(account), boost::json::storage_ptr(&storage));
        ASSERT_TRUE(parsed && parsed->is_object());
        json::object& store = parsed->get_object();
        const std::size_t read = storage.allocated;

        const json::object payload;
        road->view(store, {.action = "load", .payload = payload, .actor = account, .name = "Nume"});
        // The view is the store: what it kept is still there.
        const std::size_t kept = json::serialize(store)->size();
        EXPECT_GT(kept, std::size_t(recordsPerList) * 300) << "the account sees its records";
        EXPECT_LT(storage.allocated - read, read / 20) << "allocated again while reading " << read << " bytes";
    }
}

// One change accepted by each register, made on a store whose lists already hold many records: the change adds to
// them in place.
TEST(StoreInPlace, EveryChangeAddsToTheStoreWhereItLies) {
    const json::object manual = json::parse(R"({"members": [{"id": "nou-membru", "dept": "technical"}],
        "roleSections": {"nou-membru:1": "Coordonează echipa de teren."}})")->get_object();
    const json::object manifest =
        json::parse(R"({"role:nou-membru": {"title": "Rol", "sections": [{"number": 1}]}})")->get_object();
    const registers::Accounts known = RegisterInputs::knownAccounts(manual);
    const registers::Accounts technicians = RegisterInputs::technicians(manual);
    json::object role = json::parse(R"({"title": "Rol",
        "sections": [{"number": 1, "body": "Coordonează echipa de teren."}]})")->get_object();
    const std::string roleHash = Governance::digest(role);

    std::string categories = "[";
    for (int i = 1; i <= 12; ++i)
        categories += (i > 1 ? "," : "") + std::string(R"({"number": )") + std::to_string(i) +
                      R"(, "title": "Categoria", "checks": ["Aviz"]})";
    categories += "]";
    std::string titles = "[";
    for (int i = 1; i <= 14; ++i) titles += (i > 1 ? "," : "") + std::string(R"("Pas)") + std::to_string(i) + "\"";
    titles += "]";
    const json::array assignments =
        json::parse(R"([{"project": "A", "people": ["nou-membru"]}])")->get_array();

    struct Case {
        const handlers::PageHandler* handler;
        const char* account;
        const char* action;
        std::string payload;
    };
    const Case cases[] = {
        {&handlers::purchaseSheets, "ceo", "syncMembers", R"({"members": ["galmin"]})"},
        {&handlers::projectOperations, "ceo", "report", R"({"project": "A", "note": "raport", "frequency": "Lunar"})"},
        {&handlers::governance, "nou-membru", "acknowledge",
         R"({"document": "role:nou-membru", "read": true, "hash": ")" + roleHash + R"("})"},
        {&handlers::hospitality, "ceo", "initTasks",
         R"({"tasks": [{"code": "H1", "title": "Inventar", "person": "nou-membru"}]})"},
        {&handlers::workflows, "ceo", "create",
         R"({"person": "nou-membru", "title": "Inventar", "dept": "operations", "date": "2024-05-01",
             "priority": "Normală", "criterion": "Lista semnată", "recurrence": "none"})"},
        {&handlers::internalServices, "ceo", "appoint", R"({"person": "nou-membru", "note": "numire"})"},
        {&handlers::finance, "nivera", "report", R"({"note": "lunar"})"},
        {&handlers::logistics, "ceo", "assign", R"({"project": "B", "people": ["nou-membru"]})"},
        {&handlers::procurement, "galmin", "save",
         R"({"record": {"type": "order", "amount": 100, "currency": "RON", "date": "2024-03-01",
             "project": "Vila", "supplier": "Dedeman", "description": "Ciment"}})"},
        {&handlers::legalAudit, "ceo", "addProject", R"({"projects": ["Nou"], "categories": )" + categories + "}"},
        {&handlers::engineering, "ceo", "initTasks",
         R"({"person": "nou-membru", "project": "A", "titles": )" + titles + "}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.handler->name) + " " + c.action);
        const RoadRegister* road = roadRegister(*c.handler);
        ASSERT_NE(road, nullptr);
        CountingStorage storage;
        std::optional<json::value> parsed = json::parse(storeSeenBy("ruvik"), boost::json::storage_ptr(&storage));
        ASSERT_TRUE(parsed && parsed->is_object());
        json::object& store = parsed->get_object();
        const std::size_t read = storage.allocated;

        const json::object payload = json::parse(c.payload)->get_object();
        const std::optional<json::object> refused =
            road->change(store, {.action = c.action, .payload = payload, .actor = c.account, .name = "Nume",
                                 .known = known, .technicians = technicians, .assignments = assignments,
                                 .manifest = manifest,
                                 .manual = manual});
        if (refused) ADD_FAILURE() << "refused: " << json::serialize(*refused).value_or("");
        EXPECT_LT(storage.allocated - read, read / 20) << "allocated again while reading " << read << " bytes";
    }
}

}  // namespace
}  // namespace zel
