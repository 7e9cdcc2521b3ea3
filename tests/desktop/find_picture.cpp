// find_picture SCREEN.png PICTURE.png: prints "X Y" where PICTURE appears
// in SCREEN pixel for pixel (RGB), and exits 0; exits 1 when it is nowhere.
// For screenshots of a viewer showing a picture at 100%.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>

namespace {

// Looks for an exact copy of a small picture in a larger one by trying positions row by row, so
// the match printed is the topmost and, in that row, the leftmost. SameAt does no bounds checks;
// main's loops offer it only positions where the whole picture fits. Usage and loading errors exit
// with 2, apart from the 1 for "not found".
bool SameAt(const GdkPixbuf* screen, const GdkPixbuf* picture, int left, int top) {
    // Each image steps by its own channel count, so an alpha channel in either is passed over.
    const int sc = gdk_pixbuf_get_n_channels(screen), pc = gdk_pixbuf_get_n_channels(picture);
    const int ss = gdk_pixbuf_get_rowstride(screen), ps = gdk_pixbuf_get_rowstride(picture);
    const guchar* s = gdk_pixbuf_read_pixels(screen);
    const guchar* p = gdk_pixbuf_read_pixels(picture);
    for (int y = 0; y < gdk_pixbuf_get_height(picture); ++y)
        for (int x = 0; x < gdk_pixbuf_get_width(picture); ++x)
            for (int c = 0; c < 3; ++c)
                if (s[(top + y) * ss + (left + x) * sc + c] != p[y * ps + x * pc + c]) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: find_picture SCREEN.png PICTURE.png\n");
        return 2;
    }
    GError* error = nullptr;
    GdkPixbuf* screen = gdk_pixbuf_new_from_file(argv[1], &error);
    // Loaded only after the screen succeeded: one null check then covers both, and `error` is
    // never set twice.
    GdkPixbuf* picture = screen != nullptr ? gdk_pixbuf_new_from_file(argv[2], &error) : nullptr;
    if (picture == nullptr) {
        std::fprintf(stderr, "find_picture: %s\n", error != nullptr ? error->message : "cannot read");
        return 2;
    }
    const int width = gdk_pixbuf_get_width(picture), height = gdk_pixbuf_get_height(picture);
    // A picture 4 high in a screen 10 high is tried at tops 0 to 6; one larger than the screen is
    // never tried.
    for (int top = 0; top + height <= gdk_pixbuf_get_height(screen); ++top)
        for (int left = 0; left + width <= gdk_pixbuf_get_width(screen); ++left)
            if (SameAt(screen, picture, left, top)) {
                std::printf("%d %d\n", left, top);
                return 0;
            }
    return 1;
}
