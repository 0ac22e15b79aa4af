#include "process.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zvkpack::testing {
namespace {

// A hung tool must not hang the suite: after this long it is killed, and the
// test sees it die of SIGKILL.
constexpr int run_time_limit_ms = 240'000;

std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

std::vector<std::string> tool_command(const std::vector<std::string>& args,
                                      const run_options& options) {
    std::vector<std::string> cmd;
    std::istringstream runner(env_or("ZVKPACK_TEST_RUNNER", ""));
    for (std::string word; runner >> word;) cmd.push_back(word);
    cmd.push_back(options.executable.value_or(env_or("ZVKPACK_EXE", ZVKPACK_TOOL_PATH)));
    cmd.insert(cmd.end(), args.begin(), args.end());
    return cmd;
}

int standard_output_for(const run_options& options, int out_pipe_fd) {
    if (options.stdout_file)
        return open(options.stdout_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    return out_pipe_fd;
}

[[noreturn]] void exec_child(const std::string& dir, const std::vector<std::string>& cmd,
                             const run_options& options, int in_fd, int out_fd, int err_fd) {
    // The test program may have set some of these otherwise; a shell gives a
    // command the default actions, and so does this.
    for (const int s : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
                        SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF})
        std::signal(s, SIG_DFL);
    dup2(in_fd, 0);
    dup2(err_fd, 2);
    if (options.stdout_closed) {
        close(1);
    } else if (options.stdout_broken_pipe) {
        int broken[2];
        if (pipe(broken) != 0) _exit(124);
        close(broken[0]);
        dup2(broken[1], 1);
    } else {
        const int fd = standard_output_for(options, out_fd);
        if (fd < 0) _exit(124);
        dup2(fd, 1);
    }
    for (int fd = 3; fd < 64; ++fd) close(fd);
    if (chdir(dir.c_str()) != 0) _exit(120);
    if (options.file_size_limit) {
        const rlimit lim{*options.file_size_limit, *options.file_size_limit};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(121);
    }
    if (options.address_space_limit) {
        const rlimit lim{*options.address_space_limit, *options.address_space_limit};
        if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(123);
    }
    if (options.open_files_limit) {
        const rlimit lim{*options.open_files_limit, *options.open_files_limit};
        if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(123);
    }
    for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
    if (options.gid && setgid(*options.gid) != 0) _exit(122);
    if (options.uid && setuid(*options.uid) != 0) _exit(122);
    std::vector<char*> argv;
    for (const std::string& a : cmd) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

bool read_into(int fd, std::string& sink) {
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    sink.append(buf, static_cast<std::size_t>(n));
    return true;
}

// Reads both pipes until the child has exited and they are empty. A child
// may leave helpers behind that keep the pipes open (wine does), so the end of
// the child, not the end of the pipes, ends the reading.
int drain_until_exit(pid_t pid, int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int status = 0;
    bool exited = false;
    int waited_ms = 0;
    for (;;) {
        const int ready = poll(fds, 2, exited ? 0 : 50);
        if (ready <= 0) {
            if (exited) break;
            exited = waitpid(pid, &status, WNOHANG) == pid;
            waited_ms += 50;
            if (!exited && waited_ms > run_time_limit_ms) kill(pid, SIGKILL);
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            if (!read_into(fds[i].fd, *sinks[i])) fds[i].fd = -1; // poll skips negative ones
        }
        if (fds[0].fd < 0 && fds[1].fd < 0 && !exited) {
            waitpid(pid, &status, 0);
            exited = true;
        }
    }
    return status;
}

// Writes as much of data as the pipe takes without waiting; returns how much.
std::size_t prefill(int write_fd, const std::string& data) {
    const int flags = fcntl(write_fd, F_GETFL);
    fcntl(write_fd, F_SETFL, flags | O_NONBLOCK);
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(write_fd, data.data() + done, data.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    fcntl(write_fd, F_SETFL, flags);
    return done;
}

// The rest of a standard input larger than a pipe, written by a process of its
// own (a grandchild, which nobody needs to wait for) while the tool reads. It
// ends when all is written or when the tool has closed its end.
void feed_in_background(const int in_pipe[2], const std::string& data, std::size_t from) {
    const pid_t middle = fork();
    if (middle == 0) {
        if (fork() == 0) {
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != in_pipe[1]) close(fd);
            std::signal(SIGPIPE, SIG_DFL);
            while (from < data.size()) {
                const ssize_t n = write(in_pipe[1], data.data() + from, data.size() - from);
                if (n <= 0) break;
                from += static_cast<std::size_t>(n);
            }
        }
        _exit(0);
    }
    if (middle > 0) waitpid(middle, nullptr, 0);
}

} // namespace

running_tool start_tool(const std::string& dir, const std::vector<std::string>& args,
                        const run_options& options) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
    // What the pipe takes is written before the child exists, so that the
    // child cannot have closed the pipe already.
    const std::size_t prefilled = options.stdin_pipe ? prefill(in_pipe[1], *options.stdin_pipe) : 0;
    const std::vector<std::string> cmd = tool_command(args, options);
    const pid_t pid = fork();
    if (pid == 0) {
        int in_fd = in_pipe[0];
        if (options.stdin_file)
            in_fd = open(options.stdin_file->c_str(), O_RDONLY);
        else if (!options.stdin_pipe)
            in_fd = open("/dev/null", O_RDONLY);
        exec_child(dir, cmd, options, in_fd, out_pipe[1], err_pipe[1]);
    }
    if (options.stdin_pipe && prefilled < options.stdin_pipe->size())
        feed_in_background(in_pipe, *options.stdin_pipe, prefilled);
    close(in_pipe[0]);
    close(in_pipe[1]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    return {pid, out_pipe[0], err_pipe[0]};
}

run_result wait_for_tool(running_tool& tool) {
    run_result result;
    if (tool.pid < 0) return result;
    const int status = drain_until_exit(tool.pid, tool.out_fd, tool.err_fd, result.out, result.err);
    close(tool.out_fd);
    close(tool.err_fd);
    tool = {};
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return result;
}

run_result run_tool(const std::string& dir, const std::vector<std::string>& args,
                    const run_options& options) {
    running_tool tool = start_tool(dir, args, options);
    return wait_for_tool(tool);
}

bool tool_lines_end_in_crlf() {
    return env_or("ZVKPACK_EXPECT_CRLF", "0") == "1";
}

std::string printed_text(const std::string& printed) {
    if (!tool_lines_end_in_crlf()) return printed;
    std::string out;
    for (std::size_t i = 0; i < printed.size(); ++i)
        if (!(printed[i] == '\r' && i + 1 < printed.size() && printed[i + 1] == '\n'))
            out += printed[i];
    return out;
}

std::string executable_named_by(const char* env_name, const char* built_path) {
    const std::string named = env_or(env_name, "");
    return named.empty() ? built_path : named;
}

bool tool_is_a_windows_build() {
    return tool_lines_end_in_crlf();
}

bool tool_runs_under_a_runner() {
    return !env_or("ZVKPACK_TEST_RUNNER", "").empty();
}

bool has_temporary_file(const std::string& dir) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.path().filename().string().find(".tmp-") != std::string::npos) return true;
    return false;
}

bool temporary_appears_while_running(const std::string& dir, pid_t pid) {
    for (;;) {
        if (has_temporary_file(dir)) return true;
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid)
            return false;
        usleep(100);
    }
}

} // namespace zvkpack::testing
