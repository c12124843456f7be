#pragma once
// One assignment of a session variable carried in an automation's structured output, under
// "setVariables" (or "quillmar"."setVariables").

#include "models/Coding/Hashing.h"
#include "models/Automation/JSONValue.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar {

struct SessionVariableDirective {
    QString key;
    QString value;

    // The directives of a structured output, sorted by key; empty for any shape that carries
    // none. Members holding an array, an object or null are skipped. Never fails.
    [[nodiscard]] static QList<SessionVariableDirective> parse(const std::optional<JSONValue>& output);

    void encode(JsonObjectWriter& out) const;
    static SessionVariableDirective decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(SessionVariableDirective, key, value)
};

} // namespace quillmar
