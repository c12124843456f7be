#pragma once
// The small stateless pieces of the settings panel: the short relative age of the catalog's
// line, the symbol beside a paired device, the stored-data clear choices, and the QR code of
// a pairing link. Main thread only (the QR image is a QImage).

#include "models/Foundation/Date.h"

#include <QImage>
#include <QString>

#include <optional>

namespace quillmar::settingsviews {

// "just now" below a minute (or in the future), else whole minutes "m ago", hours "h ago" or
// days "d ago", truncated.
[[nodiscard]] QString relativeAgeText(Date date, Date now);

// "ipad", "applewatch", "laptopcomputer" or "iphone", by the first of "ipad", "watch" and
// "mac" the lower-cased name holds.
[[nodiscard]] QString deviceSymbolName(const QString& name);

enum class ClearAction { timeline, approvals, tagLog, all };
[[nodiscard]] QString rawValue(ClearAction action);
// Exactly one of the four raw values (case-sensitive); none for any other text.
[[nodiscard]] std::optional<ClearAction> clearActionFromRaw(const QString& raw);
[[nodiscard]] QString title(ClearAction action);
[[nodiscard]] QString confirmationMessage(ClearAction action);

// The QR code of the text's UTF-8 bytes in byte mode at error correction M, every module
// 8 by 8 pixels with a quiet zone of 4 modules, black on white; none when the text does not
// fit a code (more than 2331 bytes) and when the QR code module is missing or broken.
[[nodiscard]] std::optional<QImage> qrCodeImage(const QString& text);

class QRCodeModule;
// The QR code module (libqrencode), loaded at the first call; none, with `error` set, when it
// is missing or broken (said once a process as a warning).
[[nodiscard]] const QRCodeModule* qrCodeModule(QString* error = nullptr);

// The text shown as one line of plain characters: controls and line breaks removed.
[[nodiscard]] QString plainPeerText(const QString& text);

} // namespace quillmar::settingsviews
