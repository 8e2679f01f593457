/*
 * Turns AT-SPI role numbers into the role and subrole names that the context reader uses. It asks
 * the element's states only when the role alone does not decide the name. Text roles become a text
 * area or a text field depending on the multi-line state. Panels, fillers, sections and roles not
 * listed become a field when the element is editable, and otherwise a group or unknown.
 */
#include "TalverinInsert/linux/AtspiRoles.h"

#include <atspi/atspi-constants.h>

namespace talverin {

bool atspiIsWindowRole(std::uint32_t role) {
    // These are the same three roles that are mapped to AXWindow below.
    return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG;
}

AtspiMappedRole atspiMappedRole(AtspiReader& reader, const AtspiObject& object,
                                std::uint32_t role) {
    // Both lambdas call hasState, but the reader keeps the GetState answer, so an editable section
    // costs one question, not two.
    const auto textField = [&]() -> AtspiMappedRole {
        if (reader.hasState(object, ATSPI_STATE_MULTI_LINE))
            return {"AXTextArea", std::nullopt};
        return {"AXTextField", std::nullopt};
    };
    // A container or an element of no known kind that the user can edit is a field: a
    // `contenteditable` region in Chromium is a section.
    const auto editableOr = [&](AtspiMappedRole otherwise) {
        return reader.hasState(object, ATSPI_STATE_EDITABLE) ? textField() : otherwise;
    };
    switch (role) {
    // A password field gets its secure subrole without any state being asked.
    case ATSPI_ROLE_PASSWORD_TEXT:
        return {"AXTextField", "AXSecureTextField"};
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_DOCUMENT_TEXT:
        return textField();
    case ATSPI_ROLE_SPIN_BUTTON:
        return {"AXIncrementor", std::nullopt};
    case ATSPI_ROLE_TERMINAL:
        return {"AXTerminal", std::nullopt};
    case ATSPI_ROLE_COMBO_BOX:
        return {"AXComboBox", std::nullopt};
    case ATSPI_ROLE_PUSH_BUTTON:
        return {"AXButton", std::nullopt};
    case ATSPI_ROLE_CHECK_BOX:
        return {"AXCheckBox", std::nullopt};
    case ATSPI_ROLE_RADIO_BUTTON:
        return {"AXRadioButton", std::nullopt};
    case ATSPI_ROLE_SLIDER:
        return {"AXSlider", std::nullopt};
    case ATSPI_ROLE_SCROLL_BAR:
        return {"AXScrollBar", std::nullopt};
    case ATSPI_ROLE_PROGRESS_BAR:
        return {"AXProgressIndicator", std::nullopt};
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
        return {"AXWindow", std::nullopt};
    case ATSPI_ROLE_APPLICATION:
        return {"AXApplication", std::nullopt};
    case ATSPI_ROLE_DOCUMENT_WEB:
        return {"AXWebArea", std::nullopt};
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_SECTION:
        return editableOr({"AXGroup", std::nullopt});
    case ATSPI_ROLE_SCROLL_PANE:
        return {"AXScrollArea", std::nullopt};
    default:
        // A role not listed here, such as a label, is AXUnknown unless the element says it is
        // editable.
        return editableOr({"AXUnknown", std::nullopt});
    }
}

} // namespace talverin
