#include "TalverinPill/PillCanvas.h"

#include "Runtime/Bundle.h"
#include "TalverinPill/PillFonts.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>

#include <cairo.h>
#include <malloc.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TALVERIN_TEST_ASAN 1
#endif
#endif
#ifdef TALVERIN_TEST_ASAN
#include <sanitizer/allocator_interface.h>
#endif

namespace talverin {
namespace {

// What the process holds on its heap right now.
std::size_t heapInUse() {
#ifdef TALVERIN_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

struct SurfaceFree {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextFree {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};

// A spring scales the pill frame by frame, text and all. The font machinery keeps a font, with
// its glyph caches, for every scale it meets; drawn at each frame's own scale, the text of a
// long session piled up hundreds of them and the application's memory grew by megabytes.
TEST(PillCanvasTest, TextDrawnThroughASpringsScalesMeetsAHandfulOfFonts) {
    PillFonts::registerFonts(Bundle::main().folder());
    const std::unique_ptr<cairo_surface_t, SurfaceFree> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 640, 160));
    const std::unique_ptr<cairo_t, ContextFree> cr(cairo_create(surface.get()));
    const PillFonts::Font font = PillFonts::font(13.5, 600, false);
    const PillCanvas::RGBA white{1, 1, 1, 1};
    const auto drawAt = [&](double scale) {
        cairo_save(cr.get());
        cairo_scale(cr.get(), 2 * scale, 2 * scale); // a device scale of 2, as on a dense screen
        PillCanvas::drawText(cr.get(), {{"Hello world, listening", white}}, font, 20, 40);
        cairo_restore(cr.get());
    };
    // The steps a spring from 0.8 to 1.05 passes are all met once first.
    for (int step = 0; step <= 64; ++step)
        drawAt(0.8 + 0.25 * step / 64);
    const std::size_t before = heapInUse();

    // Three hundred frames of springs, each at a scale of its own.
    for (int frame = 0; frame < 300; ++frame)
        drawAt(0.8 + 0.25 * (frame + 0.5) / 300);
    const std::size_t after = heapInUse();

    EXPECT_LT(after > before ? after - before : 0, std::size_t{256} * 1024)
        << "the heap grew by " << (after - before) / 1024 << " KiB";
}

} // namespace
} // namespace talverin
