// Runs a program with an argument list (no shell, so file names are never
// interpreted) and connects one pipe to it: its standard input or output.
// Also how the program stops on SIGINT or SIGTERM while children are running.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace qorfx::media {

class Subprocess {
public:
    enum class Pipe { ToChild, FromChild, None };

    // False with a message when the program cannot be started. The child runs
    // in a process group of its own, with default signal handling: a terminal's
    // Ctrl-C reaches only us, and we stop the child once our partial files are
    // dealt with (an ffmpeg that got it too would finish its file on its own).
    // A child fed through its standard input writes its standard output to /dev/null.
    bool Start(const std::vector<std::string>& argv, Pipe pipe, std::string* error);
    ~Subprocess();
    // The child's process id, which is also its process group's; -1 when none
    // runs. For the owning thread: another thread that kept the number could
    // signal whatever process has it once the child is collected; it uses Signal.
    int Pid() const { return pid; }
    // From now on, waiting for the child (transfers, Finish) ends after that
    // many seconds in all: the child is then killed.
    void Limit(double seconds);

    // Whole-buffer transfers; false at end of stream or on error, and reads once
    // a stop was asked for (see CatchStopSignals).
    bool Write(const void* data, size_t size);
    bool Read(void* data, size_t size);
    // Everything the child writes to the pipe until it closes it.
    std::string ReadToEnd();
    // Closes the pipe and waits; the exit status (-1 if it did not exit normally
    // or was killed).
    int Finish();
    // Stops the child at once (on an error of ours).
    void Kill();
    // From any thread: sends the signal to the child until it is collected
    // (Finish, Kill), also while Finish waits for it; false when there is no
    // child to get it. Through a pidfd: a signal sent after the child was
    // collected never reaches a process that has taken its id since.
    bool Signal(int signo);
    // From another thread: kills the child, so that a transfer blocked on it
    // ends; nothing once Finish has begun, so a child completing its file is
    // left to it. Waiting for it stays with the thread that owns this object.
    void Interrupt();
    // Everything the child wrote to its standard error, once it has finished.
    const std::string& ErrorOutput() const { return errors; }
    // How it ended, once it has: "exited with status 1", "was killed by signal 9 (Killed)".
    const std::string& EndText() const { return ended; }
    // Why it stopped, for a message: its last error line, else how it ended.
    std::string Reason() const;

private:
    int pid = -1;
    // What Signal reaches the child through, guarded by `signalling`: its pidfd,
    // or where none could be opened its id, valid until the child is collected,
    // which happens only with the lock held.
    std::mutex signalling;
    int pidfd = -1;
    int signalPid = -1;
    bool interruptible = false;  // until Finish or Kill begins
    int fd = -1;
    int errFd = -1;
    std::string errors;
    std::string ended;
    int exitCode = -1;
    double limit = 0;
    long long deadline = 0;  // milliseconds on the monotonic clock; 0 for none
    void DrainErrors();
    bool Ready(int descriptor, short events, bool stoppable = false);
    void TimedOut();
    void Reap();
    bool Collect(bool block);
    bool SignalLocked(int signo);
    void Ended(int status);
};

// From now on SIGINT, SIGTERM and SIGHUP (unless ignored when the program
// started, as a shell starts background jobs) do not end the program but set
// StopSignal(); reads from children then give up, so the caller promptly gets
// back to stopping its children and removing its partial files.
void CatchStopSignals();
// The first of those signals received, or 0.
int StopSignal();

// The first line a program prints, or empty: for probes such as ffprobe.
std::string RunAndCapture(const std::vector<std::string>& argv, int* status);

// True when a program of that name is on the PATH.
bool OnPath(const std::string& program);

}  // namespace qorfx::media
