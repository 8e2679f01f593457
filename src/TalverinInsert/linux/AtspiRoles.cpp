#include "TalverinInsert/linux/AtspiRoles.h"

#include <atspi/atspi-constants.h>

namespace talverin {

bool atspiIsWindowRole(std::uint32_t role) {
    return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG;
}

namespace {

// What the user presses, toggles, picks or follows: a key typed there acts on the control. An
// editable one is a field, and never asked here.
std::optional<AtspiMappedRole> controlOf(std::uint32_t role) {
    switch (role) {
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_PUSH_BUTTON_MENU:
        return AtspiMappedRole{"AXButton", std::nullopt};
    case ATSPI_ROLE_TOGGLE_BUTTON:
        return AtspiMappedRole{"AXCheckBox", "AXToggle"};
    case ATSPI_ROLE_CHECK_BOX:
        return AtspiMappedRole{"AXCheckBox", std::nullopt};
    case ATSPI_ROLE_RADIO_BUTTON:
        return AtspiMappedRole{"AXRadioButton", std::nullopt};
    case ATSPI_ROLE_PAGE_TAB:
        return AtspiMappedRole{"AXRadioButton", "AXTabButton"};
    case ATSPI_ROLE_PAGE_TAB_LIST:
        return AtspiMappedRole{"AXTabGroup", std::nullopt};
    case ATSPI_ROLE_COMBO_BOX:
        return AtspiMappedRole{"AXPopUpButton", std::nullopt};
    case ATSPI_ROLE_SPIN_BUTTON:
        return AtspiMappedRole{"AXIncrementor", std::nullopt};
    case ATSPI_ROLE_SLIDER:
    case ATSPI_ROLE_DIAL:
        return AtspiMappedRole{"AXSlider", std::nullopt};
    case ATSPI_ROLE_SCROLL_BAR:
        return AtspiMappedRole{"AXScrollBar", std::nullopt};
    case ATSPI_ROLE_PROGRESS_BAR:
        return AtspiMappedRole{"AXProgressIndicator", std::nullopt};
    case ATSPI_ROLE_LINK:
        return AtspiMappedRole{"AXLink", std::nullopt};
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM:
        return AtspiMappedRole{"AXMenuItem", std::nullopt};
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_POPUP_MENU:
        return AtspiMappedRole{"AXMenu", std::nullopt};
    case ATSPI_ROLE_MENU_BAR:
        return AtspiMappedRole{"AXMenuBar", std::nullopt};
    case ATSPI_ROLE_LIST_ITEM:
    case ATSPI_ROLE_TREE_ITEM:
    case ATSPI_ROLE_TABLE_ROW:
        return AtspiMappedRole{"AXRow", std::nullopt};
    // A header sorts its table when it is pressed.
    case ATSPI_ROLE_TABLE_CELL:
    case ATSPI_ROLE_TABLE_COLUMN_HEADER:
    case ATSPI_ROLE_TABLE_ROW_HEADER:
    case ATSPI_ROLE_COLUMN_HEADER:
    case ATSPI_ROLE_ROW_HEADER:
        return AtspiMappedRole{"AXCell", std::nullopt};
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
        return AtspiMappedRole{"AXList", std::nullopt};
    case ATSPI_ROLE_TREE:
    case ATSPI_ROLE_TREE_TABLE:
        return AtspiMappedRole{"AXOutline", std::nullopt};
    case ATSPI_ROLE_TABLE:
        return AtspiMappedRole{"AXTable", std::nullopt};
    default:
        return std::nullopt;
    }
}

} // namespace

AtspiMappedRole atspiMappedRole(AtspiReader& reader, const AtspiObject& object,
                                std::uint32_t role) {
    const auto textField = [&]() -> AtspiMappedRole {
        if (reader.hasState(object, ATSPI_STATE_MULTI_LINE))
            return {"AXTextArea", std::nullopt};
        return {"AXTextField", std::nullopt};
    };
    switch (role) {
    case ATSPI_ROLE_PASSWORD_TEXT:
        return {"AXTextField", "AXSecureTextField"};
    case ATSPI_ROLE_TERMINAL:
        return {"AXTerminal", std::nullopt};
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_DOCUMENT_TEXT:
        return textField();
    default:
        break;
    }
    // Whatever else it is, an element that says the user can edit it is a field: a
    // `contenteditable` region in Chromium is a section, a spreadsheet's cell a cell, the text
    // of a combo box or a spin button is typed.
    if (reader.hasState(object, ATSPI_STATE_EDITABLE))
        return role == ATSPI_ROLE_COMBO_BOX ? AtspiMappedRole{"AXComboBox", std::nullopt}
                                            : textField();
    if (auto control = controlOf(role))
        return std::move(*control);
    switch (role) {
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
        return {"AXGroup", std::nullopt};
    case ATSPI_ROLE_SCROLL_PANE:
        return {"AXScrollArea", std::nullopt};
    case ATSPI_ROLE_LABEL:
        return {"AXStaticText", std::nullopt};
    default:
        return {"AXUnknown", std::nullopt};
    }
}

ContextRules::TextTaking atspiTextTaking(AtspiReader& reader, const AtspiObject& object,
                                         ContextRules::ProgramKind program) {
    const auto role = reader.role(object);
    if (!role)
        return ContextRules::TextTaking::unsaid;
    const auto [name, subrole] = atspiMappedRole(reader, object, *role);
    return ContextRules::textTaking(name, subrole, program);
}

} // namespace talverin
