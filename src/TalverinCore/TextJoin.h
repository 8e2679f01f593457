#pragma once

#include <string>
#include <string_view>

namespace talverin {

// Whether a dictated text needs one space in front to join the text before the caret, and one
// behind to join the text after it.
class TextJoin {
public:
    TextJoin() = delete;

    // Any thread. The dictated text, with one space in front and one behind where it would
    // otherwise touch the text around the caret; the caller inserts the result, which never
    // includes that text. `after` is empty where the text after the caret is not known.
    static std::string joined(std::string_view text, std::string_view before,
                              std::string_view after = {});

private:
    // Whether two characters that would stand side by side need a space between them.
    static bool needsSpace(std::u16string_view left, std::u16string_view right);
    // Whether a character (its first scalar) is Chinese, Japanese or Korean script or
    // punctuation, which is written without spaces between words.
    static bool isCJK(std::u16string_view character);
};

} // namespace talverin
