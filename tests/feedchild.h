#pragma once
// Feeds a generated input of any size to varnock-quote through a pipe, counts its output lines
// as they come, and reports the child's peak memory (its maximum resident set size).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <algorithm>
#include <csignal>
#include <functional>
#include <thread>
#include <vector>

namespace varnock::testing {

struct FedRun {
    int status = -1;        // exit status; -1 when the child did not exit normally
    long long lines = 0;    // output lines
    QByteArray firstLine;   // the first output line (at most 4 KB of it)
    QByteArray lastLine;    // the last complete output line (at most 4 KB of it)
    long long peakKiB = 0;  // the child's maximum resident set size
};

// Runs `program args…` with its standard input fed by `produce`, which is called with a write
// function until it returns; standard output is read and counted.
inline FedRun FeedChild(
    const char* program, std::vector<const char*> args,
    const std::function<void(const std::function<bool(QByteArrayView)>&)>& produce) {
    FedRun run;
    int input[2], output[2];
    if (pipe(input) != 0 || pipe(output) != 0) {
        return run;
    }
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const char* a : args) {
        argv.push_back(const_cast<char*>(a));
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(input[0], 0);
        dup2(output[1], 1);
        close(input[0]);
        close(input[1]);
        close(output[0]);
        close(output[1]);
        execv(program, argv.data());
        _exit(127);
    }
    close(input[0]);
    close(output[1]);
    std::signal(SIGPIPE, SIG_IGN);
    std::thread writer([&] {
        produce([&](QByteArrayView bytes) {
            for (qsizetype done = 0; done < bytes.size();) {
                const ssize_t n = write(input[1], bytes.data() + done, size_t(bytes.size() - done));
                if (n <= 0) {
                    return false;
                }
                done += n;
            }
            return true;
        });
        close(input[1]);
    });
    QByteArray current;
    std::vector<char> buffer(1 << 16);
    for (ssize_t n; (n = read(output[0], buffer.data(), buffer.size())) > 0;) {
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[size_t(i)] == '\n') {
                if (run.lines++ == 0) {
                    run.firstLine = current;
                }
                run.lastLine = current;
                current.clear();
            } else if (current.size() < 4096) {
                current += buffer[size_t(i)];
            }
        }
    }
    close(output[0]);
    writer.join();
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    run.peakKiB = usage.ru_maxrss;
    return run;
}

}  // namespace varnock::testing
