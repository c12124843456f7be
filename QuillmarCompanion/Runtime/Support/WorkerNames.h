#pragma once
// The name a new worker is offered: the suggestion itself, else "<suggestion> 2", "… 3", …,
// the first that `taken` refuses, so two starts never offer one name (nor, through the name,
// one folder). Names are compared in any letter case.

#include <QList>
#include <QString>

#include <functional>

namespace quillmar {
struct SessionGroup;
}

namespace quillmar::runtime {

[[nodiscard]] QString freshWorkerName(const QString& suggestion, const std::function<bool(const QString&)>& taken);

// Taken by a group: the name of a case that is not completed, or of any worker listed in one.
[[nodiscard]] bool nameInUse(const QString& name, const QList<SessionGroup>& groups);

} // namespace quillmar::runtime
