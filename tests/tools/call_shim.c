/* Preloaded into kxshm by the kill-point and stop tests: counts the process's System V
 * shared-memory and semaphore calls and its sleeps, and after the Nth counted call (that call done)
 * kills the process with SIGKILL or stops it with SIGSTOP. Environment:
 *   KX_SHIM_AFTER   N, the call after which to act, or N,M,... to act after each of them (unset or
 *                   0: never act)
 *   KX_SHIM_ACTION  "kill" (default) or "stop"
 *   KX_SHIM_CALLS   comma-separated names to count (default: all of them)
 *   KX_SHIM_LOG     file to which the name of every counted call is appended, one a line */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

static long s_count;

static int Counted(const char* name) {
    const char* list = getenv("KX_SHIM_CALLS");
    if (!list || !*list) return 1;
    size_t n = strlen(name);
    for (const char* p = list; *p;) {
        const char* end = strchr(p, ',');
        size_t len = end ? (size_t)(end - p) : strlen(p);
        if (len == n && strncmp(p, name, n) == 0) return 1;
        if (!end) break;
        p = end + 1;
    }
    return 0;
}

static void After(const char* name) {
    if (!Counted(name)) return;
    ++s_count;
    const char* log = getenv("KX_SHIM_LOG");
    if (log && *log) {
        int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ssize_t w = write(fd, name, strlen(name));
            w += write(fd, "\n", 1);
            (void)w;
            close(fd);
        }
    }
    const char* after = getenv("KX_SHIM_AFTER");
    int listed = 0;
    for (const char* p = after; p && *p && !listed; p = strchr(p, ',') ? strchr(p, ',') + 1 : "")
        listed = atol(p) == s_count;
    if (!listed) return;
    const char* action = getenv("KX_SHIM_ACTION");
    raise(action && strcmp(action, "stop") == 0 ? SIGSTOP : SIGKILL);
}

#define NEXT(name)                        \
    static __typeof__(&name) next_##name; \
    if (!next_##name) next_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name)

int shmget(key_t key, size_t size, int flags) {
    NEXT(shmget);
    int r = next_shmget(key, size, flags);
    After("shmget");
    return r;
}

void* shmat(int id, const void* addr, int flags) {
    NEXT(shmat);
    void* r = next_shmat(id, addr, flags);
    After("shmat");
    return r;
}

int shmdt(const void* addr) {
    NEXT(shmdt);
    int r = next_shmdt(addr);
    After("shmdt");
    return r;
}

int shmctl(int id, int cmd, struct shmid_ds* buf) {
    NEXT(shmctl);
    int r = next_shmctl(id, cmd, buf);
    After("shmctl");
    return r;
}

int semget(key_t key, int n, int flags) {
    NEXT(semget);
    int r = next_semget(key, n, flags);
    After("semget");
    return r;
}

int semop(int id, struct sembuf* ops, size_t n) {
    NEXT(semop);
    int r = next_semop(id, ops, n);
    After("semop");
    return r;
}

int semctl(int id, int num, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    unsigned long arg = va_arg(ap, unsigned long); /* union semun travels as one register */
    va_end(ap);
    NEXT(semctl);
    int r = next_semctl(id, num, cmd, arg);
    After("semctl");
    return r;
}

int nanosleep(const struct timespec* req, struct timespec* rem) {
    NEXT(nanosleep);
    int r = next_nanosleep(req, rem);
    After("nanosleep");
    return r;
}
