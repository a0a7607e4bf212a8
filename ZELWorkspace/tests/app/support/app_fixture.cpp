/*
 * Gives a test its own bundle on disk and builds application delegates over it. The constructor
 * fills the bundle with a page, a deployment file and a project catalog, and the destructor
 * deletes the whole folder. In between, a test may change the public settings or rewrite
 * resources, then call make or launch, which read the settings at that moment.
 */
#include "app/support/app_fixture.h"

#include <fstream>
#include <random>

namespace zel::testing {

AppFixture::AppFixture() {
    std::random_device random;
    folder = std::filesystem::temp_directory_path() / ("zel-app-" + std::to_string(random()) + std::to_string(random()));
    bundle.root = folder / "Dozorurevav ZEL.app";
    bundle.identifier = "ro.zel.workspace";
    // Must come before the writes: an ofstream creates no folders, and writeResource reports no
    // failure.
    std::filesystem::create_directories(bundle.resources());
    writeResource("index.html", "<!doctype html><title>page</title>");
    writeDeployment("{}");  // as the bundle ships it
    writeResource("project-catalog.json",
                  R"([{"id":"proiect-sediu-central","name":"Sediu central"},{"id":"proiect-hotel","name":"Hotel"},)"
                  R"({"id":"proiect-depozit","name":"Depozit logistic"}])");
}

AppFixture::~AppFixture() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code error;
    std::filesystem::remove_all(folder, error);
}

void AppFixture::writeResource(const std::string& name, const std::string& bytes) {
    std::ofstream(bundle.resources() / name, std::ios::binary) << bytes;
}

void AppFixture::writeDeployment(const std::string& json) { writeResource("deployment.json", json); }

std::unique_ptr<AppDelegate> AppFixture::make() {
    LaunchEnvironment environment;
    environment.arguments = arguments;
    // The lambda holds its own copy of the map, so later changes to variables reach only delegates
    // made afterwards.
    environment.variable = [variables = variables](const std::string& name) -> std::optional<std::string> {
        auto found = variables.find(name);
        return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    environment.bundle = bundle;
    environment.places.dataFolder = dataFolder();
    environment.places.defaultsFile = defaultsFile();
    environment.places.temporaryFolder = folder / "tmp";
    environment.places.runningLock = folder / "running.lock";
    // The data and config folders are not created here.
    std::filesystem::create_directories(environment.places.temporaryFolder);
    return std::make_unique<AppDelegate>(std::move(environment), userDefaults ? *userDefaults : defaults, factories);
}

std::unique_ptr<AppDelegate> AppFixture::launch() {
    auto delegate = make();
    delegate->applicationDidFinishLaunching(ui);
    return delegate;
}

}  // namespace zel::testing
