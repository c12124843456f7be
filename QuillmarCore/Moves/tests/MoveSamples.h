#pragma once
// What the move records' tests share: a case and a worker named by lower-case UUID text (so
// upper-case output is the records' own doing), target manifests, leases and failure
// printers.

#include "QuillmarCore/Moves/MoveVerdict.h"
#include "QuillmarCore/Moves/WorkspaceMaterialization.h"
#include "models/Runtime/RuntimeHostManifest.h"
#include "models/Sessions/WorkspaceLease.h"

#include "QtPrinters.h"

#include <QStringList>

#include <optional>
#include <ostream>

namespace quillmar::moves {

inline void PrintTo(const ShipItem& item, std::ostream* os)
{
    *os << rawValue(item.kind).toStdString() << ':' << item.path.toStdString();
}

inline void PrintTo(const MovePrecondition& precondition, std::ostream* os)
{
    *os << '"' << precondition.explanation().toStdString() << '"';
}

} // namespace quillmar::moves

namespace quillmar::tests {

inline const QString kMoveSessionText = QStringLiteral("0f0e0d0c-0b0a-4908-8706-0504030201aa");
inline const QString kMoveWorkerText = QStringLiteral("c0ffee00-1234-4abc-9def-00000000beef");

inline WorkSessionID moveSession()
{
    return *WorkSessionID::fromString(kMoveSessionText);
}

inline WorkerID moveWorker()
{
    return *WorkerID::fromString(kMoveWorkerText);
}

inline RuntimeHostManifest hostManifest(const QString& host, const QStringList& capabilities)
{
    RuntimeHostManifest manifest;
    manifest.host = host;
    manifest.capabilities = capabilities;
    manifest.arch = QStringLiteral("x86_64");
    manifest.os = QStringLiteral("linux");
    return manifest;
}

// A host that can run a worker and hold a repository.
inline RuntimeHostManifest readyHost(const QString& host = QStringLiteral("build-1"))
{
    return hostManifest(host, {QStringLiteral("terminal"), QStringLiteral("node"), QStringLiteral("git")});
}

inline WorkspaceLease leaseOn(const QString& host, const std::optional<QString>& branch = std::nullopt)
{
    WorkspaceLease lease = WorkspaceLease::local(moveSession());
    lease.host = host;
    lease.repo = QStringLiteral("git@example.invalid:me/case.git");
    lease.branch = branch;
    return lease;
}

} // namespace quillmar::tests
