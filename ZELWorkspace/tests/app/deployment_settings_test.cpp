// What whoever deploys the program is told about its deployment settings at start-up: each mistake named once
// on standard error, with the file, what is wrong and what the program does instead, and never a secret.

#include "app/deployment_settings.h"

#include "app/support/app_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zel {
namespace {

using testing::AppFixture;

// "$FILE" and "$PLIST" in an expected line stand for the two files.
std::vector<std::string> expanded(const std::vector<std::string>& lines, const AppFixture& fixture) {
    std::vector<std::string> result;
    for (std::string line : lines) {
        for (const auto& [token, path] :
             {std::pair<std::string, std::string>{"$FILE", (fixture.bundle.resources() / "deployment.json").string()},
              std::pair<std::string, std::string>{"$PLIST", (fixture.bundle.root / "Contents/Info.plist").string()}}) {
            if (auto at = line.find(token); at != std::string::npos) line.replace(at, token.size(), path);
        }
        result.push_back(line);
    }
    return result;
}

const std::string withoutSettings =
    "; the program runs without them: local mode (unless server staging is asked for), the CRM address only from "
    "ZEL_CRM_BASE_URL, no updates.";
const std::string noServer =
    "; there is no server client, so the page's requests in server live mode go unanswered until its own time-out "
    "ends them.";
const std::string noUpdates = "; the program runs without updates.";
const std::string key32 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";  // 32 bytes
const std::string manifest = R"("manifestURL":"https://updates.zel.ro/manifest.json?token=s3cret")";

TEST(DeploymentSettings, EachMistakeIsNamedWithWhatTheProgramDoesInstead) {
    struct Case {
        std::string name;
        std::string file;  // "" leaves deployment.json out
        std::vector<std::string> lines;
        bool staging = false;
        std::optional<std::string> version = std::nullopt;
        std::optional<std::string> crmVariable = std::nullopt;
    };
    const std::vector<Case> cases = {
        {"as shipped", "{}", {}},
        {"local mode with a CRM", R"({"crmBaseURL":"https://crm.zel.ro"})", {}},
        {"server live on the allowed host", R"({"dataMode":"server","apiBaseURL":"https://workspace-test.zel.ro"})", {}},
        {"updates as they should be",
         R"({"updates":{"enabled":true,)" + manifest + R"(,"signingKey":")" + key32 + R"(","allowedDownloadHosts":["d.zel.ro"]}})",
         {}},
        {"updates switched off", R"({"updates":{"enabled":false}})", {}},
        {"missing", "", {"ZEL: $FILE: missing" + withoutSettings}},
        {"invalid JSON", R"({"dataMode":"server",)", {"ZEL: $FILE: not valid JSON" + withoutSettings}},
        {"byte-order mark", "\xEF\xBB\xBF{}", {"ZEL: $FILE: begins with a byte-order mark, which JSON does not allow" + withoutSettings}},
        {"a list", "[]", {"ZEL: $FILE: holds a list, not a JSON object" + withoutSettings}},
        {"a misspelt key", R"({"dataMod":"server"})",
         {"ZEL: $FILE: unknown key \"dataMod\" (the keys read are \"dataMode\", \"apiBaseURL\", \"crmBaseURL\" and "
          "\"updates\"); it is ignored."}},
        {"a mode in capitals", R"({"dataMode":"Server"})",
         {"ZEL: $FILE: \"dataMode\" is \"Server\", and only \"server\" selects server live mode; the program runs in "
          "local mode."}},
        {"the same in server staging, which decides the mode", R"({"dataMode":"Server"})", {}, true},
        {"a server address without the mode", R"({"apiBaseURL":"https://workspace-test.zel.ro"})",
         {"ZEL: $FILE: \"apiBaseURL\" is read only in server live mode (\"dataMode\": \"server\"), which is not set; "
          "the program runs in local mode."}},
        {"server live without an address", R"({"dataMode":"server"})",
         {"ZEL: $FILE: \"dataMode\" is \"server\" but \"apiBaseURL\" is missing" + noServer}},
        {"server live on another host", R"({"dataMode":"server","apiBaseURL":"https://workspace.zel.ro/api"})",
         {"ZEL: $FILE: \"apiBaseURL\" is refused: its host workspace.zel.ro is not one the server client may reach "
          "(workspace-test.zel.ro)" + noServer}},
        {"server live with a password in the address",
         R"({"dataMode":"server","apiBaseURL":"https://admin:s3cret@workspace-test.zel.ro"})",
         {"ZEL: $FILE: \"apiBaseURL\" is refused: it carries a user name, password, query or fragment, which it may "
          "not" + noServer}},
        {"server live over http", R"({"dataMode":"server","apiBaseURL":"http://workspace-test.zel.ro"})",
         {"ZEL: $FILE: \"apiBaseURL\" is refused: it is not an https address with a host (written \"https:\")" +
          noServer}},
        {"a CRM over plain http", R"({"crmBaseURL":"http://crm.zel.ro"})",
         {"ZEL: $FILE: \"crmBaseURL\" is not an https address, or http to localhost, 127.0.0.1 or a \".test\" host; "
          "the CRM stays off."}},
        {"a CRM address that is none", R"({"crmBaseURL":"crm"})",
         {"ZEL: $FILE: \"crmBaseURL\" is not an address; the CRM stays off (ZEL_CRM_BASE_URL is not consulted)."}},
        {"a CRM address that is a number, and an environment that will not do", R"({"crmBaseURL":5})",
         {"ZEL: $FILE: \"crmBaseURL\" is a number, not a text; it is ignored, and the CRM address comes from "
          "ZEL_CRM_BASE_URL.",
          "ZEL: ZEL_CRM_BASE_URL is not an https address, or http to localhost, 127.0.0.1 or a \".test\" host; the "
          "CRM stays off."},
         false, std::nullopt, "ftp://crm.zel.ro"},
        {"updates as a list", R"({"updates":[]})", {"ZEL: $FILE: \"updates\" is a list, not an object" + noUpdates}},
        {"updates enabled as a text", R"({"updates":{"enabled":"yes",)" + manifest + "}}",
         {"ZEL: $FILE: \"updates\": \"enabled\" is \"yes\", and only the Boolean true turns updates on" + noUpdates}},
        {"updates without enabled", R"({"updates":{)" + manifest + "}}",
         {"ZEL: $FILE: \"updates\": \"enabled\" is missing, and only true turns updates on" + noUpdates}},
        {"an http manifest", R"({"updates":{"enabled":true,"manifestURL":"http://updates.zel.ro/m"}})",
         {"ZEL: $FILE: \"updates\": \"manifestURL\" is not an https address with a host (written \"https:\")" +
          noUpdates}},
        {"a manifest with a password",
         R"({"updates":{"enabled":true,"manifestURL":"https://u:s3cret@updates.zel.ro/m"}})",
         {"ZEL: $FILE: \"updates\": \"manifestURL\" carries a user name or password, which it may not" + noUpdates}},
        {"a signing key that is not Base64", R"({"updates":{"enabled":true,)" + manifest + R"(,"signingKey":"s3cret!"}})",
         {"ZEL: $FILE: \"updates\": \"signingKey\" is not standard Base64, so no release can pass its signature check "
          "and none is installed."}},
        {"a signing key of 31 bytes",
         R"({"updates":{"enabled":true,)" + manifest + R"(,"signingKey":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg=="}})",
         {"ZEL: $FILE: \"updates\": \"signingKey\" holds 31 bytes, not 32, so no release can pass its signature "
          "check and none is installed."}},
        {"no signing key and download hosts that are not texts",
         R"({"updates":{"enabled":true,)" + manifest + R"(,"allowedDownloadHosts":"d.zel.ro"}})",
         {"ZEL: $FILE: \"updates\": \"signingKey\" is missing, so no release can pass its signature check and none "
          "is installed.",
          "ZEL: $FILE: \"updates\": \"allowedDownloadHosts\" is not a list of texts, so only the manifest's own host "
          "may serve packages."}},
        {"no download hosts at all",
         R"({"updates":{"enabled":true,)" + manifest + R"(,"signingKey":")" + key32 + R"(","allowedDownloadHosts":[]}})",
         {"ZEL: $FILE: \"updates\": \"allowedDownloadHosts\" is empty, so every release offered is refused."}},
        {"a running version that is none", R"({"updates":{"enabled":true,)" + manifest + R"(,"signingKey":")" + key32 + "\"}}",
         {"ZEL: $PLIST: CFBundleShortVersionString \"1.2\" is not a version of three numbers, which updates "
          "compare" + noUpdates},
         false, "1.2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppFixture fixture;
        if (c.file.empty())
            std::filesystem::remove(fixture.bundle.resources() / "deployment.json");
        else
            fixture.writeDeployment(c.file);
        if (c.staging) fixture.arguments = {"--server-staging"};
        fixture.bundle.shortVersion = c.version;
        if (c.crmVariable) fixture.variables["ZEL_CRM_BASE_URL"] = *c.crmVariable;
        const auto app = fixture.make();
        EXPECT_EQ(app->startupProblems(), expanded(c.lines, fixture));
        for (const auto& line : app->startupProblems()) {
            EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
            EXPECT_EQ(line.find(key32.substr(0, 20)), std::string::npos) << line;
        }
    }
}

// The launch writes them to standard error, each once, and a sign-in that finds no account file says so once.
TEST(DeploymentSettings, TheLaunchAndTheFirstSignInWriteTheirLinesOnce) {
    AppFixture fixture;
    fixture.writeDeployment(R"({"dataMod":"server","updates":[]})");
    ::testing::internal::CaptureStderr();
    auto app = fixture.launch();
    const json::value signIn = *json::parse(R"({"id":"a","identifier":"director","password":"parola-lunga-1"})");
    app->didReceiveScriptMessage("authentication", signIn);
    app->didReceiveScriptMessage("authentication", signIn);
    const std::string written = ::testing::internal::GetCapturedStderr();
    const std::string file = (fixture.bundle.resources() / "deployment.json").string();
    const std::string credentials = (fixture.dataFolder() / "credentials.json").string();
    EXPECT_EQ(written,
              "ZEL: " + file + ": unknown key \"dataMod\" (the keys read are \"dataMode\", \"apiBaseURL\", "
              "\"crmBaseURL\" and \"updates\"); it is ignored.\n"
              "ZEL: " + file + ": \"updates\" is a list, not an object; the program runs without updates.\n"
              "ZEL: " + credentials + ": missing, and no account of accounts.json has the user name given; the "
              "sign-in was refused.\n");
    // The page's own text stays as it is.
    const auto& scripts = fixture.ui.webView.scripts;
    ASSERT_FALSE(scripts.empty());
    EXPECT_NE(scripts.back().find("Utilizator sau parolă incorectă."), std::string::npos) << scripts.back();
}

}  // namespace
}  // namespace zel
