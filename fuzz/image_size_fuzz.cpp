// Fuzz target of the image header reader.  Whatever the bytes, a size it
// takes has both sides between 1 and the limit, the reader looks at no byte
// beyond those given (each prefix is read from a copy of its own), and once
// a prefix gives a size every longer prefix gives the same one.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "html/html.h"

void fuzz_target_init()
{
}

void fuzz_target_run(const uint8_t *data, size_t size)
{
    // Every prefix is read: the first few kilobytes hold every header.
    size = std::min<size_t>(size, 4096);
    bool found = false;
    ImageSize first = {0, 0};
    for (size_t length = 0; length <= size; length++) {
        std::vector<char> copy(data, data + length);
        ImageSize image = {0, 0};
        bool taken = html_image_size(copy.data(), copy.size(), &image);
        if (!taken) {
            if (found)
                fuzz_failf("a size from %zu bytes is lost at %zu", size, length);
            continue;
        }
        if (image.width == 0 || image.height == 0 || image.width > html_image_side_limit ||
            image.height > html_image_side_limit)
            fuzz_failf("a size of %ux%u", image.width, image.height);
        if (found && (image.width != first.width || image.height != first.height))
            fuzz_failf("the size changes at %zu bytes", length);
        if (!found) {
            found = true;
            first = image;
        }
    }
}
