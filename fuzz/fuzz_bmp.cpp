// Point-symbol bitmaps: every BMP layout the canvas decodes.
#include <cstdint>
#include <cstdlib>

#include "platform/Canvas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pl::Image image;
    if (pl::decode_bmp(data, size, image)) {
        // A decoded image holds every pixel it claims.
        if (image.width() <= 0 || image.height() <= 0) std::abort();
        volatile auto c = image.pixel(image.width() - 1, image.height() - 1);
        (void)c;
    }
    return 0;
}
