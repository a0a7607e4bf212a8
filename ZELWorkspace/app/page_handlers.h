#pragma once
// The page's message handlers, one row each: the name the page posts to, the page object that posts to it and
// hears the answer, the gates of its local handler, how local mode serves it and how the server modes do.
// The bridge script, the handlers registered with the web view, the dispatcher, the store road and the server
// router all take their names from these rows, so a name is written only here.

#include "app/store_locations.h"

#include <array>
#include <filesystem>
#include <string_view>

namespace zel::handlers {

// How the page hears the answer to a message.
enum class Answer {
    none,             // never answered
    resolveResponse,  // window.<pageObject>.resolveResponse(...reply)
    function,         // window.<answerFunction>(...reply): a plain page function
};

// Which road a message takes, by the run's mode.
enum class Road {
    crm,          // the CRM road, in every mode
    server,       // the server road in both server modes, else the local handler
    localInLive,  // the server road in server staging, else the local handler
};

// Who may reach a local handler.
enum class Access { anyone, signedIn, administrator };
// What a local handler does in the self-test run once its other gates pass.
enum class InSelfTest { served, refused, ignored };
// The answer of a failed local gate after the "id" gate.
enum class Refusal { none, emptyFailure, sessionFailure, profileFailure, accountCreated };

// The gates of a local handler, tested from left to right: a text "id", the account, the self-test run, a text
// "action". A message that lacks a needed id is ignored; one that fails a later gate gets the refusal.
struct Gates {
    bool needsId = false;
    Access access = Access::anyone;
    InSelfTest selfTest = InSelfTest::served;
    bool needsAction = false;
    Refusal refusal = Refusal::none;
};

// How local mode serves a message that passed the gates.
enum class Local {
    ignored,  // no effect and no answer
    storeRoad,    // the register store road over the row's file
    projectList,  // the store road's project-list variant over the row's file
    hotelDashboard,
    legalDocuments,
    accountCreate,
    manualSave,
    profileSave,
    attachmentOpen,
    authentication,
    preferences,
    diagnostics,
    appUpdates,
};

// How the server road serves a message.
enum class Server {
    none,       // no answer
    signIn,     // sign-in, activation, resume and sign-out
    workspace,  // the module named by the message, and the preview and download of server files
    projects,   // the project list
    purchases,  // the purchase sheets
    module,     // a business register: the row's server module in server live, not available in server staging
    accounts,   // server live only: account creation
    manual,     // server live only: the manual's save
    profiles,   // server live only: a profile's save
};

struct PageHandler {
    std::string_view name;        // the message handler the page posts to
    std::string_view pageObject;  // the page's global that posts to it; "" when the page posts by itself
    Answer answer = Answer::none;
    std::string_view answerFunction = {};  // Answer::function: the page function that hears the answer
    Road road = Road::server;
    Gates gates = {};
    Local local = Local::ignored;
    std::filesystem::path StoreLocations::*file = nullptr;  // the register file of the store road
    Server server = Server::none;
    std::string_view serverModule = {};  // Server::module: the workspace server's module
};

// The gates of every register message.
constexpr Gates registerGates(Refusal refusal) {
    return {.needsId = true, .access = Access::signedIn, .selfTest = InSelfTest::refused, .needsAction = true,
            .refusal = refusal};
}

inline constexpr PageHandler preferences{
    .name = "preferences", .pageObject = "openai", .road = Road::localInLive,
    .gates = {.selfTest = InSelfTest::ignored}, .local = Local::preferences};
inline constexpr PageHandler diagnostics{.name = "diagnostics", .road = Road::localInLive, .local = Local::diagnostics};
// A sign-out carries no id: the handler checks the id of every other authentication message itself.
inline constexpr PageHandler authentication{
    .name = "authentication", .pageObject = "zelAuth", .answer = Answer::resolveResponse,
    .local = Local::authentication, .server = Server::signIn};
inline constexpr PageHandler appUpdates{
    .name = "appUpdates", .pageObject = "zelAppUpdates", .road = Road::localInLive, .local = Local::appUpdates};
// Posted by the page itself, never answered.
inline constexpr PageHandler attachmentOpen{
    .name = "attachmentOpen", .gates = {.access = Access::signedIn}, .local = Local::attachmentOpen};
// The profile's own checks come before the self-test refusal, so the handler makes that refusal itself.
inline constexpr PageHandler profileSave{
    .name = "profileSave", .pageObject = "zelProfileStore", .answer = Answer::resolveResponse,
    .gates = {.needsId = true, .access = Access::signedIn, .refusal = Refusal::profileFailure},
    .local = Local::profileSave, .server = Server::profiles};
inline constexpr PageHandler manualSave{
    .name = "manualSave", .pageObject = "zelManualStore", .answer = Answer::resolveResponse,
    .gates = {.needsId = true, .access = Access::signedIn, .selfTest = InSelfTest::refused,
              .refusal = Refusal::emptyFailure},
    .local = Local::manualSave, .server = Server::manual};
inline constexpr PageHandler accountCreate{
    .name = "accountCreate", .pageObject = "zelAccountCreate", .answer = Answer::function,
    .answerFunction = "zelAccountCreated",
    .gates = {.needsId = true, .access = Access::administrator, .selfTest = InSelfTest::refused,
              .refusal = Refusal::accountCreated},
    .local = Local::accountCreate, .server = Server::accounts};
inline constexpr PageHandler legalAudit{
    .name = "legalAudit", .pageObject = "zelLegalAudit", .answer = Answer::resolveResponse,
    .gates = registerGates(Refusal::emptyFailure), .local = Local::storeRoad, .file = &StoreLocations::legalAuditFile,
    .server = Server::module, .serverModule = "legalAudit"};
inline constexpr PageHandler projectOperations{
    .name = "projectOperations", .pageObject = "zelProjectOperations", .answer = Answer::resolveResponse,
    .gates = registerGates(Refusal::emptyFailure), .local = Local::storeRoad, .file = &StoreLocations::projectOperationsFile,
    .server = Server::module, .serverModule = "projectOperations"};
inline constexpr PageHandler procurement{
    .name = "procurement", .pageObject = "zelProcurement", .answer = Answer::resolveResponse,
    .gates = registerGates(Refusal::emptyFailure), .local = Local::storeRoad, .file = &StoreLocations::procurementFile,
    .server = Server::module, .serverModule = "procurement"};
inline constexpr PageHandler purchaseSheets{
    .name = "purchaseSheets", .pageObject = "zelPurchaseSheets", .answer = Answer::resolveResponse,
    .gates = registerGates(Refusal::sessionFailure), .local = Local::storeRoad,
    .file = &StoreLocations::purchaseSheetsFile, .server = Server::purchases};
inline constexpr PageHandler projectRegistry{
    .name = "projectRegistry", .pageObject = "zelProjectRegistry", .answer = Answer::resolveResponse,
    .gates = registerGates(Refusal::emptyFailure), .local = Local::projectList,
    .file = &StoreLocations::projectRegistryFile, .server = Server::projects};
// Only the server modes answer it; local mode ignores it.
inline constexpr PageHandler workspace{
    .name = "workspace", .pageObject = "zelWorkspace", .answer = Answer::resolveResponse, .server = Server::workspace};
inline constexpr PageHandler logistics{
    .name = "logistics", .pageObject = "zelLogistics", .answer = Answer::resolveResponse,
    .gates = registerGates(Refusal::emptyFailure), .local = Local::storeRoad, .file = &StoreLocations::logisticsFile,
    .server = Server::module, .serverModule = "logistics"};
inline constexpr PageHandler engineering{
    .name = "engineering", .pageObject = "zelEngineering", .answer = Answer::resolveResponse,
    .gates = registerGates(Refusal::emptyFailure), .local = Local::storeRoad, .file = &StoreLocations::engineeringFile,
    .server = Server::module, .serverModule = "engineering"};
inline constexpr PageHandler internalServices{
    .name = "internalServices", .pageObject = "zelInternalServices", .answer = Answer::resolveResponse,
    .gates = registerGates(Refusal::emptyFailure), .local = Local::storeRoad,
    .file = &StoreLocations::internalServicesFile, .server = Server::module, .serverModule = "internalServices"};
inline constexpr PageHandler hospitality{
    .name = "hospitality", .pageObject = "zelHospitality", .answer = Answer::resolveResponse,
    .gates = registerGates(Refusal::emptyFailure), .local = Local::storeRoad, .file = &StoreLocations::hospitalityFile,
    .server = Server::module, .serverModule = "hospitality"};
// The hotel dashboard and the legal documents keep their own files, outside the store road.
inline constexpr PageHandler hotelDashboard{
    .name = "hotelDashboard", .pageObject = "zelHotelDashboard", .answer = Answer::resolveResponse,
    .gates = registerGates(Refusal::sessionFailure), .local = Local::hotelDashboard, .server = Server::module,
    .serverModule = "hotel"};
inline constexpr PageHandler legalDocuments{
    .name = "legalDocuments", .pageObject = "zelLegalDocuments", .answer = Answer::resolveResponse,
    .gates = registerGates(Refusal::sessionFailure), .local = Local::legalDocuments, .server = Server::module,
    .serverModule = "drive"};
inline constexpr PageHandler finance{
    .name = "finance", .pageObject = "zelFinance", .answer = Answer::resolveResponse,
    .gates = registerGates(Refusal::emptyFailure), .local = Local::storeRoad, .file = &StoreLocations::financeFile,
    .server = Server::module, .serverModule = "finance"};
inline constexpr PageHandler workflows{
    .name = "workflows", .pageObject = "zelWorkflows", .answer = Answer::resolveResponse,
    .gates = registerGates(Refusal::emptyFailure), .local = Local::storeRoad, .file = &StoreLocations::workflowsFile,
    .server = Server::module, .serverModule = "workflows"};
inline constexpr PageHandler governance{
    .name = "governance", .pageObject = "zelGovernance", .answer = Answer::resolveResponse,
    .gates = registerGates(Refusal::emptyFailure), .local = Local::storeRoad, .file = &StoreLocations::governanceFile,
    .server = Server::module, .serverModule = "governance"};
// The CRM road makes its own checks, in every mode.
inline constexpr PageHandler crm{
    .name = "crm", .pageObject = "zelCrm", .answer = Answer::resolveResponse, .road = Road::crm};

// Every handler, in the order they are registered with the web view.
inline constexpr std::array<const PageHandler*, 24> registered{
    &preferences,    &diagnostics,    &authentication, &appUpdates,     &attachmentOpen,    &profileSave,
    &manualSave,     &accountCreate,  &legalAudit,     &projectOperations, &procurement,    &purchaseSheets,
    &projectRegistry, &workspace,     &logistics,      &engineering,    &internalServices,  &hospitality,
    &hotelDashboard, &legalDocuments, &finance,        &workflows,      &governance,        &crm};

// The row of a handler name, or nothing.
const PageHandler* find(std::string_view name);

// The page call an answer to the handler evaluates ("window.zelFinance.resolveResponse",
// "window.zelAccountCreated"); "" for a handler that is never answered.
std::string_view pageCall(const PageHandler& handler);

}  // namespace zel::handlers
