#pragma once
// A squad job's crew rebuilt from a case's workers: the lead that plans and integrates, the
// members that each carry a role (in role order), and the case's other workers; and its state
// in words. Workers carry their place in "squadMember", "squadLead" and "squadRole"; only the
// value "1" exactly is a flag. Pure.

#include "models/Jobs/Squad.h"
#include "models/Workers/Worker.h"

#include <QList>
#include <QStringList>

#include <optional>
#include <utility>

namespace quillmar {

struct Crew {
    Worker lead;
    QList<Worker> members;
    QList<Worker> others;
    friend bool operator==(const Crew&, const Crew&) = default;
};

namespace CrewPresentation {

inline const QString roleKey = QStringLiteral("squadRole");
inline const QString memberKey = QStringLiteral("squadMember");
inline const QString leadKey = QStringLiteral("squadLead");

// None without a member, or without a lead (flagged, else the one non-member without a role).
[[nodiscard]] std::optional<Crew> crew(const QList<Worker>& workers, const QStringList& roleOrder = {});
// The role's place in the order (its length when absent) and the role ("" when none).
[[nodiscard]] std::pair<qsizetype, QString> roleRank(const Worker& worker, const QStringList& roleOrder);
[[nodiscard]] bool isBusy(WorkerStatus status);
// "Waiting for you", "Building 2 of 5", "Integrating", "Planning" or "Done".
[[nodiscard]] QString statusLine(const Crew& crew);
// The role with its first character upper-cased, else the worker's name.
[[nodiscard]] QString memberTitle(const Worker& worker);
// A squad's crew before it starts: "Runs a crew of 3 roles across up to 5 agents, 2 at once:
// Planner, Builder, Tester. You'll see the plan before anything starts."
[[nodiscard]] QString summary(const Squad& squad, qint64 atOnce, bool automatic);

} // namespace CrewPresentation

// How many members of a crew run at once. `seats` is the squad's member seat count; uncapped
// hosts may run every seat together.
namespace CrewConcurrency {

inline constexpr qint64 fallback = 3;
inline constexpr qint64 uncappedCeiling = 4096;
inline const QString hostNote =
    QStringLiteral("The host decides what it can actually run; you will see the number on the review card.");

[[nodiscard]] qint64 seats(const Squad& squad);
[[nodiscard]] qint64 defaultAtOnce(qint64 seats, bool uncapped);
[[nodiscard]] qint64 upperBound(qint64 seats, bool uncapped);
[[nodiscard]] qint64 clamp(qint64 requested, qint64 seats, bool uncapped);
[[nodiscard]] qint64 effective(qint64 requested, bool automatic, qint64 seats, bool uncapped);
// What a launch records as the session's limit; none for "let the host decide".
[[nodiscard]] std::optional<qint64> recorded(qint64 requested, bool automatic, qint64 seats, bool uncapped);
[[nodiscard]] bool isOutsideOneToFive(qint64 number);

} // namespace CrewConcurrency

} // namespace quillmar
