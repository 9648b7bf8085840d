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

// A sparse constant as the file stores it: one level per traversed dimension,
// in traversal order, each dense (all of its size) or CSR (the positions
// segments[p] .. segments[p + 1] - 1 of its parent p, at coordinates indices).
// Block dimensions follow the tensor's own, subdividing block_map's dimensions.
struct SparseLevel {
    bool csr = false;
    int denseSize = 0;
    std::vector<int> segments, indices;
};
struct Sparsity {
    std::vector<int> traversalOrder, blockMap;
    std::vector<SparseLevel> levels;
};
// The dense row-major tensor of `shape` the stored values (read in order)
// make, zero elsewhere; false, saying why, when the layout is inconsistent.
bool Densify(const Sparsity& sparsity, const std::vector<int>& shape, const std::vector<float>& stored,
             std::vector<float>* dense, std::string* error);
bool ReadTfliteFile(const std::string& path, Model* model, std::string* error);

}  // namespace qorfx::nn
