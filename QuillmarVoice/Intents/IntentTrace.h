#pragma once
// What one voice command left behind: what was heard, how it was resolved and by which
// resolver, how validation ended, whether the policy stage decided and anything was executed,
// and how long each stage took. It holds what the user said, so it stays on this computer.
//
// Coded as {"id","startedAt","transcript","resolution","stageLatenciesMs"} plus "validation",
// "policyDecision" and "execution" only when set; the dates in whatever form the coder
// carries (the trace file writes ISO 8601 seconds).

#include "QuillmarVoice/Intents/ResolvedIntent.h"
#include "QuillmarVoice/Intents/ValidationOutcome.h"

#include "models/Coding/Coding.h"
#include "models/Foundation/Date.h"

#include <QMap>
#include <QString>
#include <QUuid>

#include <optional>

namespace quillmar::voice {

namespace trace_detail {
// A record whose presence alone carries meaning: it codes as {} and reads from any value.
template <int Kind>
struct Presence {
    friend bool operator==(const Presence&, const Presence&) = default;
};
} // namespace trace_detail

// The policy stage has decided.
using PolicyDecision = trace_detail::Presence<0>;
// The command was executed.
using ExecutionOutcome = trace_detail::Presence<1>;

class IntentTrace {
public:
    IntentTrace(QUuid id, Date startedAt, QString transcript, ResolutionResult resolution,
                std::optional<ValidationOutcome> validation, std::optional<PolicyDecision> policyDecision,
                std::optional<ExecutionOutcome> execution, QMap<QString, qint64> stageLatenciesMs);

    [[nodiscard]] const QUuid& id() const { return m_id; }
    [[nodiscard]] Date startedAt() const { return m_startedAt; }
    [[nodiscard]] const QString& transcript() const { return m_transcript; }
    [[nodiscard]] const ResolutionResult& resolution() const { return m_resolution; }

    // Filled in as the later stages complete.
    std::optional<ValidationOutcome> validation;
    std::optional<PolicyDecision> policyDecision;
    std::optional<ExecutionOutcome> execution;
    // Whole milliseconds, keyed by stage name.
    QMap<QString, qint64> stageLatenciesMs;

    void encode(JsonObjectWriter& out) const;
    static IntentTrace decode(const JsonObjectReader& in);

private:
    QUuid m_id;
    Date m_startedAt;
    QString m_transcript;
    ResolutionResult m_resolution;
};

} // namespace quillmar::voice

namespace quillmar {

template <int Kind>
struct Codec<voice::trace_detail::Presence<Kind>> {
    static QStringView typeName() { return u"Dictionary"; }
    static QJsonValue encode(voice::trace_detail::Presence<Kind>, const CodingContext&, const CodingPathNode*)
    {
        return QJsonObject();
    }
    static voice::trace_detail::Presence<Kind> decode(const JsonReader&) { return {}; }
};

} // namespace quillmar
