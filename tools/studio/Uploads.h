// An upload into the media folder: written under a name made for it, then
// given its own name, or a free one, without following or replacing anything.
#pragma once

#include <httplib.h>

#include <filesystem>

namespace qorfx::studio {

// Answers POST /api/upload?name=FILE, the file as the body, saving into `folder`.
void ReceiveUpload(const std::filesystem::path& folder, const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader& reader);

}  // namespace qorfx::studio
