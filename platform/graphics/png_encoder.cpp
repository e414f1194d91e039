#include "platform/graphics/png_encoder.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>

namespace corvana::graphics {
namespace {

const char* const kCannotEncode = "cannot encode png";

// libpng reports errors by longjmp; the handlers below keep it quiet and
// send every error back to the setjmp in writeImage.
void onError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void onWarning(png_structp, png_const_charp) {}

void appendBytes(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  bool failed = false;
  try {
    out->insert(out->end(), data, data + size);
  } catch (...) {
    failed = true;
  }
  // Raised outside the handler so that no exception is left in flight by the longjmp.
  if (failed) png_error(png, "out of memory");
}

void flushNothing(png_structp) {}

// Holds no object with a destructor: a longjmp from libpng lands in this frame.
bool writeImage(png_structp png, png_infop info, const RgbImage& image) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // zlib's default level with run-length matching over Paeth-filtered
  // rows: for camera pictures, whose noise defeats long-distance matching,
  // this is four to six times faster than libpng's usual settings (adaptive
  // filters, filtered matching) for files a few per cent larger; for flat
  // synthetic pictures the size is the same.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
  png_set_compression_level(png, Z_DEFAULT_COMPRESSION);
  png_set_compression_strategy(png, Z_RLE);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y) png_write_row(png, image.row(y));
  png_write_end(png, info);
  return true;
}

class WriteStruct {
 public:
  WriteStruct() {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
  }
  ~WriteStruct() { png_destroy_write_struct(&png_, &info_); }
  WriteStruct(const WriteStruct&) = delete;
  WriteStruct& operator=(const WriteStruct&) = delete;

  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

}  // namespace

Result<std::vector<std::uint8_t>> encodePng(const RgbImage& image) {
  const Error noMemory{ErrorKind::outOfMemory, kCannotEncode};
  if (image.width <= 0 || image.height <= 0 ||
      image.stride < static_cast<std::size_t>(image.width) * 3 ||
      image.pixels.size() < image.stride * static_cast<std::size_t>(image.height)) {
    return Error{ErrorKind::refused, kCannotEncode};
  }
  WriteStruct handles;
  if (handles.png() == nullptr || handles.info() == nullptr) return noMemory;
  std::vector<std::uint8_t> out;
  try {
    // Camera frames compress to roughly a third of their raw size.
    out.reserve(image.pixels.size() / 3);
  } catch (...) {
    return noMemory;
  }
  png_set_write_fn(handles.png(), &out, appendBytes, flushNothing);
  if (!writeImage(handles.png(), handles.info(), image)) return noMemory;
  return out;
}

}  // namespace corvana::graphics
