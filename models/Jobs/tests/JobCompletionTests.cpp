/*
 * Exercises the rules around a job's slots before, during and after a run: which required inputs
 * are unmet, which required outputs have been delivered or are still waiting, and which follow-up
 * actions the outputs offer. Small builders make slots and contracts with just the fields a rule
 * looks at, and the tests pass these to the static rule functions. The last test covers the JSON
 * records for an action's request and its result.
 */
#include "models/Jobs/JobCompletion.h"
#include "models/Jobs/JobRunAction.h"
#include "models/Jobs/JobSlotCheck.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;

namespace {

using Kind = JobContract::SlotKind;

// Only id, label, kind and requiredness vary here; the other slot fields stay absent, and the
// builders below fill in what they need. Without a label the slot takes its id as label, which the
// expected Unmet values below rely on.
JobContract::Slot makeSlot(const QString& id, Kind kind, bool required, std::optional<QString> label = std::nullopt)
{
    return JobContract::Slot(id, std::move(label), kind, std::nullopt, required, std::nullopt, std::nullopt,
                             std::nullopt, std::nullopt, std::nullopt);
}

// Always required. A nullopt accepts list and an empty one are both passed through, so tests can
// show that either lets any file in.
JobContract::Slot fileInput(const QString& id, std::optional<QStringList> accepts)
{
    JobContract::Slot slot = makeSlot(id, Kind::file, true);
    slot.accepts = std::move(accepts);
    return slot;
}

JobContract::Slot connectorSlot(const QString& id, std::optional<QString> connector, std::optional<QString> schema,
                                bool required = true)
{
    JobContract::Slot slot = makeSlot(id, Kind::connector, required);
    slot.connectorID = std::move(connector);
    slot.schemaID = std::move(schema);
    return slot;
}

// The remaining contract fields are neutral: no capabilities, estimate, squad or verify gates, and
// an agent executor. A result can therefore depend only on the slots passed in.
JobContract contractWith(QList<JobContract::Slot> inputs, QList<JobContract::Slot> outputs = {})
{
    return JobContract(u"job@1"_qs, std::nullopt, std::move(inputs), std::move(outputs), {}, {}, std::nullopt,
                       JobExecutor::agent(), false, std::nullopt, false, {});
}

// Reduces slots to their ids in list order, so an expectation checks order as well as membership.
QStringList ids(const QList<JobContract::Slot>& slots)
{
    QStringList out;
    for (const auto& slot : slots)
        out.append(slot.id);
    return out;
}

} // namespace

TEST(JobCompletionRules, RequiredOutputsFoundByFileTitleOrSharedFolder)
{
    // Each slot stands for one case: "Report" is found among the files through its lower-cased id,
    // "summary" through its label among the titles, "chart" in the shared folder, "notes" is
    // optional, and "appendix" is found nowhere.
    const QList<JobContract::Slot> outputs = {
        makeSlot(u"Report"_qs, Kind::document, true),
        makeSlot(u"summary"_qs, Kind::text, true, u"Weekly Summary"_qs),
        makeSlot(u"chart"_qs, Kind::file, true),
        makeSlot(u"notes"_qs, Kind::text, false),
        makeSlot(u"appendix"_qs, Kind::file, true),
    };
    const JobCompletion completion = JobCompletionEngine::evaluate(
        outputs, {u"report"_qs, u"notes"_qs}, {u"weekly summary"_qs}, {u"chart"_qs});
    // "notes" is in the file set yet does not appear, because optional outputs are counted neither
    // as satisfied nor as missing.
    EXPECT_EQ(ids(completion.satisfied), QStringList({u"Report"_qs, u"summary"_qs, u"chart"_qs}));
    EXPECT_EQ(ids(completion.missing), QStringList{u"appendix"_qs});
    EXPECT_FALSE(completion.isComplete());
    // Three satisfied plus one missing.
    EXPECT_EQ(completion.requiredCount(), 4);
    EXPECT_TRUE(completion.hasRequiredSlots());

    // Sets are compared exactly: callers lower-case what they put in; nothing is trimmed.
    const JobCompletion strict = JobCompletionEngine::evaluate({makeSlot(u"report"_qs, Kind::file, true)},
                                                               {u"Report"_qs, u" report"_qs}, {}, {});
    // The slot looks for "report", and neither "Report" nor " report" in the set equals it.
    EXPECT_EQ(strict.missing.size(), 1);

    // Exact, but under canonical equivalence: a decomposed "é" names the composed slot.
    const QString composed = QString::fromUtf8("r\u00e9sum\u00e9");
    // Here each "é" is a plain "e" followed by the combining accent U+0301, so the two strings
    // look alike but differ code unit by code unit.
    const QString decomposed = QString::fromUtf8("re\u0301sume\u0301");
    // Both directions are covered: the first slot has a composed id against a decomposed file
    // name, the second a decomposed label against a composed title.
    const JobCompletion equivalent = JobCompletionEngine::evaluate(
        {makeSlot(composed, Kind::file, true), makeSlot(u"b"_qs, Kind::file, true, decomposed)}, {decomposed}, {composed},
        {});
    EXPECT_EQ(equivalent.satisfied.size(), 2);
    EXPECT_TRUE(equivalent.isComplete());

    // No slots at all and only optional slots must behave alike: complete, with nothing required.
    // The delivered optional "x" is not listed as satisfied either.
    for (const QList<JobContract::Slot>& slots : {QList<JobContract::Slot>{}, {makeSlot(u"x"_qs, Kind::file, false)}}) {
        const JobCompletion none = JobCompletionEngine::evaluate(slots, {u"x"_qs}, {}, {});
        EXPECT_TRUE(none.isComplete());
        EXPECT_EQ(none.requiredCount(), 0);
        EXPECT_FALSE(none.hasRequiredSlots());
        EXPECT_TRUE(none.satisfied.isEmpty());
    }
}

TEST(JobCompletionRules, PendingDeliverables)
{
    const QList<JobContract::Slot> outputs = {makeSlot(u"Report"_qs, Kind::file, true),
                                              makeSlot(u"plan"_qs, Kind::file, true),
                                              makeSlot(u"extra"_qs, Kind::file, false),
                                              makeSlot(u"report"_qs, Kind::file, true)};
    // The second argument holds what is already delivered and the third what is available to
    // deliver. "plan" drops out as delivered and "extra" as optional. "Report" and "report" both
    // yield the lower-cased name, and the repetition is kept.
    EXPECT_EQ(JobCompletionEngine::pendingDeliverables(outputs, {u"plan"_qs}, {u"report"_qs, u"plan"_qs, u"extra"_qs}),
              QStringList({u"report"_qs, u"report"_qs}));
    // A required output that is not available is not pending, even though it is undelivered.
    EXPECT_TRUE(JobCompletionEngine::pendingDeliverables(outputs, {}, {}).isEmpty());
    EXPECT_TRUE(JobCompletionEngine::pendingDeliverables(outputs, {u"report"_qs}, {u"report"_qs}).isEmpty());

    const QString composed = QString::fromUtf8("r\u00e9sum\u00e9");
    const QString decomposed = QString::fromUtf8("re\u0301sume\u0301");
    const QList<JobContract::Slot> resume = {makeSlot(composed, Kind::file, true)};
    // The result carries the slot's spelling, not the one found in the set: QString equality
    // compares code units, so a decomposed result would fail here.
    EXPECT_EQ(JobCompletionEngine::pendingDeliverables(resume, {}, {decomposed}), QStringList{composed});
    EXPECT_TRUE(JobCompletionEngine::pendingDeliverables(resume, {decomposed}, {composed}).isEmpty());
}

TEST(JobSlotChecks, FileInputs)
{
    // The text, knowledge and document slots are required too, but must never be reported, since
    // only file and connector slots are checked. The slot named "optional" is in fact required and
    // is met by any file.
    const JobContract contract = contractWith({fileInput(u"doc"_qs, QStringList{u"pdf"_qs, u"DOCX"_qs}),
                                               makeSlot(u"brief"_qs, Kind::text, true),
                                               makeSlot(u"kb"_qs, Kind::knowledge, true),
                                               makeSlot(u"form"_qs, Kind::document, true),
                                               fileInput(u"optional"_qs, std::nullopt)});
    struct Case {
        QStringList files;
        bool docUnmet;
    };
    // Matching ignores case on both sides: "notes.PDF" fits the entry "pdf", and "b.docx" fits
    // "DOCX". One fitting file among several is enough, and a bare name "pdf" has no extension.
    const Case cases[] = {
        {{u"/in/notes.PDF"_qs}, false},
        {{u"a.txt"_qs, u"b.docx"_qs}, false},
        {{u"notes.txt"_qs}, true},
        {{}, true},
        {{u"archive.pdf/readme"_qs}, true},  // the last path component has no extension
        {{u"dir.pdf/"_qs}, true},
        {{u"pdf"_qs}, true},
    };
    for (const Case& c : cases) {
        const auto unmet = JobSlotCheck::unmet(contract, c.files, std::nullopt);
        // Looking at the first entry is enough because unmet slots come in input order and "doc"
        // is the first input. With no files, "optional" is unmet as well and follows it.
        const bool docUnmet = !unmet.isEmpty() && unmet.first().slotID == u"doc";
        EXPECT_EQ(docUnmet, c.docUnmet) << c.files.join(u',').toStdString();
    }
    EXPECT_EQ(JobSlotCheck::unmet(contract, {}, std::nullopt),
              (QList<JobSlotCheck::Unmet>{{u"doc"_qs, u"doc"_qs, Kind::file}, {u"optional"_qs, u"optional"_qs, Kind::file}}));

    // Without an accepts list any file meets the slot; an entry written with a dot never
    // matches.
    const JobContract any = contractWith({fileInput(u"f"_qs, QStringList{}), fileInput(u"g"_qs, std::nullopt)});
    EXPECT_TRUE(JobSlotCheck::unmet(any, {u"x"_qs}, std::nullopt).isEmpty());
    const JobContract dotted = contractWith({fileInput(u"f"_qs, QStringList{u".pdf"_qs})});
    // The extension is compared without its dot, so "pdf" from the file name never equals ".pdf"
    // from the list.
    EXPECT_EQ(JobSlotCheck::unmet(dotted, {u"a.pdf"_qs}, std::nullopt).size(), 1);
    // An optional file input is never unmet.
    JobContract::Slot optionalFile = fileInput(u"o"_qs, QStringList{u"pdf"_qs});
    optionalFile.required = false;
    EXPECT_TRUE(JobSlotCheck::unmet(contractWith({optionalFile}), {}, std::nullopt).isEmpty());

    // Only the text after the last dot counts, so the "tar" part is ignored.
    EXPECT_EQ(JobSlotCheck::fileExtension(u"a/b.tar.GZ"_qs), u"gz"_qs);
    EXPECT_EQ(JobSlotCheck::fileExtension(u"file."_qs), u""_qs);
    // The dot belongs to the folder, and only the last path component is examined.
    EXPECT_EQ(JobSlotCheck::fileExtension(u"a.b/c"_qs), u""_qs);
}

TEST(JobSlotChecks, ConnectorInputs)
{
    // The second slot names no connector. It must never be reported, which is why the unmet cases
    // below expect exactly one entry rather than two.
    const JobContract contract = contractWith({connectorSlot(u"sms"_qs, u"twilio"_qs, std::nullopt),
                                               connectorSlot(u"unbound"_qs, std::nullopt, std::nullopt)});
    struct Case {
        std::optional<QSet<QString>> connected;
        bool unmet;
    };
    // An empty set means nothing is connected, so the slot is unmet, whereas nullopt means the
    // state is unknown and the check is skipped. Connector ids are compared case-sensitively, so
    // "Twilio" does not meet "twilio".
    const Case cases[] = {
        {QSet<QString>{}, true},
        {QSet<QString>{u"twilio"_qs}, false},
        {std::nullopt, false},
        {QSet<QString>{u"Twilio"_qs}, true},
    };
    for (const Case& c : cases) {
        const auto unmet = JobSlotCheck::unmet(contract, {}, c.connected);
        EXPECT_EQ(unmet.size(), c.unmet ? 1 : 0);
        if (c.unmet) {
            EXPECT_EQ(unmet.first(), (JobSlotCheck::Unmet{u"sms"_qs, u"sms"_qs, Kind::connector}));
        }
    }
}

TEST(JobRunActions, OfferedForConnectorAndSchemaOutputs)
{
    // Only outputs lead to actions, so the input slot offers none. Of the six outputs, three drop
    // out: one has no schema, "airtable" has no presentation, and "Resend" differs in case from
    // the known id.
    const JobContract contract = contractWith(
        {connectorSlot(u"input"_qs, u"resend"_qs, u"email@1"_qs)},
        {connectorSlot(u"noSchema"_qs, u"resend"_qs, std::nullopt), connectorSlot(u"mails"_qs, u"resend"_qs, u"email@1"_qs, false),
         connectorSlot(u"crm"_qs, u"airtable"_qs, u"crm@1"_qs), connectorSlot(u"texts"_qs, u"twilio"_qs, u"sms@1"_qs),
         connectorSlot(u"local"_qs, u"quillmar-mail"_qs, u"email@1"_qs), connectorSlot(u"caps"_qs, u"Resend"_qs, u"email@1"_qs)});
    const QList<JobRunAction> actions = JobRunAction::actions(&contract);
    ASSERT_EQ(actions.size(), 3);
    // The slot behind this action is optional, which does not stop the action from being offered.
    // Actions keep the order of the outputs.
    EXPECT_EQ(actions[0], (JobRunAction{u"mails"_qs, u"resend"_qs, u"Send emails"_qs, u"envelope"_qs,
                                        u"Send the drafted emails via Resend? This computer sends them exactly as drafted."_qs}));
    // The id joins slot and connector with a colon, so two slots using the same connector still
    // get distinct ids.
    EXPECT_EQ(actions[0].id(), u"mails:resend"_qs);
    EXPECT_EQ(actions[1].title, u"Send texts"_qs);
    EXPECT_EQ(actions[1].systemImage, u"message"_qs);
    EXPECT_TRUE(actions[1].confirmMessage.contains(u"\u201cReply STOP to opt out\u201d"));
    EXPECT_EQ(actions[2].confirmMessage, u"Send the drafted emails from the mail account on your computer?"_qs);
    // A null contract is accepted and gives an empty list.
    EXPECT_TRUE(JobRunAction::actions(nullptr).isEmpty());
    EXPECT_FALSE(JobRunAction::presentation(u"airtable"_qs));
}

TEST(JobRunActions, RequestAndResultRecords)
{
    const QUuid id = QUuid::createUuid();
    const WorkerID worker = WorkerID::random();
    const RunActionRequest request{id, worker, u"texts"_qs, u"twilio"_qs, u"Send texts"_qs,
                                   {{u"TWILIO_ACCOUNT_SID"_qs, u"AC1"_qs}}};
    const QJsonObject written = toJson(request).toObject();
    // The id is written in upper case without braces, while QUuid::toString gives lower case,
    // hence the conversion.
    EXPECT_EQ(written.value(u"id").toString(), id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(written.value(u"workerID").toString(), worker.description());
    EXPECT_EQ(fromJson<RunActionRequest>(written), request);
    // Removing one key at a time shows that each written key is required when reading; none has a
    // fallback.
    for (const QString& key : written.keys()) {
        QJsonObject missing = written;
        missing.remove(key);
        EXPECT_THROW((void)fromJson<RunActionRequest>(missing), DecodingError) << key.toStdString();
    }
    QJsonObject wrongType = written;
    // A number among the credential values makes the whole record fail instead of being dropped or
    // converted.
    wrongType.insert(u"credentials", QJsonObject{{u"A"_qs, 1}});
    EXPECT_THROW((void)fromJson<RunActionRequest>(wrongType), DecodingError);

    RunActionResult result{id, worker, true, u"Sent 3 texts"_qs, std::nullopt};
    const QJsonObject resultJson = toJson(result).toObject();
    // An absent detail is left out of the JSON. On reading, a missing key and an explicit null
    // both mean absent, but a value of another type fails.
    EXPECT_FALSE(resultJson.contains(u"detail"));
    EXPECT_EQ(fromJson<RunActionResult>(resultJson), result);
    QJsonObject withNull = resultJson;
    withNull.insert(u"detail", QJsonValue::Null);
    EXPECT_EQ(fromJson<RunActionResult>(withNull), result);
    withNull.insert(u"detail", 3);
    EXPECT_THROW((void)fromJson<RunActionResult>(withNull), DecodingError);
    // A present but empty detail must survive the round trip as present, not turn into nullopt.
    result.detail = QString();
    EXPECT_NE(fromJson<RunActionResult>(toJson(result)), (RunActionResult{id, worker, true, u"Sent 3 texts"_qs, std::nullopt}));
    EXPECT_THROW((void)fromJson<RunActionResult>(QJsonObject{{u"id"_qs, id.toString()}}), DecodingError);
}
