#include "platform/posix/spooler/samba/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern "C" char** environ;

int childPauseBeforeDeathSignal = 0;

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

// Starts argv with in as its 0, out as its 1 and 2, and each of handOvers (each above the
// descriptors written here) as its 3, 4 and so on, in a child that the kernel kills when this process ends, however it ends (a setup killed
// part-way leaves no client behind to finish its work). 0 or the errno of the step that failed,
// the exec's included.
int Spawn(const std::vector<std::string>& argv, int in, int out,
          const std::vector<int>& handOvers, const std::vector<std::string>& withheld,
          const std::vector<std::string>& added, pid_t& pid)
{
    std::vector<char*> args;
    for (const std::string& argument : argv)
        args.push_back(const_cast<char*>(argument.c_str()));
    args.push_back(nullptr);
    // Built before the fork, which leaves room for async-signal-safe calls alone.
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; entry++) {
        bool keep = true;
        for (const std::string& name : withheld)
            if (strncmp(*entry, name.c_str(), name.size()) == 0 && (*entry)[name.size()] == '=')
                keep = false;
        if (keep)
            environment.push_back(*entry);
    }
    for (const std::string& entry : added)
        environment.push_back(const_cast<char*>(entry.c_str()));
    environment.push_back(nullptr);
    // The exec's failure comes back through a pipe the exec itself closes.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return errno;
    pid_t parent = getpid();
    pid = fork();
    if (pid < 0) {
        int error = errno;
        close(report[0]);
        close(report[1]);
        return error;
    }
    if (pid == 0) {
        // Only calls safe after a fork from here on.
        int error = 0;
        if (childPauseBeforeDeathSignal > 0) {
            struct timespec pause = {childPauseBeforeDeathSignal / 1000,
                                     (childPauseBeforeDeathSignal % 1000) * 1000000L};
            nanosleep(&pause, nullptr);
        }
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
            error = errno;
        // The parent may have ended before the flag was set: then nobody would kill us.
        else if (getppid() != parent)
            error = ESRCH;
        if (error == 0 && (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0))
            error = errno;
        for (size_t i = 0; error == 0 && i < handOvers.size(); i++)
            if (dup2(handOvers[i], 3 + (int)i) < 0)
                error = errno;
        if (error == 0) {
            // The child starts with default signal handling, whatever the parent ignores.
            for (int number = 1; number < NSIG; number++)
                signal(number, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execvpe(args[0], args.data(), environment.data());
            error = errno;
        }
        ssize_t ignored = write(report[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }
    close(report[1]);
    int error = 0;
    ssize_t got;
    while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (got != (ssize_t)sizeof error)
        return 0;
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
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

int StartChild(const std::vector<std::string>& argv, ChildProcess& child,
               const std::vector<int>& handOvers, const std::vector<std::string>& withheld,
               const std::vector<std::string>& added)
{
    std::vector<int> lifted;
    if (!handOvers.empty()) {
        int error = Lifted(handOvers, lifted);
        if (error != 0)
            return error;
    }
    int in[2];
    int out[2];
    int error = OpenPipes(in, out);
    if (error == 0) {
        error = Spawn(argv, in[0], out[1], lifted, withheld, added, child.pid);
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

int ReadFromChild(ChildProcess& child, std::string& received, int waitMilliseconds)
{
    struct pollfd ready = {child.output, POLLIN, 0};
    int polled = poll(&ready, 1, waitMilliseconds);
    if (polled < 0)
        return errno == EINTR ? 0 : -1;
    if (polled == 0)
        return 0;
    char chunk[8192];
    ssize_t got = read(child.output, chunk, sizeof chunk);
    if (got > 0) {
        received.append(chunk, (size_t)got);
        return 1;
    }
    return got < 0 && errno == EINTR ? 0 : -1;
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
        if (fds[1].revents != 0 && ReadFromChild(child, received, 0) < 0)
            fds[1].fd = -1; // it said all it will; poll passes over a negative descriptor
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
