#pragma once
// What the polling sources share about talking to their services: encoding a path piece,
// telling whether a base address may carry a credential, and new event ids.

#include <QString>
#include <QUrl>

namespace quillmar::automationsources::detail {

// Percent-encodes everything outside the characters a URL path allows.
[[nodiscard]] QString encodePathPiece(const QString& text);
// An https address, or any http(s) address on this computer.
[[nodiscard]] bool baseAllowsCredential(const QUrl& base);
// A new random UUID, upper case with hyphens.
[[nodiscard]] QString newEventID();

} // namespace quillmar::automationsources::detail
