#include "tools/studio/MediaFolder.h"

#include <cstdint>
#include <map>
#include <regex>
#include <set>

#include "tools/common/Text.h"
#include "tools/media/Media.h"

namespace qorfx::studio {

namespace fs = std::filesystem;

std::optional<fs::path> Inside(const fs::path& root, const std::string& name) {
    if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
    const fs::path rel(name);
    if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) return std::nullopt;
    std::error_code ec;
    const fs::path base = fs::canonical(root, ec);
    if (ec) {
        // A folder not made yet (the output folder before the first export) holds
        // no link to lead out of it: the name alone says whether it stays inside.
        if (fs::symlink_status(root, ec).type() != fs::file_type::not_found) return std::nullopt;
        ec.clear();
        const fs::path missing = fs::weakly_canonical(fs::absolute(root, ec), ec);
        const fs::path normal = rel.lexically_normal();
        if (ec || normal.empty() || *normal.begin() == ".." || normal == ".") return std::nullopt;
        return missing / normal;
    }
    const fs::path full = fs::weakly_canonical(base / rel, ec);
    if (ec || !media::IsWithin(base, full)) return std::nullopt;
    return full;
}

std::string NameProblem(const std::string& name) {
    size_t part = 0;
    for (size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > name.size()) return "the name is not valid UTF-8";
        uint32_t code = length == 1 ? c : c & (0x7f >> length);
        for (int k = 1; k < length; ++k) {
            const unsigned char more = static_cast<unsigned char>(name[i + k]);
            if ((more & 0xc0) != 0x80) return "the name is not valid UTF-8";
            code = (code << 6) | (more & 0x3f);
        }
        // Overlong forms, surrogates and code points past Unicode's last are no UTF-8 either.
        static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff)
            return "the name is not valid UTF-8";
        // Controls (C0, DEL, C1 with its next line), and Unicode's own line and paragraph separators.
        if (code < 0x20 || (code >= 0x7f && code < 0xa0) || code == 0x2028 || code == 0x2029)
            return "the name holds a control character or line break";
        if (code == 0x200e || code == 0x200f || code == 0x061c || (code >= 0x202a && code <= 0x202e) ||
            (code >= 0x2066 && code <= 0x2069))
            return "the name holds a mark that changes the direction it reads in";
        part = code == '/' ? 0 : part + length;
        if (part > 255) return "a file name is at most 255 bytes";
        i += length;
    }
    return "";
}

bool PlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name[0] != '.' &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::vector<std::string> MediaFiles(const fs::path& root, const fs::path& output, int limit, std::string* cut) {
    static const std::regex numbered(R"(^(.*?)(\d+)\.png$)", std::regex::icase);
    std::error_code ec;
    const fs::path base = fs::canonical(root, ec);
    if (ec) return {};
    std::set<std::string> files;
    std::map<std::string, int> sequences;  // pattern -> frames
    std::map<std::string, std::string> firstOfSequence;
    const fs::path renders = fs::weakly_canonical(output, ec);
    int seen = 0;
    fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end && seen < limit; it.increment(ec), ++seen) {
        const std::string leaf = it->path().filename().string();
        // Hidden entries, and renders: those are outputs, not inputs.
        if ((!leaf.empty() && leaf[0] == '.') || it->path() == renders) {
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(ec)) continue;
        const std::string rel = it->path().lexically_relative(base).generic_string();
        if (!Inside(base, rel)) continue;         // a link leading out of the folder
        if (!NameProblem(rel).empty()) continue;  // a name the page could not give back
        const std::string ext = tools::Lower(it->path().extension().string());
        std::smatch m;
        if (ext == ".png" && std::regex_match(leaf, m, numbered)) {
            const std::string dir = it->path().parent_path().lexically_relative(base).generic_string();
            const std::string pattern = (dir == "." ? "" : dir + "/") + m[1].str() + "%0" +
                                        std::to_string(m[2].length()) + "d" + leaf.substr(leaf.size() - 4);
            if (++sequences[pattern] == 1) firstOfSequence[pattern] = rel;
        } else if (media::IsVideoExtension(ext) || media::IsStillExtension(ext)) {
            files.insert(rel);
        }
    }
    for (const auto& [pattern, count] : sequences) files.insert(count > 1 ? pattern : firstOfSequence[pattern]);
    if (!ec && it != end)
        *cut = "the list stops after " + std::to_string(limit) +
               " entries of the media folder; start qorfx-studio with --media set to the folder of your clips, "
               "or a larger --list-limit";
    return {files.begin(), files.end()};
}

bool OutputExists(const fs::path& output) {
    std::error_code ec;
    if (output.filename().string().find('%') == std::string::npos) return fs::exists(fs::symlink_status(output, ec));
    return !media::SequenceFrames(output.string()).empty();
}

}  // namespace qorfx::studio
