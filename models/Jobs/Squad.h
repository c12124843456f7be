#pragma once
// The roster of a team of workers that runs one job together: a lead role that plans,
// waits, judges and answers, the crew roles it plans for, and the bounds on the crew (how
// many run at once, how often the lead may revise its plan, how deep crews may nest).
//
// Old or hand-written squads load with what they can: only a missing or unreadable leader,
// an unreadable member list, or a role without a usable id and brief fails.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar {

// Where a session's metadata or variables, and a launch request's spawn metadata, carry the
// at-a-time limit the user chose for the session's crew, as decimal text.
namespace SessionSquadKey {
inline constexpr QStringView concurrency = u"squadConcurrency";
}

struct Squad {
    struct Role {
        // Plan steps name roles by it.
        QString id;
        QString name;
        // What the role is for; shown to the lead when it plans and to the member itself.
        QString brief;
        // A job contract associated with the role.
        std::optional<QString> contract;
        // Skill names a member of this role starts with.
        QStringList skills;
        // How many separate pieces of work the lead may give this role, each its own agent.
        int instances = 1;
        // A member of this role plans its own slice and leads a crew of its own.
        bool plans = false;

        Role() = default;
        // An absent name is the id; `instances` is raised to at least 1. The id and brief
        // are kept as given.
        Role(QString id, std::optional<QString> name, QString brief, std::optional<QString> contract = std::nullopt,
             QStringList skills = {}, int instances = 1, bool plans = false);

        // The role's skills found in `available`, in the role's order.
        [[nodiscard]] QStringList resolvedSkills(const QStringList& available) const;
        // The role's skills missing from `available`, in the role's order.
        [[nodiscard]] QStringList unresolvedSkills(const QStringList& available) const;

        void encode(JsonObjectWriter& out) const;
        static Role decode(const JsonObjectReader& in);
        QUILLMAR_RECORD_FIELDS(Role, id, name, brief, contract, skills, instances, plans)
    };

    static constexpr int kDefaultMaxWaves = 3;
    static constexpr int kDefaultMaxDepth = 2;
    static constexpr int kMaxDepthLimit = 4;

    // Standing instructions given to the lead and to every member.
    std::optional<QString> instructions;
    Role leader;
    // In roster order, the order the lead merges members' branches in.
    QList<Role> members;
    // The job's own limit on members running at once (at least 1); none for no limit.
    std::optional<int> maxConcurrent;
    // Revisions after the first plan; 0 means one plan only.
    int maxWaves = kDefaultMaxWaves;
    // How far crews may nest below the lead, 1 to 4.
    int maxDepth = kDefaultMaxDepth;

    Squad() = default;
    // Clamps the bounds into their ranges.
    Squad(std::optional<QString> instructions, Role leader, QList<Role> members = {},
          std::optional<int> maxConcurrent = std::nullopt, int maxWaves = kDefaultMaxWaves,
          int maxDepth = kDefaultMaxDepth);

    // The leader, then the members.
    [[nodiscard]] QList<Role> roles() const;
    // The first role in `roles()` order with exactly this id.
    [[nodiscard]] std::optional<Role> role(const QString& id) const;
    // Member workers a full crew needs; the leader is not counted. Counted wide: a downloaded
    // squad may give every member the largest instance count.
    [[nodiscard]] qint64 memberSeatCount() const;

    void encode(JsonObjectWriter& out) const;
    static Squad decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(Squad, instructions, leader, members, maxConcurrent, maxWaves, maxDepth)
};

} // namespace quillmar
