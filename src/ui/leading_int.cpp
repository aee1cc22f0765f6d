/*
 * Hands a QString's null-terminated UTF-16 buffer to ParseLeadingInt without converting it.
 */
#include "ui/leading_int.h"

#include "base/leading_int.h"

int ReadLeadingInt(const QString& text) {
    return ParseLeadingInt(reinterpret_cast<const char16_t*>(text.utf16()));
}
