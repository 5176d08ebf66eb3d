/*
 * Starts a program with posix_spawn and collects what it writes to standard output and error on
 * two reader threads, each appending to its own string under the shared mutex. The constructor
 * builds argv and the environment, wires the pipes or socket onto the child's standard descriptors
 * and starts the readers. WaitExit reaps the child with waitpid, keeps the status once found and
 * then joins the readers so the output is whole. The destructor closes the input, terminates and
 * reaps a child not yet seen to exit, then joins the readers.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

namespace harness {

namespace {

// Throws with the current errno, so it must be called before anything else can change errno.
[[noreturn]] void Fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& workingDir,
                           const std::map<std::string, std::string>& extraEnv, bool pipeInput) {
    int outPipe[2];
    int errPipe[2];
    int inSocket[2] = {-1, -1};
    // Close-on-exec keeps these descriptors out of the child; the dup2 actions below give the
    // child its ends as fresh descriptors without the flag.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 ||
        (pipeInput && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inSocket) != 0)) {
        Fail("pipe");
    }

    // argv[0] is the program path, followed by args; the char pointers point into argStrings,
    // which must outlive posix_spawn.
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(argStrings.size() + 1);
    for (auto& arg : argStrings) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    // The parent's environment goes into a map so extraEnv overrides a variable of the same name:
    // with PATH in both, the child gets extraEnv's value. An entry without '=' becomes a name with
    // an empty value.
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        env[text.substr(0, equals)] = equals == std::string::npos ? "" : text.substr(equals + 1);
    }
    for (const auto& [key, value] : extraEnv) {
        env[key] = value;
    }
    std::vector<std::string> envStrings;
    envStrings.reserve(env.size());
    for (const auto& [key, value] : env) {
        envStrings.push_back(key);
        envStrings.back().append("=").append(value);
    }
    std::vector<char*> envp;
    envp.reserve(envStrings.size() + 1);
    for (auto& entry : envStrings) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipeInput) {
        // The child reads from one end of the socket; the parent keeps the other for Input.
        posix_spawn_file_actions_adddup2(&actions, inSocket[0], STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    if (!workingDir.empty()) {
        // The directory change happens in the child, so the parent's own working directory never
        // moves.
        posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
    }
    const int spawned =
        posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the write ends at once; otherwise the readers would never see end of file
    // when the child exits.
    close(outPipe[1]);
    close(errPipe[1]);
    if (pipeInput) {
        close(inSocket[0]);
        inputFd_ = inSocket[1];
    }
    // posix_spawn returns its error rather than setting errno, so it is copied into errno for
    // Fail.
    if (spawned != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        CloseInput();
        errno = spawned;
        Fail("posix_spawn " + program);
    }
    // The readers start only after a successful spawn; each closes its read end once the write
    // side is gone.
    outReader_ = std::thread(&ChildProcess::Collect, this, outPipe[0], std::ref(out_));
    errReader_ = std::thread(&ChildProcess::Collect, this, errPipe[0], std::ref(err_));
}

ChildProcess::~ChildProcess() {
    CloseInput();
    if (!status_) {
        // A terminated child gets to clean up after itself (the scales simulator removes its
        // device link); one that does not end in time is killed.
        kill(pid_, SIGTERM);
        if (!WaitExit(std::chrono::seconds(5))) {
            kill(pid_, SIGKILL);
            int ignored;
            // A killed child is still reaped so it does not linger as a zombie.
            waitpid(pid_, &ignored, 0);
        }
    }
    JoinReaders();
}

void ChildProcess::Collect(int fd, std::string& sink) {
    char buffer[4096];
    ssize_t n;
    // read returns 0 only once every holder of the write end has closed it, the child and anything
    // it left running; an error also ends the loop.
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        std::lock_guard<std::mutex> guard(mutex_);
        sink.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
}

std::string ChildProcess::Output() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return out_;
}

size_t Count(const std::string& text, const std::string& needle) {
    size_t count = 0;
    // The search resumes one past each match, so overlapping matches count: "aa" stands twice in
    // "aaa".
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

std::string ChildProcess::Errors() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return err_;
}

bool ChildProcess::WaitForOutput(const std::string& needle, std::chrono::milliseconds timeout) {
    return WaitFor([&] { return Output().find(needle) != std::string::npos; }, timeout);
}

bool ChildProcess::WaitForErrors(const std::string& needle, std::chrono::milliseconds timeout) {
    return WaitFor([&] { return Errors().find(needle) != std::string::npos; }, timeout);
}

std::optional<int> ChildProcess::WaitExit(std::chrono::milliseconds timeout) {
    // The check reaps with WNOHANG so it never blocks; once a status is stored, later calls return
    // it without calling waitpid on a pid already reaped.
    WaitFor(
        [&] {
            if (status_) {
                return true;
            }
            int raw = 0;
            if (waitpid(pid_, &raw, WNOHANG) == pid_) {
                // Anything other than a normal exit, such as death by a signal, is stored as -1.
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            }
            return status_.has_value();
        },
        timeout);
    if (status_) {
        // Everything the process wrote is collected before its status is reported.
        JoinReaders();
    }
    return status_;
}

void ChildProcess::JoinReaders() {
    if (outReader_.joinable()) {
        outReader_.join();
    }
    if (errReader_.joinable()) {
        errReader_.join();
    }
}

bool ChildProcess::Input(const std::string& text) {
    size_t done = 0;
    // Once CloseInput has run, or when no input socket was asked for, nothing is sent and the
    // result is false.
    while (inputFd_ >= 0 && done < text.size()) {
        // A socket rather than a pipe: a child that has gone away must not take the test
        // with it through SIGPIPE.
        const ssize_t n = send(inputFd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes or an error, such as from a child that closed its end, give false; a partial
        // send loops for the rest.
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return inputFd_ >= 0;
}

void ChildProcess::CloseInput() {
    if (inputFd_ >= 0) {
        close(inputFd_);
        inputFd_ = -1;
    }
}

void ChildProcess::Signal(int signal) {
    // No signal once the child has been reaped, when its pid could belong to another process.
    if (!status_) {
        kill(pid_, signal);
    }
}

}  // namespace harness
