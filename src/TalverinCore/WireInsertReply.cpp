/*
 * Turns an insert outcome into a wire reply whose kind is one of four strings, with a reason taken
 * only from a refused outcome, and codes that reply to and from a JSON object.
 */
#include "TalverinCore/WireInsertReply.h"

namespace talverin::Wire {

InsertReply::InsertReply(const InsertOutcome& outcome) {
    switch (outcome.kind()) {
    case InsertOutcome::Kind::inserted:
        kind = "inserted";
        break;
    case InsertOutcome::Kind::copiedOnly:
        kind = "copiedOnly";
        break;
    case InsertOutcome::Kind::refused:
        kind = "refused";
        reason = outcome.reason();
        break;
    case InsertOutcome::Kind::pending:
        kind = "pending";
        break;
    }
}

nlohmann::json Coding<InsertReply>::encode(const InsertReply& value) {
    nlohmann::json object = {{"kind", value.kind}};
    encodeIfPresent(object, "reason", value.reason);
    return object;
}

InsertReply Coding<InsertReply>::decode(const nlohmann::json& json) {
    const ObjectReader object(json);
    InsertReply reply;
    reply.kind = object.required<std::string>("kind");
    // An absent reason decodes as none, and the kind is taken as any string, without a check
    // against the four.
    reply.reason = object.optional<RefuseReason>("reason");
    return reply;
}

} // namespace talverin::Wire
