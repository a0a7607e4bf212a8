/*
 * Assembles the JavaScript text from fixed fragments, a table of register rows and the launch
 * values. Placeholders in the fragments are filled from the handler rows, each table row becomes a
 * call of the script's own registerObject, and stored data is written in as JSON.parse calls.
 * Where a page object keeps pending requests, a call posts its body under a fresh id, and the
 * answer comes back through resolveResponse with that id and settles the promise. The shared
 * helpers are constants of the script's start, so that fragment has to stay ahead of the
 * definitions that use them.
 */
#include "app/page_bridge_script.h"

#include "app/page_handlers.h"

#include <array>
#include <utility>
#include <optional>
#include <string_view>
#include <vector>

namespace zel::app {
namespace {

// The whole script runs inside one function so that its helpers never become globals the page could clash
// with; only the window properties below are visible to the page.
constexpr std::string_view scriptStart = R"JS((() => {
const post = (handler, body) => window.webkit.messageHandlers[handler].postMessage(body);
const base36Random = () => Math.random().toString(36).slice(2);
const errorOr = (content, fallback) =>
  typeof content?.error === "string" && content.error !== "" ? content.error : fallback;
// The requests of one page object still waiting for their answer, each with its promise and its timer.
// An answer after the time-out, or for an id of an earlier page load, finds no entry and settles nothing.
const pendingRequests = (handler) => {
  const pending = new Map();
  return {
    send(id, body, timeout, timeoutText) {
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
          pending.delete(id);
          reject(new Error(timeoutText));
        }, timeout);
        pending.set(id, { resolve, reject, timer });
        post(handler, body);
      });
    },
    take(id) {
      const entry = pending.get(id);
      if (entry !== undefined) {
        clearTimeout(entry.timer);
        pending.delete(id);
      }
      return entry;
    }
  };
};
const registerObject = (row) => {
  const requests = pendingRequests(row.handler);
  const object = {
    call(action, payload = {}) {
      const id = row.prefix + Date.now() + "-" + Math.random();
      return requests.send(id, { id, action, payload }, row.timeout(action), row.timeoutText);
    },
    resolveResponse(id, ok, content) {
      const entry = requests.take(id);
      if (entry === undefined) return;
      if (ok) entry.resolve(content);
      else entry.reject(new Error(row.failureMessage(content)));
    }
  };
  if (row.version !== undefined) object.version = row.version;
  return object;
};
)JS";

// Written out instead of using registerObject because its body also names a module. The time-out
// ends only the page's wait: the posted message is not withdrawn, so a save reported as expired
// may still have been carried out.
constexpr std::string_view workspaceObject = R"JS(
window.@object = (() => {
  const requests = pendingRequests(@handler);
  return {
    call(module, action, payload = {}) {
      const id = "workspace-" + Date.now() + "-" + Math.random();
      return requests.send(id, { id, module, action, payload }, 60000,
        "Cererea către server a expirat. Reîncarcă înainte de a relua salvarea.");
    },
    resolveResponse(id, ok, result) {
      const entry = requests.take(id);
      if (entry === undefined) return;
      if (ok) entry.resolve(result);
      else entry.reject(new Error(errorOr(result, "Cererea a eșuat.")));
    }
  };
})())JS";

// The time-out here depends on the payload as well as the action, which registerObject cannot
// express. A "note" with one file waits 120000 ms, a "note" with an empty files list 35000 ms, and
// "pickNoteFiles" 600000 ms. The optional chaining lets a null payload fall through to the 35000
// ms case.
constexpr std::string_view crmObject = R"JS(
window.@object = (() => {
  const requests = pendingRequests(@handler);
  // Picking and moving note files waits on the user and on large transfers.
  const userPacedActions = ["pickNoteFiles", "stageNoteData", "downloadNoteAttachment", "previewNoteAttachment"];
  const timeoutFor = (action, payload) => {
    if (userPacedActions.includes(action)) return 600000;
    const noteWithFiles = action === "note" && Array.isArray(payload?.files) && payload.files.length > 0;
    if (noteWithFiles || action === "import") return 120000;
    return 35000;
  };
  return {
    call(action, payload = {}, account = "") {
      const id = "crm-" + Date.now() + "-" + Math.random();
      return requests.send(id, { id, action, payload, account }, timeoutFor(action, payload),
        "CRM-ul nu a răspuns la timp. Încearcă din nou.");
    },
    resolveResponse(id, ok, result) {
      const entry = requests.take(id);
      if (entry === undefined) return;
      if (ok) entry.resolve(result);
      else entry.reject(new Error(errorOr(result, "Cererea către CRM a eșuat.")));
    }
  };
})())JS";

// These messages carry no id and nothing waits for them, which matches the handler's row: its
// answer kind is none.
constexpr std::string_view appUpdatesObject = R"JS(
window.@object = {
  check: () => post(@handler, { action: "check" }),
  status: () => post(@handler, { action: "status" }),
  download: () => post(@handler, { action: "download" }),
  install: () => post(@handler, { action: "install" }),
  cancel: () => post(@handler, { action: "cancel" })
})JS";

// No pending map: each call replaces the one global answer function, so only the latest call can be
// settled by an answer and an earlier one ends by its own timer.
constexpr std::string_view accountCreateFunction = R"JS(
window.@object = (account) => new Promise((resolve, reject) => {
  const id = "account-" + Date.now();
  const timer = setTimeout(() => reject(new Error("Salvarea contului a expirat.")), 10000);
  window.@answer = (responseId, ok, accounts) => {
    if (responseId !== id) return;
    clearTimeout(timer);
    if (ok) resolve(accounts);
    else reject(new Error("Contul nu a putut fi creat. Verifică numele de utilizator, parola și existența contului."));
  };
  post(@handler, { id, account });
}))JS";

// A failed save always rejects with the same text, whatever content the answer carries; only a
// successful one hands the content on to the caller.
constexpr std::string_view manualStoreObject = R"JS(
window.@object = (() => {
  const requests = pendingRequests(@handler);
  return {
    save(content) {
      const id = "manual-" + Date.now() + "-" + base36Random();
      return requests.send(id, { id, content }, 10000, "Salvarea locală a expirat.");
    },
    resolveResponse(id, ok, content) {
      const entry = requests.take(id);
      if (entry === undefined) return;
      if (ok) entry.resolve(content);
      else entry.reject(new Error("Manualul nu a putut fi salvat pe acest computer."));
    }
  };
})())JS";

// Like the account creation: the latest save replaces the answer function.
constexpr std::string_view profileStoreObject = R"JS(
window.@object = {
  save(profile) {
    return new Promise((resolve, reject) => {
      const id = "profile-" + Date.now();
      const timer = setTimeout(() => reject(new Error("timeout")), 10000);
      window.@object.resolveResponse = (responseId, ok) => {
        if (responseId !== id) return;
        clearTimeout(timer);
        if (ok) resolve();
        else reject(new Error("save"));
      };
      post(@handler, { id, profile });
    });
  }
})JS";

// Stops right after the property name, so an expression must follow at once. The widget state is
// spliced in between the two halves and never goes through filled, which keeps stored text such as
// "@object" unchanged.
constexpr std::string_view openaiStart = R"JS(
window.@object = {
  widgetState: )JS";

// Begins with the comma that ends the widgetState property. Only the snapshot's privateContent is
// posted, and an empty object stands in when the snapshot or that member is null or absent.
constexpr std::string_view openaiEnd = R"JS(,
  async setWidgetState(snapshot) {
    post(@handler, snapshot?.privateContent ?? {});
  }
})JS";

// The diagnostics row has no page object, so this fragment may use "@handler" only; "@object"
// would be replaced by nothing.
constexpr std::string_view errorListener = R"JS(
window.addEventListener("error", (event) => post(@handler, { error: event.message })))JS";

// Its answer always resolves: the result's "ok" tells the page whether the sign-in succeeded.
constexpr std::string_view authObject = R"JS(
window.@object = (() => {
  const requests = pendingRequests(@handler);
  return {
    resume() {
      const id = "resume-" + Date.now();
      return requests.send(id, { id, resume: true }, 60000, "Conexiunea la server durează prea mult.");
    },
    activate(payload) {
      const id = "activate-" + Date.now() + "-" + base36Random();
      return requests.send(id, { id, activate: payload }, 30000,
        "Serverul nu a răspuns la timp. Încearcă din nou.");
    },
    mfa(challenge, code) {
      const id = "mfa-" + Date.now();
      return requests.send(id, { id, challenge, code }, 15000, "timeout");
    },
    login(identifier, password, remember) {
      const id = "login-" + Date.now() + "-" + base36Random();
      return requests.send(id, { id, identifier, password, remember: remember === true }, 60000, "timeout");
    },
    logout() {
      post(@handler, { logout: true });
    },
    resolveResponse(id, result) {
      const entry = requests.take(id);
      if (entry !== undefined) entry.resolve(result);
    }
  };
})())JS";

// Supplies the semicolon of the last statement, which the joining loop leaves out, then closes and
// calls the function opened by scriptStart.
constexpr std::string_view scriptEnd = ";\n})();\n";

// Chooses the JavaScript function written as the row's failureMessage, which registerObject calls
// with the content of a failed answer.
enum class FailureMessage {
    errorFirst,  // the answer's non-empty "error", else the failure text
    fixed,       // always the failure text
};

// A register's page object: its handler, and how its calls are made and settle.
struct RegisterObject {
    // A reference, not a copy: the rows of the handlers namespace have static storage, so it stays
    // valid for the whole run.
    const handlers::PageHandler& handler;
    // Start of each request id, followed by the time and a random number. Several rows share
    // "legal-" without mixing up answers, since each page object has its own pending map.
    std::string_view idPrefix;
    int timeoutMs;
    std::string_view timeoutText;
    std::string_view failureText;
    FailureMessage failureMessage;
    // When empty, no version is written and the page object gets no such property at all, rather
    // than one holding null.
    std::optional<int> version;
    // Actions that wait on the user (a file panel), with their own longer time-out.
    std::vector<std::string_view> longActions = {};
    // Read only when longActions is not empty, so a row that lists such actions must set it too:
    // the default of 0 would expire them almost at once.
    int longTimeoutMs = 0;
};

// These two texts are shared by the rows of several registers, so a change of wording here shows
// in all of them.
constexpr std::string_view projectTasksTimeout = "Salvarea taskurilor de proiect a expirat.";
constexpr std::string_view projectTasksFailure =
    "Verifică drepturile, termenul, observațiile și documentele necesare. Finalizarea necesită rezultat și dovezi.";

// In the order the page objects are defined.
const std::array<RegisterObject, 14>& registerObjects() {
    using enum FailureMessage;
    // Built on the first call and kept for the run. The array's size is part of its type, so a new
    // row needs the count changed here and in the return type.
    static const std::array<RegisterObject, 14> rows{{
        {handlers::projectRegistry, "projects-", 10000, "Încărcarea proiectelor a expirat.",
         "Proiectul nu a putut fi salvat.", errorFirst, std::nullopt},
        {handlers::purchaseSheets, "sheets-", 10000, "Salvarea foii de achiziții a expirat.",
         "Salvarea achiziției a eșuat. Încearcă din nou.", errorFirst, 2},
        {handlers::procurement, "legal-", 10000, "Salvarea registrului de achiziții a expirat.", projectTasksFailure,
         fixed, std::nullopt},
        {handlers::logistics, "legal-", 10000, projectTasksTimeout, projectTasksFailure, fixed, std::nullopt},
        {handlers::engineering, "legal-", 10000, projectTasksTimeout, projectTasksFailure, fixed, std::nullopt},
        {handlers::internalServices, "legal-", 10000, projectTasksTimeout, projectTasksFailure, fixed, std::nullopt},
        {handlers::hotelDashboard, "hotel-dashboard-", 10000,
         "Operația Hotel a expirat. Reîncarcă datele înainte de a încerca din nou.",
         "Operația Hotel nu a putut fi salvată.", errorFirst, 1},
        {handlers::legalDocuments, "legal-documents-", 10000,
         "Operația Documente juridice a expirat. Reîncarcă datele înainte de a încerca din nou.",
         "Documentul nu a putut fi salvat.", errorFirst, 1, {"add", "addVersion", "download"}, 900000},
        {handlers::hospitality, "legal-", 10000, projectTasksTimeout, projectTasksFailure, fixed, std::nullopt},
        {handlers::finance, "legal-", 10000, projectTasksTimeout, projectTasksFailure, fixed, std::nullopt},
        {handlers::workflows, "legal-", 10000, projectTasksTimeout, projectTasksFailure, fixed, std::nullopt},
        {handlers::governance, "legal-", 10000, projectTasksTimeout, projectTasksFailure, fixed, std::nullopt},
        {handlers::projectOperations, "legal-", 10000, projectTasksTimeout, projectTasksFailure, fixed,
         std::nullopt},
        {handlers::legalAudit, "legal-", 10000, "La salvarea auditului a expirat timpul de așteptare.",
         "Acțiunea nu este permisă sau lipsesc responsabilul, termenul ori dovezile necesare.", fixed,
         std::nullopt},
    }};
    return rows;
}

// A JavaScript string literal of a fixed text of this file (JSON string syntax is valid JavaScript).
std::string jsString(std::string_view text) {
    // The result is unwrapped with no fallback, so the text must be one that serialize accepts.
    // The returned literal includes its surrounding quotes.
    return json::serialize(json::string(text)).value();
}

// A fragment of this file with its handler's names in place of "@object" (the page object), "@handler" (the
// handler's name as a string literal) and "@answer" (the page function that hears the answer).
std::string filled(std::string_view fragment, const handlers::PageHandler& handler) {
    // Only "@handler" comes with quotes, since it stands as an argument; the other two follow
    // "window." as bare property names. A row that lacks a page object or answer function gives an
    // empty name, so its fragment must not use that placeholder.
    const std::pair<std::string_view, std::string> names[] = {
        {"@object", std::string(handler.pageObject)},
        {"@handler", jsString(handler.name)},
        {"@answer", std::string(handler.answerFunction)},
    };
    std::string text;
    text.reserve(fragment.size() + 64);
    // One pass from left to right: an inserted name is never searched again for placeholders. For
    // the crm row, "post(@handler, {" becomes "post("crm", {", and the scan goes on at the comma.
    for (std::size_t at = 0; at < fragment.size();) {
        bool replaced = false;
        for (const auto& [placeholder, name] : names) {
            // Near the end of the fragment substr returns a shorter piece, which simply fails to
            // match; no separate length check is needed.
            if (fragment.substr(at, placeholder.size()) == placeholder) {
                text += name;
                at += placeholder.size();
                replaced = true;
                break;
            }
        }
        // Reached for ordinary characters and for an "@" that starts none of the three
        // placeholders; both are copied as they are.
        if (!replaced) text += fragment[at++];
    }
    return text;
}

// The page reads the data of the start-up as JSON.parse of a string literal, never as an object literal: what a
// stored file holds reaches the page exactly, a "__proto__" key staying an own key instead of becoming the
// object's prototype. The two line separators are escaped in the literal, since engines before the JSON
// superset end a string at them. A value that cannot be written as JSON gives `fallback`.
std::string parsedJson(const json::value& value, std::string_view fallback) {
    // The variable named json does not hide the namespace here, because a name before "::" is
    // looked up among namespaces and types only.
    const std::optional<std::string> json = json::serialize(value);
    // The JSON text is serialised a second time, as a string: the object {"a":1} becomes the
    // literal "{\"a\":1}", which JSON.parse turns back into the object. The fallback takes the
    // same path, so it has to be valid JSON itself.
    const std::string text = jsString(json ? *json : fallback);
    std::string literal;
    literal.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // In UTF-8 the separators U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9. The
        // length test comes before the two later bytes are read.
        const bool lineSeparator = text[i] == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
                                   (text[i + 2] == '\xA8' || text[i + 2] == '\xA9');
        if (lineSeparator) {
            // The page's engine turns the escape back into the character before JSON.parse sees
            // the text, so the stored value is not altered.
            literal += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            // Together with the loop's own step this passes over all three bytes of the separator.
            i += 2;
        } else {
            literal += text[i];
        }
    }
    return "JSON.parse(" + literal + ")";
}

// Writes one row as an assignment such as window.zelFinance = registerObject({...}). The property
// names must match those that registerObject reads in scriptStart: handler, prefix, timeout,
// timeoutText, failureMessage and version.
std::string registerObjectDefinition(const RegisterObject& row) {
    // Written as a function even when the time is fixed, because registerObject calls
    // row.timeout(action) for each request.
    std::string timeout = "() => " + std::to_string(row.timeoutMs);
    if (!row.longActions.empty()) {
        std::string actions;
        for (const std::string_view action : row.longActions) {
            if (!actions.empty()) actions += ", ";
            actions += jsString(action);
        }
        // For the legal documents row this gives (action) => (["add", "addVersion",
        // "download"].includes(action) ? 900000 : 10000).
        timeout = "(action) => ([" + actions + "].includes(action) ? " + std::to_string(row.longTimeoutMs) +
                  " : " + std::to_string(row.timeoutMs) + ")";
    }
    const std::string failureText = jsString(row.failureText);
    const std::string failure = row.failureMessage == FailureMessage::errorFirst
                                    ? "(content) => errorOr(content, " + failureText + ")"
                                    : "() => " + failureText;
    std::string text = "\nwindow." + std::string(row.handler.pageObject) + " = registerObject({\n";
    text += "  handler: " + jsString(row.handler.name) + ",\n";
    text += "  prefix: " + jsString(row.idPrefix) + ",\n";
    text += "  timeout: " + timeout + ",\n";
    text += "  timeoutText: " + jsString(row.timeoutText) + ",\n";
    text += "  failureMessage: " + failure;
    // The optional property brings its own leading comma, so the line before it ends correctly
    // whether or not a version follows.
    if (row.version) text += ",\n  version: " + std::to_string(*row.version);
    text += "\n})";
    return text;
}

// JavaScript needs the words: std::to_string on a bool would write 1 or 0, which a strict
// comparison with true or false in the page would not match.
const char* word(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string pageBridgeScript(const PageBridgeValues& values) {
    // Each entry starts with a line break and has no closing semicolon; the loop below relies on
    // that when it joins them.
    std::vector<std::string> statements;
    statements.push_back(std::string("\nwindow.zelServerLive = ") + word(values.serverLive));
    statements.push_back(std::string("\nwindow.zelLiveReviewMode = ") + word(values.liveReviewMode));
    statements.push_back(filled(workspaceObject, handlers::workspace));
    statements.push_back(std::string("\nwindow.zelCrmConfigured = ") + word(values.crmConfigured));
    statements.push_back(filled(crmObject, handlers::crm));
    statements.push_back(filled(appUpdatesObject, handlers::appUpdates));
    // The fallback keeps the kind of value the page expects: a list for the accounts, an object
    // for the manual and the profiles.
    statements.push_back("\nwindow.zelActiveAccounts = " + parsedJson(values.activeAccounts, "[]"));
    statements.push_back(filled(accountCreateFunction, handlers::accountCreate));
    for (const RegisterObject& row : registerObjects()) statements.push_back(registerObjectDefinition(row));
    statements.push_back("\nwindow.zelManualData = " + parsedJson(values.manualData, "{}"));
    statements.push_back(filled(manualStoreObject, handlers::manualSave));
    statements.push_back("\nwindow.zelProfiles = " + parsedJson(values.profiles, "{}"));
    statements.push_back(filled(profileStoreObject, handlers::profileSave));
    // Wrapped before serialising, so a state that cannot be written loses the whole wrapper: the
    // page then sees {} without a privateContent member.
    const json::value widgetState = json::object{{"privateContent", values.widgetState}};
    // Three pieces of a single statement, joined here because a separate entry for each would put
    // a semicolon inside the object literal.
    statements.push_back(filled(openaiStart, handlers::preferences) + parsedJson(widgetState, "{}") +
                         filled(openaiEnd, handlers::preferences));
    statements.push_back(filled(errorListener, handlers::diagnostics));
    statements.push_back(filled(authObject, handlers::authentication));

    std::string script(scriptStart);
    for (std::size_t i = 0; i < statements.size(); ++i) {
        // Separates the statements only, so there is none before the first, which directly follows
        // the helpers.
        if (i > 0) script += ';';
        script += statements[i];
    }
    script += scriptEnd;
    return script;
}

}  // namespace zel::app
