#pragma once
// The continuity notes ("CONTINUITY.md") a fresh agent reads when its session has moved to
// another execution instance: a Markdown projection of the session's goal, tasks, decisions,
// recent conversation, pending instructions, workspace and next step, cut to a character
// budget. What the user asked to keep on the machine where it was said is withheld, and every
// text taken from the session passes through the credential redactor. Pure functions; writing
// the file is the caller's business.

#include "QuillmarCore/Sessions/SessionContextSource.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace quillmar::sessions {

namespace ContinuityPackage {

inline constexpr QStringView fileName = u"CONTINUITY.md";
inline constexpr QStringView mountPath = u"/app/brief/CONTINUITY.md";
// Given to the agent started on the new instance.
inline constexpr QStringView instruction =
    u"You are continuing an existing Quillmar session. Read /app/brief/CONTINUITY.md before responding — "
    u"Quillmar's own reconstruction of this session's context, mounted read-only. The workspace at /app/work "
    u"and the files it points to are authoritative. Do not assume the previous agent process exists. "
    u"Continue from the stated next step.";

} // namespace ContinuityPackage

namespace SessionContextAssembler {

// The document, or none when the session has nothing to carry over (no goal text, no open task
// and no turn).
[[nodiscard]] std::optional<QString> render(const SessionContextSource& source,
                                            const ContextBudget& budget = ContextBudget::standard);

struct Pruned {
    SessionContextSource source;
    bool goalWithheld = false;
};
// Marks agent replies to private turns private, then drops the goal, open tasks, completions
// and queued instructions that repeat a private turn. Decisions and the turns themselves stay.
[[nodiscard]] Pruned withholdPrivate(const SessionContextSource& source);
[[nodiscard]] std::optional<QString> compose(const SessionContextSource& source, bool goalWithheld,
                                             const ContextBudget& budget);

// Steps of the composition, open for tests.

// Trimmed, then cut to `limit` characters at the last space with "…" appended.
[[nodiscard]] QString clipped(const QString& text, qsizetype limit);
// The first 24 characters, lower-cased.
[[nodiscard]] QString matchKey(const QString& text);
[[nodiscard]] QString opening(const SessionContextSource& source);
[[nodiscard]] QString statusBody(const SessionContextSource& source, const ContextBudget& budget);
[[nodiscard]] QList<QString> freshCompletions(const SessionContextSource& source);
[[nodiscard]] QString bulletList(const QList<QString>& items, qsizetype perItem, qsizetype listLimit);
[[nodiscard]] QString workspaceBody(const SessionContextSource& source, const ContextBudget& budget);
[[nodiscard]] QList<QString> fileLines(const QList<QString>& names, const QString& mountPath,
                                       const QString& description, qsizetype maxFileNames);
[[nodiscard]] std::optional<QString> memoryBody(const SessionContextSource& source);
[[nodiscard]] QString nextStepText(const SessionContextSource& source);
[[nodiscard]] std::optional<QString> conversationBody(const QList<SessionContextSource::Turn>& turns,
                                                      qsizetype limit, qsizetype perTurn);
// "MM-dd HH:mm" in UTC followed by "Z", whatever the machine's zone and locale; none for a
// date that has no calendar form.
[[nodiscard]] std::optional<QString> timeStamp(Date at);

} // namespace SessionContextAssembler

} // namespace quillmar::sessions
