#include "QuillmarCompanion/Runtime/Status/StatusService.h"

namespace quillmar::runtime {

StatusService::StatusService(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {}

QStringList StatusService::unboundPorts() const
{
    QStringList names;
    if (!m_deps.listenState.isBound())
        names.append(m_deps.listenState.name());
    return names;
}

void StatusService::addStorageWarning(const QString& warning)
{
    if (m_storageWarnings->contains(warning))
        return;
    m_storageWarnings.edit([&](QStringList& warnings) { warnings.append(warning); });
}

QString StatusService::statusText() const
{
    if (const auto port = m_deps.listenState->listeningPort())
        return u"Listening on port " + QString::number(*port);
    return isRunning() ? QStringLiteral("Starting\u2026") : QStringLiteral("Stopped");
}

} // namespace quillmar::runtime
