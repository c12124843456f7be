#include "RecordingCatalogMirror.h"

#include <qcoro/qcorotimer.h>

#include <chrono>

namespace quillmar::runtime::tests {

RecordingCatalogMirror::RecordingCatalogMirror() = default;
RecordingCatalogMirror::~RecordingCatalogMirror() = default;

QCoro::Task<std::optional<JobContract>> RecordingCatalogMirror::jobContract(QString id)
{
    contractsAsked.append(id);
    while (holding)
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    const auto found = contracts.constFind(id);
    if (found == contracts.cend())
        co_return std::nullopt;
    // A copy: the held contract stays for the next ask.
    co_return std::optional<JobContract>(*found);
}

QCoro::Task<QStringList> RecordingCatalogMirror::requiredEnvVars(QString connectorID)
{
    connectorsAsked.append(connectorID);
    co_return requiredEnv.value(connectorID);
}

QCoro::Task<QList<Solution>> RecordingCatalogMirror::freshSnapshot()
{
    ++snapshots;
    // A copy: returning the member itself would move it out.
    QList<Solution> copy = solutions;
    co_return copy;
}

QCoro::Task<QList<Skill>> RecordingCatalogMirror::freshSkills()
{
    QList<Skill> copy = skills;
    co_return copy;
}

RecordingCatalogMirrorFactory::RecordingCatalogMirrorFactory() = default;
RecordingCatalogMirrorFactory::~RecordingCatalogMirrorFactory() = default;

std::shared_ptr<ICatalogMirror> RecordingCatalogMirrorFactory::make(const CatalogMirrorSetup& setup)
{
    calls.append(u"make " + setup.endpoint + u" | " + setup.cacheFolder);
    return mirror;
}

} // namespace quillmar::runtime::tests
