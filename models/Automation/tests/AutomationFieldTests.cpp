// Every member of the automation records counts for equality, hashing and the JSON form.

#include "models/Automation/ExecutionRecord.h"
#include "models/Automation/JobResult.h"
#include "models/Automation/RunVerdict.h"
#include "models/Automation/RuntimePreference.h"
#include "models/Automation/ScheduleSpec.h"
#include "models/Automation/StepCheckpoint.h"

#include "QtPrinters.h"
#include "TestText.h"
#include "RecordChecks.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

// Every member of the record needs an entry here, and a new member should get one too, or a
// forgotten comparison would go unnoticed.
TEST(AutomationFields, ExecutionRecordAndItsSteps)
{
    // Only five members are set; the others keep their defaults. Entries for those, such as
    // `finishedAt` or `attempt`, therefore have to choose a value that differs from the default.
    ExecutionRecord sample;
    sample.id = q("run-1");
    sample.automationID = q("nightly");
    sample.automationName = q("Nightly");
    sample.eventID = q("event-1");
    sample.startedAt = sampleDate();
    checkFieldChanges<ExecutionRecord>(sample, {
        {"id", [](ExecutionRecord& r) { r.id = q("run-2"); }},
        {"automationID", [](ExecutionRecord& r) { r.automationID = q("weekly"); }},
        {"automationName", [](ExecutionRecord& r) { r.automationName = q("Weekly"); }},
        {"eventID", [](ExecutionRecord& r) { r.eventID = q("event-2"); }},
        {"startedAt", [](ExecutionRecord& r) { r.startedAt = sampleDate(1); }},
        {"finishedAt", [](ExecutionRecord& r) { r.finishedAt = sampleDate(60); }},
        {"verdict", [](ExecutionRecord& r) { r.verdict = RunVerdict::succeeded(); }},
        {"runtime", [](ExecutionRecord& r) { r.runtime = q("mac"); }},
        {"workerID", [](ExecutionRecord& r) { r.workerID = WorkerID(sampleUuid(1)); }},
        {"costUSD", [](ExecutionRecord& r) { r.costUSD = 0.25; }},
        {"steps", [](ExecutionRecord& r) { r.steps = {StepCheckpoint{q("build"), sampleDate(2), std::nullopt}}; }},
        {"error", [](ExecutionRecord& r) { r.error = q("boom"); }},
        {"attempt", [](ExecutionRecord& r) { r.attempt = 2; }},
        {"retryOf", [](ExecutionRecord& r) { r.retryOf = q("run-0"); }},
    });

    // The note starts out absent, so its entry covers the step from no note to a note.
    const StepCheckpoint step{q("build"), sampleDate(), std::nullopt};
    checkFieldChanges<StepCheckpoint>(step, {
        {"step", [](StepCheckpoint& s) { s.step = q("test"); }},
        {"at", [](StepCheckpoint& s) { s.at = sampleDate(1); }},
        {"note", [](StepCheckpoint& s) { s.note = q("ok"); }},
    });
}

TEST(AutomationFields, JobResult)
{
    // Filled by position, so a member added in the middle of the record shifts the values after
    // it. Output and cost start out absent, and their entries give them a value.
    const JobResult sample{true, q("done"), std::nullopt, std::nullopt, false};
    checkFieldChanges<JobResult>(sample, {
        {"success", [](JobResult& r) { r.success = false; }},
        {"summary", [](JobResult& r) { r.summary = q("half"); }},
        {"output", [](JobResult& r) { r.output = JSONValue(q("text")); }},
        {"costUSD", [](JobResult& r) { r.costUSD = 1.25; }},
        {"producedNothing", [](JobResult& r) { r.producedNothing = true; }},
    });
}

// These values are built through factories that select a case, so an entry replaces the whole
// value where the tests above assign a single member.
TEST(AutomationFields, VerdictsPreferencesAndSchedules)
{
    // One entry keeps the case and changes its reason, the other changes the case itself; a
    // comparison looking at only one of the two would miss a difference.
    checkFieldChanges<RunVerdict>(RunVerdict::skipped(q("quiet hours")), {
        {"reason", [](RunVerdict& v) { v = RunVerdict::skipped(q("no changes")); }},
        {"kind", [](RunVerdict& v) { v = RunVerdict::cancelled(); }},
    });
    checkFieldChanges<RuntimePreference>(RuntimePreference::cloud(q("s1")), {
        {"server", [](RuntimePreference& p) { p = RuntimePreference::cloud(q("s2")); }},
        {"an empty server differs from none", [](RuntimePreference& p) { p = RuntimePreference::cloud(QString()); }},
        {"kind", [](RuntimePreference& p) { p = RuntimePreference::mac(); }},
    });
    // The monthly entry carries the same 2, 9 and 30 as the weekly sample, so only the case tells
    // them apart. Equality or hashing over the bare numbers would confuse every Monday at 9:30
    // with the 2nd of each month at 9:30.
    checkFieldChanges<ScheduleSpec>(ScheduleSpec::weekly(2, 9, 30), {
        {"weekday", [](ScheduleSpec& s) { s = ScheduleSpec::weekly(3, 9, 30); }},
        {"hour", [](ScheduleSpec& s) { s = ScheduleSpec::weekly(2, 10, 30); }},
        {"minute", [](ScheduleSpec& s) { s = ScheduleSpec::weekly(2, 9, 31); }},
        {"rule, same numbers", [](ScheduleSpec& s) { s = ScheduleSpec::monthly(2, 9, 30); }},
        {"rule, an interval", [](ScheduleSpec& s) { s = ScheduleSpec::interval(60); }},
    });
}

} // namespace
