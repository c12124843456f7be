// Every member of the job records counts for equality, hashing and the JSON form.

#include "models/Jobs/JobContract.h"
#include "models/Jobs/JobRunAction.h"
#include "models/Jobs/Squad.h"

#include "QtPrinters.h"
#include "TestText.h"
#include "RecordChecks.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

using Slot = JobContract::Slot;

// A member added to one of these records needs its own entry here, since the entries are listed by
// hand and a forgotten one goes unnoticed.
TEST(JobFields, ContractAndItsParts)
{
    // Lists start empty, optionals unset and flags false, so the entries below can move each
    // member away from its starting value.
    JobContract sample(q("disk-report"), q("Disk report"), {}, {}, {}, {}, std::nullopt, JobExecutor::agent(), false,
                       std::nullopt, false, {});
    // Each entry names a member, for the failure text, and changes it. The new value must differ
    // from the sample's, or the entry would change nothing. The estimate's 0.25 is exact in
    // binary, so writing it as JSON loses no digits.
    checkFieldChanges<JobContract>(sample, {
        {"id", [](JobContract& c) { c.id = q("mail-report"); }},
        {"name", [](JobContract& c) { c.name = q("Mail report"); }},
        {"inputs", [](JobContract& c) { c.inputs = {Slot(q("in"), q("In"), JobContract::SlotKind::file, {}, true, {}, {}, {}, {}, {})}; }},
        {"outputs", [](JobContract& c) { c.outputs = {Slot(q("out"), q("Out"), JobContract::SlotKind::text, {}, true, {}, {}, {}, {}, {})}; }},
        {"requiredCapabilities", [](JobContract& c) { c.requiredCapabilities = {q("doc.extract")}; }},
        {"optionalCapabilities", [](JobContract& c) { c.optionalCapabilities = {q("vision.ocr")}; }},
        {"estimate", [](JobContract& c) { c.estimate = JobContract::Estimate{30, 0.25}; }},
        // The version is read from the id.
        {"version", [](JobContract& c) {
             // Both members move together: with `version` alone set to 2, the id would still be
             // "disk-report", which carries no version to read back.
             c.id = q("disk-report@2");
             c.version = 2;
         }},
        {"executor", [](JobContract& c) { c.executor = JobExecutor::deterministic(q("du"), {q("-sh")}); }},
        {"conversational", [](JobContract& c) { c.conversational = true; }},
        {"requiresHostFilesystem", [](JobContract& c) { c.requiresHostFilesystem = true; }},
        {"squad", [](JobContract& c) { c.squad = Squad(std::nullopt, Squad::Role(q("lead"), std::nullopt, q("Plans"))); }},
        {"verify", [](JobContract& c) { c.verify = {JobContract::VerifyGate(std::nullopt, q("test"), {})}; }},
    });

    // `required` starts true so that its entry can turn it off; the optional members start absent
    // so that theirs can fill them in.
    const Slot slot(q("in"), q("In"), JobContract::SlotKind::file, std::nullopt, true, std::nullopt, std::nullopt,
                    std::nullopt, std::nullopt, std::nullopt);
    checkFieldChanges<Slot>(slot, {
        {"id", [](Slot& s) { s.id = q("src"); }},
        {"label", [](Slot& s) { s.label = q("Source"); }},
        {"kind", [](Slot& s) { s.kind = JobContract::SlotKind::document; }},
        {"role", [](Slot& s) { s.role = q("primary"); }},
        {"required", [](Slot& s) { s.required = false; }},
        {"accepts", [](Slot& s) { s.accepts = QStringList{q("pdf")}; }},
        {"connectorID", [](Slot& s) { s.connectorID = q("drive"); }},
        {"schemaID", [](Slot& s) { s.schemaID = q("invoice@1"); }},
        {"artifactType", [](Slot& s) { s.artifactType = q("json"); }},
        {"filename", [](Slot& s) { s.filename = q("out.json"); }},
    });

    // The arguments start filled and are cleared below, the opposite direction to the contract's
    // lists. The timeout is not passed here, so it starts at the record's default.
    const JobContract::VerifyGate gate(q("Tests"), q("ctest"), {q("-j4")});
    checkFieldChanges<JobContract::VerifyGate>(gate, {
        {"label", [](JobContract::VerifyGate& g) { g.label = q("Lint"); }},
        {"command", [](JobContract::VerifyGate& g) { g.command = q("make"); }},
        {"args", [](JobContract::VerifyGate& g) { g.args = {}; }},
        {"timeoutSeconds", [](JobContract::VerifyGate& g) { g.timeoutSeconds = 60; }},
    });
}

// The leader's members are changed through the squad, so a difference inside the nested role has
// to show in the squad that holds it.
TEST(JobFields, SquadAndItsRoles)
{
    const Squad sample(std::nullopt, Squad::Role(q("lead"), q("Lead"), q("Plans the work")));
    // The numbers must lie within the squad's bounds and differ from its defaults. A depth of 9
    // would be read back as 4, and 2 is already the default, hence 1; likewise 1 wave differs from
    // the default 3.
    checkFieldChanges<Squad>(sample, {
        {"instructions", [](Squad& s) { s.instructions = q("Be brief"); }},
        {"leader's id", [](Squad& s) { s.leader.id = q("chief"); }},
        {"leader's name", [](Squad& s) { s.leader.name = q("Chief"); }},
        {"leader's brief", [](Squad& s) { s.leader.brief = q("Decides"); }},
        {"leader's contract", [](Squad& s) { s.leader.contract = q("plan"); }},
        {"leader's skills", [](Squad& s) { s.leader.skills = {q("git")}; }},
        {"leader's instances", [](Squad& s) { s.leader.instances = 2; }},
        {"leader's planning", [](Squad& s) { s.leader.plans = true; }},
        {"members", [](Squad& s) { s.members = {Squad::Role(q("dev"), std::nullopt, q("Builds"))}; }},
        {"maxConcurrent", [](Squad& s) { s.maxConcurrent = 2; }},
        {"maxWaves", [](Squad& s) { s.maxWaves = 1; }},
        {"maxDepth", [](Squad& s) { s.maxDepth = 1; }},
    });
}

TEST(JobFields, RunActionRequest)
{
    // The sample uses uuids 1 and 2, which leaves 3 free as the changed value for both `id` and
    // `workerID`. Credentials start empty and gain one pair.
    const RunActionRequest sample{sampleUuid(1), WorkerID(sampleUuid(2)), q("out"), q("resend"), q("Send"), {}};
    checkFieldChanges<RunActionRequest>(sample, {
        {"id", [](RunActionRequest& r) { r.id = sampleUuid(3); }},
        {"workerID", [](RunActionRequest& r) { r.workerID = WorkerID(sampleUuid(3)); }},
        {"slotID", [](RunActionRequest& r) { r.slotID = q("report"); }},
        {"connectorID", [](RunActionRequest& r) { r.connectorID = q("twilio"); }},
        {"title", [](RunActionRequest& r) { r.title = q("Text"); }},
        {"credentials", [](RunActionRequest& r) { r.credentials = {{q("API_KEY"), q("k")}}; }},
    });
}

} // namespace
