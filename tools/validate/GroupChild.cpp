#include "tools/validate/GroupChild.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

extern char** environ;

namespace qorfx::validate {

void Fd::Reset(int adopted) {
    if (fd >= 0) close(fd);
    fd = adopted;
}

GroupChild::~GroupChild() {
    if (pid > 0) {
        int status = 0;
        Kill(&status);
    }
    if (watch) munmap(watch, sizeof(Watch));
}

bool GroupChild::Ended(int* status) {
    if (pid <= 0) return true;
    if (waitpid(pid, status, WNOHANG) != pid) return false;
    pid = -1;
    return true;
}

void GroupChild::Kill(int* status) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
}

bool GroupChild::Start(const std::string& program, std::vector<std::string> args, std::string* error) {
    const auto fail = [&](const std::string& what) {
        *error = what + ": " + std::strerror(errno);
        findings.Reset();
        if (watch) munmap(watch, sizeof(Watch));
        watch = nullptr;
        return false;
    };
    if (pid > 0 || watch) {
        *error = "a group's child is running already";
        return false;
    }
    if (access(program.c_str(), X_OK) != 0) return fail("cannot run " + program);
    // Inherited by the child (no close-on-exec), closed here once it runs.
    Fd memory(memfd_create("qorfx-validate-watch", 0));
    if (!memory || ftruncate(memory.Get(), sizeof(Watch)) != 0) return fail("no shared memory for the watch");
    void* mapped = mmap(nullptr, sizeof(Watch), PROT_READ | PROT_WRITE, MAP_SHARED, memory.Get(), 0);
    if (mapped == MAP_FAILED) return fail("cannot map the watch");
    watch = new (mapped) Watch();
    int ends[2];
    if (pipe(ends) != 0) return fail("no pipe for the findings");
    findings.Reset(ends[0]);
    Fd writeEnd(ends[1]);
    fcntl(findings.Get(), F_SETFD, FD_CLOEXEC);

    args.insert(args.begin(), program);
    args.insert(args.end(), {"--watch-fd", std::to_string(memory.Get()), "--findings-fd", std::to_string(ends[1])});
    // Freed memory poisoned and not kept per thread, so a plugin that reads an
    // instance it already freed reads garbage and shows it.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "MALLOC_PERTURB_=", 16) != 0 && std::strncmp(*e, "GLIBC_TUNABLES=", 15) != 0)
            env.push_back(*e);
    env.push_back("MALLOC_PERTURB_=165");
    env.push_back("GLIBC_TUNABLES=glibc.malloc.tcache_count=0:glibc.malloc.mxfast=0");
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::fflush(nullptr);
    pid = fork();
    if (pid == 0) {
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (pid < 0) return fail("cannot start a child");
    return true;  // the child holds the write end and the memory now; ours close here
}

}  // namespace qorfx::validate
