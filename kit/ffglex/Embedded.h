// Files carried inside the binary as bytes (cmake/Embed.cmake's
// qorfx_embed_binary), so a module needs nothing from disk at run time.
#pragma once

#include <span>

// Declares the accessor of an embedded file: qorfx::embedded::NAME().
#define QORFX_EMBEDDED(NAME)               \
    namespace qorfx::embedded {            \
    std::span<const unsigned char> NAME(); \
    }
