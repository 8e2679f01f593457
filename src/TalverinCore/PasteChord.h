#pragma once

#include "TalverinCore/EnumTable.h"

namespace talverin {

// The keys that paste where a text was left on the clipboard. Terminals take Ctrl+V as a
// control character and paste with Ctrl+Shift+V; Emacs scrolls on Ctrl+V and yanks with C-y.
enum class PasteChord {
    ctrlV,
    ctrlShiftV,
    ctrlY,
};

template <> struct EnumTable<PasteChord> {
    static constexpr auto entries = std::to_array<EnumEntry<PasteChord>>({
        {PasteChord::ctrlV, "ctrlV"},
        {PasteChord::ctrlShiftV, "ctrlShiftV"},
        {PasteChord::ctrlY, "ctrlY"},
    });
};

} // namespace talverin
