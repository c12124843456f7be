/*
 * Builds the roster for one crew run, keeps its numbers inside their bounds, and moves it to and
 * from JSON. Decoding reads the raw values and hands them to the constructors, which do the
 * clamping, so a squad built in code and one loaded from a file end up within the same limits.
 * Encoding leaves out values equal to their defaults, and decoding puts those same defaults back,
 * so the two sides must change together. The remaining methods are read-only queries over the
 * leader and the members.
 */
#include "models/Jobs/Squad.h"

#include "models/Coding/Text.h"

#include <algorithm>
#include <limits>

namespace quillmar {

namespace {

// A count may be any JSON integer; one beyond the range of int is held at the bound instead
// of being read as unreadable (which would put the default in its place).
std::optional<int> squadCount(const std::optional<qint64>& value)
{
    // Absence is passed on rather than turned into a number, because callers differ: some supply a
    // default with value_or, while maxConcurrent keeps the absence as "no limit".
    if (!value)
        return std::nullopt;
    // The clamp runs in 64 bits before the cast; narrowing first could turn a huge count into a
    // small or negative one. For example, 10000000000 becomes 2147483647.
    return static_cast<int>(
        std::clamp<qint64>(*value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

} // namespace


// ---------------------------------------------------------------------------------------
// Role

Squad::Role::Role(QString id, std::optional<QString> name, QString brief, std::optional<QString> contract,
                  QStringList skills, int instances, bool plans)
    : id(id),
      name(name.value_or(id)),
      brief(std::move(brief)),
      contract(std::move(contract)),
      skills(std::move(skills)),
      instances(std::max(instances, 1)),
      plans(plans)
{
}

QStringList Squad::Role::resolvedSkills(const QStringList& available) const
{
    // Matching is exact and case-sensitive, and a skill listed twice in the role is returned
    // twice.
    QStringList found;
    for (const QString& skill : skills) {
        if (available.contains(skill))
            found.append(skill);
    }
    return found;
}

QStringList Squad::Role::unresolvedSkills(const QStringList& available) const
{
    // The test is the exact complement of the one in resolvedSkills, so each entry of the role's
    // list lands in one of the two results and never in both.
    QStringList missing;
    for (const QString& skill : skills) {
        if (!available.contains(skill))
            missing.append(skill);
    }
    return missing;
}

void Squad::Role::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"name", name);
    out.write(u"brief", brief);
    out.write(u"contract", contract);
    // This condition and the two below must agree with the fallbacks in decode (empty list, 1,
    // false), otherwise an omitted key would read back as a different value.
    if (!skills.isEmpty())
        out.write(u"skills", skills);
    if (instances != 1)
        out.write(u"instances", instances);
    if (plans)
        out.write(u"plans", plans);
}

Squad::Role Squad::Role::decode(const JsonObjectReader& in)
{
    const QString id = text::trimmed(in.required<QString>(u"id"));
    const QString brief = text::trimmed(in.required<QString>(u"brief"));
    // The check comes after trimming, so an id of only spaces fails as well. The constructor does
    // not make this check; a role built in code can have an empty id.
    if (id.isEmpty() || brief.isEmpty())
        in.fail(DecodingErrorKind::dataCorrupted, QStringLiteral("a squad role needs a non-empty id and brief"));
    // Name and contract are passed on untrimmed, unlike id and brief. An instance count of 0 or -3
    // is present, so value_or leaves it alone and the constructor raises it to 1.
    return Role(id, in.tolerant<QString>(u"name"), brief, in.tolerant<QString>(u"contract"),
                in.tolerant<QStringList>(u"skills", {}), squadCount(in.tolerant<qint64>(u"instances")).value_or(1),
                in.tolerant<bool>(u"plans", false));
}


// ---------------------------------------------------------------------------------------
// Squad

Squad::Squad(std::optional<QString> instructions, Role leader, QList<Role> members, std::optional<int> maxConcurrent,
             int maxWaves, int maxDepth)
    : instructions(std::move(instructions)),
      leader(std::move(leader)),
      members(std::move(members)),
      maxConcurrent(maxConcurrent ? std::optional<int>(std::max(*maxConcurrent, 1)) : std::nullopt),
      maxWaves(std::max(maxWaves, 0)),
      maxDepth(std::clamp(maxDepth, 1, kMaxDepthLimit))
{
}

QList<Squad::Role> Squad::roles() const
{
    QList<Role> all{leader};
    all.append(members);
    return all;
}

std::optional<Squad::Role> Squad::role(const QString& id) const
{
    // The leader is tested first, so a member sharing its id can never be found here; among
    // members with equal ids the first wins.
    if (leader.id == id)
        return leader;
    for (const Role& member : members) {
        if (member.id == id)
            return member;
    }
    return std::nullopt;
}

qint64 Squad::memberSeatCount() const
{
    // The sum is 64 bits wide because two members at 2147483647 instances already add up to
    // 4294967294, which an int cannot hold.
    qint64 seats = 0;
    for (const Role& member : members)
        seats += std::max(member.instances, 1);
    return seats;
}

void Squad::encode(JsonObjectWriter& out) const
{
    out.write(u"instructions", instructions);
    out.write(u"leader", leader);
    if (!members.isEmpty())
        out.write(u"members", members);
    out.write(u"maxConcurrent", maxConcurrent);
    // Zero differs from the default of 3, so "one plan only" is written out. Changing a default
    // constant also changes the meaning of stored squads that lack the key.
    if (maxWaves != kDefaultMaxWaves)
        out.write(u"maxWaves", maxWaves);
    if (maxDepth != kDefaultMaxDepth)
        out.write(u"maxDepth", maxDepth);
}

Squad Squad::decode(const JsonObjectReader& in)
{
    // The leader has no fallback, so a failure here ends the decoding before any other field is
    // looked at.
    Role leader = in.required<Role>(u"leader");
    // Out-of-range bounds are corrected by the constructor, not rejected: a maxDepth of 10 becomes
    // 4, a maxWaves of -1 becomes 0 and a maxConcurrent of 0 becomes 1.
    return Squad(in.tolerant<QString>(u"instructions"), std::move(leader), in.defaulted<QList<Role>>(u"members", {}),
                 squadCount(in.tolerant<qint64>(u"maxConcurrent")),
                 squadCount(in.tolerant<qint64>(u"maxWaves")).value_or(kDefaultMaxWaves),
                 squadCount(in.tolerant<qint64>(u"maxDepth")).value_or(kDefaultMaxDepth));
}


} // namespace quillmar
