#pragma once
// An application delegate over fakes of the window system: a temporary bundle and data folder, a web view
// that records every script, and user defaults in memory.

#include "app/app_delegate.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace zel::testing {

class RecordingWebView final : public WebView {
public:
    std::vector<std::string> scripts;
    std::vector<std::string> loadedHtml;  // the text each load showed
    std::function<ScriptResult(std::string_view)> answer;  // for evaluate with completion

    void evaluate(std::string_view script) override { scripts.emplace_back(script); }
    void evaluate(std::string_view script, std::function<void(ScriptResult)> done) override {
        scripts.emplace_back(script);
        done(answer ? answer(script) : ScriptResult{});
    }
    void callAsyncFunction(std::string_view body, const json::object&, std::function<void(ScriptResult)> done) override {
        scripts.emplace_back(body);
        done({});
    }
    // Recorded as the script it stands for, pageCall(...arguments), with the arguments as the page reads them
    // (the reply's \u escapes of non-ASCII characters written out again), so replies read the same either way.
    void callWithJsonArguments(std::string_view function, json::Text arguments) override {
        auto value = json::parse(arguments.view());
        auto text = value ? json::serialize(*value) : std::nullopt;
        scripts.push_back(std::string(function) + "(..." + (text ? *text : std::string(arguments.view())) + ")");
    }
    std::vector<std::string> loadedAddresses;
    std::vector<std::filesystem::path> servedFolders;
    // A page address shows the file the served folder holds at that moment, as the view would fetch it.
    void load(std::string_view address) override {
        loadedAddresses.emplace_back(address);
        const std::string_view origin = "zel://page/";
        std::string text;
        if (address.starts_with(origin) && !servedFolders.empty()) {
            std::ifstream file(servedFolders.back() / std::string(address.substr(origin.size())), std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(file), {});
        }
        loadedHtml.push_back(std::move(text));
    }
    void loadHtml(std::string_view html, std::string_view address) override {
        loadedHtml.emplace_back(html);
        loadedAddresses.emplace_back(address);
    }
    void servePageFolder(const std::filesystem::path& folder) override { servedFolders.push_back(folder); }
    void snapshotPng(std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
};

class RecordingInterface final : public UserInterface {
public:
    RecordingWebView webView;
    std::optional<Appearance> appearance;
    MainWindowSpec window;
    WebViewSpec webViewSpec;
    std::optional<Size> screen;
    std::optional<bool> shownWithActivation;
    std::vector<std::string> alerts;
    std::vector<std::string> opened;

    void setMenuBar(const std::vector<Menu>&, std::function<void(MenuAction)>) override {}
    void setAppearance(Appearance value) override { appearance = value; }
    std::optional<Size> visibleScreenSize() const override { return screen; }
    WebView& createMainWindow(const MainWindowSpec& w, const WebViewSpec& v, WebViewDelegate&) override {
        window = w;
        webViewSpec = v;
        return webView;
    }
    // What the page had been asked for when the window showed, and whether the window showed before an alert.
    std::optional<std::size_t> pagesAskedForWhenShown;
    std::vector<bool> shownWhenAlerted;
    void showMainWindow(bool activate) override {
        shownWithActivation = activate;
        pagesAskedForWhenShown = webView.loadedAddresses.size();
    }
    void setIcon(const std::filesystem::path&) override {}
    void alert(const std::string& message, const std::string& informative, bool) override {
        alerts.push_back(message + "|" + informative);
    }
    void alert(const std::string& message, const std::string& informative, WindowRef) override {
        alerts.push_back(message + "|" + informative);
    }
    // Modal alerts stay open until the test closes them, oldest first.
    std::vector<std::function<void()>> openAlerts;
    void runAlert(const std::string& message, const std::string& informative, std::function<void()> closed) override {
        alerts.push_back(message + "|" + informative);
        shownWhenAlerted.push_back(shownWithActivation.has_value());
        openAlerts.push_back(std::move(closed));
    }
    void closeAlert() {
        auto closed = std::move(openAlerts.front());
        openAlerts.erase(openAlerts.begin());
        if (closed) closed();
    }
    // Panels answer with what the test queued, else as cancelled.
    std::vector<OpenPanel> openPanels;
    std::vector<std::vector<std::string>> openAnswers;
    void chooseFiles(const OpenPanel& panel, std::function<void(std::vector<std::string>)> done) override {
        openPanels.push_back(panel);
        if (holdPanels) return heldOpenPanels.push_back(std::move(done));
        auto answer = openAnswers.empty() ? std::vector<std::string>{} : openAnswers.front();
        if (!openAnswers.empty()) openAnswers.erase(openAnswers.begin());
        done(std::move(answer));
    }
    std::vector<std::string> savePanels;
    std::vector<std::optional<std::string>> saveAnswers;
    void chooseSaveLocation(const std::string& suggestedName, WindowRef,
                            std::function<void(std::optional<std::string>)> done) override {
        savePanels.push_back(suggestedName);
        if (holdPanels) return heldSavePanels.push_back(std::move(done));
        auto answer = saveAnswers.empty() ? std::nullopt : saveAnswers.front();
        if (!saveAnswers.empty()) saveAnswers.erase(saveAnswers.begin());
        done(std::move(answer));
    }
    struct Preview {
        std::filesystem::path file;
        std::string name;
        std::filesystem::path folder;
        std::function<void(WindowRef)> save;
    };
    std::vector<Preview> previews;
    bool previewsAvailable = true;
    bool showPreview(const std::filesystem::path& file, const std::string& name, const std::filesystem::path& folder,
                     std::function<void(WindowRef)> save) override {
        if (!previewsAvailable) return false;
        previews.push_back({file, name, folder, std::move(save)});
        return true;
    }
    void openUri(const std::string& uri) override { opened.push_back(uri); }
    // Panels held open: their answers wait until the test calls the held completion.
    bool holdPanels = false;
    std::vector<std::function<void(std::vector<std::string>)>> heldOpenPanels;
    std::vector<std::function<void(std::optional<std::string>)>> heldSavePanels;
protected:
    // Files handed to their default application, after the program's own check, as file: addresses.
    void launchFile(const std::string& uri) override { opened.push_back(uri); }

public:
    // The process cannot end inside a test: record the status and unwind.
    int quits = 0;
    void quit() override { ++quits; }
    std::optional<int> exitStatus;
    [[noreturn]] void exit(int status) override {
        exitStatus = status;
        throw std::runtime_error("exit " + std::to_string(status));
    }
};

class MemoryDefaults final : public UserDefaults {
public:
    json::object values;
    std::optional<json::value> get(std::string_view key) const override {
        auto found = values.find(key);
        return found == values.end() ? std::nullopt : std::optional<json::value>(found->value());
    }
    bool set(std::string_view key, const json::value& value) override {
        values[key] = value;
        return true;
    }
    bool remove(std::string_view key) override { return values.erase(key) > 0; }
};

// A temporary folder holding "Dozorurevav ZEL.app" with a deployment file, and a data folder.
class AppFixture {
public:
    AppFixture();
    ~AppFixture();

    std::filesystem::path folder;
    Bundle bundle;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> variables;
    MemoryDefaults defaults;
    UserDefaults* userDefaults = nullptr;  // used in place of `defaults` when set (a file of the test's own)
    ClientFactories factories;
    RecordingInterface ui;

    void writeDeployment(const std::string& json);
    void writeResource(const std::string& name, const std::string& bytes);
    std::filesystem::path dataFolder() const { return folder / "data"; }
    std::filesystem::path defaultsFile() const { return folder / "config" / "defaults.json"; }
    // A delegate for the current settings; `launch` also runs the launch with the recording interface.
    std::unique_ptr<AppDelegate> make();
    std::unique_ptr<AppDelegate> launch();
};

}  // namespace zel::testing
