#include "platform/posix/spooler/samba/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

void CloseFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Opens two pipes, both or neither; 0 or the errno of the failure.
int OpenPipes(int first[2], int second[2])
{
    if (pipe2(first, O_CLOEXEC) != 0)
        return errno;
    if (pipe2(second, O_CLOEXEC) != 0) {
        int error = errno;
        close(first[0]);
        close(first[1]);
        return error;
    }
    return 0;
}

// Spawns argv with the given descriptors as its 0, 1 and 2, and those of handOver as its 3, 4
// and so on. Each of handOver must be above 4 plus their count, so that no dup2 of the spawn
// overwrites one before it is handed over (Lifted makes them so).
int Spawn(const std::vector<std::string>& argv, int in, int out, int err, pid_t& pid,
          const std::vector<int>& handOver = {})
{
    std::vector<char*> args;
    for (const std::string& argument : argv)
        args.push_back(const_cast<char*>(argument.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    for (size_t i = 0; i < handOver.size(); i++)
        posix_spawn_file_actions_adddup2(&actions, handOver[i], 3 + (int)i);
    // The child starts with default signal handling, whatever the parent ignores.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    int error = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

// Waits for pid to end, up to seconds; kills it after that.
void Reap(pid_t pid, int seconds, int* status)
{
    int ignored;
    if (status == nullptr)
        status = &ignored;
    for (int waited = 0; waited < seconds * 100; waited++) {
        pid_t done = waitpid(pid, status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR))
            return;
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

// Copies of fds above those a spawn's dup2 writes to (and never one of those itself, which a dup2
// onto itself would leave close-on-exec); 0 or the errno of the copy that failed.
int Lifted(const std::vector<int>& fds, std::vector<int>& lifted)
{
    for (int fd : fds) {
        int copy = fcntl(fd, F_DUPFD_CLOEXEC, 10 + (int)fds.size());
        if (copy < 0) {
            int error = errno;
            for (int done : lifted)
                close(done);
            lifted.clear();
            return error;
        }
        lifted.push_back(copy);
    }
    return 0;
}

} // namespace

int StartChild(const std::vector<std::string>& argv, ChildProcess& child, int handOver)
{
    std::vector<int> lifted;
    if (handOver >= 0) {
        int error = Lifted({handOver}, lifted);
        if (error != 0)
            return error;
    }
    int in[2];
    int out[2];
    int error = OpenPipes(in, out);
    if (error == 0) {
        error = Spawn(argv, in[0], out[1], out[1], child.pid, lifted);
        close(in[0]);
        close(out[1]);
        if (error == 0 && fcntl(in[1], F_SETFL, O_NONBLOCK) != 0) {
            error = errno;
            Reap(child.pid, 0, nullptr);
        }
        if (error != 0) {
            close(in[1]);
            close(out[0]);
            child.pid = -1;
        } else {
            child.input = in[1];
            child.output = out[0];
        }
    }
    for (int fd : lifted)
        close(fd);
    return error;
}

long long MonotonicMilliseconds()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

int WriteToChild(ChildProcess& child, const std::string& text, std::string& received,
                 long long deadline)
{
    size_t done = 0;
    struct pollfd fds[2] = {{child.input, POLLOUT, 0}, {child.output, POLLIN, 0}};
    while (done < text.size()) {
        long long left = deadline - MonotonicMilliseconds();
        if (left <= 0)
            return ETIMEDOUT;
        int polled = poll(fds, 2, left > 1000 ? 1000 : (int)left);
        if (polled < 0 && errno != EINTR)
            return errno;
        if (polled <= 0)
            continue;
        if (fds[1].revents != 0) {
            char chunk[8192];
            ssize_t got = read(child.output, chunk, sizeof chunk);
            if (got > 0)
                received.append(chunk, (size_t)got);
            else if (got == 0 || errno != EINTR)
                fds[1].fd = -1; // it said all it will; poll passes over a negative descriptor
        }
        if (fds[0].revents != 0) {
            ssize_t wrote = write(child.input, text.data() + done, text.size() - done);
            if (wrote > 0)
                done += (size_t)wrote;
            else if (wrote < 0 && errno != EAGAIN && errno != EINTR)
                return errno;
        }
    }
    return 0;
}

void EndChild(ChildProcess& child, int graceSeconds)
{
    CloseFd(child.input);
    CloseFd(child.output);
    if (child.pid > 0)
        Reap(child.pid, graceSeconds, nullptr);
    child.pid = -1;
}

int RunChild(const std::vector<std::string>& argv, std::string& output, std::string& errors,
             int& status, const std::vector<int>& handOver, long long deadline)
{
    std::vector<int> lifted;
    int error = Lifted(handOver, lifted);
    if (error != 0)
        return error;
    int out[2];
    int err[2];
    error = OpenPipes(out, err);
    if (error != 0) {
        for (int fd : lifted)
            close(fd);
        return error;
    }
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t pid;
    error = null < 0 ? errno : Spawn(argv, null, out[1], err[1], pid, lifted);
    for (int fd : lifted)
        close(fd);
    if (null >= 0)
        close(null);
    close(out[1]);
    close(err[1]);
    if (error != 0) {
        close(out[0]);
        close(err[0]);
        return error;
    }
    // Both pipes are read together, so a child that fills one while we wait on the other never
    // stalls.
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&output, &errors};
    int open = 2;
    bool late = false;
    while (open > 0) {
        long long left = deadline < 0 ? 1000 : deadline - MonotonicMilliseconds();
        if (left <= 0) {
            late = true; // a child that hangs is killed, not waited for
            break;
        }
        int polled = poll(fds, 2, left > 1000 ? 1000 : (int)left);
        if (polled < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char chunk[4096];
            ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                sinks[i]->append(chunk, (size_t)got);
            } else if (got == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                open--;
            }
        }
    }
    for (struct pollfd& fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);
    Reap(pid, late ? 0 : 60, &status);
    return late ? ETIMEDOUT : 0;
}
