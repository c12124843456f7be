#pragma once
// The identifiers that every machine derives alike from public inputs: the founding tenure
// of a session and the entry in a journal slot. The text is hashed with SHA-256 and the
// first 16 bytes, marked as a version-4, variant-1 UUID, are the identifier. Identifier
// texts inside the hashed text are upper case; the lower-case text gives another id.

#include <QStringView>
#include <QUuid>

namespace quillmar {

[[nodiscard]] QUuid derivedIdentifier(QStringView text);

} // namespace quillmar
