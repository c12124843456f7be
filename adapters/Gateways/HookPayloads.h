#pragma once
// What the tag gateway makes of a hook's JSON payload for a person on the phone: a title, a
// one-line detail, a risk level, the text the policy engine judges, the project, which agent
// it is, and the last thing the agent said in its transcript. None of these fails: each falls
// back to a fixed value (the transcript reader to none). Texts meant for a card (title,
// detail, project name) have control characters and bidirectional overrides replaced; the
// policy input keeps the payload's text as it is.
//
// Thread: any; plain functions.

#include "models/Workers/RiskLevel.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace quillmar::gateways::HookPayload {

inline constexpr qsizetype kTitleCharacters = 80;
inline constexpr qsizetype kDetailCommandCharacters = 200;
// The transcript tail read, at most.
inline constexpr qint64 kTranscriptTailBytes = 64 * 1024;
inline constexpr int kTranscriptLines = 50;

inline const QString kNoDetailText = QStringLiteral("The agent is requesting permission to run a tool.");

[[nodiscard]] QString hookTitle(const QJsonObject& payload);
[[nodiscard]] QString hookDetailText(const QJsonObject& payload);
[[nodiscard]] RiskLevel hookRiskLevel(const QJsonObject& payload);
// The whole command, else the compact preview of the tool's input, else "".
[[nodiscard]] QString hookPolicyInput(const QJsonObject& payload);
// The working directory's last folder name; "Claude" for none.
[[nodiscard]] QString hookProjectName(const QString& workingDirectory);
// "claude", "codex" or "cursor".
[[nodiscard]] QString hookToolID(const QJsonObject& payload);
// The text of the newest assistant message among the transcript's last 50 lines (of its last
// 64 KiB), cut to `maxCharacters`. Only a regular file is read: anything else, a FIFO among
// them, gives none at once.
[[nodiscard]] std::optional<QString> lastAssistantText(const QString& transcriptPath, qsizetype maxCharacters);

} // namespace quillmar::gateways::HookPayload
