// Every member of the scheduling proposal counts for equality, hashing and the JSON form.

#include "models/Listening/SchedulingProposal.h"

#include "TestText.h"
#include "RecordChecks.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

TEST(ListeningFields, SchedulingProposals)
{
    SchedulingProposal::Change change;
    change.taskID = WorkTaskID(sampleUuid(1));
    change.when = q("tomorrow at 9");
    // Each entry changes one field from the base built above and names it. The list is written by
    // hand, so a field added to Change is covered only once it has an entry here.
    checkFieldChanges<SchedulingProposal::Change>(change, {
        {"taskID", [](SchedulingProposal::Change& c) { c.taskID = WorkTaskID(sampleUuid(2)); }},
        {"when", [](SchedulingProposal::Change& c) { c.when = q("friday"); }},
        {"at", [](SchedulingProposal::Change& c) { c.at = sampleDate(); }},
        {"clear", [](SchedulingProposal::Change& c) { c.clear = true; }},
        {"reason", [](SchedulingProposal::Change& c) { c.reason = q("The client is away"); }},
    });

    // The base holds one change so that the second entry can reach changes[0]. That also means
    // each entry needs a fresh copy of the base: run on the copy the first entry emptied, it would
    // index past the end.
    checkFieldChanges<SchedulingProposal>(SchedulingProposal{{change}, std::nullopt}, {
        {"changes", [](SchedulingProposal& p) { p.changes.clear(); }},
        {"a change's time", [](SchedulingProposal& p) { p.changes[0].when = q("monday"); }},
        {"note", [](SchedulingProposal& p) { p.note = q("Moved to next week"); }},
    });
}

} // namespace
