// A library's embedded shader texts, each under the file name the reference
// compiler checks it by (the extension tells the stage). Every library keeps
// all the texts it compiles in one table, so no check can miss one.
#pragma once

#include <string>
#include <vector>

namespace ffglex {

struct ShaderText {
    const char* name;
    const std::string& text;
};
using ShaderTable = std::vector<ShaderText>;

}  // namespace ffglex
