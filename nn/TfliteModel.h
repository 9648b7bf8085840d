// Reads a TFLite flatbuffer into the plain Model. There is no generated schema
// header: the few tables used are read by field id through flatbuffers' own
// Table/Vector API, each verified before it is read, so a damaged or hostile
// file is refused with a message instead of being read out of bounds. Float16
// constants (behind DEQUANTIZE) become float32 here, once. Anything the
// engine does not implement (an operator, a type, an option) is refused by
// name: a model is run exactly or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nn/Model.h"

namespace qorfx::nn {

bool ReadTflite(const std::vector<uint8_t>& bytes, Model* model, std::string* error);
bool ReadTfliteFile(const std::string& path, Model* model, std::string* error);

}  // namespace qorfx::nn
