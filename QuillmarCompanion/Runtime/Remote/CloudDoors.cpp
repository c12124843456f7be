// The SSH doors of doorless cloud boxes: the open set and its setting, sealing, reopening for
// 15 minutes with the timed reseal, the start-up seal of doors left open, and the termination
// of a box with its key material and door group.

#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"

#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Remote/SpawnKeys.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "adapters/Cloud/CloudDoorError.h"
#include "adapters/Cloud/CloudHostDoorman.h"
#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Workers/Worker.h"
#include "models/Workers/WorkerEvent.h"

#include <QFile>
#include <QPointer>

#include <algorithm>

namespace quillmar::runtime {

namespace {

// Worker metadata is outside text: a door or box is named only by plain identifiers (an
// instance ID becomes part of a request path at some providers, and of a key file's name).
bool cloudDoorsPlainIdentifier(const QString& text, bool mayBeEmpty)
{
    // Both callers pass true for the region alone, so a missing region is accepted while an empty
    // provider, instance, group or name is refused.
    if (text.isEmpty())
        return mayBeEmpty;
    if (text.size() > 128)
        return false;
    // The allowed set is ASCII by design of the ranges: "eu-west_1.a" passes, while "eu/west", a
    // space or an accented letter fails the whole text.
    return std::all_of(text.cbegin(), text.cend(), [](QChar character) {
        const char16_t unit = character.unicode();
        return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') || (unit >= u'0' && unit <= u'9')
               || unit == u'-' || unit == u'_' || unit == u'.';
    });
}

// Removes the staged file only; the keychain copy is not touched here. An ID for which SpawnKeys
// gives no path is a no-op, and so is a file that is already gone, since the result of the removal
// is ignored.
void cloudDoorsRemoveKeyFile(const QString& instanceID)
{
    if (const std::optional<QString> path = SpawnKeys::cloudKeyPath(instanceID))
        QFile::remove(*path);
}


} // namespace

QString RemoteCloudService::boxSecretAccount(const QString& instanceID)
{
    // Built from the instance ID alone, so termination can find the keychain item without any
    // other record of the box.
    return u"quillmar.box." + instanceID;
}

void RemoteCloudService::setStatus(const QString& sentence)
{
    if (m_deps.status.isBound())
        m_deps.status->setStatusMessage(sentence);
}

std::optional<QString> RemoteCloudService::currentStatus() const
{
    // No value means that no status is bound, which differs from a bound status holding an empty
    // sentence.
    if (!m_deps.status.isBound())
        return std::nullopt;
    return m_deps.status->statusMessage();
}

// The sentence is taken by value because the coroutine may suspend and outlive the caller's
// string. A failure ends in the log and is not rethrown: by the time this is awaited the door has
// already changed, and a lost notice must not make that change look failed.
QCoro::Task<void> RemoteCloudService::publishCloudNotice(QString sentence)
{
    if (!m_deps.events.isBound())
        co_return;
    // The notice belongs to no worker: it gets an id of its own.
    try {
        (void)co_await m_deps.events->publishNew(WorkerID::random(), WorkerEventKind::unknown(sentence),
                                                 m_deps.basics.clock.now());
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"cloud: the door notice was not published: " + messageOf(error);
    }
}

// --- The listed boxes and the open set.

std::optional<RemoteCloudService::SealedCloudBox> RemoteCloudService::sealedCloudBox(const Worker& worker) const
{
    // Turns a worker's metadata into a box only if provider, instance, door group and door name
    // are all present and plain. Whatever fails simply gives no box, so the worker is left out of
    // the door operations.
    if (!worker.metadata)
        return std::nullopt;
    const StringMap& metadata = *worker.metadata;
    const auto provider = metadata.constFind(CloudWorkerKeys::kProvider.toString());
    const auto instance = metadata.constFind(CloudWorkerKeys::kInstanceID.toString());
    const auto group = metadata.constFind(CloudWorkerKeys::kDoorGroup.toString());
    const auto name = metadata.constFind(CloudWorkerKeys::kDoorName.toString());
    if (provider == metadata.cend() || instance == metadata.cend() || group == metadata.cend()
        || name == metadata.cend())
        return std::nullopt;
    // The region is read with value(), so a missing key becomes an empty string and passes the
    // check below; the other four must exist.
    const QString region = metadata.value(CloudWorkerKeys::kRegion.toString());
    if (!cloudDoorsPlainIdentifier(*provider, false) || !cloudDoorsPlainIdentifier(*instance, false)
        || !cloudDoorsPlainIdentifier(*group, false) || !cloudDoorsPlainIdentifier(*name, false)
        || !cloudDoorsPlainIdentifier(region, true))
        return std::nullopt;
    // isOpen is a copy of the open set's answer at this moment. It does not follow later changes,
    // so a box kept across a suspension may carry an old value.
    return SealedCloudBox{worker.containerName(), *instance, CloudBoxDoor{*provider, *group, *name, region},
                          m_openCloudDoorGroups->contains(*group)};
}

QList<RemoteCloudService::SealedCloudBox> RemoteCloudService::workerCloudBoxes() const
{
    QList<SealedCloudBox> boxes;
    if (!m_deps.fleet.isBound())
        return boxes;
    for (const Worker& worker : m_deps.fleet->directory().workers()) {
        if (std::optional<SealedCloudBox> box = sealedCloudBox(worker))
            boxes.append(std::move(*box));
    }
    return boxes;
}

// The one place here that changes the open set, and it keeps three things in step: the pending
// timed reseal of the group, the set itself and the stored setting. The group ID is the key of all
// three, not the group name.
void RemoteCloudService::setCloudDoorOpen(const QString& groupID, bool isOpen)
{
    // A pending reseal is dropped whether the door opens or closes: after closing it has nothing
    // to do, and after opening the caller schedules a new one with a full wait.
    if (const auto pending = m_cloudDoorSealTasks.constFind(groupID); pending != m_cloudDoorSealTasks.cend()) {
        // The source is copied out first because removing the entry ends the life of what the
        // iterator points to. The entry goes before the cancel, so code that reacts to the cancel
        // already finds the map without it.
        const async::CancellationSource source = pending->source;
        m_cloudDoorSealTasks.remove(groupID);
        source.cancel();
    }
    if (m_openCloudDoorGroups->contains(groupID) != isOpen) {
        m_openCloudDoorGroups.edit([&](QSet<QString>& groups) {
            if (isOpen)
                groups.insert(groupID);
            else
                groups.remove(groupID);
        });
    }
    // A QSet has no fixed order, so the list is sorted to store the same set the same way: {b, a}
    // and {a, b} are both written as a, b.
    QStringList sorted(m_openCloudDoorGroups->cbegin(), m_openCloudDoorGroups->cend());
    sorted.sort();
    m_deps.basics.defaults.setStringList(kOpenCloudBoxDoorsKey.toString(), sorted);
}

// --- Sealing, shutting and reopening.

QCoro::Task<QString> RemoteCloudService::sealCloudBoxDoor(CloudBoxDoor door,
                                                         std::shared_ptr<const cloud::CloudHostProvider> client,
                                                         QString instanceID)
{
    // The service may be destroyed while a call is suspended, so members are touched after an
    // await only once this pointer has been checked. The shared client in the coroutine's own
    // parameters keeps the doorman alive meanwhile.
    const QPointer<RemoteCloudService> self(this);
    const cloud::CloudHostDoorman* doorman = client ? client->doorman() : nullptr;
    cloud::CloudDoorSeal seal;
    try {
        // Thrown inside the try so that a missing client or a provider without a doorman takes the
        // same path as a refused call: logged, answered with a sentence, and the open set left as
        // it was.
        if (!doorman)
            throw Error(0, QStringLiteral("this provider has no firewall door."));
        seal = co_await doorman->sealDoor(door);
    } catch (const std::exception& error) {
        const QString reason = messageOf(error);
        qCCritical(lcRuntime).noquote() << u"seal failed on " + loggable(door.groupName) + u": " + reason;
        // The open set is not touched: a door that may still admit this computer stays listed.
        co_return u"The server is running, but Quillmar couldn’t close its SSH door (" + door.groupName + u"): "
            + reason + u" It is still open to this computer’s address — close port 22 on that group in the "
                       u"console, or delete the server.";
    }
    if (!self)
        co_return QString();
    // Reached only after the provider confirmed the seal. This also cancels a timed reseal still
    // waiting for the group. The staged key file goes too, as reopening stages it again from the
    // keychain.
    setCloudDoorOpen(door.groupID, false);
    cloudDoorsRemoveKeyFile(instanceID);
    // Counts inbound sources that Quillmar did not open and so did not revoke. The door counts as
    // closed either way; only the sentence differs: 0 reports no inbound ports, 1 gives "1 other
    // inbound source", 2 gives "2 other inbound sources".
    const int left = seal.leftBehind;
    QString sentence;
    if (left == 0)
        sentence = u"The server has no inbound ports: port 22 is closed on " + door.groupName
                   + u" and nothing else was ever open. Its worker reaches this computer by dialling out.";
    else
        sentence = u"Closed port 22 on " + door.groupName + u", but " + QString::number(left) + u" other inbound source"
                   + (left == 1 ? QString() : QStringLiteral("s"))
                   + u" on that group Quillmar didn’t open are still there, so the server is not doorless.";
    QStringList revoked;
    for (const reachability::SSHIngressRule& rule : seal.revoked)
        revoked.append(rule.cidr);
    qCInfo(lcRuntime).noquote() << u"sealed door " + loggable(door.groupName) + u": revoked " + revoked.join(u' ')
                                       + u", left " + QString::number(left);
    // Nothing after this await uses the service, only the sentence in this coroutine's frame, so
    // no further check of the pointer is needed.
    co_await publishCloudNotice(sentence);
    co_return sentence;
}

QCoro::Task<void> RemoteCloudService::shutCloudBoxDoor(SealedCloudBox box)
{
    const QPointer<RemoteCloudService> self(this);
    const std::shared_ptr<const cloud::CloudHostProvider> client = co_await cloudHostProvider(box.door.providerID);
    if (!self)
        co_return;
    // Without a doorman nothing can be revoked, so the group stays in the open set and the user is
    // told that the door still admits this computer.
    if (!client || !client->doorman()) {
        setStatus(u"Quillmar no longer has credentials for " + providerDisplayName(box.door.providerID)
                  + u", so it couldn’t shut " + box.door.groupName + u". It is still open to this computer’s address.");
        co_return;
    }
    // Failure comes back as a sentence and not as an exception, so the status shows either outcome
    // through the same line.
    const QString sentence = co_await sealCloudBoxDoor(box.door, client, box.instanceID);
    if (self)
        setStatus(sentence);
}

// Does the checks that can fail harmlessly first: credentials, then this computer's address. The
// firewall changes only at reopenDoor, so an earlier false means nothing was opened. True means
// the door is open, even if the key or the box's address could not be obtained.
QCoro::Task<bool> RemoteCloudService::reopenCloudBoxDoor(SealedCloudBox box)
{
    const QPointer<RemoteCloudService> self(this);
    const CloudBoxDoor door = box.door;
    const std::shared_ptr<const cloud::CloudHostProvider> client = co_await cloudHostProvider(door.providerID);
    if (!self)
        co_return false;
    if (!client || !client->doorman()) {
        setStatus(u"Quillmar no longer has credentials for " + providerDisplayName(door.providerID)
                  + u", so it can’t reopen " + door.groupName + u". Add the rule to port 22 in the console if you need in.");
        co_return false;
    }
    const std::optional<QString> address = co_await publicAddress();
    if (!self)
        co_return false;
    if (!address) {
        setStatus(QStringLiteral("Quillmar couldn’t work out this computer’s own public address, and the door only ever "
                                 "opens to exactly that. Nothing was changed."));
        co_return false;
    }
    // A /32 fixes all 32 bits of an IPv4 address, so the rule matches exactly one host.
    const QString cidr = *address + u"/32";
    try {
        co_await client->doorman()->reopenDoor(door, cidr, machineLabel());
    } catch (const std::exception& error) {
        // The exception may arrive after a suspension, so the service is checked even on the way
        // out. The open set is unchanged, as the provider did not confirm the rule.
        if (self)
            setStatus(u"Couldn’t reopen " + door.groupName + u": " + messageOf(error));
        co_return false;
    }
    if (!self)
        co_return false;
    // Recorded as soon as the provider accepts the rule and before the slower steps below, because
    // the open set is what the start-up seal goes by. An earlier timer for this group is cancelled
    // here and replaced by the scheduling at the end.
    setCloudDoorOpen(door.groupID, true);

    // The key: the keychain copy, staged owner-only for the user's ssh.
    std::optional<QString> keyPath;
    // Held as a local shared pointer, so the vault lives through the await even if the service
    // does not.
    const std::shared_ptr<ICredentialVault> vault = m_deps.vault.shared();
    const std::optional<QString> keyText = co_await vault->boxSecret(box.instanceID);
    if (!self)
        co_return false;
    if (keyText) {
        if (const std::optional<QString> path = SpawnKeys::cloudKeyPath(box.instanceID)) {
            try {
                SpawnKeys::stageCloudKeyFile(*keyText, *path);
                // Set only after staging succeeded, so the sentence built below never names a key
                // file that was not written.
                keyPath = path;
            } catch (const std::exception& error) {
                qCWarning(lcRuntime).noquote() << u"cloud: the box key was not staged: " + messageOf(error);
            }
        }
    }
    // The door is already open, so a failed lookup is no reason to stop: it costs only the
    // ready-made ssh command.
    std::optional<cloud::CloudInstance> described;
    try {
        described = co_await client->describe(box.instanceID, door.region);
    } catch (const std::exception&) {
        described.reset();
    }
    if (!self)
        co_return false;

    const qint64 minutes = std::chrono::duration_cast<std::chrono::minutes>(kDoorReopenTime).count();
    QString sentence = u"Opened " + box.workerName + u"’s SSH door to " + *address + u" for " + QString::number(minutes)
                       + u" minutes.";
    // Published before the key path and login are appended, so the notice carries the plain fact
    // and only the status below carries the command.
    co_await publishCloudNotice(sentence);
    if (!self)
        co_return false;
    qCInfo(lcRuntime).noquote() << u"reopened door " + loggable(door.groupName) + u" to " + *address + u"/32 for "
                                       + QString::number(minutes) + u" minutes";
    const QString noKey = QStringLiteral(" Quillmar doesn’t have that box’s private key any more, so the open door "
                                         "admits nobody it can be — you’ll need your own key on that box.");
    // There are three endings: with key and address the full ssh command, with the key alone its
    // path, and without a key the noKey text, whether or not the address is known.
    const bool hasAddress = described && described->ipv4 && !described->ipv4->isEmpty();
    if (hasAddress && keyPath)
        sentence += u" ssh -i " + *keyPath + u' ' + described->username + u'@' + *described->ipv4;
    else if (keyPath)
        sentence += u" Quillmar couldn’t read the box’s address back, so it can’t print the command — its key is at "
                    + *keyPath + u'.';
    else
        sentence += noKey;
    setStatus(sentence);
    // The wait starts here, after the lookup and the notice, so the door is open slightly longer
    // than the stated minutes. It must follow setCloudDoorOpen, which would cancel a timer
    // scheduled earlier.
    scheduleDoorReseal(box);
    co_return true;
}

void RemoteCloudService::scheduleDoorReseal(const SealedCloudBox& box)
{
    // Keeps at most one timer per group: the older one is removed and cancelled before the new one
    // is stored, in the same order as in setCloudDoorOpen.
    if (const auto pending = m_cloudDoorSealTasks.constFind(box.door.groupID); pending != m_cloudDoorSealTasks.cend()) {
        const async::CancellationSource source = pending->source;
        m_cloudDoorSealTasks.remove(box.door.groupID);
        source.cancel();
    }
    // Without a launcher no timer can run. The group remains in the open set, so an explicit shut
    // or the start-up seal can still close it.
    if (!m_deps.launch) {
        qCWarning(lcRuntime).noquote() << u"cloud: no timed reseal of " + loggable(box.door.groupName)
                                              + u": nothing runs unawaited tasks";
        return;
    }
    // The serial tells one timer from its successor for the same group. If timer 5 wakes when the
    // map already holds 6, the numbers differ and 5 leaves the entry of 6 in place.
    DoorReseal reseal{++m_nextResealSerial, async::CancellationSource()};
    m_cloudDoorSealTasks.insert(box.door.groupID, reseal);
    // The task is not awaited, so it gets a guarded pointer and its own copy of the box instead of
    // relying on this call's arguments.
    m_deps.launch(QStringLiteral("door reseal"),
                  resealLater(QPointer<RemoteCloudService>(this), box, reseal.serial, reseal.source.token()));
}

QCoro::Task<void> RemoteCloudService::resealLater(QPointer<RemoteCloudService> self, SealedCloudBox box, quint64 serial,
                                                  async::CancellationToken token)
{
    if (!self)
        co_return;
    const Clock& clock = self->m_deps.basics.clock;
    try {
        // Cancelling the token ends the sleep with an exception, which is the normal end of a
        // replaced timer and is therefore not logged.
        co_await async::sleepFor(clock, kDoorReopenTime, token);
    } catch (const std::exception&) {
        co_return;
    }
    // Checked again because the cancel can come after the sleep has finished but before this
    // coroutine resumes.
    if (!self || token.isCancelled())
        co_return;
    // This reseal is running now: it is no longer pending, whatever the seal answers.
    if (const auto pending = self->m_cloudDoorSealTasks.constFind(box.door.groupID);
        pending != self->m_cloudDoorSealTasks.cend() && pending->serial == serial)
        self->m_cloudDoorSealTasks.remove(box.door.groupID);
    // The timer's own entry is gone by now. Otherwise setCloudDoorOpen, called at the end of a
    // successful seal, would find it and cancel the run that is doing the sealing.
    co_await self->shutCloudBoxDoor(std::move(box));
}

QCoro::Task<void> RemoteCloudService::sealOpenDoorsAtStartup()
{
    const QPointer<RemoteCloudService> self(this);
    // Taken once as a copy before the first await, so changes to the fleet or the open set during
    // the loop do not disturb the iteration. The doors are sealed one after another.
    const QList<SealedCloudBox> boxes = workerCloudBoxes();
    for (const SealedCloudBox& box : boxes) {
        if (!box.isOpen)
            continue;
        const std::shared_ptr<const cloud::CloudHostProvider> client = co_await cloudHostProvider(box.door.providerID);
        if (!self)
            co_return;
        // Skipped without a status message. The group stays in the open set, so it is not mistaken
        // for a sealed one.
        if (!client || !client->doorman())
            continue;
        const QString sentence = co_await sealCloudBoxDoor(box.door, client, box.instanceID);
        if (!self)
            co_return;
        // Not shown as status: a successful seal has already published its notice, and a failed
        // one is in the log.
        Q_UNUSED(sentence);
    }
}

// --- Termination.

QCoro::Task<std::optional<QString>> RemoteCloudService::terminateCloudBox(QString provider, QString instanceID,
                                                                          std::optional<QString> region,
                                                                          std::optional<CloudBoxDoor> door)
{
    // The answer is empty when nothing is left to report, and otherwise the sentence for the user.
    // It is also empty when the service goes away midway, so empty alone does not prove that
    // everything was deleted.
    const QPointer<RemoteCloudService> self(this);
    // Checked before the ID reaches a provider request or a key file name. On failure nothing is
    // sent and no key is removed.
    if (!cloudDoorsPlainIdentifier(provider, false) || !cloudDoorsPlainIdentifier(instanceID, false)
        || !cloudDoorsPlainIdentifier(region.value_or(QString()), true)) {
        const QString sentence = QStringLiteral("Deleted the worker, but its cloud server’s record isn’t usable, so "
                                                "Quillmar didn’t terminate anything — check the provider’s console.");
        setStatus(sentence);
        co_return sentence;
    }
    const std::shared_ptr<const cloud::CloudHostProvider> client = co_await cloudHostProvider(provider);
    if (!self)
        co_return std::nullopt;
    // The server may still be running, so its key and door records are kept and only the sentence
    // tells the user where to finish.
    if (!client) {
        QString sentence;
        if (provider == u"hetzner")
            sentence = u"Deleted the worker, but Quillmar no longer has a Hetzner token — server " + instanceID
                       + u" is still running. Delete it in the console.";
        else if (provider == u"aws")
            sentence = u"Deleted the worker, but Quillmar no longer has AWS keys — instance " + instanceID
                       + u" is still running. Terminate it in the console.";
        else
            sentence = u"Deleted the worker, but Quillmar can’t terminate servers at “" + provider + u"” — " + instanceID
                       + u" may still be running.";
        setStatus(sentence);
        co_return sentence;
    }
    // A missing and an empty region are treated alike: both fall back to the region of the
    // client's default spec.
    const QString usedRegion =
        region && !region->isEmpty() ? *region : client->defaultSpec(QStringLiteral("x")).region;
    std::optional<QString> leftBehind;
    try {
        // There are three outcomes. Success goes on with nothing left behind; a CloudDoorError
        // means the server is gone but its firewall is not, so the clean-up below still runs; any
        // other exception means the server was not terminated, so the method returns with the key
        // intact. The CloudDoorError handler must stay first for this distinction.
        co_await client->destroy(instanceID, usedRegion);
    } catch (const cloud::CloudDoorError& error) {
        // The server is gone; its firewall is not yet.
        if (error.code() == cloud::CloudDoorErrorCode::stillInUse)
            leftBehind = u"Terminated the server, but its " + error.text()
                         + u" is still attached, so it wasn’t deleted yet — Quillmar tries again later.";
        else
            leftBehind = u"Terminated the server, but not all of it is gone: " + messageOf(error)
                         + u" Quillmar tries again later.";
    } catch (const std::exception& error) {
        const QString sentence = u"Deleted the worker, but " + provider + u" refused to terminate " + instanceID + u": "
                                 + messageOf(error);
        if (self) {
            setStatus(sentence);
            // A box already listed stays listed, saying why it is still there.
            if (const std::optional<LeftCloudBox> listed = leftCloudBox(provider, instanceID))
                keepLeftCloudBox(LeftCloudBox{provider, instanceID, region.value_or(QString()), door, QString(),
                                              sentence, listed->ending});
        }
        co_return sentence;
    }
    if (!self)
        co_return std::nullopt;
    qCInfo(lcRuntime).noquote() << u"terminated cloud instance " + instanceID + u" at " + provider;
    // Deleted only once the server is gone, since until then the key may be the way into it. The
    // result is ignored, so an item that is missing or cannot be deleted does not stop the rest.
    const keychain::KeychainStatus deleted =
        co_await keychain::deleteItem(networking::CompanionIdentityStore::service, boxSecretAccount(instanceID));
    Q_UNUSED(deleted);
    if (!self)
        co_return std::nullopt;
    cloudDoorsRemoveKeyFile(instanceID);
    // Skipped when destroy already reported leftovers, so that its sentence is kept and the group
    // is not tried again at once.
    if (!leftBehind && door && client->doorman()) {
        // A copy gets the region filled in, while the original door is what
        // noteUnfinishedTermination records. For a door without a region, the group is looked for
        // where the server was.
        CloudBoxDoor target = *door;
        if (target.region.isEmpty())
            target.region = usedRegion;
        // The doorman is a bare pointer owned by the client, which this coroutine's local shared
        // pointer keeps alive until the call ends.
        leftBehind = co_await deleteCloudDoorGroup(std::move(target), client->doorman());
        if (!self)
            co_return leftBehind;
    }
    // Listed until everything of it is gone.
    if (leftBehind) {
        setStatus(*leftBehind);
        noteUnfinishedTermination(provider, instanceID, region.value_or(QString()), door, *leftBehind);
    } else {
        forgetLeftCloudBox(provider, instanceID);
    }
    co_return leftBehind;
}

QCoro::Task<std::optional<QString>> RemoteCloudService::deleteCloudDoorGroup(CloudBoxDoor door,
                                                                            const cloud::CloudHostDoorman* doorman)
{
    const QPointer<RemoteCloudService> self(this);
    // Done before the deletion and regardless of its result: the server is gone, so a waiting
    // reseal must not try to shut a door that no longer leads anywhere.
    setCloudDoorOpen(door.groupID, false);
    QString sentence;
    try {
        co_await doorman->discardDoor(door);
        qCInfo(lcRuntime).noquote() << u"deleted door group " + loggable(door.groupName);
        co_return std::nullopt;
    } catch (const cloud::CloudDoorError& error) {
        // The group cannot be deleted while it is still attached, which passes once the instance
        // has finished terminating, so this case gets its own wording instead of a plain failure.
        if (error.code() == cloud::CloudDoorErrorCode::stillInUse)
            sentence = u"Terminated the server. Its firewall group " + door.groupName
                       + u" is empty but still attached — the provider releases it a minute after the instance "
                         u"finishes terminating, so delete it then if you want it gone.";
        else
            sentence = u"Terminated the server, but its firewall group " + door.groupName + u" couldn’t be deleted: "
                       + messageOf(error);
    } catch (const std::exception& error) {
        sentence = u"Terminated the server, but its firewall group " + door.groupName + u" couldn’t be deleted: "
                   + messageOf(error);
    }
    if (self)
        setStatus(sentence);
    co_return sentence;
}

} // namespace quillmar::runtime
