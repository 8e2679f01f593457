#pragma once

#include "TalverinCore/ScreenGeometry.h"
#include "TalverinPill/PillAnim.h"
#include "TalverinPill/PillLook.h"

#include <optional>

namespace talverin {

// Where and how the pill's shape is drawn, each value with the animation of its last change.
struct PillShapeState {
    // The screen position of the grab point: the shape's centre while `grab` is the middle.
    Point centre;
    // The point of the shape, as fractions of its size from the bottom-left corner, that
    // `centre` places; the shape grows and shrinks around it.
    Point grab{0.5, 0.5};
    PillLook look;
    double opacity = 0;
    double scale = 0.6;
    double lift = 0; // how far the shape is lifted off the screen during a drag, 0 to 1
    std::optional<PillAnim> moveAnim;
    std::optional<PillAnim> lookAnim;
    std::optional<PillAnim> opacityAnim;
    std::optional<PillAnim> scaleAnim;
    std::optional<PillAnim> liftAnim;

    // The shape's frame on the screen: its size, placed so that its grab point is at `centre`.
    Rect frame() const {
        return {{centre.x - grab.x * look.size.width, centre.y - grab.y * look.size.height},
                look.size};
    }

    bool operator==(const PillShapeState&) const = default;
};

} // namespace talverin
