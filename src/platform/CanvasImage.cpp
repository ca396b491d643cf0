// BMP decoding and PNG writing for canvas images.
#include "platform/Canvas.h"

namespace pl {

bool decode_bmp(const uint8_t* data, size_t size, Image& out) { out.reset(); return false; }
bool load_bmp(const std::string& path, Image& out) { out.reset(); return false; }
bool save_png(const Image& image, const std::string& path) { return false; }

}  // namespace pl
