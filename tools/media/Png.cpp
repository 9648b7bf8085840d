#include "tools/media/Png.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace qorfx::media {

namespace {

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};

// Where encoded bytes go; false (with errno set) when they cannot.
using Sink = bool (*)(void* to, const png_byte* data, size_t size);

struct Output {
    Sink sink;
    void* to;
    bool failed = false;
    int why = 0;             // errno of the sink's failure
    char message[128] = "";  // libpng's, on its failure
};

void OnWrite(png_structp png, png_bytep data, size_t size) {
    auto* out = static_cast<Output*>(png_get_io_ptr(png));
    // Nothing is thrown or jumped through our frames: a failure is noted, and
    // the rest of the image is encoded into nothing.
    if (out->failed) return;
    errno = 0;
    out->failed = !out->sink(out->to, data, size);
    out->why = out->failed ? errno : 0;
}

void OnFlush(png_structp) {}

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
    auto* out = static_cast<Output*>(png_get_error_ptr(png));
    std::snprintf(out->message, sizeof out->message, "%s", message);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// The one encoder: libpng's defaults (zlib's default level, adaptive filters)
// and the sRGB chunk, the picture being sRGB. Only C objects live across the
// setjmp, so libpng's jump skips no destructor.
bool Encode(int width, int height, const std::vector<uint8_t>& rgba, Output* out) {
    if (width <= 0 || height <= 0 || rgba.size() != static_cast<size_t>(width) * height * 4) {
        std::snprintf(out->message, sizeof out->message, "the picture is not %dx%d RGBA", width, height);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, out, OnError, OnWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(out->message, sizeof out->message, "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, OnWrite, OnFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
    const size_t stride = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height && !out->failed; ++y)
        png_write_row(png, const_cast<png_bytep>(rgba.data() + stride * static_cast<size_t>(y)));
    if (!out->failed) png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return !out->failed;
}

bool ToFile(void* to, const png_byte* data, size_t size) {
    return std::fwrite(data, 1, size, static_cast<FILE*>(to)) == size;
}

bool ToString(void* to, const png_byte* data, size_t size) {
    try {
        static_cast<std::string*>(to)->append(reinterpret_cast<const char*>(data), size);
        return true;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;  // nothing may be thrown through libpng
        return false;
    }
}

}  // namespace

bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba, std::string* error) {
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    Output out{ToFile, file.get()};
    if (!Encode(width, height, rgba, &out)) {
        // The file's own error says why (a full disk, say).
        if (error)
            *error = path + ": " + (!out.failed ? out.message : out.why ? std::strerror(out.why) : "write error");
        return false;
    }
    // A full disk shows only when the buffered data goes out: check the flush and the close.
    if (std::fflush(file.get()) != 0 || std::ferror(file.get())) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    if (std::fclose(file.release()) != 0) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool EncodePng(int width, int height, const std::vector<uint8_t>& rgba, std::string* png, std::string* error) {
    png->clear();
    Output out{ToString, png};
    if (Encode(width, height, rgba, &out)) return true;
    png->clear();
    if (error) *error = out.failed ? std::strerror(out.why) : out.message;
    return false;
}

bool ReadPng(const std::string& path, int* width, int* height, std::vector<uint8_t>* rgba, std::string* error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        if (error) *error = path + ": " + image.message;
        return false;
    }
    image.format = PNG_FORMAT_RGBA;
    rgba->assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, rgba->data(), 0, nullptr)) {
        if (error) *error = path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    return true;
}

}  // namespace qorfx::media
