#pragma once
#include "base/string16.h"

#include <QString>

// Conversions between the core's 16-bit texts and Qt's.
inline QString ToQString(const STRING& text) {
    return QString::fromUtf16(text.GetText(), text.GetLength());
}

// A name field of at most `units` characters, terminated earlier or not at all.
inline QString NameToQString(const char16_t* name, int units) {
    int n = 0;
    while (n < units && name[n])
        ++n;
    return QString::fromUtf16(name, n);
}

inline STRING ToSTRING(const QString& text) {
    STRING out;
    out.Assign(reinterpret_cast<const char16_t*>(text.constData()), int(text.size()));
    return out;
}
