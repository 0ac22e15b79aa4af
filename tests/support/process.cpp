#include "process.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zvkpack::testing {
namespace {

std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

std::vector<std::string> tool_command(const std::vector<std::string>& args) {
    std::vector<std::string> cmd;
    const std::string runner = env_or("ZVKPACK_RUNNER", "");
    if (!runner.empty()) cmd.push_back(runner);
    cmd.push_back(env_or("ZVKPACK_EXE", ZVKPACK_TOOL_PATH));
    cmd.insert(cmd.end(), args.begin(), args.end());
    return cmd;
}

[[noreturn]] void exec_child(const std::string& dir, const std::vector<std::string>& cmd,
                             const run_options& options, int in_fd, int out_fd, int err_fd) {
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    if (chdir(dir.c_str()) != 0) _exit(120);
    if (options.file_size_limit) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{*options.file_size_limit, *options.file_size_limit};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(121);
    }
    if (options.address_space_limit) {
        const rlimit lim{*options.address_space_limit, *options.address_space_limit};
        if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(123);
    }
    if (options.uid) {
        if (setgid(*options.uid) != 0 || setuid(*options.uid) != 0) _exit(122);
    }
    std::vector<char*> argv;
    for (const std::string& a : cmd) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

// Reads both pipes until the child has exited and they are empty. A child
// may leave helpers behind that keep the pipes open (wine does), so the end of
// the child, not the end of the pipes, ends the reading.
int drain_until_exit(pid_t pid, int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int status = 0;
    bool exited = false;
    for (;;) {
        const int ready = poll(fds, 2, exited ? 0 : 50);
        if (ready <= 0) {
            if (exited) break;
            exited = waitpid(pid, &status, WNOHANG) == pid;
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                fds[i].fd = -1; // closed; poll ignores negative descriptors
            }
        }
        if (fds[0].fd < 0 && fds[1].fd < 0 && !exited) {
            waitpid(pid, &status, 0);
            exited = true;
        }
    }
    close(out_fd);
    close(err_fd);
    return status;
}

} // namespace

run_result run_tool(const std::string& dir, const std::vector<std::string>& args,
                    const run_options& options) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
    const std::vector<std::string> cmd = tool_command(args);
    const pid_t pid = fork();
    if (pid == 0) {
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(err_pipe[0]);
        int in_fd = in_pipe[0];
        if (!options.stdin_pipe) in_fd = open("/dev/null", O_RDONLY);
        exec_child(dir, cmd, options, in_fd, out_pipe[1], err_pipe[1]);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (options.stdin_pipe) {
        const std::string& data = *options.stdin_pipe;
        // Small enough to fit the pipe; the child may never read it.
        [[maybe_unused]] const ssize_t n = write(in_pipe[1], data.data(), data.size());
    }
    close(in_pipe[1]);
    run_result result;
    const int status = drain_until_exit(pid, out_pipe[0], err_pipe[0], result.out, result.err);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return result;
}

bool tool_lines_end_in_crlf() {
    return env_or("ZVKPACK_EXPECT_CRLF", "0") == "1";
}

} // namespace zvkpack::testing
