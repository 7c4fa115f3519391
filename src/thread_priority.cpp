// Threads of the client keep the normal scheduling priority, whatever a library asks.
//
// The GL driver lowers its background threads (Mesa's shader cache writers) to SCHED_BATCH
// at nice 19. On a busy machine such a thread hardly runs, and a process ends only when every
// one of its threads has, the last of them freeing its memory: the window stayed seconds
// after a quit (5 to 10 s at twice as many busy processes as cores), and the driver's own end
// waits for those threads too. These definitions, in the program itself and exported, come
// before the C library's for every library loaded; calls that do not lower a thread of this
// process go through.

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// Whether `who` (a setpriority target of PRIO_PROCESS) is this process or one of its threads.
bool own_thread(id_t who) {
    if (who == 0 || static_cast<pid_t>(who) == ::getpid()) return true;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%u", static_cast<unsigned>(who));
    return ::access(path, F_OK) == 0;
}

}  // namespace

extern "C" {

int pthread_setschedparam(pthread_t thread, int policy, const struct sched_param* param) noexcept {
    if (policy == SCHED_BATCH || policy == SCHED_IDLE) return 0;
    using Real = int (*)(pthread_t, int, const struct sched_param*);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pthread_setschedparam"));
    return real ? real(thread, policy, param) : ENOSYS;
}

int setpriority(__priority_which_t which, id_t who, int prio) noexcept {
    if (which == PRIO_PROCESS && prio > 0 && own_thread(who)) return 0;
    using Real = int (*)(__priority_which_t, id_t, int);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "setpriority"));
    return real ? real(which, who, prio) : -1;
}

}  // extern "C"
