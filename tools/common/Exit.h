// The exit statuses of every tool, one table so that scripts driving any of
// them read the same mistake the same way: a module that cannot be loaded is
// 5 from the renderer, the studio, the validator, the inspector and the
// benchmarks alike. Help and --version end with 0.
#pragma once

namespace qorfx::tools {

enum ExitCode {
    // The work is done. For the validator: nothing was found.
    kExitOk = 0,
    // The work failed on the way (an output that cannot be written, a run cut
    // short). For the validator: it found something.
    kExitFailed = 1,
    // The command line asks for something impossible (an unknown option, a
    // malformed or out-of-range value, a preset or look that is no such
    // thing); nothing was done.
    kExitUsage = 2,
    // An input named on the command line cannot be read: a clip, a picture, a
    // sequence, a model file, the studio's media folder. Nothing was written.
    kExitInput = 3,
    // ffmpeg or ffprobe, needed for this input or output, is not installed.
    kExitNoFfmpeg = 4,
    // The module cannot be loaded or instantiated, or fails a frame; or no
    // OpenGL context (or person matte) can be made for it to run on.
    kExitPlugin = 5,
};

}  // namespace qorfx::tools
