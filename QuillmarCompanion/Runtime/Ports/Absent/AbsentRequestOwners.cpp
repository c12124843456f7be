#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentRequestOwners.h"

#include "protocol/Messages/Payload.h"

#include "models/Plugins/PluginInstallFailure.h"

#include "models/Foundation/Error.h"

namespace quillmar::runtime {

namespace {

template <typename T>
QCoro::Task<T> notedAnswer(AbsentNotice& notice, T answer)
{
    notice.note();
    co_return answer;
}

QCoro::Task<void> notedOnly(AbsentNotice& notice)
{
    notice.note();
    co_return;
}

} // namespace

AbsentSpawnLaunch::AbsentSpawnLaunch()
    : m_notice(QStringLiteral("spawn"), QStringLiteral("no worker started"), QStringLiteral("the launch paths"))
{
}

QCoro::Task<void> AbsentSpawnLaunch::startInstallEval(InstallEvalStart)
{
    return notedOnly(m_notice);
}

void AbsentSpawnLaunch::scheduleAttachmentExpiry(QString)
{
    m_notice.note();
}

QCoro::Task<RuntimePlace> AbsentSpawnLaunch::decidePlace(RuntimePreference preference)
{
    return notedAnswer(m_notice, RuntimePlace{.stated = std::move(preference)});
}

QCoro::Task<bool> AbsentSpawnLaunch::launchPhoneSpawn(PhoneSpawn, RuntimePlace)
{
    return notedAnswer(m_notice, false);
}

QCoro::Task<void> AbsentSpawnLaunch::spawnLocalWorker(LocalSpawn)
{
    return notedOnly(m_notice);
}

QCoro::Task<bool> AbsentSpawnLaunch::spawnRemoteWorker(RemoteSpawn)
{
    return notedAnswer(m_notice, false);
}

QCoro::Task<bool> AbsentSpawnLaunch::createCloudServer(CloudServerSpawn)
{
    return notedAnswer(m_notice, false);
}

} // namespace quillmar::runtime
