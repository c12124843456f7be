#pragma once
// What the pins make of the skills a worker is about to receive: per skill, the current
// record, the pinned copy, the current record with its pin moved forward (approved on the
// phone), or nothing; and the sentences that tell the user. Pure functions; any thread.

#include "models/Skills/Skill.h"
#include "models/Skills/SkillPinBook.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quillmar {

// What the pins did with one skill id. The older hash (`pinned`, `declared`, `from`) and the
// newer one (`current`, `actual`, `to`, or the matching hash) are hash texts, except the
// declared hash, which is the skill's own text unchanged.
class SkillPinOutcome {
public:
    enum class Kind { matched, restored, refused, integrityFailed, upgraded, unpinned };

    // Unpinned.
    SkillPinOutcome() = default;

    // The content equals its pin's: the candidate is staged.
    [[nodiscard]] static SkillPinOutcome matched(QString hash) { return {Kind::matched, {}, std::move(hash)}; }
    // Changed without approval; the pinned copy is staged.
    [[nodiscard]] static SkillPinOutcome restored(QString pinned, QString current)
    {
        return {Kind::restored, std::move(pinned), std::move(current)};
    }
    // Changed without approval and no copy pinned: nothing is staged.
    [[nodiscard]] static SkillPinOutcome refused(QString pinned, QString current)
    {
        return {Kind::refused, std::move(pinned), std::move(current)};
    }
    // The declared hash does not match the content: nothing is staged.
    [[nodiscard]] static SkillPinOutcome integrityFailed(QString declared, QString actual)
    {
        return {Kind::integrityFailed, std::move(declared), std::move(actual)};
    }
    // Changed to the version approved on the phone: the candidate is staged, its pin moves.
    [[nodiscard]] static SkillPinOutcome upgraded(QString from, QString to)
    {
        return {Kind::upgraded, std::move(from), std::move(to)};
    }
    // The scope has no pin for the id: the candidate is staged.
    [[nodiscard]] static SkillPinOutcome unpinned() { return {Kind::unpinned, {}, {}}; }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // `pinned`, `declared` or `from`; empty for `matched` and `unpinned`.
    [[nodiscard]] const QString& older() const { return m_older; }
    // `current`, `actual`, `to` or the matching hash; empty for `unpinned`.
    [[nodiscard]] const QString& newer() const { return m_newer; }
    // Restored or refused.
    [[nodiscard]] bool changedSinceInstall() const { return m_kind == Kind::restored || m_kind == Kind::refused; }
    // Anything but refused and integrity failed.
    [[nodiscard]] bool isStaged() const { return m_kind != Kind::refused && m_kind != Kind::integrityFailed; }

    friend bool operator==(const SkillPinOutcome&, const SkillPinOutcome&) = default;

private:
    SkillPinOutcome(Kind kind, QString older, QString newer)
        : m_kind(kind), m_older(std::move(older)), m_newer(std::move(newer))
    {
    }

    Kind m_kind = Kind::unpinned;
    QString m_older;
    QString m_newer;
};

// The skills to stage (in candidate order, pinned copies in place of changed skills, withheld
// skills left out) and the outcome per skill id.
struct SkillStagingPlan {
    QList<Skill> skills;
    QMap<QString, SkillPinOutcome> outcomes;

    // Each list in ascending scalar order.
    // Restored or refused.
    [[nodiscard]] QStringList changedSkillIDs() const;
    // Refused or integrity failed.
    [[nodiscard]] QStringList withheldSkillIDs() const;
    [[nodiscard]] QStringList upgradedSkillIDs() const;
    // Nothing changed and nothing withheld.
    [[nodiscard]] bool isClean() const { return changedSkillIDs().isEmpty() && withheldSkillIDs().isEmpty(); }

    friend bool operator==(const SkillStagingPlan&, const SkillStagingPlan&) = default;
};

class SkillPinRules {
public:
    SkillPinRules() = delete;

    // Per candidate, in order: integrity broken → withheld; no pin under the scope → staged;
    // content equal to the pin → staged; the skill's own pinned hash equal to its content →
    // upgraded and staged; no pinned copy → withheld; else the pinned copy staged in its place.
    // A later candidate of an id replaces the earlier one's outcome. All comparisons exact.
    [[nodiscard]] static SkillStagingPlan plan(const QList<Skill>& candidates, const QString& scope,
                                               const SkillPinBook& book);
    // The text after its first seven characters (the length of "sha256:"), cut to eight.
    [[nodiscard]] static QString shortHash(const QString& hash);
    // The sentence for the outcome under the skill id, none for matched, unpinned or no
    // outcome. `shown` turns the skill id and scope key into the text inserted (unchanged when
    // it is empty).
    [[nodiscard]] static std::optional<QString> message(const QString& skillID,
                                                        const QMap<QString, SkillPinOutcome>& outcomes,
                                                        const QString& scope,
                                                        const std::function<QString(const QString&)>& shown = {});
    // The messages of the plan's outcomes, in ascending scalar order of skill id.
    [[nodiscard]] static QStringList messages(const SkillStagingPlan& plan, const QString& scope,
                                              const std::function<QString(const QString&)>& shown = {});
};

} // namespace quillmar
