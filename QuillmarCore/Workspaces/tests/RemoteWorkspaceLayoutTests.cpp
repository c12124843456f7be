/*
 * Hands checkFieldChanges a base layout and one named edit per member, each of which must yield a
 * different value.
 */
#include "QuillmarCore/Workspaces/RemoteWorkspaceLayout.h"

#include "QtPrinters.h"
#include "RecordChecks.h"

#include <gtest/gtest.h>

using namespace quillmar::workspaces;
using namespace quillmar::tests;
using namespace Qt::StringLiterals;

TEST(RemoteWorkspaceLayoutTest, ComparesAndHashesByEveryMember)
{
    // Each edit has to move away from the base, so flags that start true are cleared and the
    // others set. For gitCommonDir, absent and present-but-empty are different values. A new
    // member needs its own entry here.
    checkFieldChanges<RemoteWorkspaceLayout>(
        RemoteWorkspaceLayout{u"/srv/ws"_s, std::nullopt, std::nullopt, true, true, false, false},
        {
            {"root", [](RemoteWorkspaceLayout& l) { l.root += u'/'; }},
            {"workPath", [](RemoteWorkspaceLayout& l) { l.workPath = u"/srv/ws/work"_s; }},
            {"gitCommonDir", [](RemoteWorkspaceLayout& l) { l.gitCommonDir = QString(); }},
            {"hasInbox", [](RemoteWorkspaceLayout& l) { l.hasInbox = false; }},
            {"hasOutbox", [](RemoteWorkspaceLayout& l) { l.hasOutbox = false; }},
            {"hasMemory", [](RemoteWorkspaceLayout& l) { l.hasMemory = true; }},
            {"hasBrief", [](RemoteWorkspaceLayout& l) { l.hasBrief = true; }},
        });
}
