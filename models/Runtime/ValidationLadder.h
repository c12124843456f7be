#pragma once
// The runtime validation ladder: a fixed checklist of end-to-end scenarios that prove where
// workers can run, and the ledger of marks (passed, failed, skipped) set on its rungs, by
// hand or, for the explicit cloud launch, from the summary of a real launch. Values only;
// the ladder is built once and any thread may read it.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Sessions/Commands/ExecutionSummary.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>
#include <utility>

namespace quillmar {

QUILLMAR_ENUM(ValidationArc, explicitTargeting, macIndependent)
QUILLMAR_ENUM(ValidationState, pending, passed, failed, skipped)
QUILLMAR_ENUM(ValidationProvenance, manual, automatic)

// "Explicit targeting", "Mac-independent".
[[nodiscard]] QString title(ValidationArc arc);
[[nodiscard]] QString explanation(ValidationArc arc);
// "Pending", "PASS", "FAIL", "SKIPPED".
[[nodiscard]] QString badgeText(ValidationState state);
[[nodiscard]] bool isPassed(ValidationState state);
// "manual", "auto".
[[nodiscard]] QString shortLabel(ValidationProvenance provenance);

struct ValidationMark {
    ValidationState state = ValidationState::pending;
    Date markedAt;
    std::optional<QString> note;
    ValidationProvenance provenance = ValidationProvenance::manual;

    ValidationMark() = default;
    // An empty note is kept as none (a note of blanks stays).
    ValidationMark(ValidationState state, Date markedAt, std::optional<QString> note,
                   ValidationProvenance provenance);

    void encode(JsonObjectWriter& out) const;
    // Lenient: an unknown or missing state is pending, a missing date the distant past, and
    // only the exact "automatic" is automatic; a member of the wrong JSON type still fails.
    static ValidationMark decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(ValidationMark, state, markedAt, note, provenance)
};

struct ValidationSubRun {
    QString id;
    QString title;
    QString detail;

    QUILLMAR_RECORD_FIELDS(ValidationSubRun, id, title, detail)
};

struct ValidationRung {
    QString id;
    ValidationArc arc = ValidationArc::explicitTargeting;
    QString title;
    QString detail;
    QList<ValidationSubRun> subRuns;
    std::optional<QString> decidingSubRunID; // the sub-run whose mark decides the rung

    QUILLMAR_RECORD_FIELDS(ValidationRung, id, arc, title, detail, subRuns, decidingSubRunID)
};

class RuntimeValidationLadder {
public:
    RuntimeValidationLadder() = delete;

    static const QString disarmedSubRunID;
    static const QString armedSubRunID;

    // The fourteen rungs, in display order.
    [[nodiscard]] static const QList<ValidationRung>& rungs();
    [[nodiscard]] static QList<ValidationRung> rungs(ValidationArc arc);
    // Exact, case-sensitive id match.
    [[nodiscard]] static std::optional<ValidationRung> rung(QStringView id);
};

struct ValidationLedger {
    static const QString explicitLaunchRungID;

    // Keyed by rung id, or rung id + "/" + sub-run id; an absent key is pending.
    QMap<QString, ValidationMark> marks;

    [[nodiscard]] static QString key(const QString& rungID, const std::optional<QString>& subRunID = std::nullopt);
    [[nodiscard]] std::optional<ValidationMark> mark(const QString& rungID,
                                                     const std::optional<QString>& subRunID = std::nullopt) const;
    // Stores the mark under the key, or removes the key when `mark` is none.
    void setMark(const std::optional<ValidationMark>& mark, const QString& rungID,
                 const std::optional<QString>& subRunID = std::nullopt);

    // The deciding sub-run's mark when the rung has one, else the rung's own.
    [[nodiscard]] ValidationState state(const ValidationRung& rung) const;
    // (proven, total) over the arc's rungs.
    [[nodiscard]] std::pair<qint64, qint64> provenCount(ValidationArc arc) const;
    // "Explicit targeting arc: 0/5 proven"
    [[nodiscard]] QString summary(ValidationArc arc) const;

    // Asked for, and ran on, the same named cloud server, without a fallback.
    [[nodiscard]] static bool isExplicitCloudLaunch(const ExecutionSummary& summary);
    // Marks the explicit-launch rung passed from a qualifying launch, unless the user set its
    // mark by hand or a passed automatic mark is as new already. Whether the ledger changed.
    bool recordLaunch(const ExecutionSummary& summary, Date at);

    void encode(JsonObjectWriter& out) const;
    // "marks" is required.
    static ValidationLedger decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(ValidationLedger, marks)
};

} // namespace quillmar
