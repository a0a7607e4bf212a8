#include "platform/gtk/preview_helper/confinement.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>

namespace zel::preview {
namespace {

// ---- Limits

bool limit(int resource, rlim_t value) {
    const rlimit bound{value, value};
    return ::setrlimit(resource, &bound) == 0;
}

// ---- Paths (Landlock). The kernel's interface is fixed; it is spelled out here so that the build does not
// depend on how new the kernel headers are, and each part is used only when the running kernel knows it.

constexpr long createRulesetCall = 444;
constexpr long addRuleCall = 445;
constexpr long restrictSelfCall = 446;
constexpr unsigned rulesetVersionFlag = 1U << 0;
constexpr int pathBeneathRule = 1;

struct RulesetAttributes {
    std::uint64_t handledFileAccess;
    std::uint64_t handledNetworkAccess;  // from version 4
    std::uint64_t scoped;                // from version 6
};

struct [[gnu::packed]] PathBeneath {
    std::uint64_t allowedAccess;
    std::int32_t parentFd;
};

constexpr std::uint64_t fsExecute = 1ULL << 0;
constexpr std::uint64_t fsReadFile = 1ULL << 2;
constexpr std::uint64_t fsReadDir = 1ULL << 3;
constexpr std::uint64_t fsVersion1 = (1ULL << 13) - 1;  // execute … make symbolic link
constexpr std::uint64_t fsRefer = 1ULL << 13;           // version 2
constexpr std::uint64_t fsTruncate = 1ULL << 14;        // version 3
constexpr std::uint64_t fsIoctlDevice = 1ULL << 15;     // version 5
constexpr std::uint64_t netBindTcp = 1ULL << 0;         // version 4
constexpr std::uint64_t netConnectTcp = 1ULL << 1;
constexpr std::uint64_t scopeAbstractUnixSocket = 1ULL << 0;  // version 6
constexpr std::uint64_t scopeSignal = 1ULL << 1;

void addReadable(int ruleset, const std::string& place, std::uint64_t handled) {
    const int fd = ::open(place.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return;  // a place that is not there needs no rule
    struct stat attributes {};
    if (::fstat(fd, &attributes) == 0) {
        // Directory rights are refused on a file.
        const std::uint64_t wanted = S_ISDIR(attributes.st_mode) ? (fsReadFile | fsReadDir | fsExecute) : (fsReadFile | fsExecute);
        const PathBeneath rule{wanted & handled, fd};
        ::syscall(addRuleCall, ruleset, pathBeneathRule, &rule, 0);
    }
    ::close(fd);
}

// True when paths are restricted, or when the kernel cannot restrict them at all.
bool restrictPaths() {
    const long version = ::syscall(createRulesetCall, nullptr, 0, rulesetVersionFlag);
    if (version < 1) return errno == ENOSYS || errno == EOPNOTSUPP;
    RulesetAttributes attributes{fsVersion1, 0, 0};
    std::size_t size = sizeof attributes.handledFileAccess;
    if (version >= 2) attributes.handledFileAccess |= fsRefer;
    if (version >= 3) attributes.handledFileAccess |= fsTruncate;
    if (version >= 4) {
        attributes.handledNetworkAccess = netBindTcp | netConnectTcp;
        size = offsetof(RulesetAttributes, scoped);
    }
    if (version >= 5) attributes.handledFileAccess |= fsIoctlDevice;
    if (version >= 6) {
        attributes.scoped = scopeAbstractUnixSocket | scopeSignal;
        size = sizeof attributes;
    }
    const long ruleset = ::syscall(createRulesetCall, &attributes, size, 0);
    if (ruleset < 0) return false;
    for (const std::string& place : readablePlaces())
        addReadable(int(ruleset), place, attributes.handledFileAccess);
    const bool restricted = ::syscall(restrictSelfCall, ruleset, 0) == 0;
    ::close(int(ruleset));
    return restricted;
}

// ---- System calls (seccomp)

#if defined(__x86_64__)
constexpr std::uint32_t nativeArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t nativeArchitecture = AUDIT_ARCH_AARCH64;
#else
#error "the preview helper's system call filter knows x86-64 and ARM64 only"
#endif

constexpr std::uint32_t allowCall = SECCOMP_RET_ALLOW;
constexpr std::uint32_t fail(int error) { return SECCOMP_RET_ERRNO | (std::uint32_t(error) & SECCOMP_RET_DATA); }

constexpr std::uint32_t argumentLow(int index) {
    return std::uint32_t(offsetof(seccomp_data, args) + 8 * index);  // little-endian: the low half first
}
constexpr std::uint32_t argumentHigh(int index) { return argumentLow(index) + 4; }

// Calls refused outright: networking, starting programs and processes, reaching into or signalling other
// processes, raising limits, changing the file system, and the kernel's own administration.
constexpr long refusedCalls[] = {
    __NR_socket, __NR_socketpair, __NR_connect, __NR_bind, __NR_listen, __NR_accept, __NR_accept4,
    __NR_execve, __NR_execveat, __NR_ptrace, __NR_process_vm_readv, __NR_process_vm_writev,
    __NR_kill, __NR_tkill, __NR_rt_sigqueueinfo, __NR_rt_tgsigqueueinfo, __NR_pidfd_open,
    __NR_pidfd_send_signal, __NR_pidfd_getfd, __NR_setrlimit, __NR_setpriority,
    __NR_unlinkat, __NR_renameat2, __NR_mkdirat, __NR_linkat, __NR_symlinkat, __NR_mknodat, __NR_fchmod,
    __NR_fchmodat, __NR_fchown, __NR_fchownat, __NR_truncate, __NR_utimensat, __NR_setxattr, __NR_lsetxattr,
    __NR_fsetxattr, __NR_removexattr, __NR_lremovexattr, __NR_fremovexattr, __NR_name_to_handle_at,
    __NR_open_by_handle_at, __NR_mount, __NR_umount2, __NR_pivot_root, __NR_chroot, __NR_unshare, __NR_setns,
    __NR_keyctl, __NR_add_key, __NR_request_key, __NR_bpf, __NR_perf_event_open, __NR_userfaultfd,
    __NR_io_uring_setup, __NR_io_uring_enter, __NR_io_uring_register, __NR_personality, __NR_kexec_load,
    __NR_init_module, __NR_finit_module, __NR_delete_module, __NR_reboot, __NR_swapon, __NR_swapoff,
    __NR_sethostname, __NR_setdomainname, __NR_acct, __NR_quotactl, __NR_fanotify_init,
#if defined(__x86_64__)
    __NR_fork, __NR_vfork, __NR_creat, __NR_unlink, __NR_rename, __NR_renameat, __NR_mkdir, __NR_rmdir,
    __NR_link, __NR_symlink, __NR_mknod, __NR_chmod, __NR_chown, __NR_lchown, __NR_utime, __NR_utimes,
    __NR_futimesat, __NR_ioperm, __NR_iopl,
#endif
};

class Filter {
public:
    std::vector<sock_filter> code;

    void load(std::uint32_t offset) { code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
    void answer(std::uint32_t action) { code.push_back(BPF_STMT(BPF_RET | BPF_K, action)); }
    // Jumps over the next `skip` instructions unless the accumulator equals `value`.
    void unlessEqual(std::uint32_t value, std::uint8_t skip) {
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, skip));
    }
    // Runs `block` (which must answer on every road) for the call `number`; other calls go past it.
    template <class Block>
    void forCall(long number, Block block) {
        Filter inner;
        block(inner);
        unlessEqual(std::uint32_t(number), std::uint8_t(inner.code.size()));
        code.insert(code.end(), inner.code.begin(), inner.code.end());
    }
};

// An opening that could write or create anything is refused; `flagsArgument` is where the call keeps its flags.
void readOnlyOpening(Filter& filter, int flagsArgument) {
    filter.load(argumentLow(flagsArgument));
    filter.code.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_WRONLY | O_RDWR | O_CREAT | O_TRUNC, 0, 1));
    filter.answer(fail(EACCES));
    filter.answer(allowCall);
}

bool installFilter(pid_t self) {
    Filter filter;
    filter.load(offsetof(seccomp_data, arch));
    filter.unlessEqual(nativeArchitecture, 1);
    filter.code.push_back(BPF_JUMP(BPF_JMP | BPF_JA, 1, 0, 0));
    filter.answer(SECCOMP_RET_KILL_PROCESS);
    filter.load(offsetof(seccomp_data, nr));
#if defined(__x86_64__)
    // The x32 numbering would pass under other numbers.
    filter.code.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x40000000, 0, 1));
    filter.answer(fail(ENOSYS));
#endif
    for (const long call : refusedCalls) {
        filter.unlessEqual(std::uint32_t(call), 1);
        filter.answer(fail(EPERM));
    }
    filter.forCall(__NR_openat, [](Filter& f) { readOnlyOpening(f, 2); });
#if defined(__x86_64__)
    filter.forCall(__NR_open, [](Filter& f) { readOnlyOpening(f, 1); });
#endif
    // Its flags sit behind a pointer that a filter cannot read; the C library then uses openat.
    filter.forCall(__NR_openat2, [](Filter& f) { f.answer(fail(ENOSYS)); });
    // Threads only: a new process is refused. clone3's flags sit behind a pointer, so the C library is sent to
    // clone, whose flags are the first argument.
    filter.forCall(__NR_clone3, [](Filter& f) { f.answer(fail(ENOSYS)); });
    filter.forCall(__NR_clone, [](Filter& f) {
        f.load(argumentLow(0));
        f.code.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1));
        f.answer(allowCall);
        f.answer(fail(EPERM));
    });
    // Signals to this process only (abort() raises through tgkill).
    filter.forCall(__NR_tgkill, [self](Filter& f) {
        f.load(argumentLow(0));
        f.unlessEqual(std::uint32_t(self), 1);
        f.answer(allowCall);
        f.answer(fail(EPERM));
    });
    // Limits may be read (getrlimit goes through prlimit64 without a new limit), never set.
    filter.forCall(__NR_prlimit64, [](Filter& f) {
        f.load(argumentLow(2));
        f.unlessEqual(0, 3);
        f.load(argumentHigh(2));
        f.unlessEqual(0, 1);
        f.answer(allowCall);
        f.answer(fail(EPERM));
    });
    filter.answer(allowCall);

    const sock_fprog program{static_cast<unsigned short>(filter.code.size()), filter.code.data()};
    return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

}  // namespace

std::vector<std::string> readablePlaces() {
    std::vector<std::string> places = {"/usr", "/lib", "/lib64", "/etc/fonts", "/etc/ld.so.cache",
                                       "/var/cache/fontconfig", "/dev/urandom"};
    auto fromEnvironment = [&](const char* name, const char* below) {
        const char* value = std::getenv(name);
        if (value && value[0] == '/') places.push_back(std::string(value) + below);
    };
    fromEnvironment("HOME", "/.fonts");
    fromEnvironment("HOME", "/.local/share/fonts");
    fromEnvironment("HOME", "/.cache/fontconfig");
    fromEnvironment("HOME", "/.config/fontconfig");
    fromEnvironment("XDG_DATA_HOME", "/fonts");
    fromEnvironment("XDG_CACHE_HOME", "/fontconfig");
    fromEnvironment("XDG_CONFIG_HOME", "/fontconfig");
    fromEnvironment("FONTCONFIG_FILE", "");
    fromEnvironment("FONTCONFIG_PATH", "");
    fromEnvironment("GDK_PIXBUF_MODULE_FILE", "");
    fromEnvironment("GDK_PIXBUF_MODULEDIR", "");
    return places;
}

bool confine(pid_t parent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) return false;
    ::prctl(PR_SET_DUMPABLE, 0);
    if (!limit(RLIMIT_CORE, 0) || !limit(RLIMIT_FSIZE, 0) || !limit(RLIMIT_CPU, processorSecondsLimit)) return false;
#ifndef __SANITIZE_ADDRESS__  // AddressSanitizer reserves far more address space for its shadow
    if (!limit(RLIMIT_AS, addressSpaceLimit)) return false;
#endif
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    return restrictPaths() && installFilter(::getpid());
}

}  // namespace zel::preview
