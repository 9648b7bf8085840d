// Runs a built tool as a user would, bounded in time: its exit status and what
// it printed, optionally from another working folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/media/Subprocess.h"

namespace qorfx::test {

struct ToolRun {
    int status;          // 124 when the time ran out
    std::string output;  // standard output
    std::string errors;  // standard error
};

// `timeout` stops a tool that hangs (with whatever it started); `env -C` sets the
// working folder without a shell, so no path is ever interpreted.
inline ToolRun RunTool(const std::vector<std::string>& args, const std::string& workingFolder = "", int seconds = 300) {
    std::vector<std::string> argv = {"timeout", "-k", "5", std::to_string(seconds), "env"};
    if (!workingFolder.empty()) argv.insert(argv.end(), {"-C", workingFolder});
    argv.insert(argv.end(), args.begin(), args.end());
    media::Subprocess p;
    std::string error;
    EXPECT_TRUE(p.Start(argv, media::Subprocess::Pipe::FromChild, &error)) << error;
    const std::string output = p.ReadToEnd();
    const int status = p.Finish();
    return {status, output, p.ErrorOutput()};
}

// A stand-in for a program a tool runs (ffmpeg): a shell script of that name in
// `folder`, executable by anyone. Gives the PATH setting that finds it first.
inline std::string ScriptFirstOnPath(const std::filesystem::path& folder, const std::string& name,
                                     const std::string& script) {
    namespace fs = std::filesystem;
    fs::create_directories(folder);
    std::ofstream(folder / name) << "#!/bin/sh\n" << script;
    fs::permissions(folder / name, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    return "PATH=" + folder.string() + ":" + std::getenv("PATH");
}

}  // namespace qorfx::test
