#pragma once
// A crew lead's plan turned into work for its member roles: each top-level step that names a
// member role becomes an assignment, numbered per role in step order; those that fit the
// at-a-time bound and their role's instance count start now, the rest queue behind them, and
// steps naming a role the job does not have are kept aside to be reported. Also the keys that
// name a member: in notes and outcomes ("reviewer#2") and as a folder ("squad/reviewer-2").

#include "QuillmarCore/Tasks/TaskPlanEmission.h"

#include "models/Coding/Hashing.h"
#include "models/Jobs/Squad.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar::tasks::SquadDelegation {

struct Assignment {
    Squad::Role role;
    // The step's name.
    QString name;
    // The step's intent.
    std::optional<QString> assignment;
    // Which copy of the role, from 1, in step order.
    qint64 ordinal = 1;

    Assignment() = default;
    // `ordinal` is raised to at least 1.
    Assignment(Squad::Role role, QString name, std::optional<QString> assignment, qint64 ordinal);

    // The role's id, then "#" and the ordinal from the second copy on: "reviewer#2".
    [[nodiscard]] QString memberKey() const;

    QUILLMAR_RECORD_FIELDS(Assignment, role, name, assignment, ordinal)
};

struct UnknownRole {
    // The role text the step gave, trimmed.
    QString named;
    QString stepName;

    QUILLMAR_RECORD_FIELDS(UnknownRole, named, stepName)
};

struct Verdict {
    // In step order.
    QList<Assignment> start;
    QList<Assignment> queued;
    QList<UnknownRole> unknownRoles;

    // `start`, then `queued`.
    [[nodiscard]] QList<Assignment> members() const;
    // Nothing to start and nothing queued (unknown roles do not count).
    [[nodiscard]] bool isEmpty() const { return start.isEmpty() && queued.isEmpty(); }

    QUILLMAR_RECORD_FIELDS(Verdict, start, queued, unknownRoles)
};

// The bound used when the squad sets no limit of its own.
inline constexpr int kDefaultBound = 3;
// The longest role slug, in characters.
inline constexpr qsizetype kRoleSlugLength = 64;

// Only the top-level steps are delegated. A bound of 0 or below counts as 1.
[[nodiscard]] Verdict delegate(const QList<TaskPlanEmission::Step>& steps, const Squad& squad, int bound);
// With the squad's `maxConcurrent` as the bound, or `kDefaultBound` when it has none.
[[nodiscard]] Verdict delegate(const QList<TaskPlanEmission::Step>& steps, const Squad& squad);

// A role id made safe for folder and branch names: letters and numbers of any script (judged
// on a character's first code point) and "-" and "_" kept, every other character "-", leading
// "-" dropped, at most `kRoleSlugLength` characters; "role" when nothing is left. So the slug
// never holds "/" or "." and never starts with "-": a role id from a downloaded contract can
// neither name a path outside the members' folder nor pass for an option.
[[nodiscard]] QString roleSlug(const QString& roleID);
// "squad/" and the role's slug, then "-" and the ordinal from the second copy on:
// "squad/reviewer-2". A finished member's work is delivered into the planner's inbox there.
[[nodiscard]] QString memberKey(const QString& roleID, qint64 ordinal);

} // namespace quillmar::tasks::SquadDelegation
