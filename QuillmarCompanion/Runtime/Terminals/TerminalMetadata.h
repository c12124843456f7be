#pragma once
// The shared rules of terminal workers that every launcher and the reattachment rely on: the
// metadata a pseudo-terminal worker is registered with, the providers the terminal-window
// path supports, and the root folder of the terminal inboxes.

#include "QuillmarCompanion/Runtime/Ports/IWorkerTerminals.h"

#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"
#include "models/Workers/AgentProvider.h"

#include <QSet>
#include <QString>

#include <optional>

namespace quillmar::runtime::TerminalMetadata {

// "terminal" = "pty", "host" = "container" or "mac", "containerName" when given,
// "terminalAgent" = the command's first word when the command is not empty (empty text when
// it has no word), "sessionID" = the session's upper-case UUID when given.
[[nodiscard]] StringMap terminalWorkerMetadata(const TerminalHost& host, const std::optional<QString>& containerName,
                                               const QString& command, const std::optional<WorkSessionID>& session);
// Claude Code and Codex CLI.
[[nodiscard]] const QSet<AgentProvider>& supervisedTerminalProviders();
// "<application data>/terminal-inbox", or "<temporary folder>/Quillmar/terminal-inbox" when
// there is no application data folder.
[[nodiscard]] QString inboxRootFor(const QString& applicationData, const QString& temporaryFolder);
// Makes the folder (with its parents) and gives it mode 0700. None, with a log line, when it
// cannot be made, or when it is a link or a folder of another user: files the phone sends
// would land where someone else chooses.
[[nodiscard]] std::optional<QString> preparedInboxRoot(const QString& root);
// The process's inbox root, prepared on first use and kept; none when it was refused.
[[nodiscard]] std::optional<QString> terminalInboxRoot();

} // namespace quillmar::runtime::TerminalMetadata
