#pragma once

#include <algorithm>
#include <string_view>

namespace talverin {

// The deepest nesting of arrays and objects in a JSON text, counted without parsing it. Parsing
// a deep text is safe, but copying, printing or comparing its tree recurses once per level:
// a reader refuses a text nested deeper than it needs before it builds the tree.
inline int jsonNestingDepth(std::string_view text) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

} // namespace talverin
