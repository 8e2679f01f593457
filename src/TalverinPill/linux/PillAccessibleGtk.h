#pragma once

#include "TalverinPill/PillAccessibleScene.h"
#include "TalverinPill/linux/ScreenReaderNotice.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace talverin {

// What a screen reader finds in the pill's window (PillAccessibleScene). The window paints the
// whole overlay itself, so its parts are stood in for by widgets that draw nothing and take no
// events: they only give ATK (and through it AT-SPI) each part's role, name, place and action.
// The content row is a panel holding the stop button; the microphone is a push button; the
// hover hint is a tooltip; what the pill announces comes up as a notification. Main thread
// only.
class PillAccessibleGtk {
public:
    using Scene = PillAccessibleScene;
    using Part = PillAccessibleScene::Part;

    // Adds the parts to `window`, a GTK window without a child of its own.
    explicit PillAccessibleGtk(GtkWidget* window);
    ~PillAccessibleGtk();
    PillAccessibleGtk(const PillAccessibleGtk&) = delete;
    PillAccessibleGtk& operator=(const PillAccessibleGtk&) = delete;

    // Shows the scene's parts with their names and frames; nothing when it is the one shown.
    void update(const Scene& scene);
    // Says `text` to a screen reader at once, as a notification of the pill's window.
    void announce(const std::string& text) { m_notice.say(text); }

    // The default actions of the two buttons, called on a later turn of the main queue (the
    // request comes in over the bus, inside the toolkit's own handling).
    std::function<void()> onStop;
    std::function<void()> onMicPress;

private:
    void place(GtkWidget* part, GtkWidget* parent, const std::optional<Part>& value, Point origin);

    GtkWidget* m_box = nullptr;
    GtkWidget* m_row = nullptr;
    GtkWidget* m_stop = nullptr;
    GtkWidget* m_mic = nullptr;
    GtkWidget* m_hint = nullptr;
    ScreenReaderNotice m_notice;
    Scene m_scene;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace talverin
