#pragma once
// The rules the hub applies to what the owner of the terminals answers, so every owner's
// answers reach the terminal panel alike: the tab order of terminal workers, the "main"
// session of a worker that has recorded none, and the listing of one terminal folder.
// Entry names may come from a program inside a box, so a listing keeps only plain names.

#include "protocol/Messages/TerminalMessages.h"

#include "models/Workers/Worker.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar::runtime::TerminalReads {

// The session id of a worker's own terminal.
inline const QString kMainSession = QStringLiteral("main");

// Localized and case-insensitive: negative, zero or positive.
[[nodiscard]] int compareNames(const QString& left, const QString& right);
// Ascending by name; equal names keep their order.
[[nodiscard]] QList<Worker> tabOrder(QList<Worker> workers);
// The worker's own terminal: titled from its "terminalAgent" entry (first letter upper-cased,
// "Agent" when empty), an agent session exactly when the entry exists; else "Terminal".
[[nodiscard]] TerminalSession mainSession(const Worker& worker);
// One session per id, the first recorded.
[[nodiscard]] QList<TerminalSession> distinct(const QList<TerminalSession>& sessions);
// The path cleaned of "." and empty parts; none when it leaves the folder.
[[nodiscard]] std::optional<QString> insideFolder(const QString& path);
// Whether a listed name names one entry of the folder itself.
[[nodiscard]] bool isPlainName(const QString& name);
// Plain names only, ".DS_Store" left out; folders first, then files, each ascending by name.
[[nodiscard]] QList<TerminalTreeEntry> listing(QList<TerminalTreeEntry> entries);

} // namespace quillmar::runtime::TerminalReads
