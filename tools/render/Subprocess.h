// Runs a program with an argument list (no shell, so file names are never
// interpreted) and connects one pipe to it: its standard input or output.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qorfx::render {

class Subprocess {
public:
    enum class Pipe { ToChild, FromChild, None };

    // False with a message when the program cannot be started.
    bool Start(const std::vector<std::string>& argv, Pipe pipe, std::string* error);
    ~Subprocess();

    // Whole-buffer transfers; false at end of stream or on error.
    bool Write(const void* data, size_t size);
    bool Read(void* data, size_t size);
    // Everything the child writes to the pipe until it closes it.
    std::string ReadToEnd();
    // Closes the pipe and waits; the exit status (-1 if it did not exit normally).
    int Finish();
    // Stops the child at once (on an error of ours).
    void Kill();
    // Everything the child wrote to its standard error, once it has finished.
    const std::string& ErrorOutput() const { return errors; }
    // How it ended, once it has: "exited with status 1", "was killed by signal 9 (Killed)".
    const std::string& EndText() const { return ended; }
    // Why it stopped, for a message: its last error line, else how it ended.
    std::string Reason() const;

private:
    int pid = -1;
    int fd = -1;
    int errFd = -1;
    std::string errors;
    std::string ended;
    void DrainErrors();
};

// The first line a program prints, or empty: for probes such as ffprobe.
std::string RunAndCapture(const std::vector<std::string>& argv, int* status);

// True when a program of that name is on the PATH.
bool OnPath(const std::string& program);

}  // namespace qorfx::render
