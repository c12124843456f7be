#pragma once
// What the terminal worker handles type for the worker's commands and prompts, and the two
// events they report: the same rules whichever backend carries the terminal.
//
// Typing a prompt: control characters other than tab and line breaks are removed first, so a
// prompt cannot type Ctrl-C or an escape sequence. A prompt of several lines is typed as one
// bracketed paste when the program has switched bracketed paste on; otherwise it is refused
// (each line would run on its own in a shell), and nothing is typed.

#include "models/Workers/WorkerEventKind.h"
#include "protocol/Messages/WorkerCommand.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace quillmar::terminal {

// The canned text of a command, ending in a carriage return; Ctrl-C for pause and stop;
// nothing for resume.
[[nodiscard]] QByteArray commandBytes(WorkerCommand::Kind kind);

// What `send` types for `prompt`: none when it must be refused.
[[nodiscard]] std::optional<QByteArray> typedPrompt(const QString& prompt, bool bracketedPaste);

// "Terminal — <name>".
[[nodiscard]] WorkerEventKind terminalStarted(const QString& displayName);
[[nodiscard]] WorkerEventKind terminalFinished(bool success, QString summary);

// The last `count` lines a terminal showed, as plain text: escape sequences and control
// characters dropped, a line written over after a carriage return kept as it was last
// written, empty lines at the end left out, each line cut at 300 characters.
[[nodiscard]] QString lastLines(QByteArrayView output, int count);

} // namespace quillmar::terminal
