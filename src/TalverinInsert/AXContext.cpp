#include "TalverinInsert/AXContext.h"

#include "Runtime/Milliseconds.h"
#include "Runtime/Unicode.h"
#include "TalverinCore/CoreLog.h"
#include "TalverinInsert/AXCast.h"
#include "TalverinInsert/AXElementBox.h"
#include "TalverinInsert/CaretWindow.h"

#include <algorithm>

namespace talverin {

namespace {

// What every read needs of the element, asked at once. Its window and editable ancestor are
// asked only when needed, and the window last: where they are found by climbing the tree (one
// question per level), a busy target would otherwise spend the read's budget before the text.
const std::vector<std::string> elementAttributes{"AXRole", "AXSubrole", "AXSelectedTextRange",
                                                 "AXNumberOfCharacters"};

std::size_t units(const std::string& text) {
    return Unicode::toUtf16(text).size();
}

} // namespace

// What one read has found so far.
struct AXContext::Reading {
    DictationContext context;
    std::int32_t pid = 0;
    WebEngine engine = WebEngine::none;
    bool justEnabled = false;
    AXElement app;
    AXElement element;
    std::map<std::string, AXAttributeValue> attributes;
    std::optional<std::string> role;
    Editability editability = Editability::unknown;
    // A terminal or an editor that draws its own text, known by its program.
    ContextRules::ProgramKind program = ContextRules::ProgramKind::ordinary;
    bool keysOnly = false;
    bool textSeen = false;
};

AXContext::AXContext(AccessibilityBackend& backend, SecureInput& secureInput, Ticking ticking)
    : m_backend(backend), m_secureInput(secureInput), m_ticking(std::move(ticking)) {}

DictationContext AXContext::read(int timeoutMs) {
    const double started = m_ticking.uptime();
    Reading reading;
    DictationContext& context = reading.context;
    const bool secureInput = m_secureInput.isSecureEventInputEnabled();

    if (!m_backend.isProcessTrusted()) {
        if (const auto front = m_backend.frontmostApplication()) {
            context.appName = front->localizedName.value_or("");
            context.bundleID = front->bundleID;
        }
        context.isSecure = secureInput;
        log("untrusted", context, nullptr, started, std::nullopt, WebEngine::none);
        return context;
    }

    const int timeout = AXSession::clampTimeoutMs(timeoutMs);
    AXSession session(m_backend, timeout, budget(timeout), m_ticking);
    const auto app = session.focusedApplication();
    if (!app) {
        // A program that is not on the bus (xterm) is still named in the history and the
        // request by its window.
        if (!session.hung())
            if (const auto front = m_backend.frontmostApplication()) {
                context.appName = front->localizedName.value_or("");
                context.bundleID = front->bundleID;
            }
        context.isSecure = secureInput;
        log("no app", context, &session, started, std::nullopt, WebEngine::none);
        return context;
    }
    reading.app = app->element;
    reading.pid = app->pid;
    const auto running = m_backend.runningApplication(app->pid);
    if (running) {
        context.appName = running->localizedName.value_or("");
        context.bundleID = running->bundleID;
    }
    reading.engine = engine(app->pid, running);
    if (running)
        reading.program = ContextRules::programKind(*running);
    reading.justEnabled = enableAccessibilityIfNeeded(app->element, app->pid, context.bundleID,
                                                      reading.engine, session);

    reading.element = session.focusedElement(app->element);
    if (!reading.element) {
        context.windowFrame = windowFrame(nullptr, app->element, session);
        context.isSecure = secureInput;
        log("no element", context, &session, started, std::nullopt, WebEngine::none);
        return context;
    }

    reading.attributes = session.copyMany(reading.element, elementAttributes);
    reading.role = AXCast::string(AXCast::find(reading.attributes, "AXRole"));
    const auto subrole = AXCast::string(AXCast::find(reading.attributes, "AXSubrole"));
    const auto frameOfElement = [&] {
        return windowFrame(AXCast::element(session.copy(reading.element, "AXWindow")),
                           app->element, session);
    };

    const bool webEngine = reading.engine != WebEngine::none;
    if (ContextRules::isSecureField(reading.role, subrole)) {
        context.elementToken = ElementToken(
            std::make_shared<AXElementBox>(reading.element, app->pid, reading.role,
                                           Editability::editable, std::nullopt, webEngine));
        context.isSecure = true;
        context.windowFrame = frameOfElement();
        log("secure field", context, &session, started, std::nullopt, WebEngine::none);
        return context;
    }
    if (secureInput && !reading.role) {
        context.isSecure = true;
        context.windowFrame = frameOfElement();
        log("secure input, no role", context, &session, started, std::nullopt, WebEngine::none);
        return context;
    }

    readElement(reading, session);
    context.windowFrame = frameOfElement();
    // A web engine that is still building its tree names a container where the field will be:
    // the read is not complete, and is made again while the user speaks.
    const bool halfBuilt =
        reading.engine != WebEngine::none && reading.editability == Editability::unknown;
    context.partial = session.expired() || session.hung() || halfBuilt;
    context.fieldPending = halfBuilt;
    log(std::string(toString(reading.editability)), context, &session, started, reading.role,
        reading.engine);
    return context;
}

void AXContext::readElement(Reading& reading, AXSession& session) {
    const auto& role = reading.role;
    const auto taking = ContextRules::textTaking(
        role, AXCast::string(AXCast::find(reading.attributes, "AXSubrole")), reading.program);
    // A terminal, or the surface of a program that shows its text to nothing but typed keys.
    reading.keysOnly = taking == ContextRules::TextTaking::keys;
    reading.editability = editability(reading, taking, session);
    reading.context.isSecure = false;
    reading.context.isEditable = reading.editability == Editability::editable;
    readText(reading, session);

    const auto range = AXCast::range(AXCast::find(reading.attributes, "AXSelectedTextRange"));
    std::optional<std::int64_t> insertionOffset;
    if (range && range->length == 0 && range->location >= 0)
        insertionOffset = range->location;
    reading.context.elementToken = ElementToken(std::make_shared<AXElementBox>(
        reading.element, reading.pid, role, reading.editability, insertionOffset,
        reading.engine != WebEngine::none, reading.textSeen, reading.keysOnly,
        AXCast::number(AXCast::find(reading.attributes, "AXNumberOfCharacters"))));
}

// Whether the element takes text, asking what its role leaves open: an element inside an
// editable region, or one whose value can be set, takes text whatever its role says.
Editability AXContext::editability(const Reading& reading, ContextRules::TextTaking taking,
                                   AXSession& session) {
    const auto& role = reading.role;
    switch (taking) {
    case ContextRules::TextTaking::field:
        return Editability::editable;
    case ContextRules::TextTaking::keys:
        // It takes typed keys, but no text as a field does.
        return Editability::notEditable;
    case ContextRules::TextTaking::none:
    case ContextRules::TextTaking::unsaid:
        break;
    }
    // A key typed into a control presses, toggles or picks it, whatever holds it.
    if (role && ContextRules::isControlRole(*role))
        return Editability::notEditable;
    if (AXCast::element(session.copy(reading.element, "AXEditableAncestor")) ||
        session.isSettable(reading.element, "AXValue"))
        return Editability::editable;
    if (taking == ContextRules::TextTaking::unsaid || session.hung())
        return Editability::unknown;
    // A web engine's tree may be half built, and its containers say nothing.
    if (reading.engine != WebEngine::none &&
        (reading.justEnabled || ContextRules::isGenericRole(*role)))
        return Editability::unknown;
    return Editability::notEditable;
}

void AXContext::readText(Reading& reading, AXSession& session) {
    const auto range = AXCast::range(AXCast::find(reading.attributes, "AXSelectedTextRange"));
    // A terminal takes no text as a field does, but what stands before its cursor tells how
    // the dictation joins the line, as in any field.
    const bool terminal = reading.keysOnly;
    if (!range || (reading.editability == Editability::notEditable && !terminal))
        return;
    DictationContext& context = reading.context;
    const auto count = AXCast::number(AXCast::find(reading.attributes, "AXNumberOfCharacters"));

    const auto byRanges = [&] {
        if (session.hung())
            return;
        const std::int64_t n = std::max<std::int64_t>(*count, 0);
        const std::int64_t loc = range->location < 1 ? 0 : std::min(range->location, n);
        const std::int64_t end = std::min(loc + std::max<std::int64_t>(range->length, 0), n);
        const std::int64_t stop = std::min(end + afterLimit, n);
        const std::int64_t start = loc < beforeLimit ? 0 : loc - beforeLimit;
        auto [before, after] = CaretWindow::trimmed(
            Unicode::toUtf16(string(reading.element, {start, loc - start}, session)),
            loc > beforeLimit,
            Unicode::toUtf16(string(reading.element, {end, stop - end}, session)), stop < *count);
        // The windows were read in code points; the request's limits are UTF-16 units.
        const auto beforeStart = static_cast<std::int64_t>(before.size());
        context.before = Unicode::toUtf8(
            CaretWindow::slice(before, {beforeStart, 0}, beforeLimit, 0).before);
        context.after = Unicode::toUtf8(CaretWindow::slice(after, {0, 0}, 0, afterLimit).after);
        reading.textSeen = true;
    };

    if (count && *count > wholeValueLimit) {
        byRanges();
    } else if (auto value = AXCast::string(session.copy(reading.element, "AXValue"))) {
        // The window is cut in UTF-16 units, where the character boundaries are found.
        const std::u16string text = Unicode::toUtf16(*value);
        const AXRange units = CaretWindow::unitsOf(text, *range, count);
        const auto around = CaretWindow::slice(text, units, beforeLimit, afterLimit);
        context.before = Unicode::toUtf8(around.before);
        context.selection = Unicode::toUtf8(around.selection);
        context.after = Unicode::toUtf8(around.after);
        reading.textSeen = true;
    } else if (count) {
        byRanges();
    }
    // A terminal's selection cannot be replaced: it never makes the words an instruction.
    context.afterKnown = reading.textSeen && !terminal;
    if (terminal) {
        context.selection.clear();
        return;
    }
    // Selected text makes the words an instruction for it, read whole; one too long to be an
    // instruction's subject, or that could not be read, must not be replaced by the words.
    if (context.selection.empty() && range->length >= 1) {
        if (range->length <= selectionReadLimit)
            if (auto selected = AXCast::string(session.copy(reading.element, "AXSelectedText")))
                context.selection = *selected;
        context.selectionUnread = context.selection.empty();
        context.selectionOverLimit = context.selectionUnread && range->length > selectionReadLimit;
    }
}

std::string AXContext::string(const AXElement& element, AXRange range, AXSession& session) {
    if (range.length <= 0)
        return {};
    return AXCast::string(session.copy(element, "AXStringForRange", range)).value_or("");
}

std::optional<Rect> AXContext::windowFrame(AXElement window, const AXElement& app,
                                           AXSession& session) {
    if (!window)
        window = AXCast::element(session.copy(app, "AXFocusedWindow"));
    if (!window)
        return std::nullopt;
    session.adopt(window);
    const auto values = session.copyMany(window, {"AXPosition", "AXSize"});
    const auto position = AXCast::point(AXCast::find(values, "AXPosition"));
    const auto size = AXCast::size(AXCast::find(values, "AXSize"));
    const auto primary = m_backend.primaryMonitor();
    if (!position || !size || size->width <= 0 || size->height <= 0 || !primary)
        return std::nullopt;
    return fromX11Root(X11Rect{position->x, position->y, size->width, size->height}, *primary);
}

WebEngine AXContext::engine(std::int32_t pid, const std::optional<RunningApplication>& running) {
    const std::optional<std::string> bundleID = running ? running->bundleID : std::nullopt;
    {
        std::lock_guard lock(m_lock);
        auto it = m_engines.find(pid);
        if (it != m_engines.end() && it->second.first == bundleID)
            return it->second.second;
    }
    const WebEngine engine =
        WebEngines::classify(bundleID, running ? running->bundleLocation : std::nullopt);
    std::lock_guard lock(m_lock);
    if (m_engines.size() > cacheLimit)
        m_engines.clear();
    m_engines[pid] = {bundleID, engine};
    return engine;
}

bool AXContext::enableAccessibilityIfNeeded(const AXElement& app, std::int32_t pid,
                                            const std::optional<std::string>& bundleID,
                                            WebEngine engine, AXSession& session) {
    if (engine == WebEngine::none || WebEngines::isManualAccessibilitySkipped(bundleID))
        return false;
    {
        std::lock_guard lock(m_lock);
        auto it = m_enabled.find(pid);
        if (it != m_enabled.end() && it->second == bundleID)
            return false;
    }
    const int answer = session.set(app, "AXManualAccessibility", true);
    if (answer == AXError::cannotComplete)
        return false;
    // A desktop without such a request says so itself, once; asking again would not help.
    const bool requestable = answer != AXError::notImplemented;
    if (requestable && engine == WebEngine::chromium && answer != AXError::success)
        session.set(app, "AXEnhancedUserInterface", true);
    {
        std::lock_guard lock(m_lock);
        if (m_enabled.size() > cacheLimit)
            m_enabled.clear();
        m_enabled[pid] = bundleID;
    }
    if (!requestable)
        return false;
    CoreLog::write(
        "AXContext: accessibility tree requested (" + std::string(toString(engine)) + ", " +
        (answer == AXError::success ? std::string("manual") : "error " + std::to_string(answer)) +
        ")");
    return answer == AXError::success;
}

void AXContext::log(const std::string& verdict, const DictationContext& context,
                    const AXSession* session, double started,
                    const std::optional<std::string>& role, WebEngine engine) {
    std::string line = "AXContext: " + verdict;
    if (role)
        line += " role=" + *role;
    if (engine != WebEngine::none)
        line += " engine=" + std::string(toString(engine));
    line += " before=" + std::to_string(units(context.before)) +
            " after=" + std::to_string(units(context.after)) +
            " sel=" + std::to_string(units(context.selection)) +
            " secure=" + (context.isSecure ? "true" : "false") +
            " frame=" + (context.windowFrame ? "true" : "false");
    if (session) {
        line += " calls=" + std::to_string(session->calls());
        if (session->expired())
            line += " expired";
        else if (session->hung())
            line += " hung";
    }
    line += " ms=" + std::to_string(wholeMs(m_ticking.uptime() - started));
    CoreLog::write(line);
}

} // namespace talverin
