// The relaunch script's swap, killed at each of its steps (the logout, the out-of-memory killer, a power cut):
// a whole bundle stands at the application's path after every kill, and the next start of the program leaves
// nothing else beside it. Where the file system cannot exchange folders, a kill between the two renames leaves
// the path empty until the script's next run, which puts the old bundle back first.

#include "tests/updates/support/processes.h"
#include "tests/updates/support/update_fixtures.h"
#include "updates/relaunch_script.h"
#include "updates/update_leftovers.h"
#include "updates/update_names.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <fstream>
#include <optional>
#include <string>

namespace zel {
namespace {

namespace fs = std::filesystem;
using test::readFile;

// A bundle of `version` whose files are all there: the executable (which writes "started" beside the bundle)
// and ten parts.
void writeBundle(const fs::path& bundle, const std::string& version) {
    fs::create_directories(bundle / "Contents/MacOS");
    fs::create_directories(bundle / "Contents/Resources");
    std::ofstream(bundle / bundleExecutable) << "#!/bin/sh\necho started > \"$(dirname \"$0\")/../../../started\"\n";
    fs::permissions(bundle / bundleExecutable, static_cast<fs::perms>(0755));
    std::ofstream(bundle / "Contents/Resources/version.txt") << version;
    for (int part = 0; part < 10; ++part) std::ofstream(bundle / "Contents/Resources" / ("part" + std::to_string(part))) << version;
}

// The version of the bundle at `bundle` when it is whole.
std::optional<std::string> wholeBundle(const fs::path& bundle) {
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(bundle, error))) return std::nullopt;
    const auto executable = fs::status(bundle / bundleExecutable, error);
    if (!fs::is_regular_file(executable) || (executable.permissions() & fs::perms::owner_exec) == fs::perms::none)
        return std::nullopt;
    const std::string version = readFile(bundle / "Contents/Resources/version.txt");
    for (int part = 0; part < 10; ++part) {
        if (readFile(bundle / "Contents/Resources" / ("part" + std::to_string(part))) != version) return std::nullopt;
    }
    return version;
}

// Each command the script runs, in its place on PATH: counts itself as a step in $ZEL_STEPS and kills the script
// (its parent) at the step $ZEL_KILL_BEFORE before running, or at $ZEL_KILL_AFTER after running.
std::string stepTool(const std::string& run) {
    return "#!/bin/sh\n"
           "n=$(( $(cat \"$ZEL_STEPS\") + 1 ))\n"
           "echo \"$n\" > \"$ZEL_STEPS\"\n"
           "if [ \"$n\" = \"$ZEL_KILL_BEFORE\" ]; then exec 8<&-; kill -9 \"$PPID\"; exit 1; fi\n" +
           run + "\nstatus=$?\n"
           "exec 8<&-\n"  // holds the updating lock the script holds no longer than the script
           "if [ \"$n\" = \"$ZEL_KILL_AFTER\" ]; then kill -9 \"$PPID\"; fi\n"
           "exit \"$status\"\n";
}

void writeTool(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    fs::permissions(path, static_cast<fs::perms>(0755));
}

// One application folder with the running (old) bundle and an update handed over to the script.
struct Swap {
    test::TemporaryFolder folder;
    fs::path apps = folder.path() / "apps";
    fs::path bundle = apps / "Dozorurevav ZEL.app";
    fs::path work = apps / newWorkFolderName();
    fs::path temporary = folder.path() / "tmp";
    fs::path updating = folder.path() / "run" / "zel-updating.lock";
    fs::path tools = folder.path() / "tools";
    fs::path steps = folder.path() / "steps";

    // `canExchange`: the file system can exchange folders; otherwise the tool says it cannot.
    explicit Swap(bool canExchange) {
        writeBundle(bundle, "old");
        writeBundle(work / "New.app", "new");
        std::ofstream(work / "relaunch.sh") << relaunchScriptText();
        fs::create_directories(temporary);
        fs::create_directories(updating.parent_path());
        std::ofstream(updating).flush();
        test::installExchangeTool(folder.path() / "real");
        const auto realExchange = (folder.path() / "real" / "Contents/MacOS" / exchangeToolName).string();
        writeTool(bundle / "Contents/MacOS" / exchangeToolName,
                  stepTool(canExchange ? "'" + realExchange + "' \"$@\"" : "(exit " + std::to_string(exchangeUnsupported) + ")"));
        for (const auto& [name, real] : {std::pair{"flock", "/usr/bin/flock"}, {"mv", "/bin/mv"}, {"rm", "/bin/rm"},
                                         {"setsid", "/usr/bin/setsid"}, {"sync", "/bin/sync"}})
            writeTool(tools / name, stepTool(std::string(real) + " \"$@\""));
    }

    // Runs the script; kills it at step `killAt` (before or after that step runs), or not at all for 0.
    int run(int killAt = 0, bool after = false) {
        std::ofstream(steps) << 0;
        const auto command = relaunchCommand((work / "relaunch.sh").string(), (work / "running.lock").string(),
                                             (work / "New.app").string(), bundle.string(), work.string(),
                                             updating.string());
        const std::string at = std::to_string(killAt);
        return test::runToEnd(command, tools.string() + ":/usr/bin:/bin",
                              {"ZEL_STEPS=" + steps.string(), std::string("ZEL_KILL_BEFORE=") + (after ? "" : at),
                               std::string("ZEL_KILL_AFTER=") + (after ? at : "")});
    }
    int stepsTaken() const { return std::stoi(readFile(steps)); }

    // The next start of the program: its sweep of leftovers. Then only the bundle (and what the new version
    // wrote when it started) stands in the application's folder.
    std::vector<std::string> afterTheNextStart() const {
        removeUpdateLeftovers(bundle, temporary, updating);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(apps)) {
            const auto name = entry.path().filename().string();
            if (entry.path() != bundle && name != "started") names.push_back(name);
        }
        return names;
    }
};

TEST(RelaunchSwap, AKillAtAnyStepOfTheExchangeLeavesAWholeBundleAtThePath) {
    int total = 0;
    {
        Swap swap(true);
        ASSERT_TRUE(g_spawn_check_wait_status(swap.run(), nullptr));
        total = swap.stepsTaken();
        EXPECT_EQ(wholeBundle(swap.bundle), "new");
        EXPECT_TRUE(swap.afterTheNextStart().empty());
    }
    ASSERT_GE(total, 5);
    for (int step = 1; step <= total; ++step) {
        for (const bool after : {false, true}) {
            SCOPED_TRACE("killed " + std::string(after ? "after" : "before") + " step " + std::to_string(step));
            Swap swap(true);
            EXPECT_FALSE(g_spawn_check_wait_status(swap.run(step, after), nullptr));
            const auto version = wholeBundle(swap.bundle);
            ASSERT_TRUE(version.has_value());
            EXPECT_FALSE(fs::exists(backupOf(swap.bundle)));  // never moved aside
            EXPECT_TRUE(swap.afterTheNextStart().empty());
            EXPECT_EQ(wholeBundle(swap.bundle), version);
        }
    }
}

TEST(RelaunchSwap, AKillBetweenTwoRenamesIsMendedByTheScriptsNextRun) {
    int total = 0;
    {
        Swap swap(false);
        ASSERT_TRUE(g_spawn_check_wait_status(swap.run(), nullptr));
        total = swap.stepsTaken();
        EXPECT_EQ(wholeBundle(swap.bundle), "new");
        EXPECT_TRUE(swap.afterTheNextStart().empty());
    }
    bool emptiedOnce = false;
    for (int step = 1; step <= total; ++step) {
        for (const bool after : {false, true}) {
            SCOPED_TRACE("killed " + std::string(after ? "after" : "before") + " step " + std::to_string(step));
            Swap swap(false);
            EXPECT_FALSE(g_spawn_check_wait_status(swap.run(step, after), nullptr));
            if (!wholeBundle(swap.bundle)) {
                // Only between the renames, with the old bundle whole beside the path.
                emptiedOnce = true;
                EXPECT_FALSE(fs::exists(fs::symlink_status(swap.bundle)));
                EXPECT_EQ(wholeBundle(backupOf(swap.bundle)), "old");
                swap.run();
                EXPECT_EQ(wholeBundle(swap.bundle), "new");
                // The old bundle goes back first, so it stands even when the new one can no longer come.
                Swap lost(false);
                lost.run(step, after);
                fs::remove_all(lost.work / "New.app");
                lost.run();
                EXPECT_EQ(wholeBundle(lost.bundle), "old");
            }
            EXPECT_TRUE(wholeBundle(swap.bundle).has_value());
            EXPECT_TRUE(swap.afterTheNextStart().empty());
        }
    }
    EXPECT_TRUE(emptiedOnce);  // the two-rename way was taken
}

}  // namespace
}  // namespace zel
