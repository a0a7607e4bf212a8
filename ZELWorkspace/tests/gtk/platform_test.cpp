// The GTK 4 / WebKitGTK platform under a virtual display: the main window's web view, its bridge to the
// page, navigation and file-input decisions, menus and the remembered window size.

#include "gtk/support/gtk_test_support.h"
#include "platform/application.h"
#include "platform/gtk/gtk_user_interface.h"
#include "platform/gtk/preview_process.h"
#include "platform/gtk/window_state.h"
#include "platform/json.h"
#include "platform/page_origin.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zel::gtk {
namespace {

using namespace std::chrono_literals;

// The default address for load(). The link test compares location.href with it to show that the
// page has not moved.
const char* const baseUri = "file:///tmp/zel-platform-test/";

// Expected texts go through here: a malformed one is reported as a test failure and becomes a JSON
// null, instead of dereferencing an empty optional.
json::value parsed(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : json::value();
}

// One script message as the delegate got it. An empty body means that no JSON value arrived, as
// for undefined; this differs from a body that holds JSON null.
struct Message {
    std::string handler;
    std::optional<json::value> body;
};

// Plays the program's part for the web view. It keeps what it is told in arrival order and answers
// decisions from pageOriginOnly and filesToChoose, which a test must set before it triggers the
// request.
class RecordingDelegate final : public WebViewDelegate {
public:
    std::vector<Message> messages;
    int finishedLoads = 0;
    std::vector<NavigationAction> navigations;
    std::vector<FileChooserRequest> fileChoosers;
    std::vector<std::string> filesToChoose;
    bool pageOriginOnly = false;  // the program's own rule instead of allowing every load

    void didReceiveScriptMessage(std::string_view handler, std::optional<json::value> body) noexcept override {
        messages.push_back({std::string(handler), std::move(body)});
    }
    void didFinishNavigation() noexcept override { ++finishedLoads; }
    // Allows the program's own loads only, as the program does.
    bool decidePolicy(const NavigationAction& action) noexcept override {
        // Recorded before the decision, so refused navigations are listed too. Tests use this to
        // tell a refusal from a navigation that was never asked about.
        navigations.push_back(action);
        if (pageOriginOnly) return action.type == NavigationType::other && isPageOrEmptyDocument(action.url);
        return action.type == NavigationType::other;
    }
    void runOpenPanel(const FileChooserRequest& request,
                      std::function<void(std::vector<std::string>)> done) noexcept override {
        fileChoosers.push_back(request);
        // Answers within the call itself, so the files must be in filesToChoose before the input
        // is clicked.
        done(filesToChoose);
    }
};

// Gives each test a shown window with one web view on the shared testApplication. A test loads a
// page, makes it act through evaluate() or its own scripts, and reads the outcome from the
// delegate. Page work finishes asynchronously, so results are waited for with waitUntil rather
// than read straight after a call.
class PlatformTest : public testing::Test {
protected:
    void SetUp() override {
        ui = std::make_unique<GtkUserInterface>(testApplication, ApplicationOptions{applicationId, false});
        // Registers the handlers that pages reach as window.webkit.messageHandlers.first and
        // .second, together with the user script whose variable the first test looks for.
        view = &ui->createMainWindow({"Test", "", {800, 600}, {680, 600}},
                                     {{"first", "second"}, "window.zelUserScript = 'ran';"}, delegate);
        ui->showMainWindow(true);
    }

    // The interface goes first, while the delegate its view reports to still exists.
    void TearDown() override { ui.reset(); }

    void load(const std::string& html, const std::string& address = baseUri) {
        // The count is taken before the load starts, so even a load that finishes at once is
        // noticed.
        const int before = delegate.finishedLoads;
        view->loadHtml(html, address);
        // A time-out here returns from this helper only. The calling test carries on with the
        // failure already recorded.
        ASSERT_TRUE(waitUntil([&] { return delegate.finishedLoads > before; }));
    }

    // The shared result stays valid even if the answer comes after a time-out.
    ScriptResult await(const std::function<void(std::function<void(ScriptResult)>)>& start) {
        auto result = std::make_shared<std::optional<ScriptResult>>();
        start([result](ScriptResult answer) { *result = std::move(answer); });
        EXPECT_TRUE(waitUntil([&] { return result->has_value(); }));
        // A time-out turns into an ordinary failed result, so callers that check ok need no
        // separate path for it.
        return result->value_or(ScriptResult{false, nullptr, "no answer in time"});
    }

    ScriptResult evaluate(const std::string& script) {
        return await([&](auto done) { view->evaluate(script, std::move(done)); });
    }

    // The count is a total since the list was last cleared, not a number of new messages, so
    // callers add to the present size. More messages than asked for also satisfy it; tests that
    // need an exact number check the size afterwards.
    bool waitForMessages(std::size_t count) {
        return waitUntil([&] { return delegate.messages.size() >= count; });
    }

    // Declared before ui, so it would outlive the interface even without the reset in TearDown.
    RecordingDelegate delegate;
    std::unique_ptr<GtkUserInterface> ui;
    // Refers to the view returned by createMainWindow and is not owned here; it must not be used
    // after ui is reset.
    WebView* view = nullptr;
};

TEST_F(PlatformTest, UserScriptRunsBeforeThePageAndOnlyInTheTopFrame) {
    // The page reads the variable while it is being parsed, so "ran" shows that the user script
    // came earlier. The frame has a window of its own, where the missing variable turns into the
    // text "undefined". The page forwards both findings in one message, so waiting for a single
    // message is enough.
    load(R"(<script>
          const seenByPage = String(window.zelUserScript);
          addEventListener('message', event =>
              window.webkit.messageHandlers.first.postMessage({page: seenByPage, frame: event.data}));
        </script>
        <iframe srcdoc="<script>parent.postMessage(String(window.zelUserScript), '*')</script>"></iframe>)");
    ASSERT_TRUE(waitForMessages(1));
    ASSERT_TRUE(delegate.messages[0].body);
    EXPECT_TRUE(json::equal(*delegate.messages[0].body, parsed(R"({"page":"ran","frame":"undefined"})")));
}

TEST_F(PlatformTest, ScriptMessagesArriveInOrderWithTheirJsonBodies) {
    // The array nested 600 deep and the undefined value still produce messages, only without a
    // body. That keeps all four in the list, so their order can be compared entry by entry.
    load(R"(<script>
          const handlers = window.webkit.messageHandlers;
          handlers.first.postMessage({text: "ș—…", list: [1, 2.5, true, null], nested: {empty: {}}});
          let deep = 0;
          for (let i = 0; i < 600; i++) deep = [deep];
          handlers.second.postMessage(deep);
          handlers.first.postMessage(undefined);
          handlers.second.postMessage("last");
        </script>)");
    ASSERT_TRUE(waitForMessages(4));
    const std::vector<std::pair<std::string, std::optional<std::string>>> expected{
        {"first", R"({"text":"ș—…","list":[1,2.5,true,null],"nested":{"empty":{}}})"},
        {"second", std::nullopt},  // deeper than the JSON reader takes
        {"first", std::nullopt},   // undefined
        {"second", R"("last")"},
    };
    // The wait above accepts four or more, so the exact number is checked before the entries are
    // indexed.
    ASSERT_EQ(delegate.messages.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(delegate.messages[i].handler, expected[i].first);
        // Presence is asserted first because the next step dereferences both optionals.
        ASSERT_EQ(delegate.messages[i].body.has_value(), expected[i].second.has_value());
        if (expected[i].second) {
            EXPECT_TRUE(json::equal(*delegate.messages[i].body, parsed(*expected[i].second)));
        }
    }
}

TEST_F(PlatformTest, EvaluateReportsTheValueOrTheError) {
    load("<p>page</p>");
    struct Case {
        std::string script;
        std::optional<std::string> value;  // JSON text when the script succeeds
        std::string errorPart;             // part of the error otherwise
    };
    // This form takes no callback. The first case below reads the variable back, which shows that
    // the script ran, and ran before the later one.
    view->evaluate("window.sideEffect = 'set without an answer'");
    const std::vector<Case> cases{
        {"window.sideEffect", R"("set without an answer")", ""},
        {"1 + 2", "3", ""},
        {"({list: [1, 'x'], none: null, text: document.querySelector('p').textContent})",
         R"({"list":[1,"x"],"none":null,"text":"page"})", ""},
        {"undefined", "null", ""},
        {"throw new Error('boom')", std::nullopt, "boom"},
        {"(() => { const a = {}; a.self = a; return a; })()", std::nullopt, ""},  // no JSON for a cycle
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const ScriptResult result = evaluate(c.script);
        // Success is settled first: value is meaningful only when ok is set, and error only
        // otherwise.
        ASSERT_EQ(result.ok, c.value.has_value()) << result.error;
        if (c.value) {
            EXPECT_TRUE(json::equal(result.value, parsed(*c.value))) << *json::serialize(result.value);
        } else {
            // An empty errorPart is found at position 0 of any text, so the cycle case only
            // requires failure, not a particular wording.
            EXPECT_NE(result.error.find(c.errorPart), std::string::npos) << result.error;
        }
    }
}

TEST_F(PlatformTest, CallAsyncFunctionPassesArgumentsAndAwaitsTheResult) {
    load("<p>page</p>");
    // The arguments must be a JSON object, since get_object is called on them directly. Its keys
    // become the names that the function body can use.
    const auto call = [&](const std::string& body, const json::value& arguments) {
        return await([&](auto done) { view->callAsyncFunction(body, arguments.get_object(), std::move(done)); });
    };

    // The body may use await and return at its top level. The 10 ms timer shows that the result is
    // awaited, the sum 1 + 2.5 = 3.5 that numbers arrive as numbers, and the typeof list that
    // values keep their types instead of becoming text.
    const ScriptResult echoed = call(
        "await new Promise(resolve => setTimeout(resolve, 10));"
        "return {sum: whole + nested.half, text, flag, items, nothing,"
        "        types: [typeof whole, typeof nested, typeof flag, Array.isArray(items)]};",
        parsed(R"({"whole":1,"nested":{"half":2.5},"text":"ș—…","flag":true,"items":[1,"x",{"a":false}],
                   "nothing":null})"));
    ASSERT_TRUE(echoed.ok) << echoed.error;
    EXPECT_TRUE(json::equal(echoed.value, parsed(R"({"sum":3.5,"text":"ș—…","flag":true,"items":[1,"x",{"a":false}],
                                                      "nothing":null,"types":["number","object","boolean",true]})")))
        << *json::serialize(echoed.value);

    // Awaiting null first moves the throw past a suspension, so the error comes from a promise
    // that is rejected later.
    const ScriptResult rejected = call("await null; throw new Error('late failure');", json::object());
    EXPECT_FALSE(rejected.ok);
    EXPECT_NE(rejected.error.find("late failure"), std::string::npos) << rejected.error;

    // Refused before reaching the page: a name that would not be a plain parameter, text JSON cannot carry.
    for (const char* badKey : {"a-b", "x = 1; y"}) {
        json::object arguments;
        arguments[badKey] = 1;
        EXPECT_FALSE(call("return 1;", arguments).ok) << badKey;
    }
    // The byte 0xff occurs in no valid UTF-8 text, so this string has no JSON form.
    json::object invalidText;
    invalidText["text"] = json::string("\xff");
    EXPECT_FALSE(call("return text;", invalidText).ok);
}

TEST_F(PlatformTest, SnapshotIsAPngImage) {
    load("<body style='background: red'><h1>snapshot</h1></body>");
    // The outer optional says whether the answer has come, the inner one whether it holds an
    // image. The shared pointer keeps both alive for a callback that arrives after a time-out.
    auto png = std::make_shared<std::optional<std::optional<std::string>>>();
    view->snapshotPng([png](std::optional<std::string> bytes) { *png = std::move(bytes); });
    ASSERT_TRUE(waitUntil([&] { return png->has_value(); }));
    ASSERT_TRUE(png->value());
    // Every PNG file begins with these eight bytes. substr copes with a shorter text, which then
    // simply compares unequal.
    EXPECT_EQ(png->value()->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST_F(PlatformTest, LinkClicksAreDecidedByTheDelegateAndCancelledOnesGoNowhere) {
    // about:blank needs no network: were its cancelled navigation to go ahead, it would replace the page at once.
    load(R"(<a id="web" href="https://example.invalid/here">web</a>
            <a id="blank" href="http://example.invalid/new" target="_blank">new window</a>
            <a id="local" href="about:blank">local</a>
            <script>window.marker = 'original page';</script>)");
    ASSERT_FALSE(delegate.navigations.empty());
    EXPECT_EQ(delegate.navigations.front().type, NavigationType::other);  // the program's own load
    // Taken after the page's own load, so any later growth means that one of the clicks led
    // somewhere.
    const int loads = delegate.finishedLoads;

    const std::vector<std::pair<std::string, std::string>> links{
        {"web", "https://example.invalid/here"},
        {"blank", "http://example.invalid/new"},
        {"local", "about:blank"},
    };
    for (const auto& [id, url] : links) {
        SCOPED_TRACE(id);
        // Cleared for each link, so that entry 0 is the navigation caused by this click.
        delegate.navigations.clear();
        evaluate("document.getElementById('" + id + "').click()");
        ASSERT_TRUE(waitUntil([&] { return !delegate.navigations.empty(); }));
        // The link with target="_blank" goes through the same decision, with the same type, as the
        // links that stay in the window.
        EXPECT_EQ(delegate.navigations[0].type, NavigationType::linkActivated);
        EXPECT_EQ(delegate.navigations[0].url, url);
    }

    // This wait is meant to run out. It covers the three clicks together, since a cancelled
    // navigation gives no signal of its own to wait for.
    EXPECT_FALSE(waitUntil([&] { return delegate.finishedLoads != loads; }, 500ms));
    // The marker lives in the document's window and would be lost with it, so finding it shows
    // that the page was not reloaded at the same address either.
    const ScriptResult still = evaluate("[window.marker, location.href]");
    ASSERT_TRUE(still.ok) << still.error;
    EXPECT_TRUE(json::equal(still.value, json::array{"original page", baseUri}));
}

TEST_F(PlatformTest, FileInputsAskTheDelegateAndGetTheChosenFiles) {
    const auto folder = runFolder / "files";
    std::filesystem::create_directories(folder);
    // The page reports only file names, so the content does not matter, but the files have to
    // exist.
    for (const char* name : {"one.pdf", "two.png"}) std::ofstream(folder / name) << "x";

    load(R"(<input type="file" id="single"><input type="file" id="several" multiple>
            <script>
              for (const input of document.querySelectorAll('input'))
                input.addEventListener('change', () => window.webkit.messageHandlers.first.postMessage(
                    {input: input.id, names: Array.from(input.files, file => file.name)}));
            </script>)");
    struct Case {
        std::string input;
        bool allowMultiple;
        std::vector<std::string> chosen;
        const char* expectedMessage;
    };
    const std::vector<Case> cases{
        {"several", true, {(folder / "one.pdf").string(), (folder / "two.png").string()},
         R"({"input":"several","names":["one.pdf","two.png"]})"},
        {"single", false, {(folder / "two.png").string()}, R"({"input":"single","names":["two.png"]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // Must be set before the click, because the delegate answers the request at once.
        delegate.filesToChoose = c.chosen;
        // Both counts are taken before the click, so exactly one more request and one more message
        // can be tied to it.
        const std::size_t asked = delegate.fileChoosers.size();
        const std::size_t messages = delegate.messages.size();
        evaluate("document.getElementById('" + c.input + "').click()");
        ASSERT_TRUE(waitForMessages(messages + 1));
        ASSERT_EQ(delegate.fileChoosers.size(), asked + 1);
        // This flag should follow the input's multiple attribute: true for "several", false for
        // "single".
        EXPECT_EQ(delegate.fileChoosers.back().allowMultiple, c.allowMultiple);
        ASSERT_TRUE(delegate.messages.back().body);
        EXPECT_TRUE(json::equal(*delegate.messages.back().body, parsed(c.expectedMessage)));
    }
    std::filesystem::remove_all(folder);
}

// Writes the files of a page folder under this run's folder.
std::filesystem::path pageFolder(const std::string& name, const std::map<std::string, std::string>& files) {
    const auto folder = runFolder / name;
    for (const auto& [file, text] : files) {
        // Names may contain folders, as "css/site.css" does, so the parent is created for each
        // file. It may already exist.
        std::filesystem::create_directories((folder / file).parent_path());
        std::ofstream(folder / file, std::ios::binary) << text;
    }
    // The folder is left in place for the page to read; main removes the whole run folder at the
    // end.
    return folder;
}

// Strings keep their JSON quotes, so a message 'own frame' becomes "own frame" with the quotes
// included. The bare word none marks a missing body and cannot be mistaken for a string with the
// same letters.
std::vector<std::string> textsOf(const std::vector<Message>& messages) {
    std::vector<std::string> texts;
    for (const auto& message : messages) texts.push_back(message.body ? *json::serialize(*message.body) : "none");
    return texts;
}

TEST_F(PlatformTest, ThePageOriginServesItsFolderAndKeepsScriptErrorMessages) {
    // Placed one level above the served folder, where both the plain and the percent-encoded
    // parent path of the fetches below point.
    std::ofstream(runFolder / "secret.txt") << "outside the page";
    const auto folder = pageFolder("origin", {
        {"css/site.css", "#styled { color: rgb(1, 2, 3); }"},
        {"logo.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="7" height="5"></svg>)"},
        {"app.js", "window.appText = 'ș—…';\nthrow new Error('eroare în pagină');\n"},
    });
    // Set before the load, because the page asks for its stylesheet, image and script by relative
    // address while it loads.
    view->servePageFolder(folder);
    delegate.pageOriginOnly = true;
    // The error listener is installed by an inline script ahead of app.js, so it is there when
    // app.js throws. Browsers replace the message of an error from a foreign origin's script with
    // a general one, so the full text shows that app.js counts as the page's own.
    load(R"(<html><head><link rel="stylesheet" href="css/site.css"></head><body>
        <p id="styled">text</p><img id="logo" src="logo.svg">
        <script>window.errors = []; addEventListener('error', (event) => errors.push(event.message));</script>
        <script src="app.js"></script></body></html>)",
         pageAddress("index.html"));
    // Evaluation does not wait for a promise: the fetches are awaited in the page and read back.
    const ScriptResult started = evaluate(R"((() => {
        window.fetched = {};
        const get = (name, address) => fetch(address).then((r) => r.text(), () => 'refused')
            .then((text) => { window.fetched[name] = text; });
        Promise.all([get('inside', 'css/site.css'), get('parent', '../secret.txt'),
                     get('encoded', 'zel://page/%2e%2e/secret.txt'), get('missing', 'nothing.js')])
            .then(() => { window.fetchesDone = true; });
        return true;
    })())");
    ASSERT_TRUE(started.ok) << started.error;
    // A failed fetch is turned into the text 'refused', so one refusal does not end Promise.all
    // early. The flag is set only after all four results are stored.
    ASSERT_TRUE(waitUntil([&] { return evaluate("window.fetchesDone === true").value == json::value(true); }));

    // Each value proves a different resource: the computed colour the stylesheet, the natural size
    // of 7 by 5 the decoded image, and appText the script with its non-ASCII letters.
    const ScriptResult seen = evaluate(R"(({
        origin: window.origin, location: location.href, errors, appText: window.appText,
        colour: getComputedStyle(document.getElementById('styled')).color,
        logo: [document.getElementById('logo').naturalWidth, document.getElementById('logo').naturalHeight],
        fetched: window.fetched}))");
    ASSERT_TRUE(seen.ok) << seen.error;
    EXPECT_TRUE(json::equal(seen.value, parsed(R"J({
        "origin": "zel://page", "location": "zel://page/index.html",
        "errors": ["Error: eroare în pagină"], "appText": "ș—…",
        "colour": "rgb(1, 2, 3)", "logo": [7, 5],
        "fetched": {"inside": "#styled { color: rgb(1, 2, 3); }", "parent": "refused", "encoded": "refused",
                    "missing": "refused"}})J")))
        << *json::serialize(seen.value);
}

// A loopback web server that answers every request with one text of one type and counts its visitors.
struct LoopbackServer {
    std::string type;
    std::string body;
    // Counts each request that reaches the handler, whatever its path, so 0 means that nothing was
    // fetched from this server.
    int visits = 0;
    GObjectPtr<SoupServer> server;
    std::string address;  // "http://127.0.0.1:PORT/"

    LoopbackServer(std::string contentType, std::string text) : type(std::move(contentType)), body(std::move(text)) {
        server = adopt(soup_server_new(nullptr, nullptr));
        // The null path makes this the handler for all paths. It receives this as its data, so the
        // object must stay at one address while the server lives.
        soup_server_add_handler(
            server.get(), nullptr,
            [](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
                auto& self = *static_cast<LoopbackServer*>(data);
                ++self.visits;
                // With SOUP_MEMORY_COPY the message takes its own copy of the text and does not
                // depend on body afterwards.
                soup_server_message_set_response(message, self.type.c_str(), SOUP_MEMORY_COPY, self.body.data(),
                                                 self.body.size());
                soup_server_message_set_status(message, 200, nullptr);
            },
            this, nullptr);
        GError* error = nullptr;
        // Port 0 lets the system choose a free port, so the real address is known only once the
        // server listens.
        if (!soup_server_listen_local(server.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
            // Takes ownership of the error, so that it is freed when the exception leaves the
            // constructor.
            GErrorPtr held(error);
            throw std::runtime_error("the loopback server cannot listen");
        }
        // The list and its GUri entries belong to the caller. The first is turned into text before
        // all of them are freed.
        GSList* uris = soup_server_get_uris(server.get());
        GCharPtr uri(g_uri_to_string(static_cast<GUri*>(uris->data)));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        address = uri.get();
    }
    // The handler holds a pointer to this object, so a copy must not exist. Declaring these also
    // keeps the compiler from adding move operations.
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
};

TEST_F(PlatformTest, ARemoteFrameNeverReachesTheMessageHandlers) {
    // A loopback web server whose page would post to the program's handlers.
    LoopbackServer remote("text/html", "<script>window.webkit.messageHandlers.first.postMessage('remote frame')</script>");

    const auto folder = pageFolder("frames", {
        {"inner.html", "<script>window.webkit.messageHandlers.first.postMessage('own frame')</script>"},
    });
    view->servePageFolder(folder);
    delegate.pageOriginOnly = true;
    load("<iframe src='" + remote.address + "'></iframe><iframe src='inner.html'></iframe>"
         "<iframe srcdoc='<p>empty</p>'></iframe>",
         pageAddress("index.html"));
    // The page's own frame reaches the handlers, so the frames are live; the remote one is never even fetched.
    ASSERT_TRUE(waitForMessages(1));
    // Runs the full 1.5 seconds when all is well, and ends early on a second message or a visit to
    // the server.
    EXPECT_FALSE(waitUntil([&] { return delegate.messages.size() > 1 || remote.visits > 0; }, 1500ms));
    EXPECT_EQ(textsOf(delegate.messages), std::vector<std::string>{R"("own frame")"});
    EXPECT_EQ(remote.visits, 0);
    bool remoteAsked = false;
    // The whole list is searched, because the order in which the frames ask is not fixed.
    for (const auto& navigation : delegate.navigations) remoteAsked |= navigation.url == remote.address;
    EXPECT_TRUE(remoteAsked);  // refused by the policy, not lost on the way
}

// The page loaded by its address comes with the origin's policy: its inline and own scripts run, a script from a
// loopback web server is refused before it is fetched, and a page file served as application/octet-stream is not
// shown as a page, however much it looks like one.
TEST_F(PlatformTest, ThePageOriginRunsOnlyItsOwnScriptsAndShowsOnlyWhatItCanShow) {
    LoopbackServer remote("text/javascript", "window.webkit.messageHandlers.first.postMessage('remote script')");
    // The common start of the scripts below; each adds its own argument in brackets, so the text
    // of a message tells which script ran.
    const std::string post = "window.webkit.messageHandlers.first.postMessage";
    const auto folder = pageFolder("policy", {
        {"index.html", "<script>addEventListener('securitypolicyviolation', (event) => " + post +
                           "('refused ' + event.blockedURI));</script>"
                           "<script>" + post + "('inline script')</script>"
                           "<script src='" + remote.address + "evil.js'></script>"
                           "<script src='own.js'></script><p>page</p>"},
        {"own.js", post + "('own script')"},
        {"sheet.bin", "<!doctype html><html><body><script>" + post + "('octet-stream page')</script></body></html>"},
    });
    view->servePageFolder(folder);
    delegate.pageOriginOnly = true;
    const int before = delegate.finishedLoads;
    // Loaded by address rather than through load(), which hands over HTML text directly. The page
    // then comes as an answer of the origin, with that answer's headers.
    view->load(pageAddress("index.html"));
    ASSERT_TRUE(waitUntil([&] { return delegate.finishedLoads > before; }));
    // The three are the refusal report, the inline script and own.js. The wait after this one
    // looks for a fourth message or a visit to the server.
    ASSERT_TRUE(waitForMessages(3));
    EXPECT_FALSE(waitUntil([&] { return delegate.messages.size() > 3 || remote.visits > 0; }, 1000ms));
    // The refusal is reported a moment after it happens, so the order of the three is not fixed.
    auto texts = textsOf(delegate.messages);
    // Sorting gives a fixed order to compare: all begin with a quote, then i, o and r decide.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{R"("inline script")", R"("own script")",
                                               "\"refused " + remote.address + "evil.js\""}));
    EXPECT_EQ(remote.visits, 0);

    // Every answer of the origin carries the policy and forbids sniffing.
    const ScriptResult started = evaluate(R"((() => {
        fetch('own.js').then((r) => { window.headers = [r.headers.get('Content-Security-Policy'),
                                                         r.headers.get('X-Content-Type-Options')]; });
        return true;
    })())");
    ASSERT_TRUE(started.ok) << started.error;
    // The headers are stored when the fetch completes, which is after evaluate has returned, so
    // the page is polled for them.
    ASSERT_TRUE(waitUntil([&] { return evaluate("Array.isArray(window.headers)").value == json::value(true); }));
    EXPECT_TRUE(json::equal(evaluate("window.headers").value, json::array{pageContentSecurityPolicy, "nosniff"}));

    // An HTML text served as application/octet-stream: the navigation is allowed, the response is not shown.
    delegate.messages.clear();
    // The messages were cleared just before, so any message from here on would come from the
    // script inside sheet.bin.
    evaluate("location.href = 'sheet.bin'");
    // Waits until the delegate has been asked about this address. Without that, the silence
    // checked next could mean only that the navigation had not started yet.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& navigation : delegate.navigations) if (navigation.url == pageAddress("sheet.bin")) return true;
        return false;
    }));
    EXPECT_FALSE(waitUntil([&] { return !delegate.messages.empty(); }, 1500ms));
    // Both the address and the paragraph must still be those of index.html: the refused answer
    // must not leave an empty page behind.
    const ScriptResult still = evaluate("[location.href, document.querySelector('p').textContent]");
    ASSERT_TRUE(still.ok) << still.error;
    EXPECT_TRUE(json::equal(still.value, json::array{pageAddress("index.html"), "page"}));
}

TEST_F(PlatformTest, JsonArgumentsReachThePageFunctionAsData) {
    // A large reply comes back as the page's own JSON text of it, one string, which is quicker to hand back.
    load("<script>window.target = { resolveResponse(...args) {"
         " const big = typeof args[0] === 'string' && args[0].startsWith('big');"
         " window.webkit.messageHandlers.first.postMessage(big ? JSON.stringify(args) : args); } };</script>");
    struct Case {
        std::string arguments;
        std::optional<std::string> received;  // nothing: refused before the page
    };
    // Large replies go over in slices, cut between characters, and still reach the page whole and in order.
    std::string large = R"(["big",true,{"rows":[)";
    // Gives about 4.6 million bytes. The two-byte letters in each row mean that a slice cut at an
    // arbitrary byte could split a character.
    for (int i = 0; i < 170000; ++i) large += (i ? "," : "") + std::string(R"({"n":)") + std::to_string(i) + R"(,"t":"rând ș"})";
    large += "]}]";
    json::array rows;
    // Kept as a JSON value rather than text, so that the same rows can be written by
    // serializeAscii for sending and by serialize for the comparison.
    for (int i = 0; i < 110000; ++i) rows.push_back(json::object{{"n", i}, {"t", "rând ș—"}});
    const json::array reply{"big ascii", true, json::object{{"rows", rows}}};
    const std::string largeAscii = *json::serialize(reply);
    // The row with the zero byte gives its length, 18, because the literal would otherwise end at
    // that byte. The small row after the large one shows that a short reply does not overtake the
    // slices before it.
    const std::vector<Case> cases{
        {R"(["id-1",true,{"text":"ș—…</script>\u2028'\"\\","n":[1,2.5,-0.0,null]}])",
         R"(["id-1",true,{"text":"ș—…</script>\u2028'\"\\","n":[1,2.5,-0.0,null]}])"},
        {"[\"not utf-8 \xff\"]", std::nullopt},
        {std::string("[\"a NUL \0 inside\"]", 18), std::nullopt},
        {large, large},
        {R"(["after",false])", R"(["after",false])"},
        {"", largeAscii},  // the reply writer's own text
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        // Empty arguments stand for the reply written by serializeAscii; the other rows pass their
        // own text unchanged.
        view->callWithJsonArguments("window.target.resolveResponse",
                                    c.arguments.empty() ? *json::serializeAscii(reply) : json::Text(c.arguments));
        // A refused call adds nothing here. If it reached the page after all, its message would
        // shift the later entries and raise the count.
        if (c.received) expected.push_back(*c.received);
    }
    // A script run after them runs after them.
    view->evaluate("window.webkit.messageHandlers.first.postMessage(['evaluated'])");
    // Also serves as an end mark: once it has arrived last, the calls before it have been
    // delivered.
    expected.push_back(R"(["evaluated"])");
    // Several megabytes each way: a machine busy with other work may take a while.
    ASSERT_TRUE(waitUntil([&] { return delegate.messages.size() >= expected.size(); }, 60s));
    // Gives surplus messages a moment to appear, since the wait above ends as soon as enough have
    // come.
    EXPECT_FALSE(waitUntil([&] { return delegate.messages.size() > expected.size(); }, 300ms));
    ASSERT_EQ(delegate.messages.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(delegate.messages[i].body) << i;
        const json::value& body = *delegate.messages[i].body;
        // The page sends large replies back as one JSON string, so a string body is parsed first.
        // Both sides are compared as values, so escaped and plain letters count as equal.
        EXPECT_TRUE(json::equal(body.is_string() ? parsed(std::string(body.as_string())) : body, parsed(expected[i]))) << i;
    }
}

TEST_F(PlatformTest, AppearanceReachesThePagesColourScheme) {
    load("<p>page</p>");
    // Light comes twice so that the change is seen in both directions, whatever scheme the page
    // starts with.
    for (const auto appearance : {Appearance::light, Appearance::dark, Appearance::light}) {
        ui->setAppearance(appearance);
        const bool dark = appearance == Appearance::dark;
        EXPECT_TRUE(waitUntil(
            [&] {
                // Polled, because the new scheme need not have reached the page when setAppearance
                // returns.
                const ScriptResult result = evaluate("matchMedia('(prefers-color-scheme: dark)').matches");
                return result.ok && result.value == json::value(dark);
            },
            5s))
            << "dark: " << dark;
    }
}

// WCAG's contrast ratio of two colours, from 1 (the same) to 21 (black on white).
double contrast(const guchar* a, const guchar* b) {
    // Relative luminance from 0 for black to 1 for white. The bytes lie in the order blue, green,
    // red, alpha, so red is index 2; alpha is not used.
    const auto luminance = [](const guchar* bgra) {
        const auto linear = [](guchar channel) {
            const double c = channel / 255.0;
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(bgra[2]) + 0.7152 * linear(bgra[1]) + 0.0722 * linear(bgra[0]);
    };
    const double first = luminance(a);
    const double second = luminance(b);
    // Putting the lighter colour on top makes the order of the arguments irrelevant. White against
    // black gives (1 + 0.05) / (0 + 0.05) = 21, and equal colours give 1.
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

// Searches the widget and its descendants depth first and returns the first menu bar, or null when
// there is none. The pointer is borrowed from the widget tree.
GtkWidget* menuBarOf(GtkWidget* widget) {
    if (GTK_IS_POPOVER_MENU_BAR(widget)) return widget;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        if (GtkWidget* bar = menuBarOf(child)) return bar;
    return nullptr;
}

// Asks for a frame of the window and waits until it has been drawn.
bool waitForNextFrame(GtkWidget* window) {
    // A widget has a frame clock only once it is realized, so a window that has not been shown
    // gives false.
    GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
    if (!clock) return false;
    int painted = 0;
    // The handler writes to a local variable, so it must be disconnected before this function
    // returns, also after a time-out. It is connected before the redraw is requested, so that
    // frame cannot be missed.
    const gulong handler = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](int* count) { ++*count; }),
                                                    &painted);
    gtk_widget_queue_draw(window);
    const bool drawn = waitUntil([&] { return painted > 0; });
    g_signal_handler_disconnect(clock, handler);
    return drawn;
}

// The menu bar as the screen shows it: its labels against what is drawn behind them, in both appearances. The
// window is drawn as it is on screen; within the bar, the commonest colour is the background and the text is
// the pixel that stands out most from it.
TEST(MenuBarTest, CanBeReadInBothAppearances) {
    // As the launch does: the menu bar first, then the window that shows it.
    RecordingDelegate delegate;
    GtkUserInterface ui(testApplication, ApplicationOptions{applicationId, false});
    ui.setMenuBar({{"Dozorurevav ZEL", {{"Despre Dozorurevav ZEL", MenuAction::about, ""}}},
                   {"Editare", {{"Copiază", MenuAction::copy, ""}}},
                   {"Vizualizare", {{"Reîncarcă interfața", MenuAction::reload, ""}}}},
                  [](MenuAction) {});
    ui.createMainWindow({"Test", "", {800, 600}, {680, 600}}, {}, delegate);
    ui.showMainWindow(true);
    for (const auto appearance : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(appearance == Appearance::light ? "light" : "dark");
        ui.setAppearance(appearance);
        GtkWidget* window = GTK_WIDGET(ui.mainWindow());
        // The theme's new style reaches the widgets by the next frame drawn, which lays them out first.
        ASSERT_TRUE(waitForNextFrame(window));
        GtkWidget* bar = menuBarOf(window);
        ASSERT_NE(bar, nullptr);
        graphene_rect_t bounds;
        ASSERT_TRUE(gtk_widget_compute_bounds(bar, window, &bounds));
        // Makes sure that the bar has been laid out. Without any height there would be no pixels
        // to count, and the commonest colour below could not be taken.
        ASSERT_GT(bounds.size.height, 10);

        auto paintable = adopt(gtk_widget_paintable_new(window));
        const int width = gdk_paintable_get_intrinsic_width(paintable.get());
        const int height = gdk_paintable_get_intrinsic_height(paintable.get());
        GtkSnapshot* snapshot = gtk_snapshot_new();
        gdk_paintable_snapshot(paintable.get(), snapshot, width, height);
        // This call also frees the snapshot, so only the node has to be released. It is null when
        // nothing was drawn.
        GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
        ASSERT_NE(node, nullptr);
        const graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
        auto texture = adopt(gsk_renderer_render_texture(gtk_native_get_renderer(GTK_NATIVE(window)), node, &viewport));
        gsk_render_node_unref(node);
        const int textureWidth = gdk_texture_get_width(texture.get());
        // Four bytes for each pixel and no padding between rows, which matches the stride given to
        // the download.
        std::vector<guchar> pixels(static_cast<std::size_t>(textureWidth) * gdk_texture_get_height(texture.get()) * 4);
        gdk_texture_download(texture.get(), pixels.data(), static_cast<gsize>(textureWidth) * 4);

        const int left = static_cast<int>(bounds.origin.x);
        const int top = static_cast<int>(bounds.origin.y);
        // Clipped to the texture, so that a bar reaching past its right edge does not run into the
        // next row of pixels.
        const int right = std::min(textureWidth, static_cast<int>(bounds.origin.x + bounds.size.width));
        const int bottom = static_cast<int>(bounds.origin.y + bounds.size.height);
        const auto at = [&](int x, int y) { return &pixels[(static_cast<std::size_t>(y) * textureWidth + x) * 4]; };
        // Counts pixels by their whole four-byte value. Text covers far less of the bar than the
        // surface behind it, so the highest count belongs to the background.
        std::map<std::uint32_t, int> counts;
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x) ++counts[*reinterpret_cast<const std::uint32_t*>(at(x, y))];
        const auto background = std::max_element(counts.begin(), counts.end(),
                                                 [](const auto& a, const auto& b) { return a.second < b.second; })->first;
        // Starts at 1, the ratio of a colour to itself. The contrast is symmetric, so the same
        // search finds dark text on light and light text on dark.
        double strongest = 1;
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                strongest = std::max(strongest, contrast(at(x, y), reinterpret_cast<const guchar*>(&background)));
        // 4.5 is what body text needs to be read comfortably.
        EXPECT_GE(strongest, 4.5);
    }
}

TEST_F(PlatformTest, MenuItemsRunTheirActions) {
    std::vector<MenuAction> handedBack;
    ui->setMenuBar({{"Program",
                     {{"About", MenuAction::about, ""},
                      {"", MenuAction::about, ""},
                      {"Quit", MenuAction::quit, "<Control>q"}}},
                    {"Edit", {{"Select all", MenuAction::selectAll, "<Control>a"}}},
                    {"View", {{"Reload", MenuAction::reload, "<Control>r"}}}},
                   [&](MenuAction action) { handedBack.push_back(action); });

    GMenuModel* bar = gtk_application_get_menubar(testApplication);
    ASSERT_EQ(g_menu_model_get_n_items(bar), 3);
    // The link comes with a reference of its own, which the pointer releases.
    GObjectPtr<GMenuModel> program(g_menu_model_get_item_link(bar, 0, G_MENU_LINK_SUBMENU));
    EXPECT_EQ(g_menu_model_get_n_items(program.get()), 2);  // the separator splits it into two sections
    GCharPtr accelerators(g_strjoinv(",", gtk_application_get_accels_for_action(testApplication, "app.quit")));
    EXPECT_STREQ(accelerators.get(), "<Control>q");

    // Activated by name on the application, as a menu item would do it. Reload is left to the
    // callback, so it must appear there exactly once.
    g_action_group_activate_action(G_ACTION_GROUP(testApplication), "reload", nullptr);
    EXPECT_EQ(handedBack, std::vector<MenuAction>{MenuAction::reload});

    load("<p id='text'>selected text</p>");
    // Select all is a window action that works on the web view, so its effect is looked for in the
    // page's own selection.
    ASSERT_TRUE(gtk_widget_activate_action(GTK_WIDGET(ui->mainWindow()), "win.select-all", nullptr));
    EXPECT_TRUE(waitUntil([&] {
        const ScriptResult result = evaluate("String(getSelection()).trim()");
        return result.ok && result.value == json::value("selected text");
    }));
}

// The modal alert sits on the main window and says once, and only once, that it has gone.
TEST_F(PlatformTest, AModalAlertReportsWhenItIsClosed) {
    int closed = 0;
    ui->runAlert("Interfața ZEL nu a putut fi încărcată", "No such file or directory", [&] { ++closed; });
    GtkWindow* alert = nullptr;
    // The alert is not returned by runAlert, so it is found by its type among the application's
    // windows. The list belongs to GTK and is not freed.
    for (GList* item = gtk_application_get_windows(testApplication); item; item = item->next) {
        if (GTK_IS_MESSAGE_DIALOG(item->data)) alert = GTK_WINDOW(item->data);
    }
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(gtk_window_get_modal(alert));
    EXPECT_NE(gtk_window_get_transient_for(alert), nullptr);
    // The condition is never true, so this simply lets 100 ms pass. It would show a callback that
    // runs before the alert is closed.
    waitUntil([] { return false; }, 100ms);
    EXPECT_EQ(closed, 0);

    // Sends the response that the OK button gives, without needing a click.
    gtk_dialog_response(GTK_DIALOG(alert), GTK_RESPONSE_OK);
    EXPECT_TRUE(waitUntil([&] { return closed > 0; }));
    // Time for a second, unwanted call to show up before the count is compared with 1.
    waitUntil([] { return false; }, 100ms);
    EXPECT_EQ(closed, 1);
}

TEST(MainWindowTest, RemembersItsSizeUnderTheAutosaveName) {
    RecordingDelegate delegate;
    // The second field is the name under which the size is kept. The other window tests on the
    // shared application leave it empty.
    const MainWindowSpec setup{"Test", "Remembered", {800, 600}, {680, 600}};
    {
        GtkUserInterface ui(testApplication, ApplicationOptions{applicationId, false});
        ui.createMainWindow(setup, {}, delegate);
        // Differs from the 800 by 600 of the setup, so finding 900 by 700 later can only come from
        // the remembered state.
        gtk_window_set_default_size(ui.mainWindow(), 900, 700);
        ui.showMainWindow(true);
        gtk_window_close(ui.mainWindow());
        // The interface must have seen the window go before the block ends and destroys it; only
        // then is the second one created.
        EXPECT_TRUE(waitUntil([&] { return ui.mainWindow() == nullptr; }));
    }
    GtkUserInterface ui(testApplication, ApplicationOptions{applicationId, false});
    ui.createMainWindow(setup, {}, delegate);
    int width = 0;
    int height = 0;
    // The second window is never shown: its default size is already the remembered one after
    // createMainWindow.
    gtk_window_get_default_size(ui.mainWindow(), &width, &height);
    EXPECT_EQ(width, 900);
    EXPECT_EQ(height, 700);
}

TEST(ScreenAndIconTest, ScreenSizeAndIconFileAreFound) {
    GtkUserInterface ui(testApplication, ApplicationOptions{applicationId, false});
    const auto screen = ui.visibleScreenSize();
    ASSERT_TRUE(screen);  // the virtual display the tests run on: 1440 by 1000
    EXPECT_EQ(screen->width, 1440);
    EXPECT_EQ(screen->height, 1000);

    const auto folder = runFolder / "icon";
    std::filesystem::create_directories(folder);
    // A 4 by 4 image with four bytes per pixel, 64 bytes in all, so each row takes the 16 bytes
    // given as the stride below.
    const guchar pixels[4 * 4 * 4] = {};
    GBytesPtr data(g_bytes_new(pixels, sizeof pixels));
    auto texture = adopt(gdk_memory_texture_new(4, 4, GDK_MEMORY_R8G8B8A8, data.get(), 16));
    ASSERT_TRUE(gdk_texture_save_to_png(texture.get(), (folder / "ZELTestIcon.png").c_str()));
    ui.setIcon(folder / "ZELTestIcon.png");
    // Looked up by name as window icons are (has_icon misses unthemed icons in GTK 4.8).
    auto icon = adopt(gtk_icon_theme_lookup_icon(gtk_icon_theme_get_for_display(gdk_display_get_default()),
                                                 "ZELTestIcon", nullptr, 32, 1, GTK_TEXT_DIR_NONE, GtkIconLookupFlags{}));
    auto file = adopt(gtk_icon_paintable_get_file(icon.get()));
    ASSERT_TRUE(file);
    // A lookup in GTK 4 returns a substitute image when the name is unknown, so it is the path
    // that proves the right icon was found.
    EXPECT_EQ(GCharPtr(g_file_get_path(file.get())).get(), (folder / "ZELTestIcon.png").string());
    std::filesystem::remove_all(folder);
}

TEST(ApplicationTest, LaunchesOnceAndEndsWhenTheLastWindowCloses) {
    RecordingDelegate delegate;
    int launches = 0;
    // Blocks until that run is over, so the callback can refer to the local variables here. It
    // uses an identifier of its own, apart from the shared application.
    const int status = runApplication("zel-test", {"ro.zel.workspace.platform-tests.run", false}, [&](UserInterface& ui) {
        ++launches;
        ui.createMainWindow({"Run", "", {700, 600}, {680, 600}}, {}, delegate);
        ui.showMainWindow(false);
        // Closing is put off until the main loop is running, so it does not happen inside the
        // launch callback. G_SOURCE_REMOVE makes the step run only once.
        g_idle_add(
            [](gpointer data) -> gboolean {
                gtk_window_close(static_cast<GtkUserInterface*>(data)->mainWindow());
                return G_SOURCE_REMOVE;
            },
            &ui);
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(launches, 1);

    // A launch that fails leaves no window, and the run ends instead of hanging.
    const int failed = runApplication("zel-test", {"ro.zel.workspace.platform-tests.fail", false},
                                      [](UserInterface&) { throw std::runtime_error("launch failed on purpose"); });
    // A failed launch also ends with status 0, so the status alone does not tell the two runs
    // apart.
    EXPECT_EQ(failed, 0);
}

// Quitting, from the menu or for an update, remembers the main window's size and ends the run while the window
// is still open.
TEST(ApplicationTest, QuitRemembersTheWindowAndEndsTheRun) {
    RecordingDelegate delegate;
    // Needed twice: to start the run and afterwards to find the state file it has written.
    const std::string identifier = "ro.zel.workspace.platform-tests.quit";
    const int status = runApplication("zel-test", {identifier, false}, [&](UserInterface& ui) {
        ui.createMainWindow({"Run", "Quit", {700, 600}, {680, 600}}, {}, delegate);
        // Differs from the 700 by 600 asked for at creation, so the file must hold the size at the
        // time of quitting.
        gtk_window_set_default_size(static_cast<GtkUserInterface&>(ui).mainWindow(), 910, 710);
        ui.showMainWindow(false);
        g_idle_add(
            [](gpointer data) -> gboolean {
                static_cast<UserInterface*>(data)->quit();
                return G_SOURCE_REMOVE;
            },
            &ui);
    });
    EXPECT_EQ(status, 0);
    // Read straight from the file, because the run and its window are gone by now.
    const auto state = readWindowState(windowStateFile(identifier, "Quit"));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->width, 910);
    EXPECT_EQ(state->height, 710);
}

}  // namespace
}  // namespace zel::gtk

// Prepares a private environment before any test runs. The order matters: the run folder comes
// first, then the XDG variables and the files they lead to, then GTK, and last the application
// that the fixtures share. GLib looks up the user folders once and keeps them, so the variables
// have to be set before gtk_init.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    char* folder = g_dir_make_tmp("zel-gtk-test-XXXXXX", nullptr);
    if (!folder) return 1;
    // The path keeps its own copy of the text, so the C string can be freed at once.
    zel::gtk::runFolder = folder;
    g_free(folder);
    // The remembered window sizes go to this run's folder too.
    g_setenv("XDG_CONFIG_HOME", (zel::gtk::runFolder / "config").c_str(), TRUE);
    // Files opened elsewhere go to a handler of this run, which notes each file it is given.
    {
        namespace fs = std::filesystem;
        const fs::path data = zel::gtk::runFolder / "data";
        const fs::path opener = zel::gtk::runFolder / "opener.sh";
        fs::create_directories(data / "applications");
        fs::create_directories(zel::gtk::runFolder / "config");
        // The script appends its first argument as a line to opened.txt in the run folder. The
        // output path is put in single quotes for the shell.
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (zel::gtk::runFolder / "opened.txt").string()
                              << "'\n";
        // Sets the mode to read, write and execute for the owner; a freshly written file is not
        // executable.
        fs::permissions(opener, fs::perms::owner_all);
        std::ofstream(data / "applications" / "zel-test-opener.desktop")
            << "[Desktop Entry]\nType=Application\nName=ZEL test opener\nExec=" << opener.string()
            << " %f\nMimeType=text/plain;application/x-desktop;application/x-shellscript;application/x-executable;"
               "application/x-java-jnlp-file;\nNoDisplay=true\n";
        // Markdown opens with an interpreter on this desktop, so it runs code when opened.
        std::ofstream(data / "applications" / "zel-test-interpreter.desktop")
            << "[Desktop Entry]\nType=Application\nName=ZEL test interpreter\nExec=perl %f\nMimeType=text/markdown;\n"
               "NoDisplay=true\n";
        // Names the default program for each type, so opening a file in these tests does not
        // depend on what the machine has installed.
        std::ofstream(zel::gtk::runFolder / "config" / "mimeapps.list")
            << "[Default Applications]\ntext/plain=zel-test-opener.desktop\napplication/x-desktop=zel-test-opener.desktop\n"
               "application/x-shellscript=zel-test-opener.desktop\napplication/x-executable=zel-test-opener.desktop\n"
               "application/x-java-jnlp-file=zel-test-opener.desktop\ntext/markdown=zel-test-interpreter.desktop\n";
        g_setenv("XDG_DATA_HOME", data.c_str(), TRUE);
    }
    // The drawing helper as built, beside the bundle's executable.
    zel::gtk::previewHelperPath() = ZEL_PREVIEW_HELPER;
    gtk_init();
    // With the non-unique flag this process does not hand over to another instance with the same
    // identifier, so test runs can overlap.
    zel::gtk::testApplication = gtk_application_new(zel::gtk::applicationId, G_APPLICATION_NON_UNIQUE);
    // Registration makes the application start up, which has to happen before windows are added to
    // it.
    if (!g_application_register(G_APPLICATION(zel::gtk::testApplication), nullptr, nullptr)) return 1;
    // The result is kept so that the application and the run folder can be cleaned up before
    // returning it.
    const int status = RUN_ALL_TESTS();
    g_object_unref(zel::gtk::testApplication);
    std::filesystem::remove_all(zel::gtk::runFolder);
    return status;
}
