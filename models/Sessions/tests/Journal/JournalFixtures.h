#pragma once
// What the journal tests share: identifiers written as text.

#include "models/Coding/Uuid.h"

#include <QString>
#include <QUuid>

namespace quillmar::tests {

// The identifier of canonical text (either case); the test's own literals are always valid.
inline QUuid uuidOf(const char* text)
{
    return parseUuid(QString::fromLatin1(text)).value_or(QUuid());
}

} // namespace quillmar::tests
