// The publisher lock file: flock for exclusion, its contents for the time of the last switch.
#include "publish_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include "common.h"
#include "progress.h"

namespace kxshm {
namespace {

long long NowNs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void SleepNs(long long ns) {
    struct timespec ts = {(time_t)(ns / 1000000000LL), (long)(ns % 1000000000LL)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // namespace

PublisherLock::~PublisherLock() {
    if (fd >= 0) close(fd);  // releases the flock
}

std::string PublisherLock::PathFor(const std::string& dir, key_t key) {
    return dir + "/kxshm-" + std::to_string((int)key) + ".lock";
}

bool PublisherLock::Acquire(const std::string& dir, key_t key, bool wait, std::string* err) {
    sPath = PathFor(dir, key);
    fd = open(sPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *err = "cannot open the lock file " + sPath + ": " + strerror(errno);
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK) {
        *err = "cannot lock " + sPath + ": " + strerror(errno);
        return false;
    }
    if (!wait) {
        *err = "another writer holds " + sPath;
        return false;
    }
    ShowProgress("waiting for another writer of this key (" + sPath + ")");
    int rc;
    while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    EndProgress();
    if (rc != 0) {
        *err = "cannot lock " + sPath + ": " + strerror(errno);
        return false;
    }
    return true;
}

void PublisherLock::WaitGrace(long graceMs) {
    char buf[32] = {0};
    ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return;
    long long last = atoll(buf);
    long long grace = (long long)graceMs * 1000000LL;
    long long now = NowNs();
    // A time ahead of now comes from before a reboot; waiting the whole grace period is then safe.
    long long left = last > now ? grace : last + grace - now;
    if (left > grace) left = grace;
    if (left > 0) SleepNs(left);
}

void PublisherLock::RecordSwitch() {
    char buf[32];
    int n = snprintf(buf, sizeof buf, "%lld\n", NowNs());
    // Always the same line shape; a reader stops at the line feed, so no truncation is needed.
    if (pwrite(fd, buf, (size_t)n, 0) != n)
        Complain("publish", "cannot record the switch time in " + sPath + " (" + strerror(errno) +
                                "); wait the grace period before the next publish");
}

}  // namespace kxshm
