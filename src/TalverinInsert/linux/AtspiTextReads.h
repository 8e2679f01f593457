#pragma once

#include "TalverinInsert/AccessibilityBackend.h"
#include "TalverinInsert/linux/AtspiReader.h"

#include <string>

namespace talverin {

// A field's text as AT-SPI gives it. Offsets are code points, as AT-SPI counts them, so a
// position is passed through unchanged and never needs the text before it: what a read costs
// is the range it asks for, whatever the document's length.

// Whether the element is a password field, whose text is never read, not even for its length
// or its selection.
bool atspiIsPasswordField(AtspiReader& reader, const AtspiObject& object);

// "AXValue", "AXNumberOfCharacters", "AXSelectedTextRange" or "AXSelectedText".
AXReply<AXAttributeValue> atspiTextAttribute(AtspiReader& reader, const AtspiObject& object,
                                             const std::string& name);

// The text of a range; shorter than the range where the application's text ends sooner.
AXReply<AXAttributeValue> atspiStringForRange(AtspiReader& reader, const AtspiObject& object,
                                              AXRange range);

// Puts the caret at an empty range, or selects the range.
int atspiSelectRange(AtspiReader& reader, const AtspiObject& object, AXRange range);

} // namespace talverin
