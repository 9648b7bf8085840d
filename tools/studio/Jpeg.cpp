#include "tools/studio/Jpeg.h"

#include <turbojpeg.h>

namespace qorfx::studio {

std::string EncodeJpeg(const std::vector<uint8_t>& rgb, int width, int height, int quality) {
    if (width <= 0 || height <= 0 || rgb.size() < static_cast<size_t>(width) * height * 3) return {};
    tjhandle handle = tjInitCompress();
    if (!handle) return {};
    unsigned char* out = nullptr;
    unsigned long size = 0;
    std::string jpeg;
    // Full-resolution colour: the effect's thin coloured edges smear at 4:2:0.
    if (tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_444, quality, TJFLAG_FASTDCT) ==
        0)
        jpeg.assign(reinterpret_cast<const char*>(out), size);
    tjFree(out);
    tjDestroy(handle);
    return jpeg;
}

bool JpegSize(const std::string& jpeg, int* width, int* height) {
    tjhandle handle = tjInitDecompress();
    if (!handle) return false;
    int w = 0, h = 0, subsampling = 0, colourspace = 0;
    const bool ok = tjDecompressHeader3(handle, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), &w,
                                        &h, &subsampling, &colourspace) == 0 &&
                    w > 0 && h > 0;
    tjDestroy(handle);
    if (ok) *width = w, *height = h;
    return ok;
}

bool DecodeJpeg(const std::string& jpeg, std::vector<uint8_t>* rgb, int* width, int* height) {
    tjhandle handle = tjInitDecompress();
    if (!handle) return false;
    const auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
    int w = 0, h = 0, subsampling = 0, colourspace = 0;
    bool ok = tjDecompressHeader3(handle, data, jpeg.size(), &w, &h, &subsampling, &colourspace) == 0 && w > 0 && h > 0;
    if (ok) {
        rgb->resize(static_cast<size_t>(w) * h * 3);
        ok = tjDecompress2(handle, data, jpeg.size(), rgb->data(), w, 0, h, TJPF_RGB, 0) == 0;
    }
    tjDestroy(handle);
    if (ok) *width = w, *height = h;
    return ok;
}

}  // namespace qorfx::studio
