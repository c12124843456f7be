// The tag gateway's start at start-up, its discovery file, and what happens to both when the
// application quits.

#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"

#include "QuillmarCompanion/Runtime/Gateways/TagInstall.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Ports/IKnowledgeCurationFactory.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"

#include "models/Foundation/Error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::runtime {

using gateways::ClaudeTagGateway;

bool GatewayService::tagDiscoveryFolderIsPrivate() const
{
    // Made 0700 without following a link at its place; then it must be a folder of this user's
    // that no one else may enter, or the token is not written into it.
    const QByteArray folder = QFile::encodeName(TagInstall::tagFolder(tagHome()));
    (void)QDir().mkpath(QString::fromLocal8Bit(folder));
    const int handle = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0)
        return false;
    (void)::fchmod(handle, 0700);
    struct stat info {};
    const bool ok = ::fstat(handle, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()
                    && (info.st_mode & 07777) == 0700;
    ::close(handle);
    return ok;
}

void GatewayService::removeTagGatewayDiscovery(const QString& home, const std::weak_ptr<ClaudeTagGateway>& gateway)
{
    TagInstall::removeTagGatewayDiscovery(home);
    if (const std::shared_ptr<ClaudeTagGateway> held = gateway.lock())
        held->detach();
}

void GatewayService::watchTagQuit()
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || m_tagQuitWatched)
        return;
    m_tagQuitWatched = true;
    // Holds the gateway weakly.
    const std::weak_ptr<ClaudeTagGateway> gateway = m_tagGateway;
    connect(application, &QCoreApplication::aboutToQuit, application,
            [home = tagHome(), gateway] { removeTagGatewayDiscovery(home, gateway); });
}

void GatewayService::prepareTagGateway()
{
    if (!m_tagHookInstall)
        m_tagHookInstall = std::make_shared<TagHookInstall>(tagHome());
}

QCoro::Task<void> GatewayService::startTagGateway()
{
    QPointer<GatewayService> self(this);
    const QString home = tagHome();
    if (const std::shared_ptr<TagHookInstall> install = m_tagHookInstall) {
        co_await install->finished();
        if (!self)
            co_return;
    } else {
        TagInstall::installTagHooks(home);
    }
    const QString token = tagGatewayToken();
    const Clock& clock = m_tagDeps.clock ? *m_tagDeps.clock : SystemClock::shared();
    m_tagGateway = std::make_shared<ClaudeTagGateway>(token, kTagHookDeadline, clock);
    // Each call is taken up by the main thread's loop once the gateway has returned, so that a
    // request answered at once is already held; nothing runs once the runtime is gone.
    m_tagGateway->setOnHookApproval([this](const ClaudeTagGateway::TagHookRequest& hook) {
        QMetaObject::invokeMethod(
            this,
            [this, hook] {
                auto handling = handleTagHook(hook);
                Q_UNUSED(handling);
            },
            Qt::QueuedConnection);
    });
    m_tagGateway->setOnSessionStop([this](const ClaudeTagGateway::TagStopEvent& stop) {
        QMetaObject::invokeMethod(
            this,
            [this, stop] {
                auto handling = handleTagStop(stop);
                Q_UNUSED(handling);
            },
            Qt::QueuedConnection);
    });
    // The chat commands of tagged sessions (TagCommands.cpp).
    wireTagCommands();

    IStatusLine& status = *m_tagDeps.status;
    try {
        const quint16 port = m_tagGateway->start();
        if (!tagDiscoveryFolderIsPrivate() || !TagInstall::writeTagGatewayDiscovery(home, port, token))
            status.setStatusMessage(kDiscoveryFailedText);
        status.setStatusMessage(u"Tag gateway on 127.0.0.1:" + QString::number(port));
    } catch (const std::exception& error) {
        status.setStatusMessage(u"Tag gateway failed to start: " + messageOf(error));
    }
    watchTagQuit();
    co_return;
}

} // namespace quillmar::runtime
