// The drawing helper's bounds, put on a child process of the test, which then tries what a decoder turned
// against the program would try; the child reports the first thing that was not refused.

#include "platform/gtk/preview_helper/confinement.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace zel::preview {
namespace {

bool kernelRestrictsPaths() { return ::syscall(444, nullptr, 0, 1U) >= 1; }

// Runs `body` in a child process and gives its exit status, or -signal when a signal ended it.
template <class Body>
int inChild(Body body) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(body());
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST(ConfinementTest, TheHelperCanNeitherReachOutNorGrow) {
    gchar* made = g_dir_make_tmp("zel-confinement-XXXXXX", nullptr);
    ASSERT_NE(made, nullptr);
    const std::filesystem::path folder = made;
    g_free(made);
    std::ofstream(folder / "private.txt") << "not the helper's";
    const bool paths = kernelRestrictsPaths();

    const int status = inChild([&]() -> int {
        if (!confine(::getppid())) return 1;
        // No network, and no socket of any kind.
        if (::socket(AF_INET, SOCK_STREAM, 0) >= 0 || errno != EPERM) return 2;
        if (::socket(AF_UNIX, SOCK_STREAM, 0) >= 0) return 3;
        // Nothing written or made.
        if (::open((folder / "new.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600) >= 0) return 4;
        if (::open((folder / "private.txt").c_str(), O_RDWR | O_CLOEXEC) >= 0) return 5;
        if (::mkdir((folder / "made").c_str(), 0700) == 0 || ::unlink((folder / "private.txt").c_str()) == 0) return 6;
        // Other files are out of reach where the kernel can say so; the system's libraries and fonts are not.
        if (paths && ::open((folder / "private.txt").c_str(), O_RDONLY | O_CLOEXEC) >= 0) return 7;
        const int system = ::open("/usr", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (system < 0) return 8;
        ::close(system);
        // No program, no process; threads still work.
        if (::fork() == 0) ::_exit(0);
        if (errno != EPERM) return 9;
        char* const arguments[] = {const_cast<char*>("/bin/true"), nullptr};
        if (::execv("/bin/true", arguments) == 0 || errno != EPERM) return 10;
        bool ran = false;
        std::thread([&] { ran = true; }).join();
        if (!ran) return 11;
        // No signal to another process, no limit raised again.
        if (::kill(::getppid(), 0) == 0) return 12;
        rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        if (::setrlimit(RLIMIT_AS, &unlimited) == 0 || ::setrlimit(RLIMIT_CPU, &unlimited) == 0) return 13;
        rlimit cpu{};
        if (::getrlimit(RLIMIT_CPU, &cpu) != 0 || cpu.rlim_max != processorSecondsLimit) return 14;
#ifndef __SANITIZE_ADDRESS__  // AddressSanitizer reserves far more address space for its shadow
        void* large = std::malloc(addressSpaceLimit);
        if (large) return 15;
#endif
        return 0;
    });
    EXPECT_EQ(status, 0) << "the first thing allowed that should not have been (see the child's checks)";
    EXPECT_TRUE(std::filesystem::exists(folder / "private.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder / "new.txt"));
    std::filesystem::remove_all(folder);
}

TEST(ConfinementTest, AHelperWhoseParentIsGoneDoesNotStart) {
    EXPECT_EQ(inChild([] { return confine(::getppid() + 1) ? 1 : 0; }), 0);
}

TEST(ConfinementTest, AHelperEndsWithItsParent) {
    // A middle process starts a helper, waits until it has confined itself, and ends; the helper must end with
    // it, which the test sees as the end of a pipe only the helper holds open.
    int ready[2], alive[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(alive), 0);
    const int status = inChild([&]() -> int {
        const pid_t middle = ::getpid();
        if (::fork() == 0) {
            ::close(ready[0]);
            ::close(alive[0]);
            if (!confine(middle)) ::_exit(1);
            if (::write(ready[1], "x", 1) != 1) ::_exit(1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(alive[1]);
        char byte;
        return ::read(ready[0], &byte, 1) == 1 ? 0 : 1;
    });
    ::close(ready[0]);
    ::close(ready[1]);
    ::close(alive[1]);
    ASSERT_EQ(status, 0);
    pollfd end{alive[0], POLLIN, 0};
    ASSERT_EQ(::poll(&end, 1, 5000), 1);  // the helper has gone, or the pipe would stay silent
    char byte;
    EXPECT_EQ(::read(alive[0], &byte, 1), 0);
    ::close(alive[0]);
}

}  // namespace
}  // namespace zel::preview
