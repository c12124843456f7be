#pragma once
// The prompt an automation or a machine step gives its worker, with "{{path}}" placeholders
// filled from the triggering event and, when given, a session's name and variables. Event text
// becomes a worker's prompt, so values go in as plain text: the result is never scanned
// again, and a value holding "{{…}}" stays as it is.
//
// Pure functions; any thread may call them. Rendering never fails.

#include "models/Coding/Hashing.h"

#include <QMap>
#include <QString>

#include <optional>

namespace quillmar {
struct AutomationEvent;
}

namespace quillmar::automationkit {

struct SessionTemplateContext {
    QString name;
    QMap<QString, QString> variables;

    QUILLMAR_RECORD_FIELDS(SessionTemplateContext, name, variables)
};

namespace PromptTemplate {

// Each "{{key}}" (the key trimmed of spaces and tabs) becomes the session's value for it, else
// the scalar text at that path of the event, else the empty text; an unclosed "{{" and all
// after it stay as written.
[[nodiscard]] QString render(const QString& text, const AutomationEvent& event,
                             const std::optional<SessionTemplateContext>& session = std::nullopt);
// "session.name" and "session.variables.<name>"; none for any other key or a missing variable.
[[nodiscard]] std::optional<QString> sessionValue(const QString& key, const SessionTemplateContext& session);

} // namespace PromptTemplate

} // namespace quillmar::automationkit
