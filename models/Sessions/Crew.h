#pragma once
// A squad job's crew rebuilt from a case's workers: the lead that plans and integrates, the
// members that each carry a role (in role order), and the case's other workers; and its state
// in words. Workers carry their place in "squadMember", "squadLead" and "squadRole"; only the
// value "1" exactly is a flag. Pure.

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

} // namespace CrewPresentation

} // namespace quillmar
