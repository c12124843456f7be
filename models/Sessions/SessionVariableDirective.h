#pragma once
// One assignment of a session variable carried in an automation's structured output, under
// "setVariables" (or "quillmar"."setVariables").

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
    friend bool operator==(const SessionVariableDirective&, const SessionVariableDirective&) = default;
};

[[nodiscard]] size_t qHash(const SessionVariableDirective& directive, size_t seed = 0);

} // namespace quillmar
