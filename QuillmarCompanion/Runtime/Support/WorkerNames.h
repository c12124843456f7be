#pragma once
// The name a new worker is offered: the suggestion itself, else "<suggestion> 2", "… 3", …,
// the first that `taken` refuses, so two starts never offer one name (nor, through the name,
// one folder). Names are compared in any letter case.

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>

namespace quillmar {
struct SessionGroup;
}

namespace quillmar::runtime {

[[nodiscard]] QString freshWorkerName(const QString& suggestion, const std::function<bool(const QString&)>& taken);

// A name no earlier start took, for a start whose name keys its folders and case: the label's
// `Worker::nameSlug`, "-" and the first five hexadecimal digits of `uuid`, lower case
// ("Write Report" gives "write-report-3f2a9").
[[nodiscard]] QString uniqueWorkerName(const QString& label, const QUuid& uuid = QUuid::createUuid());

// Taken by a group: the name of a case that is not completed, or of any worker listed in one.
[[nodiscard]] bool nameInUse(const QString& name, const QList<SessionGroup>& groups);

} // namespace quillmar::runtime
