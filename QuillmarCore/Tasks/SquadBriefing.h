#pragma once
// The written briefs a crew's workers start on, word for word: the lead's (plans the job and
// writes the answer), a member's (does one assignment and reports to its planner) and a
// sub-lead's (a member whose role plans, leading a crew of its own for one slice). Pure.
//
// The briefs quote the squad's texts and the plan's assignments as given: they are the
// agents' own prompts.

#include "QuillmarCore/Tasks/MemberWorkspaceMode.h"

#include "models/Jobs/Squad.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::tasks::SquadBriefing {

// A brief as paragraphs; its text has a blank line between each two and none at either end.
struct Brief {
    QStringList paragraphs;

    [[nodiscard]] QString text() const;
};

// The paragraphs every brief shares.
[[nodiscard]] const QString& teamHeading();
[[nodiscard]] const QString& handoverConstraints();
[[nodiscard]] const QString& notepadRule();
[[nodiscard]] const QString& refusalRule();
[[nodiscard]] QString standingInstructions(const QString& instructions);

// The role's name (its id when the name is blank), then " #" and the ordinal from the
// second copy on: "Tester #2".
[[nodiscard]] QString copyName(const Squad::Role& role, qint64 ordinal);

// With the members in `sharedReadOnly`, at the squad's own at-a-time limit (3 when it has
// none), on the first plan.
[[nodiscard]] Brief leadBrief(const Squad& squad, const std::optional<QString>& goal);
[[nodiscard]] Brief leadBrief(const Squad& squad, const std::optional<QString>& goal, MemberWorkspaceMode mode,
                              int atATime, int revision);

[[nodiscard]] Brief memberBrief(const Squad& squad, const Squad::Role& role, const std::optional<QString>& assignment,
                                MemberWorkspaceMode mode = MemberWorkspaceMode::sharedReadOnly, qint64 ordinal = 1);

// The sub-lead's crew is every member role but its own (matched by id).
[[nodiscard]] Brief subLeadBrief(const Squad& squad, const Squad::Role& role, const std::optional<QString>& slice,
                                 MemberWorkspaceMode mode, int atATime, int depth, qint64 ordinal);

// One paragraph: the intro line, an empty line, then a line per role in roster order.
[[nodiscard]] QString crewRoster(const QList<Squad::Role>& roles, MemberWorkspaceMode mode);
// How many pieces of work the lead hands out, from the member roles, their seats and the
// at-a-time number (0 or below counts as 1).
[[nodiscard]] QString handOutRule(const Squad& squad, int atATime);
// What the lead may still plan at this revision of the squad's `maxWaves`.
[[nodiscard]] QString revisionRule(const Squad& squad, int revision);
[[nodiscard]] QString workspaceRule(MemberWorkspaceMode mode, const Squad::Role& role, qint64 ordinal);

} // namespace quillmar::tasks::SquadBriefing
