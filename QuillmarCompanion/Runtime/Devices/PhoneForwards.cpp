/*
 * Does the short local part of a phone's request and leaves the rest to other services. The launch
 * environment and the device link may disappear, so each is tested before use, and without them
 * the work continues in reduced form. The centres are copied into local shared pointers before
 * they are awaited, so they stay alive even if this object does not.
 */
#include "QuillmarCompanion/Runtime/Devices/PhoneForwards.h"

#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Ports/ILaunchEnvironment.h"
#include "QuillmarCompanion/Runtime/Support/AgentEnvironment.h"

#include "protocol/Messages/Payload.h"

#include "models/Catalog/AgentCatalog.h"

#include <QDir>

#include <algorithm>

namespace quillmar::runtime {

PhoneForwards::PhoneForwards(Deps deps)
    : m_launch(deps.launch),
      m_devices(deps.devices),
      m_preview(std::move(deps.preview)),
      m_tossbin(std::move(deps.tossbin))
{
}

QCoro::Task<QStringList> PhoneForwards::credentialAvailability()
{
    // A set, because two agents may share a variable and a mail setting may repeat one. Without a
    // launch environment the answer holds the mail names alone.
    QSet<QString> names;
    if (m_launch) {
        const AgentEnvironment environment = co_await m_launch->workerLaunchEnvironment();
        for (const AgentOption& option : AgentCatalog::allOptions()) {
            const std::optional<AgentCredential> credential = option.credential();
            if (!credential)
                continue;
            for (const QString& variable : credential->envVarNames()) {
                if (!environment.value(variable).isEmpty())
                    names.insert(variable);
            }
        }
    }
    const AgentEnvironment mail = co_await storedMailEnvironment();
    for (auto it = mail.cbegin(); it != mail.cend(); ++it)
        names.insert(it.key());
    QStringList sorted(names.cbegin(), names.cend());
    std::sort(sorted.begin(), sorted.end());
    co_return sorted;
}

QCoro::Task<void> PhoneForwards::forwardPreviewRequest(PreviewRequest request, DeviceReply reply,
                                                       async::CancellationToken stop)
{
    // The token counts only up to this point; it is not passed on, so a later stop does not reach
    // the preview centre from here.
    if (stop.isCancelled())
        co_return;
    const std::shared_ptr<IPreviewCentre> preview = m_preview;
    co_await preview->handle(std::move(request), std::move(reply));
}

QCoro::Task<void> PhoneForwards::answerTossbinPull(QUuid itemID, DeviceID device)
{
    const std::shared_ptr<ITossbinCentre> tossbin = m_tossbin;
    const QList<TossbinItem> items = tossbin->macItems();
    const auto found =
        std::find_if(items.cbegin(), items.cend(), [&](const TossbinItem& item) { return item.id == itemID; });
    // An unknown item, or one not held on this Mac, ends the pull without an answer.
    if (found == items.cend() || !found->onMac)
        co_return;
    const TossbinItem item = *found;
    const QString file = QDir(tossbin->folder()).filePath(item.name);
    // Peer to peer only to the phone that asked, while it is on the local network; the
    // channel itself leaves files under its minimum size to the ordinary path.
    bool sent = false;
    // False also covers a device link that is gone; the pull then continues below by item id.
    if (m_devices)
        sent = co_await m_devices->p2pSendTo(file, item.id, item.name, device);
    if (sent)
        co_return;
    Payload pull = Payload::TossbinPullCase{.itemID = itemID};
    co_await tossbin->handlePayload(std::move(pull));
}

QString PhoneForwards::startFailureSentence(const QString& reason)
{
    return u"Couldn't start it on this computer: " + reason + u'.';
}

} // namespace quillmar::runtime
