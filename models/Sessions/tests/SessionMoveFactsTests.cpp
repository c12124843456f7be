/*
 * Checks that the two records behind a session move compare and hash by their members, and that
 * the list of rebuildable folder names keeps its content and order. Each record goes to
 * checkFieldChanges with one named change per member, so a new member needs a new entry here to be
 * covered.
 */
#include "models/Sessions/MoveRunFact.h"
#include "models/Sessions/WorkspaceFacts.h"

#include "QtPrinters.h"
#include "RecordChecks.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;
using namespace Qt::StringLiterals;

TEST(SessionMoveFacts, RecordsCompareAndHashByEveryMember)
{
    WorkspaceFacts facts;
    // Both lists start with an entry: clearing an empty outbox would change nothing, and swapping
    // two empty lists would leave an equal record.
    facts.inboxFiles = {u"notes.txt"_s};
    facts.outboxFiles = {u"report.pdf"_s};
    checkFieldChanges<WorkspaceFacts>(
        facts, {
                   {"hasSessionManifest", [](WorkspaceFacts& f) { f.hasSessionManifest = true; }},
                   {"hasPlanManifest", [](WorkspaceFacts& f) { f.hasPlanManifest = true; }},
                   {"hasContractManifest", [](WorkspaceFacts& f) { f.hasContractManifest = true; }},
                   {"inboxFiles", [](WorkspaceFacts& f) { f.inboxFiles.append(u"b"_s); }},
                   {"outboxFiles", [](WorkspaceFacts& f) { f.outboxFiles.clear(); }},
                   {"hasStagedMemory", [](WorkspaceFacts& f) { f.hasStagedMemory = true; }},
                   {"hasBrief", [](WorkspaceFacts& f) { f.hasBrief = true; }},
                   {"workTreeIsGitRepo", [](WorkspaceFacts& f) { f.workTreeIsGitRepo = true; }},
                   {"workTreeHasDurableFiles", [](WorkspaceFacts& f) { f.workTreeHasDurableFiles = true; }},
               });
    // The same names in the other folder are another workspace.
    WorkspaceFacts swapped = facts;
    // The swap keeps the same names overall, so a comparison that pooled both lists would miss the
    // difference.
    std::swap(swapped.inboxFiles, swapped.outboxFiles);
    EXPECT_NE(swapped, facts);

    // The starting values are the opposite of what the changes below assign; starting with
    // isAwaitingHuman true would turn its entry into no change.
    checkFieldChanges<MoveRunFact>(MoveRunFact{u"run-1"_s, ExecutorKind::agent, false},
                                   {
                                       {"runID", [](MoveRunFact& r) { r.runID += u'x'; }},
                                       {"executorKind", [](MoveRunFact& r) { r.executorKind = ExecutorKind::deterministic; }},
                                       {"isAwaitingHuman", [](MoveRunFact& r) { r.isAwaitingHuman = true; }},
                                   });
}

TEST(SessionMoveFacts, RebuildableNamesInOrder)
{
    // List equality depends on order and letter case, so moving a name or writing "pods" fails as
    // surely as dropping one.
    EXPECT_EQ(WorkspaceFacts::rebuildableNames(),
              QStringList({u"node_modules"_s, u".venv"_s, u"venv"_s, u"__pycache__"_s, u"target"_s, u"build"_s, u"dist"_s,
                           u".next"_s, u".nuxt"_s, u".cache"_s, u".gradle"_s, u"Pods"_s, u".turbo"_s, u".pytest_cache"_s,
                           u"DerivedData"_s}));
}
