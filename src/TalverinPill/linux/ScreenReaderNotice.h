#pragma once

#include <string>

typedef struct _GtkWidget GtkWidget;

namespace talverin {

// Words for a screen reader alone, said as a desktop notification is: an empty widget, drawn as
// nothing, whose accessible object has the notification role. Each notice gives the object the
// words as its name and tells that it has come up, which Orca speaks at once, whichever program
// has the focus. Orca 43 speaks neither ATK's announcement signal nor the changes of a web
// page's live regions in WebKitGTK; a notification coming up it has always spoken. Main thread
// only.
class ScreenReaderNotice {
public:
    ScreenReaderNotice();
    ~ScreenReaderNotice();
    ScreenReaderNotice(const ScreenReaderNotice&) = delete;
    ScreenReaderNotice& operator=(const ScreenReaderNotice&) = delete;

    // The widget, for the owner to put into the window whose program says the words; it takes
    // no room and no event.
    GtkWidget* widget() const { return m_widget; }

    // Says `text`; the same words again are said again.
    void say(const std::string& text);

private:
    GtkWidget* m_widget = nullptr;
};

} // namespace talverin
