/*
 * Checks a job contract against sets of known ids and returns the findings as a list of errors and
 * warnings, without stopping at the first. validate works out which connectors are injected, then
 * drives one Findings object through duplicates, inputs, outputs and capabilities in that order,
 * which is also the order of the result. Findings keeps references to the arguments and gathers
 * the issues until take hands them over.
 */
#include "models/Solutions/JobContractValidator.h"

#include "models/Coding/Text.h"
#include "models/Jobs/JobCapabilityRegistry.h"

namespace quillmar {

namespace {

using Severity = JobContractIssue::Severity;
using Slot = JobContract::Slot;
using SlotKind = JobContract::SlotKind;

QString quoted(const QString& text)
{
    return u'\'' + text + u'\'';
}

// Collects the findings of one contract in the order they are made.
class Findings {
public:
    // Stores references, not copies, so the contract and the sets must outlive this object.
    // validate meets this by keeping it local.
    Findings(const JobContract& contract, const std::optional<QSet<QString>>& injected,
             const QSet<QString>& knownIntegrationIDs, const QSet<QString>& knownSchemaIDs,
             const QSet<QString>& runActionConnectorIDs)
        : m_contract(contract), m_injected(injected), m_knownIntegrationIDs(knownIntegrationIDs),
          m_knownSchemaIDs(knownSchemaIDs), m_runActionConnectorIDs(runActionConnectorIDs)
    {
    }

    // Called once per side, so an input and an output may share an id. Each repeat after the first
    // is reported: three slots with one id give two errors.
    void duplicates(const QList<Slot>& slots, QStringView side)
    {
        QSet<QString> seen;
        for (const Slot& slot : slots) {
            if (seen.contains(slot.id))
                add(Severity::error, slot.id, u"duplicate " + side + u" slot id " + quoted(slot.id));
            seen.insert(slot.id);
        }
    }

    void input(const Slot& slot)
    {
        connector(slot);
        schema(slot);
        extensions(slot);
        if (slot.artifactType)
            add(Severity::warning, slot.id,
                u"input slot " + quoted(slot.id) + u" has an artifactType, which is meaningless on an input");
        // Based on kind and the required flag alone; an optional knowledge slot passes without a
        // warning.
        if (slot.kind == SlotKind::knowledge && slot.required)
            add(Severity::warning, slot.id,
                u"required input slot " + quoted(slot.id) + u" is knowledge, which can't be gated at launch yet");
    }

    void output(const Slot& slot)
    {
        connector(slot);
        schema(slot);
        extensions(slot);
        // A missing type is only a warning, while a type outside the renderable set is an error.
        // The lookup is exact, so "HTML" is refused where "html" passes.
        if (!slot.artifactType) {
            add(Severity::warning, slot.id,
                u"output slot " + quoted(slot.id) + u" has no artifactType \u2014 the reader will guess");
        } else if (!JobContractValidator::renderableArtifactTypes().contains(*slot.artifactType)) {
            add(Severity::error, slot.id,
                u"output slot " + quoted(slot.id) + u" has unrenderable artifactType " + quoted(*slot.artifactType)
                    + u" (expected one of markdown, html, table, json)");
        }
        // Applies when a slot has both a connector and a schema, whatever its kind. One of the two
        // alone doesn't make the output actionable.
        if (slot.connectorID && slot.schemaID && !m_runActionConnectorIDs.contains(*slot.connectorID))
            add(Severity::warning, slot.id,
                u"output slot " + quoted(slot.id) + u" is actionable via " + quoted(*slot.connectorID)
                    + u", which has no executor on this computer yet");
    }

    void noOutputs() { add(Severity::warning, std::nullopt, QStringLiteral("contract declares no outputs")); }

    void capability(const QString& id)
    {
        if (!JobCapabilityRegistry::known(id))
            add(Severity::warning, std::nullopt,
                u"unknown capability " + quoted(id) + u" \u2014 renders as a generic chip");
    }

    // Moves the list out, so it is meant as the last call on the object.
    [[nodiscard]] QList<JobContractIssue> take() { return std::move(m_issues); }

private:
    void add(Severity severity, std::optional<QString> slotID, QString message)
    {
        m_issues.append(JobContractIssue(severity, m_contract.id, std::move(slotID), std::move(message)));
    }

    // Reports on connector slots only; a connectorID on another kind of slot is not looked up
    // here.
    void connector(const Slot& slot)
    {
        if (slot.kind != SlotKind::connector)
            return;
        // An absent id and one of only spaces or tabs both end up empty and give the same error.
        // Otherwise the trimmed form is looked up and quoted in the message.
        const QString id = text::trimmedSpacesAndTabs(slot.connectorID.value_or(QString()));
        if (id.isEmpty()) {
            add(Severity::error, slot.id, u"connector slot " + quoted(slot.id) + u" has no connectorID");
            // Without this return an empty id would also be reported as an unknown integration.
            return;
        }
        if (!m_knownIntegrationIDs.contains(id))
            add(Severity::error, slot.id,
                u"connector slot " + quoted(slot.id) + u" names unknown integration " + quoted(id));
        // Independent of the check before it, so one id can give two errors. An absent set skips
        // the check, whereas a present but empty set rejects each connector.
        if (m_injected && !m_injected->contains(id))
            add(Severity::error, slot.id,
                u"connector slot " + quoted(slot.id) + u" names " + quoted(id)
                    + u", which is not in the solution/job injection list");
    }

    void schema(const Slot& slot)
    {
        if (slot.schemaID && !m_knownSchemaIDs.contains(*slot.schemaID))
            add(Severity::error, slot.id,
                u"slot " + quoted(slot.id) + u" references unknown schema " + quoted(*slot.schemaID));
    }

    void extensions(const Slot& slot)
    {
        // Only file slots with an accepts list are examined; having no list is not a finding.
        if (slot.kind != SlotKind::file || !slot.accepts)
            return;
        for (const QString& entry : *slot.accepts) {
            // "pdf" passes, while ".pdf", "PDF" and "tar.gz" fail. Each bad entry gets its own
            // error.
            if (entry.contains(u'.') || entry != text::lowercased(entry))
                add(Severity::error, slot.id,
                    u"slot " + quoted(slot.id) + u" accepts " + quoted(entry)
                        + u" \u2014 must be a bare lowercase extension (no dot, no uppercase)");
        }
    }

    const JobContract& m_contract;
    const std::optional<QSet<QString>>& m_injected;
    const QSet<QString>& m_knownIntegrationIDs;
    const QSet<QString>& m_knownSchemaIDs;
    const QSet<QString>& m_runActionConnectorIDs;
    QList<JobContractIssue> m_issues;
};

} // namespace

JobContractIssue::JobContractIssue(Severity severity, QString contractID, std::optional<QString> slotID,
                                   QString message)
    : severity(severity), contractID(std::move(contractID)), slotID(std::move(slotID)), message(std::move(message))
{
}

// For contract "brief" and slot "doc" the text after the bracketed severity is "brief#doc: " and
// the message; a finding about the whole contract has no "#doc".
QString JobContractIssue::description() const
{
    QString line = u'[' + rawValue(severity) + u"] " + contractID;
    if (slotID)
        line += u'#' + *slotID;
    return line + u": " + message;
}

const QSet<QString>& JobContractValidator::renderableArtifactTypes()
{
    static const QSet<QString> types{QStringLiteral("markdown"), QStringLiteral("html"), QStringLiteral("table"),
                                     QStringLiteral("json")};
    return types;
}

QList<JobContractIssue> JobContractValidator::validate(const JobContract& contract, const Solution* solution,
                                                       const SolutionJob* job,
                                                       const QSet<QString>& knownIntegrationIDs,
                                                       const QSet<QString>& knownSchemaIDs,
                                                       const QSet<QString>& runActionConnectorIDs)
{
    // Stays absent unless both solution and job are given, which switches the injection check off.
    // With just one of them the full list can't be known.
    std::optional<QSet<QString>> injected;
    if (solution && job) {
        // The union of both lists: a solution with a and b and a job with b and c allow a, b and
        // c.
        injected.emplace(solution->connectorIDs.begin(), solution->connectorIDs.end());
        for (const QString& id : job->connectorIDs)
            injected->insert(id);
    }

    Findings findings(contract, injected, knownIntegrationIDs, knownSchemaIDs, runActionConnectorIDs);
    findings.duplicates(contract.inputs, u"input");
    findings.duplicates(contract.outputs, u"output");
    for (const Slot& slot : contract.inputs)
        findings.input(slot);
    if (contract.outputs.isEmpty()) {
        findings.noOutputs();
    } else {
        for (const Slot& slot : contract.outputs)
            findings.output(slot);
    }
    // Required ids come before optional ones. An unknown id that stands in both lists is reported
    // twice.
    for (const QString& id : contract.requiredCapabilities + contract.optionalCapabilities)
        findings.capability(id);
    return findings.take();
}

} // namespace quillmar
