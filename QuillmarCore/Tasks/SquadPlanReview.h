#pragma once
// The texts of a crew's approval: its title, the detail that lists who would start, who would
// wait and which roles the job lacks, and the notes when no team starts. Pure.
//
// The goal, role names, step names and assignments come from a worker's plan file, and the
// user approves what these texts show: control characters (and the marks that reorder text
// direction) are taken out of every such text, so what reads on the card is what runs.

#include "QuillmarCore/Tasks/SquadCapacity.h"
#include "QuillmarCore/Tasks/SquadDelegation.h"

#include "models/Approvals/RiskClass.h"
#include "models/Workers/RiskLevel.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::tasks::SquadPlanReview {

// Starting a crew writes to the workspace.
inline constexpr RiskClass risk = RiskClass::write;
// The same on the three-step scale approval requests carry.
inline constexpr RiskLevel riskLevel = RiskLevel::caution;

// The characters an assignment line keeps, for one starting member and for a group item.
inline constexpr qsizetype kSingleLimit = 90;
inline constexpr qsizetype kGroupLimit = 70;

// "Start a team for “goal”?"
[[nodiscard]] QString title(const QString& goal);
[[nodiscard]] QString detail(const QList<SquadDelegation::Assignment>& start,
                             const QList<SquadDelegation::Assignment>& queued,
                             const QList<SquadDelegation::UnknownRole>& unknownRoles,
                             const std::optional<SquadCapacity::Bound>& bound, std::optional<int> userLimit,
                             const SquadCapacity::HostResources& host, const SquadCapacity::MemberCost& cost);
// Grouped by role id in order of first appearance: "• Role: text" for a role with one
// assignment, else "• Role xN" and an indented "– text" per assignment.
[[nodiscard]] QStringList assignmentLines(const QList<SquadDelegation::Assignment>& assignments);
[[nodiscard]] QString declinedNote(const QString& goal);
[[nodiscard]] QString timedOutNote(const QString& goal);

// Text from a plan file as the card shows it: line breaks and tabs become spaces, other
// control characters and direction marks are dropped.
[[nodiscard]] QString readable(const QString& text);
// The text trimmed, line feeds as spaces; over `limit` characters, its first `limit` cut at
// their last space, trimmed, then "…".
[[nodiscard]] QString shortened(const QString& text, qsizetype limit);
// The role's name as the card shows it (its id when the name is blank).
[[nodiscard]] QString roleName(const Squad::Role& role);

} // namespace quillmar::tasks::SquadPlanReview
