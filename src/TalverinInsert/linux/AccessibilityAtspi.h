#pragma once

#include "Runtime/Bundle.h"
#include "TalverinInsert/AccessibilityBackend.h"
#include "TalverinInsert/linux/AtspiElementReads.h"
#include "TalverinInsert/linux/FrontWindowX11.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct _XDisplay;

namespace talverin {

// The desktop's accessibility tree through AT-SPI 2, spoken over a D-Bus connection of our
// own (AtspiBus). Every call is made on the caller's thread and waits for each message at most
// the element's messaging timeout (longer for an application that is answering, see
// AtspiBus::aliveMs), so readings on different threads never wait for each other,
// and a reading abandoned by its caller leaves nothing running behind it. Focus events are
// followed on a small thread of their own (AtspiFocusTracker); each application is met on
// another as soon as it is seen, woken when it builds its tree only on request, and searched
// for its focus (AtspiAppWaker).
//
// Attributes are answered under the names the context reader and the inserter ask for; text
// offsets pass through in the units the field's toolkit counts (see FieldUnits).
class AccessibilityAtspi final : public AccessibilityBackend {
public:
    // `isTrusted` answers at once whether the desktop's accessibility is on; `display` names the
    // X display whose height is the main display's (empty: $DISPLAY); `ownIdentity` is the
    // identifier this very process reports for itself, the clipboard keeper's source, so that
    // our own windows are known as ours.
    AccessibilityAtspi(std::function<bool()> isTrusted, std::string display = {},
                       std::string ownIdentity = Bundle::main().identifier());
    ~AccessibilityAtspi() override;
    AccessibilityAtspi(const AccessibilityAtspi&) = delete;
    AccessibilityAtspi& operator=(const AccessibilityAtspi&) = delete;

    bool isProcessTrusted() override;
    AXElement systemWide() override;
    AXElement applicationElement(std::int32_t pid) override;
    std::optional<RunningApplication> frontmostApplication() override;
    std::optional<RunningApplication> runningApplication(std::int32_t pid) override;
    void setMessagingTimeout(const AXElement& element, float seconds) override;
    AXReply<std::int32_t> pid(const AXElement& element) override;
    AXReply<AXAttributeValue> copy(const AXElement& element, const std::string& name) override;
    AXReply<std::optional<std::vector<AXAttributeValue>>>
    copyMultiple(const AXElement& element, const std::vector<std::string>& names) override;
    AXReply<AXAttributeValue> copyParameterized(const AXElement& element, const std::string& name,
                                                const AXAttributeValue& parameter) override;
    AXReply<bool> isSettable(const AXElement& element, const std::string& name) override;
    int set(const AXElement& element, const std::string& name,
            const AXAttributeValue& value) override;
    std::optional<X11Rect> primaryMonitor() override;

    // Any thread. What the calls on the accessibility bus have cost so far; zeros without a bus.
    AtspiBus::Traffic busTraffic();

    // How long a caller waits for an element that was given no messaging timeout.
    static constexpr float defaultTimeout = 1.0f;

private:
    struct Connection;
    // The bus and its focus tracker, connected on first use and again when the bus was lost;
    // nothing without a bus.
    std::shared_ptr<Connection> connection();
    int timeoutMsOf(const AXElement& element) const;
    // The window in front, read on our own X connection.
    std::optional<FrontWindow> frontWindow();
    AXReply<AXAttributeValue> focusedApplication(AtspiReader& reader);
    // Any thread. What the system says of the process `pid` (its program, where it runs from,
    // its window's class when that window is in front), without what names it for the user.
    std::optional<RunningApplication> process(std::int32_t pid,
                                              const std::optional<FrontWindow>& front);
    AXReply<AXAttributeValue> focusedNow(Connection& link, AtspiReader& reader,
                                         const AtspiObject& element);
    AXReply<AXAttributeValue> attributeOf(Connection& link, AtspiReader& reader,
                                          const AtspiHandle& handle, const std::string& name);
    // Asks the application to build its accessibility tree (Chromium, Electron).
    int requestAccessibilityTree(const AXElement& app, const std::string& name);
    // Any thread. The engine of the application of `pid` when it builds its tree only on
    // request and may be asked to; nothing otherwise.
    std::optional<std::string> engineToWake(std::int32_t pid);

    std::function<bool()> m_isTrusted;
    std::string m_displayName;
    std::string m_ownIdentity;
    std::mutex m_connectionMutex;
    std::shared_ptr<Connection> m_connection;
    std::mutex m_displayMutex;
    _XDisplay* m_display = nullptr;
    bool m_displayTried = false;
    // Connects at launch, so that focus events are heard from the start.
    std::thread m_connector;
};

} // namespace talverin
