/*
 * Runs the validator over small contracts and compares its findings, rendered one per line, with
 * the exact expected text in the exact order. Helpers fill in quiet defaults, so that a case sets
 * little beyond what it is about. The table test feeds its cases through one call, with the
 * solution, job and integration set chosen per case and the schema and run-action sets shared. A
 * second test checks the fields of an issue, its rendering and the validator's artifact types on
 * their own.
 */
#include "models/Solutions/JobContractValidator.h"

#include "models/Capture/DocumentSchema.h"
#include "models/Jobs/JobRunAction.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <functional>

using namespace quillmar;

namespace {

using Slot = JobContract::Slot;
using Kind = JobContract::SlotKind;

// A slot with its optional fields absent; callers set the ones they need. It is required unless
// told otherwise, which matters for knowledge inputs: a required one is warned about, so cases
// that want silence pass false.
Slot slotOf(const char* id, Kind kind, bool required = true)
{
    return Slot(QString::fromUtf8(id), std::nullopt, kind, std::nullopt, required, std::nullopt, std::nullopt,
                std::nullopt, std::nullopt, std::nullopt);
}

Slot connectorSlot(const char* id, std::optional<QString> connectorID)
{
    Slot slot = slotOf(id, Kind::connector);
    slot.connectorID = std::move(connectorID);
    return slot;
}

Slot fileSlot(const char* id, QStringList accepts)
{
    Slot slot = slotOf(id, Kind::file);
    slot.accepts = std::move(accepts);
    return slot;
}

// Markdown by default, since an output without an artifact type draws a warning that would turn up
// in cases about something else.
Slot outputSlot(const char* id, std::optional<QString> artifactType = u"markdown"_qs)
{
    Slot slot = slotOf(id, Kind::document);
    slot.artifactType = std::move(artifactType);
    return slot;
}

// The contract id is what the expected lines carry after the severity. The default required
// capability is a known one, so it adds no warning of its own.
JobContract contractOf(QList<Slot> inputs, QList<Slot> outputs, QStringList required = {u"reasoning.general"_qs},
                       QStringList optional = {})
{
    return JobContract(u"invoice-intake@1"_qs, std::nullopt, std::move(inputs), std::move(outputs),
                       std::move(required), std::move(optional), std::nullopt, JobExecutor(), false, std::nullopt,
                       false, {});
}

// The schemas and run-action connectors the way callers build them.
QSet<QString> builtInSchemaIDs()
{
    QSet<QString> ids;
    for (const DocumentSchema& schema : DocumentSchemaCatalog::all())
        ids.insert(schema.id);
    return ids;
}

// Keeps the candidates that JobRunAction has a presentation for, so the set follows that class. A
// connector outside these four would not be picked up.
QSet<QString> runActionConnectors()
{
    QSet<QString> ids;
    for (const QString& candidate : {u"resend"_qs, u"quillmar-mail"_qs, u"twilio"_qs, u"stripe"_qs}) {
        if (JobRunAction::presentation(candidate))
            ids.insert(candidate);
    }
    return ids;
}

// The solution brings resend and the job below quickbooks. The injection list takes in both, which
// is why the clean case can use either while stripe is refused.
Solution offeringSolution()
{
    Solution solution;
    solution.id = u"bookkeeping"_qs;
    solution.name = u"Bookkeeping"_qs;
    solution.connectorIDs = {u"resend"_qs};
    return solution;
}

SolutionJob offeringJob()
{
    SolutionJob job;
    job.id = u"intake"_qs;
    job.name = u"Intake"_qs;
    job.recipeID = u"general"_qs;
    job.connectorIDs = {u"quickbooks"_qs};
    return job;
}

// The rendered line carries severity, contract, slot and message, so one list comparison checks
// all four along with the number and order of findings.
QStringList lines(const QList<JobContractIssue>& issues)
{
    QStringList out;
    for (const JobContractIssue& issue : issues)
        out.append(issue.description());
    return out;
}

} // namespace

// Ids are counted separately for inputs and outputs, and each repeat after the first is an error:
// inputs a, a, b, a give two, and an output a beside them gives none. A connector slot without an
// id gets that one error and no further connector finding.
TEST(JobContractValidator, FindingsInPhaseOrderWithTheirExactMessages)
{
    // stripe is a known integration but in neither connector list, so it can fail the injection
    // check alone. With the empty set the same slot fails both checks, unknown integration first.
    const QSet<QString> integrations{u"resend"_qs, u"quickbooks"_qs, u"stripe"_qs};
    const QSet<QString> noIntegrations;
    const Solution solution = offeringSolution();
    const SolutionJob job = offeringJob();

    // pdf and the empty string pass; the other four entries give an error each, in list order. The
    // last one shows that a capital outside ASCII is refused as well.
    Slot extensions = fileSlot("scans", {u"pdf"_qs, u"PDF"_qs, u".csv"_qs, u""_qs, u"tar.gz"_qs, u"\u00c9x"_qs});
    Slot sameAcceptsOnText = slotOf("notes", Kind::text);
    sameAcceptsOnText.accepts = extensions.accepts;
    Slot typedInput = slotOf("brief", Kind::text);
    // Present but null, not absent: the warning goes by whether an artifact type is set, not by
    // its text.
    typedInput.artifactType = QString();
    Slot schemaInput = slotOf("invoice", Kind::document);
    // The leading space makes the id unknown, because schema ids are not trimmed. Connector ids
    // are: ' ledger ' below is reported as 'ledger'.
    schemaInput.schemaID = u" invoice@1"_qs;
    // Three outputs around the run-action check. drafts has a schema and names stripe, which has
    // no run action, and is warned about. emails differs only in its id and its connector, resend,
    // and draws nothing. receipt names stripe but has no schema, and draws nothing either.
    Slot drafted = outputSlot("drafts", u"json"_qs);
    drafted.connectorID = u"stripe"_qs;
    drafted.schemaID = u"invoice@1"_qs;
    Slot sendable = drafted;
    sendable.id = u"emails"_qs;
    sendable.connectorID = u"resend"_qs;
    Slot connectorOnly = outputSlot("receipt", u"html"_qs);
    connectorOnly.connectorID = u"stripe"_qs;
    // A connector slot among the outputs gets the same two checks as one among the inputs. Its
    // artifact type is a renderable one, so those two errors are all that is expected.
    Slot connectorOutput = connectorSlot("pushed", u" ledger "_qs);
    connectorOutput.artifactType = u"table"_qs;

    // The flags decide whether the solution and the job are passed or null. The injection list is
    // checked only when both are there, so leaving out either one drops that error. integrations
    // points at one of the two sets above, which outlive the table. An empty expected list means
    // no finding at all.
    const struct {
        const char* name;
        JobContract contract;
        bool withSolution;
        bool withJob;
        const QSet<QString>* integrations;
        QStringList expected;
    } cases[] = {
        {"clean",
         contractOf({fileSlot("scans", {u"pdf"_qs, u""_qs}), connectorSlot("mail", u"resend"_qs),
                     connectorSlot("books", u"quickbooks"_qs), slotOf("refs", Kind::knowledge, false)},
                    {sendable, outputSlot("summary")}, {u"reasoning.general"_qs}, {u"email.send"_qs}),
         true, true, &integrations, {}},
        {"duplicates: inputs and outputs apart, three times gives two",
         contractOf({slotOf("a", Kind::text), slotOf("a", Kind::text), slotOf("b", Kind::text), slotOf("a", Kind::text)},
                    {outputSlot("a"), outputSlot("c"), outputSlot("c")}),
         false, false, &integrations,
         {u"[error] invoice-intake@1#a: duplicate input slot id 'a'"_qs,
          u"[error] invoice-intake@1#a: duplicate input slot id 'a'"_qs,
          u"[error] invoice-intake@1#c: duplicate output slot id 'c'"_qs}},
        {"connector without id: blank or absent, nothing else",
         contractOf({connectorSlot("mail", u" \t"_qs), connectorSlot("sms", std::nullopt)}, {outputSlot("out")}), true,
         true, &noIntegrations,
         {u"[error] invoice-intake@1#mail: connector slot 'mail' has no connectorID"_qs,
          u"[error] invoice-intake@1#sms: connector slot 'sms' has no connectorID"_qs}},
        {"unknown integration then the injection list, trimmed",
         contractOf({connectorSlot("pay", u"  stripe\t"_qs), connectorSlot("mail", u"resend"_qs),
                     connectorSlot("books", u"quickbooks"_qs)},
                    {outputSlot("out")}),
         true, true, &noIntegrations,
         {u"[error] invoice-intake@1#pay: connector slot 'pay' names unknown integration 'stripe'"_qs,
          u"[error] invoice-intake@1#pay: connector slot 'pay' names 'stripe', which is not in the solution/job injection list"_qs,
          u"[error] invoice-intake@1#mail: connector slot 'mail' names unknown integration 'resend'"_qs,
          u"[error] invoice-intake@1#books: connector slot 'books' names unknown integration 'quickbooks'"_qs}},
        {"known integration outside the injection list",
         contractOf({connectorSlot("pay", u"stripe"_qs)}, {outputSlot("out")}), true, true, &integrations,
         {u"[error] invoice-intake@1#pay: connector slot 'pay' names 'stripe', which is not in the solution/job injection list"_qs}},
        {"no injection list without a job",
         contractOf({connectorSlot("pay", u"stripe"_qs)}, {outputSlot("out")}), true, false, &noIntegrations,
         {u"[error] invoice-intake@1#pay: connector slot 'pay' names unknown integration 'stripe'"_qs}},
        {"no injection list without a solution",
         contractOf({connectorSlot("pay", u"stripe"_qs)}, {outputSlot("out")}), false, true, &integrations, {}},
        {"schemas are matched as written",
         contractOf({schemaInput}, {outputSlot("out")}), false, false, &integrations,
         {u"[error] invoice-intake@1#invoice: slot 'invoice' references unknown schema ' invoice@1'"_qs}},
        {"extensions: one error per entry, file slots only",
         contractOf({extensions, sameAcceptsOnText}, {outputSlot("out")}), false, false, &integrations,
         {u"[error] invoice-intake@1#scans: slot 'scans' accepts 'PDF' \u2014 must be a bare lowercase extension (no dot, no uppercase)"_qs,
          u"[error] invoice-intake@1#scans: slot 'scans' accepts '.csv' \u2014 must be a bare lowercase extension (no dot, no uppercase)"_qs,
          u"[error] invoice-intake@1#scans: slot 'scans' accepts 'tar.gz' \u2014 must be a bare lowercase extension (no dot, no uppercase)"_qs,
          u"[error] invoice-intake@1#scans: slot 'scans' accepts '\u00c9x' \u2014 must be a bare lowercase extension (no dot, no uppercase)"_qs}},
        {"input artifact type, even empty, and required knowledge",
         contractOf({typedInput, slotOf("refs", Kind::knowledge, false), slotOf("kb", Kind::knowledge)},
                    {outputSlot("out")}),
         false, false, &integrations,
         {u"[warning] invoice-intake@1#brief: input slot 'brief' has an artifactType, which is meaningless on an input"_qs,
          u"[warning] invoice-intake@1#kb: required input slot 'kb' is knowledge, which can't be gated at launch yet"_qs}},
        {"no outputs",
         contractOf({slotOf("brief", Kind::text)}, {}), false, false, &integrations,
         {u"[warning] invoice-intake@1: contract declares no outputs"_qs}},
        {"outputs: artifact types and run actions",
         contractOf({}, {outputSlot("report", u"Markdown"_qs), outputSlot("raw", std::nullopt), drafted, sendable,
                         connectorOnly}),
         false, false, &integrations,
         {u"[error] invoice-intake@1#report: output slot 'report' has unrenderable artifactType 'Markdown' (expected one of markdown, html, table, json)"_qs,
          u"[warning] invoice-intake@1#raw: output slot 'raw' has no artifactType \u2014 the reader will guess"_qs,
          u"[warning] invoice-intake@1#drafts: output slot 'drafts' is actionable via 'stripe', which has no executor on this computer yet"_qs}},
        {"output connector slots take the connector checks first",
         contractOf({}, {connectorOutput}), true, true, &integrations,
         {u"[error] invoice-intake@1#pushed: connector slot 'pushed' names unknown integration 'ledger'"_qs,
          u"[error] invoice-intake@1#pushed: connector slot 'pushed' names 'ledger', which is not in the solution/job injection list"_qs}},
        {"capabilities: required then optional, each time",
         contractOf({}, {outputSlot("out")}, {u"reasoning.general"_qs, u"email.Send"_qs, u"telepathy"_qs},
                    {u"telepathy"_qs, u"sms.send"_qs}),
         false, false, &integrations,
         {u"[warning] invoice-intake@1: unknown capability 'email.Send' \u2014 renders as a generic chip"_qs,
          u"[warning] invoice-intake@1: unknown capability 'telepathy' \u2014 renders as a generic chip"_qs,
          u"[warning] invoice-intake@1: unknown capability 'telepathy' \u2014 renders as a generic chip"_qs}},
        {"every phase in order",
         contractOf({slotOf("x", Kind::text), slotOf("x", Kind::knowledge), connectorSlot("pay", u"stripe"_qs)},
                    {outputSlot("x", std::nullopt), outputSlot("x", u"pdf"_qs)}, {u"telepathy"_qs}),
         true, true, &integrations,
         {u"[error] invoice-intake@1#x: duplicate input slot id 'x'"_qs,
          u"[error] invoice-intake@1#x: duplicate output slot id 'x'"_qs,
          u"[warning] invoice-intake@1#x: required input slot 'x' is knowledge, which can't be gated at launch yet"_qs,
          u"[error] invoice-intake@1#pay: connector slot 'pay' names 'stripe', which is not in the solution/job injection list"_qs,
          u"[warning] invoice-intake@1#x: output slot 'x' has no artifactType \u2014 the reader will guess"_qs,
          u"[error] invoice-intake@1#x: output slot 'x' has unrenderable artifactType 'pdf' (expected one of markdown, html, table, json)"_qs,
          u"[warning] invoice-intake@1: unknown capability 'telepathy' \u2014 renders as a generic chip"_qs}},
    };

    const QSet<QString> schemas = builtInSchemaIDs();
    const QSet<QString> runActions = runActionConnectors();
    // If invoice@1 were not a built-in schema, the case with the leading space would pass without
    // showing anything about exact matching.
    ASSERT_TRUE(schemas.contains(u"invoice@1"_qs));
    // emails stays quiet because resend has a run action, and drafts is warned about because
    // stripe has none. Should that change, the test stops here, before the table fails in less
    // obvious ways.
    ASSERT_TRUE(runActions.contains(u"resend"_qs) && !runActions.contains(u"stripe"_qs));
    for (const auto& c : cases) {
        // Findings come in phases: repeated ids, then the inputs slot by slot, then the outputs,
        // then the capabilities. In the last case x is therefore reported as a duplicate input and
        // output before its knowledge warning, and pay follows because it stands later in the
        // list.
        const auto issues = JobContractValidator::validate(c.contract, c.withSolution ? &solution : nullptr,
                                                           c.withJob ? &job : nullptr, *c.integrations, schemas,
                                                           runActions);
        EXPECT_EQ(lines(issues), c.expected) << c.name;
    }
}

TEST(JobContractValidator, IssueFieldsAndOneLineRendering)
{
    // Null solution and job and empty sets are enough here, since plain text slots refer to
    // nothing outside the contract.
    const auto issues = JobContractValidator::validate(
        contractOf({slotOf("a", Kind::text), slotOf("a", Kind::text)}, {}), nullptr, nullptr, {}, {}, {});
    // Asserted, not just expected, because the lines below index into the list.
    ASSERT_EQ(issues.size(), 2);
    EXPECT_EQ(issues[0], JobContractIssue(JobContractIssue::Severity::error, u"invoice-intake@1"_qs, u"a"_qs,
                                          u"duplicate input slot id 'a'"_qs));
    // A finding about the contract as a whole has no slot id, which leaves the # part out of its
    // rendering.
    EXPECT_EQ(issues[1], JobContractIssue(JobContractIssue::Severity::warning, u"invoice-intake@1"_qs, std::nullopt,
                                          u"contract declares no outputs"_qs));

    EXPECT_EQ(JobContractIssue(JobContractIssue::Severity::error, u"c@2"_qs, u"s"_qs, u"m"_qs).description(),
              u"[error] c@2#s: m"_qs);
    EXPECT_EQ(JobContractIssue(JobContractIssue::Severity::warning, u"c@2"_qs, std::nullopt, u"m"_qs).description(),
              u"[warning] c@2: m"_qs);
    // An empty slot id is still a slot id.
    EXPECT_EQ(JobContractIssue(JobContractIssue::Severity::error, u"c@2"_qs, QString(), u"m"_qs).description(),
              u"[error] c@2#: m"_qs);

    EXPECT_EQ(enumFromRawValue<JobContractIssue::Severity>(u"warning"), JobContractIssue::Severity::warning);
    EXPECT_FALSE(enumFromRawValue<JobContractIssue::Severity>(u"Error"));
    // A set has no order, so this fixes only the members; the order in which the message names
    // them is fixed by the expected lines in the table above.
    EXPECT_EQ(JobContractValidator::renderableArtifactTypes(),
              (QSet<QString>{u"markdown"_qs, u"html"_qs, u"table"_qs, u"json"_qs}));
}
