// Exit statuses shared by the tools, so scripts that drive one can read any of them.
#pragma once

namespace qorfx::tools {

enum ExitCode {
    kExitOk = 0,
    kExitFailed = 1,  // the work failed; for the validator: it found something
    kExitUsage = 2,   // the command line asked for something impossible; nothing was done
    kExitInput = 3,   // the input cannot be read; for the validator's group child: it could not start
    kExitNoFfmpeg = 4,
    kExitPlugin = 5,  // the module could not be loaded, instantiated or failed a frame
};

}  // namespace qorfx::tools
