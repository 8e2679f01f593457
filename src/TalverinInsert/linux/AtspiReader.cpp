/*
 * Sends a series of AT-SPI questions to one application through AtspiBus and keeps each answer
 * under a key built from the object, interface, method and printed arguments. call and property
 * answer from m_answers when they can. The prefetch functions send many questions in one callAll
 * batch and only fill m_answers, so later calls to states, role, parent and children find their
 * replies without a round trip. note records failures; once the failure is noAnswer it stays, and
 * stalled then stops every further question. atspiErrorOf and atspiAnswerOf turn the recorded
 * failure into AXError codes.
 */
#include "TalverinInsert/linux/AtspiReader.h"

#include "TalverinInsert/AccessibilityBackend.h"

#include <algorithm>
#include <initializer_list>

#include <atspi/atspi-constants.h>

namespace talverin {

namespace {

constexpr const char* accessibleInterface = AtspiInterface::accessible;
constexpr const char* textInterface = AtspiInterface::text;
constexpr const char* componentInterface = AtspiInterface::component;
constexpr const char* propertiesInterface = AtspiInterface::properties;

// What identifies one question: whom it asks, what, and with which arguments.
std::string questionKey(const AtspiObject& object, const char* interface, const char* method,
                        GVariant* parameters) {
    // For example, the bus ":1.42" and the path "/a/5" asking GetState give
    // ":1.42\n/a/5\norg.a11y.atspi.Accessible.GetState". Printing with type annotations keeps
    // arguments of different types from printing alike.
    std::string key = object.bus + "\n" + object.path + "\n" + interface + "." + method;
    if (parameters) {
        GCharPtr printed(g_variant_print(parameters, TRUE));
        key += "\n" + std::string(printed.get());
    }
    return key;
}

} // namespace

AtspiBus::Reply AtspiReader::note(AtspiBus::Reply reply) {
    // Any later failure replaces an earlier one until noAnswer is recorded. After that nothing
    // replaces it, so stalled stays true for the rest of the series.
    if (reply.failure != AtspiBus::Failure::none && m_failure != AtspiBus::Failure::noAnswer)
        m_failure = reply.failure;
    return reply;
}

AtspiBus::Reply AtspiReader::call(const AtspiObject& object, const char* interface,
                                  const char* method, GVariant* parameters,
                                  const char* replyType, Memo memo) {
    // Sinking takes ownership of the floating variant made by g_variant_new, so the parameters are
    // freed on every return, including the early ones.
    GVariantPtr owned(parameters ? g_variant_ref_sink(parameters) : nullptr);
    // Once the series has stalled, nothing is sent and noAnswer comes back at once.
    if (stalled())
        return {AtspiBus::Failure::noAnswer, nullptr};
    const std::string key = questionKey(object, interface, method, owned.get());
    // A remembered answer, including a remembered gone or unsupported failure, is returned with a
    // new reference. It does not pass through note, so it leaves m_failure as it is.
    if (const auto found = m_answers.find(key); found != m_answers.end())
        return {found->second.failure,
                GVariantPtr(found->second.value ? g_variant_ref(found->second.value.get())
                                                : nullptr)};
    auto reply =
        note(m_bus.call(object, interface, method, owned.get(), replyType, m_timeoutMs));
    if (memo == Memo::keep)
        remember(key, reply);
    return reply;
}

AtspiBus::Reply AtspiReader::property(const AtspiObject& object, const char* interface,
                                      const char* name) {
    // Properties.Get answers the value wrapped in a variant inside a tuple, and the wrapping is
    // removed below.
    auto reply = call(object, propertiesInterface, "Get", g_variant_new("(ss)", interface, name),
                      "(v)");
    if (!reply.ok())
        return reply;
    GVariant* inner = nullptr;
    // The "v" format gives a new reference to the inner value, which the returned pointer then
    // owns.
    g_variant_get(reply.value.get(), "(v)", &inner);
    return {AtspiBus::Failure::none, GVariantPtr(inner)};
}

void AtspiReader::remember(const std::string& key, const AtspiBus::Reply& reply) {
    // A silence is not an answer: the series stops on it anyway.
    if (reply.failure == AtspiBus::Failure::noAnswer)
        return;
    // An entry already stored for the same key is overwritten.
    m_answers[key] = {reply.failure,
                      GVariantPtr(reply.value ? g_variant_ref(reply.value.get()) : nullptr)};
}

void AtspiReader::prefetch(std::vector<AtspiBus::Request> requests) {
    if (stalled())
        return;
    std::vector<std::string> keys;
    std::vector<AtspiBus::Request> asked;
    for (auto& request : requests) {
        // Each parameter is sunk so that it is owned here. A question whose answer is already kept
        // is dropped, and its parameters are freed at once.
        GVariant* parameters =
            request.parameters ? g_variant_ref_sink(request.parameters) : nullptr;
        std::string key = questionKey(request.object, request.interface, request.method,
                                      parameters);
        if (m_answers.contains(key)) {
            if (parameters)
                g_variant_unref(parameters);
            continue;
        }
        request.parameters = parameters;
        keys.push_back(std::move(key));
        asked.push_back(request);
    }
    if (asked.empty())
        return;
    // owned releases the parameters of the questions sent when prefetch returns, after callAll has
    // used them.
    std::vector<GVariantPtr> owned;
    for (const auto& request : asked)
        owned.emplace_back(request.parameters);
    auto replies = m_bus.callAll(asked, m_timeoutMs);
    // keys[i] pairs with replies[i] because both follow the order of asked. A failure other than
    // noAnswer is remembered without going through note, so it does not set m_failure.
    for (std::size_t i = 0; i < replies.size(); ++i) {
        // Only a silence counts against the series: a question the element has no answer to
        // is asked again, and answered the same, by the reading that needs it.
        if (replies[i].failure == AtspiBus::Failure::noAnswer)
            note(std::move(replies[i]));
        else
            remember(keys[i], replies[i]);
    }
}

void AtspiReader::prefetchChildren(const std::vector<AtspiObject>& objects) {
    std::vector<AtspiBus::Request> requests;
    for (const AtspiObject& object : objects)
        requests.push_back({object, accessibleInterface, "GetChildren", nullptr, "(a(so))"});
    prefetch(std::move(requests));
}

void AtspiReader::prefetchStates(const std::vector<AtspiObject>& objects) {
    std::vector<AtspiBus::Request> requests;
    for (const AtspiObject& object : objects)
        requests.push_back({object, accessibleInterface, "GetState", nullptr, "(au)"});
    prefetch(std::move(requests));
}

void AtspiReader::prefetchStatesAndChildren(const std::vector<AtspiObject>& objects) {
    std::vector<AtspiBus::Request> requests;
    for (const AtspiObject& object : objects) {
        // For three elements the batch holds six questions, each element's GetState followed by
        // its GetChildren.
        requests.push_back({object, accessibleInterface, "GetState", nullptr, "(au)"});
        requests.push_back({object, accessibleInterface, "GetChildren", nullptr, "(a(so))"});
    }
    prefetch(std::move(requests));
}

void AtspiReader::prefetchElement(const AtspiObject& object,
                                  const std::vector<std::string>& names) {
    using Request = AtspiBus::Request;
    // True when any of the names asked for is in `any`.
    const auto asks = [&](std::initializer_list<const char*> any) {
        return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            return std::find(any.begin(), any.end(), name) != any.end();
        });
    };
    const auto get = [&](const char* interface, const char* name) {
        return Request{object, propertiesInterface, "Get", g_variant_new("(ss)", interface, name),
                       "(v)"};
    };
    // The role comes first: a password field's text is never asked for. A question that
    // scans the text (its length, its caret, its selection) is asked only for a name that needs
    // it: in a document of megabytes each costs its application a while.
    std::vector<Request> requests{
        Request{object, accessibleInterface, "GetRole", nullptr, "(u)"},
        Request{object, accessibleInterface, "GetState", nullptr, "(au)"},
    };
    if (asks({"AXWindow", "AXEditableAncestor"}))
        requests.push_back(get(accessibleInterface, "Parent"));
    const bool text = asks({"AXValue", "AXNumberOfCharacters", "AXSelectedTextRange",
                            "AXSelectedText"});
    if (text)
        requests.push_back(get(textInterface, "CharacterCount"));
    if (asks({"AXSelectedTextRange", "AXSelectedText"})) {
        requests.push_back(get(textInterface, "CaretOffset"));
        requests.push_back(Request{object, textInterface, "GetNSelections", nullptr, "(i)"});
        requests.push_back(
            Request{object, textInterface, "GetSelection", g_variant_new("(i)", 0), "(ii)"});
    }
    if (asks({"AXPosition", "AXSize"}))
        requests.push_back(Request{object, componentInterface, "GetExtents",
                                   g_variant_new("(u)", ATSPI_COORD_TYPE_SCREEN), "((iiii))"});
    prefetch(std::move(requests));
}

std::optional<std::uint64_t> AtspiReader::states(const AtspiObject& object) {
    const auto reply = call(object, accessibleInterface, "GetState", nullptr, "(au)");
    if (!reply.ok())
        return std::nullopt;
    // GetState answers an array of 32-bit words. The first two words make the 64-bit set, with
    // word 0 in the low bits. A set bit 1 in word 1 becomes bit 33, more words are ignored, and
    // fewer words leave the high bits zero.
    GVariantPtr words(g_variant_get_child_value(reply.value.get(), 0));
    gsize count = 0;
    const auto* bits = static_cast<const guint32*>(
        g_variant_get_fixed_array(words.get(), &count, sizeof(guint32)));
    std::uint64_t set = 0;
    for (gsize i = 0; i < count && i < 2; ++i)
        set |= static_cast<std::uint64_t>(bits[i]) << (32 * i);
    return set;
}

bool AtspiReader::hasState(const AtspiObject& object, int state) {
    const auto set = states(object);
    // A failed reply reads as false, the same as a state that is not set.
    return set && ((*set >> state) & 1);
}

std::optional<std::uint32_t> AtspiReader::role(const AtspiObject& object) {
    const auto reply = call(object, accessibleInterface, "GetRole", nullptr, "(u)");
    if (!reply.ok())
        return std::nullopt;
    guint32 role = 0;
    g_variant_get(reply.value.get(), "(u)", &role);
    return role;
}

AtspiObject AtspiReader::parent(const AtspiObject& object) {
    const auto reply = property(object, accessibleInterface, "Parent");
    if (!reply.ok() || !g_variant_is_of_type(reply.value.get(), G_VARIANT_TYPE("(so)")))
        return {};
    AtspiObject found = atspiObjectOf(reply.value.get());
    // Whoever climbs the tree asks each ancestor its role and states, and its own parent next:
    // one batch per step.
    if (!found.empty() && found.path != AtspiBus::rootPath)
        prefetch({
            AtspiBus::Request{found, accessibleInterface, "GetRole", nullptr, "(u)"},
            AtspiBus::Request{found, accessibleInterface, "GetState", nullptr, "(au)"},
            AtspiBus::Request{found, propertiesInterface, "Get",
                              g_variant_new("(ss)", accessibleInterface, "Parent"), "(v)"},
        });
    return found;
}

std::vector<AtspiObject> AtspiReader::children(const AtspiObject& object) {
    std::vector<AtspiObject> found;
    // A failed reply and an element with no children both give an empty list. Children whose
    // reference atspiObjectOf cannot read come back empty and are skipped, so the list can be
    // shorter than the reply's count.
    const auto reply = call(object, accessibleInterface, "GetChildren", nullptr, "(a(so))");
    if (!reply.ok())
        return found;
    GVariantPtr list(g_variant_get_child_value(reply.value.get(), 0));
    const gsize count = g_variant_n_children(list.get());
    for (gsize i = 0; i < count; ++i) {
        GVariantPtr child(g_variant_get_child_value(list.get(), i));
        if (auto element = atspiObjectOf(child.get()); !element.empty())
            found.push_back(std::move(element));
    }
    return found;
}

int atspiErrorOf(const AtspiReader& reader) {
    switch (reader.failure()) {
    case AtspiBus::Failure::none:
        return AXError::success;
    case AtspiBus::Failure::noAnswer:
        return AXError::cannotComplete;
    case AtspiBus::Failure::gone:
        return AXError::invalidUIElement;
    case AtspiBus::Failure::unsupported:
        return AXError::attributeUnsupported;
    case AtspiBus::Failure::other:
        return AXError::failure;
    }
    // Reached only for a value outside the enumerators.
    return AXError::failure;
}

int atspiAnswerOf(const AtspiReader& reader, const AtspiBus::Reply& reply) {
    if (!reply.ok())
        return atspiErrorOf(reader) == AXError::success ? AXError::failure : atspiErrorOf(reader);
    gboolean done = FALSE;
    // Requests of this kind answer a tuple holding one boolean.
    g_variant_get(reply.value.get(), "(b)", &done);
    return done ? AXError::success : AXError::failure;
}

} // namespace talverin
