#include "tests/support/thread_refusal.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <system_error>
#include <thread>

namespace tavik::test {

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t OWN_ARCH = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t OWN_ARCH = AUDIT_ARCH_AARCH64;
#else
#error "thread_refusal: the system call filter knows no such architecture"
#endif

}  // namespace

bool refuse_new_threads_here() {
    // glibc starts a thread with clone3, and falls back to clone only when clone3 is missing: an
    // error other than ENOSYS from either is pthread_create's error.
    sock_filter program[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, OWN_ARCH, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 2, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAGAIN & SECCOMP_RET_DATA)),
    };
    sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    // Without this a process that is not privileged may install no filter; it only keeps this
    // thread from gaining privileges through exec, which it never does.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return false;
    }
    // No SECCOMP_FILTER_FLAG_TSYNC: the filter binds this thread alone.
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

bool new_threads_can_be_refused() {
    bool refused = false;
    std::thread trial([&refused] {
        if (!refuse_new_threads_here()) {
            return;
        }
        try {
            std::thread([] {}).join();
        } catch (const std::system_error&) {
            refused = true;
        }
    });
    trial.join();
    return refused;
}

}  // namespace tavik::test
