#pragma once

#include "TalverinCore/ScreenGeometry.h"

#include <optional>
#include <string>

namespace talverin {

class PillModel;

// What a screen reader finds in the pill's window, and where: the content row named by the
// state's label, with the hands-free stop button in it; the resting pill's microphone button
// (the idle bar stands for it); the hover hint ("Hold Right Alt"), in the island's hover form
// or in the bubble beside the pill. Each part sits where the model's values come to rest.
struct PillAccessibleScene {
    // One part: its name, and its frame in the window (y down).
    struct Part {
        std::string name;
        Rect frame;
        bool operator==(const Part&) const = default;
    };
    // The parts on show; an absent one is not in the tree.
    std::optional<Part> row;
    std::optional<Part> stop; // within the row
    std::optional<Part> mic;
    std::optional<Part> hint;

    bool operator==(const PillAccessibleScene&) const = default;

    // The scene of what the model shows.
    static PillAccessibleScene of(const PillModel& model);
    // Where the top face's stop button is on the screen, which a press there hits; none when
    // that face has none.
    static std::optional<Rect> stopButton(const PillModel& model);
};

} // namespace talverin
