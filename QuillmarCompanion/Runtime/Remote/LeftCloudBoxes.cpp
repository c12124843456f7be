// The cloud boxes no worker holds: a box whose worker did not start stays listed (and
// running) until the user terminates it; a termination that left the server or its firewall
// at the provider stays listed, says what is left and is tried again after a pause and at the
// next launch. A box leaves the list only once everything of it is gone.

#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Async/ClockTimer.h"
#include "models/Foundation/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <algorithm>

namespace quillmar::runtime {

namespace {

// The keys written here are the ones leftBoxOf reads, so both change together. The door key is
// left out for a box without one, which leftBoxOf reads back as no door.
QJsonObject leftBoxJSON(const RemoteCloudService::LeftCloudBox& box)
{
    QJsonObject object{{QStringLiteral("provider"), box.provider}, {QStringLiteral("instanceID"), box.instanceID},
                       {QStringLiteral("region"), box.region},     {QStringLiteral("label"), box.label},
                       {QStringLiteral("note"), box.note},         {QStringLiteral("ending"), box.ending}};
    if (box.door)
        object.insert(QStringLiteral("door"),
                      QJsonObject{{QStringLiteral("providerID"), box.door->providerID},
                                  {QStringLiteral("groupID"), box.door->groupID},
                                  {QStringLiteral("groupName"), box.door->groupName},
                                  {QStringLiteral("region"), box.door->region}});
    return object;
}

// None for an entry without a provider or an instance.
std::optional<RemoteCloudService::LeftCloudBox> leftBoxOf(const QJsonObject& object)
{
    // A missing or wrongly typed field reads as empty text or false instead of failing, so an
    // array entry that is no object at all comes in as an empty object and is turned away by the
    // check on provider and instance.
    RemoteCloudService::LeftCloudBox box;
    box.provider = object.value(u"provider").toString();
    box.instanceID = object.value(u"instanceID").toString();
    if (box.provider.isEmpty() || box.instanceID.isEmpty())
        return std::nullopt;
    box.region = object.value(u"region").toString();
    box.label = object.value(u"label").toString();
    box.note = object.value(u"note").toString();
    box.ending = object.value(u"ending").toBool();
    // A missing door reads as an empty object, and a door without a groupID counts as none.
    const QJsonObject door = object.value(u"door").toObject();
    if (!door.value(u"groupID").toString().isEmpty())
        box.door = CloudBoxDoor{door.value(u"providerID").toString(), door.value(u"groupID").toString(),
                                door.value(u"groupName").toString(), door.value(u"region").toString()};
    return box;
}

// Provider and instance ID together identify a box; region, label and door are not compared, so a
// box whose note or door changed is still the same one.
bool sameBox(const RemoteCloudService::LeftCloudBox& box, const QString& provider, const QString& instanceID)
{
    return box.provider == provider && box.instanceID == instanceID;
}

} // namespace

// A setting that is absent or is not a JSON array gives an empty list. Entries leftBoxOf refuses
// are dropped, and of two entries for one box the first wins. The list is set directly and not
// through storeLeftCloudBoxes, so loading leaves the stored text as it is.
void RemoteCloudService::loadLeftCloudBoxes()
{
    const QJsonArray stored =
        QJsonDocument::fromJson(m_deps.basics.defaults.stringValue(kLeftCloudBoxesKey.toString()).toUtf8()).array();
    QList<LeftCloudBox> boxes;
    for (const QJsonValue& entry : stored) {
        if (std::optional<LeftCloudBox> box = leftBoxOf(entry.toObject())) {
            const bool known = std::any_of(boxes.cbegin(), boxes.cend(), [&](const LeftCloudBox& held) {
                return sameBox(held, box->provider, box->instanceID);
            });
            if (!known)
                boxes.append(std::move(*box));
        }
    }
    m_leftCloudBoxes.set(std::move(boxes));
}

// A new box goes to the end of the list, while a known one is replaced in its place, so the order
// of the others does not change. Region, note and ending are always taken from the new record,
// even when empty.
void RemoteCloudService::keepLeftCloudBox(LeftCloudBox box)
{
    QList<LeftCloudBox> boxes = m_leftCloudBoxes.get();
    const auto found = std::find_if(boxes.begin(), boxes.end(), [&](const LeftCloudBox& held) {
        return sameBox(held, box.provider, box.instanceID);
    });
    if (found == boxes.end()) {
        boxes.append(std::move(box));
    } else {
        // What the box was made as stays; what is known of it now replaces the rest.
        if (box.label.isEmpty())
            box.label = found->label;
        // A caller that knows no door must not wipe a recorded one: the later retry and sweep pass
        // box.door on to the termination, and without it they would go without the firewall group.
        if (!box.door)
            box.door = found->door;
        *found = std::move(box);
    }
    storeLeftCloudBoxes(std::move(boxes));
}

void RemoteCloudService::forgetLeftCloudBox(const QString& provider, const QString& instanceID)
{
    QList<LeftCloudBox> boxes = m_leftCloudBoxes.get();
    // For a box that is not listed nothing was removed, so the setting is neither written nor the
    // list set again.
    if (boxes.removeIf([&](const LeftCloudBox& held) { return sameBox(held, provider, instanceID); }) == 0)
        return;
    storeLeftCloudBoxes(std::move(boxes));
}

// Every change to the list after loading goes through here, which keeps the setting and the list
// in step. The JSON has to be built first, since the boxes are moved into the list at the end.
void RemoteCloudService::storeLeftCloudBoxes(QList<LeftCloudBox> boxes)
{
    QJsonArray stored;
    for (const LeftCloudBox& held : boxes)
        stored.append(leftBoxJSON(held));
    if (stored.isEmpty())
        m_deps.basics.defaults.remove(kLeftCloudBoxesKey.toString());
    else
        m_deps.basics.defaults.setString(kLeftCloudBoxesKey.toString(),
                                         QString::fromUtf8(QJsonDocument(stored).toJson(QJsonDocument::Compact)));
    m_leftCloudBoxes.set(std::move(boxes));
}

// Gives a copy, not a pointer into the list, so a coroutine can hold the result across a wait
// while the list changes under it.
std::optional<RemoteCloudService::LeftCloudBox> RemoteCloudService::leftCloudBox(const QString& provider,
                                                                              const QString& instanceID) const
{
    const auto& boxes = leftCloudBoxes();
    const auto found = std::find_if(boxes.cbegin(), boxes.cend(),
                                    [&](const LeftCloudBox& held) { return sameBox(held, provider, instanceID); });
    return found == boxes.cend() ? std::nullopt : std::optional<LeftCloudBox>(*found);
}

void RemoteCloudService::noteUnfinishedTermination(const QString& provider, const QString& instanceID,
                                                   const QString& region, const std::optional<CloudBoxDoor>& door,
                                                   const QString& sentence)
{
    // The empty label lets keepLeftCloudBox retain the one already recorded: a box listed as
    // "web-1" stays "web-1". The true at the end sets ending, which turns a box that was waiting
    // for the user into one the retry and the sweep act on.
    keepLeftCloudBox(LeftCloudBox{provider, instanceID, region, door, QString(), sentence, true});
    // One pending retry per box: a retry that fails again leaves it to the next launch.
    if (m_deps.launch && !m_leftBoxRetries.contains(provider + u'/' + instanceID))
        m_deps.launch(QStringLiteral("left cloud box retry"),
                      retryLeftCloudBoxLater(QPointer<RemoteCloudService>(this), provider, instanceID));
}

// Static, with a QPointer in place of this, because the service may be destroyed during the
// two-minute wait; self is tested again after each wait before it is used.
QCoro::Task<void> RemoteCloudService::retryLeftCloudBoxLater(QPointer<RemoteCloudService> self, QString provider,
                                                             QString instanceID)
{
    if (!self)
        co_return;
    co_await async::sleepFor(self->m_deps.basics.clock, kLeftBoxRetryDelay);
    if (!self)
        co_return;
    // Looked up only after the wait: the box may have been forgotten meanwhile, or replaced by a
    // record that is no longer ending, and then there is nothing to retry.
    const std::optional<LeftCloudBox> found = self->leftCloudBox(provider, instanceID);
    if (!found || !found->ending)
        co_return;
    const LeftCloudBox box = *found;
    const QString key = provider + u'/' + instanceID;
    // While the key is in the set, noteUnfinishedTermination launches no further retry for this
    // box. It is taken out once the attempt is over.
    self->m_leftBoxRetries.insert(key);
    (void)co_await self->terminateCloudBox(box.provider, box.instanceID, box.region, box.door);
    if (self)
        self->m_leftBoxRetries.remove(key);
}

QCoro::Task<std::optional<QString>> RemoteCloudService::terminateLeftCloudBox(QString provider, QString instanceID)
{
    // A box that is not listed gives none, the same answer as one that is entirely gone, so a
    // second request after a finished one reports no trouble.
    const std::optional<LeftCloudBox> found = leftCloudBox(provider, instanceID);
    if (!found)
        co_return std::nullopt;
    const LeftCloudBox box = *found;
    const QPointer<RemoteCloudService> self(this);
    std::optional<QString> sentence = co_await terminateCloudBox(box.provider, box.instanceID, box.region, box.door);
    // No worker was deleted here: the sentence starts with what is left.
    const QString workerPart = QStringLiteral("Deleted the worker, but ");
    // For example, "Deleted the worker, but the firewall is still there." becomes "The firewall is
    // still there.", which is shown and returned. A sentence with another beginning is returned
    // unchanged.
    if (self && sentence && sentence->startsWith(workerPart)) {
        QString left = sentence->sliced(workerPart.size());
        left[0] = left.at(0).toUpper();
        sentence = left;
        setStatus(left);
        // The termination may have taken the box off the list, and keepLeftCloudBox would add it
        // again, so only a box still listed gets the new note.
        if (leftCloudBox(box.provider, box.instanceID)) {
            LeftCloudBox updated = box;
            updated.note = left;
            keepLeftCloudBox(std::move(updated));
        }
    }
    co_return sentence;
}

QCoro::Task<void> RemoteCloudService::sweepLeftCloudBoxes()
{
    const QPointer<RemoteCloudService> self(this);
    // A copy, because terminations can change the list while the loop is waiting. The boxes are
    // handled one after another, and one that fails does not stop the rest.
    const QList<LeftCloudBox> boxes = leftCloudBoxes();
    for (const LeftCloudBox& box : boxes) {
        if (!box.ending)
            continue;
        (void)co_await terminateCloudBox(box.provider, box.instanceID, box.region, box.door);
        // The next round would call a member function, so the loop must end here once the service
        // is gone.
        if (!self)
            co_return;
    }
}

} // namespace quillmar::runtime
