// RunProcess on Linux: fork and exec with three pipes, drained with poll.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/os.h"
#include "support/process.h"

namespace OrvaneTest {

namespace {

// The -1 left behind makes a second call harmless and tells the poll loop that this pipe is
// finished.
void CloseIfOpen(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& input, const std::string& workingDirectory) {
    ProcessResult result;
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0) return result;
    std::vector<std::string> argvStorage;
    argvStorage.push_back(program);
    argvStorage.insert(argvStorage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers reach into argvStorage, so it must be complete first: a later push_back could
    // move the strings.
    for (std::string& argument : argvStorage) argv.push_back(&argument[0]);
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // The child must drop its copy of inPipe's write end, or its own standard input would
        // never reach an end.
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            close(fd);
        if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) _exit(127);
        execv(program.c_str(), argv.data());
        // Unlike exit, _exit runs no atexit handlers and flushes no stdio buffers copied from the
        // test process.
        _exit(127);
    }
    // While the parent held a write end of the output pipes, its reads would never report the end
    // and the loop below would not finish.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    if (child < 0) {
        close(inPipe[1]);
        close(outPipe[0]);
        close(errPipe[0]);
        return result;
    }
    // With the signal ignored, such a write fails with EPIPE and the loop closes inFd; the setting
    // stays in force for the whole process.
    signal(SIGPIPE, SIG_IGN);  // the child may exit before reading all input
    int inFd = inPipe[1], outFd = outPipe[0], errFd = errPipe[0];
    // A blocking write of a large input could wait for a child that is itself waiting for its full
    // output pipe to be drained.
    fcntl(inFd, F_SETFL, O_NONBLOCK);
    std::size_t written = 0;
    if (input.empty()) CloseIfOpen(inFd);
    char buffer[4096];
    while (outFd >= 0 || errFd >= 0) {
        pollfd fds[3];
        int count = 0;
        if (outFd >= 0) fds[count++] = {outFd, POLLIN, 0};
        if (errFd >= 0) fds[count++] = {errFd, POLLIN, 0};
        if (inFd >= 0) fds[count++] = {inFd, POLLOUT, 0};
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < count; ++i) {
            // Any event counts, not just the requested one: a hang-up without data leads to a read
            // of 0, which closes the descriptor.
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == inFd) {
                const ssize_t n = write(inFd, input.data() + written, input.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                if (n < 0 || written == input.size()) CloseIfOpen(inFd);
                continue;
            }
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (fds[i].fd == outFd ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            } else {
                CloseIfOpen(fds[i].fd == outFd ? outFd : errFd);
            }
        }
    }
    CloseIfOpen(inFd);
    int status = 0;
    // Reaps the child so that no zombie stays behind, trying again when a signal interrupts the
    // wait.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string BinDirectory() {
    const std::string executable = Qel::Os::ExecutablePath();
    return executable.substr(0, executable.rfind('/'));
}

std::string BuiltProgram(const std::string& baseName) { return BinDirectory() + "/" + baseName; }

}  // namespace OrvaneTest
