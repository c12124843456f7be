/*
 * Constructs the record of one voice command and converts it to and from JSON, with encode and
 * decode relying on the same eight keys.
 */
#include "QuillmarVoice/Intents/IntentTrace.h"

#include <utility>

namespace quillmar::voice {

// Inside the initialisers the parameter hides the member of the same name, so
// validation(std::move(validation)) moves from the argument. The public members come first because
// they are declared first and are initialised in that order.
IntentTrace::IntentTrace(QUuid id, Date startedAt, QString transcript, ResolutionResult resolution,
                         std::optional<ValidationOutcome> validation, std::optional<PolicyDecision> policyDecision,
                         std::optional<ExecutionOutcome> execution, QMap<QString, qint64> stageLatenciesMs)
    : validation(std::move(validation)), policyDecision(policyDecision), execution(execution),
      stageLatenciesMs(std::move(stageLatenciesMs)), m_id(id), m_startedAt(startedAt),
      m_transcript(std::move(transcript)), m_resolution(std::move(resolution))
{
}

void IntentTrace::encode(JsonObjectWriter& out) const
{
    out.write(u"id", m_id);
    out.write(u"startedAt", m_startedAt);
    out.write(u"transcript", m_transcript);
    out.write(u"resolution", m_resolution);
    out.write(u"validation", validation);
    out.write(u"policyDecision", policyDecision);
    out.write(u"execution", execution);
    out.write(u"stageLatenciesMs", stageLatenciesMs);
}

// Each key must match the one encode writes, or stored traces no longer read back. The latencies
// are required even when empty, while the three later stages may be absent for a command that
// ended early.
IntentTrace IntentTrace::decode(const JsonObjectReader& in)
{
    return IntentTrace(in.required<QUuid>(u"id"), in.required<Date>(u"startedAt"), in.required<QString>(u"transcript"),
                       in.required<ResolutionResult>(u"resolution"), in.optional<ValidationOutcome>(u"validation"),
                       in.optional<PolicyDecision>(u"policyDecision"), in.optional<ExecutionOutcome>(u"execution"),
                       in.required<QMap<QString, qint64>>(u"stageLatenciesMs"));
}

} // namespace quillmar::voice
