/*
 * Keeps a folder of files on this computer in step with a paired device. The folder on disk is the
 * source: a change to it is followed by a rescan that rebuilds the local item list, and then by an
 * announcement that sends that list to the device. Payloads from the device come in through one
 * handler, which replaces the device's list, feeds incoming transfers, starts sends on request and
 * settles receipts. Items are named by id between the two sides, so the ids are kept per file name
 * across rescans.
 */
#include "QuillmarCompanion/Runtime/Tossbin/TossbinCenter.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "protocol/Messages/Payload.h"


#include "models/Foundation/Clock.h"

#include <QDir>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace quillmar::runtime {

namespace {

constexpr QStringView kFolderUnderSupport = u"Quillmar/Tossbin";
constexpr QStringView kEmptyName = u"file";

} // namespace

QString TossbinCenter::folderUnder(const QString& root)
{
    return QDir(root).filePath(kFolderUnderSupport.toString());
}

TossbinCenter::TossbinCenter(Deps deps, QObject* parent)
    : QObject(parent), m_deps(std::move(deps)), m_folder(m_deps.folder)
{
    // A failure is only logged, and the centre still comes up and lists what it can.
    if (!m_folder.prepare())
        qCWarning(lcRuntime).noquote() << u"tossbin: the folder " + m_folder.partialPath() + u" could not be made";
    rescan();
}

TossbinCenter::~TossbinCenter()
{
    // Sleeping status timers end now; tasks still waiting on a send find the centre gone.
    m_tasks.cancelAll();
}

// Newest first. The sort is stable, so items with equal times keep their order, with this
// computer's ahead of the device's.
QList<TossbinItem> TossbinCenter::allItems() const
{
    QList<TossbinItem> items = m_macItems.get() + m_deviceItems.get();
    std::stable_sort(items.begin(), items.end(),
                     [](const TossbinItem& a, const TossbinItem& b) { return b.addedAt < a.addedAt; });
    return items;
}

// Replaces the whole list with what the folder holds now, so references into the old list's items
// must not be used after this call.
void TossbinCenter::rescan()
{
    QList<TossbinItem> items;
    for (const TossbinFolder::Entry& entry : m_folder.list())
        items.append(makeItem(entry));
    m_macItems.set(std::move(items));
}

// An entry whose size could not be read shows as 0, and one without a modification time counts as
// added now.
TossbinItem TossbinCenter::makeItem(const TossbinFolder::Entry& entry)
{
    return TossbinItem{
        .id = stableID(entry.name),
        .name = entry.name,
        .size = entry.size.value_or(0),
        .addedAt = entry.modified.value_or(m_deps.clock.now()),
        .onMac = true,
    };
}

// A fresh id on each rescan would leave the device asking for, or confirming, items that no longer
// match. The name is the key, so a file that returns under a known name gets its earlier id back.
QUuid TossbinCenter::stableID(const QString& name)
{
    if (const auto known = m_idByName->constFind(name); known != m_idByName->constEnd())
        return *known;
    const QUuid id = QUuid::createUuid();
    m_idByName.edit([&](QHash<QString, QUuid>& ids) { ids.insert(name, id); });
    return id;
}

// Keeps only the part after the last slash, so "a/b/" leaves nothing and becomes "file".
QString TossbinCenter::safeFileName(const QString& proposed)
{
    const QString last = proposed.mid(proposed.lastIndexOf(u'/') + 1);
    QString safe;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, last);
    qsizetype start = 0;
    // Walking by grapheme gives one underscore for each character as seen: an "e" followed by a
    // combining accent is two code units but becomes a single "_".
    while (graphemes.toNextBoundary() != -1) {
        const qsizetype end = graphemes.position();
        const QStringView character = QStringView(last).mid(start, end - start);
        if (character.size() == 1 && kSafeCharacters.contains(character.front()))
            safe += character;
        else
            safe += u'_';
        start = end;
    }
    qsizetype dots = 0;
    while (dots < safe.size() && safe.at(dots) == u'.')
        ++dots;
    // Without its leading dots the name can be neither a hidden file nor "..".
    safe.remove(0, dots);
    return safe.isEmpty() ? kEmptyName.toString() : safe;
}

QString TossbinCenter::uniqueDestination(const QString& safeName) const
{
    return QDir(m_folder.path()).filePath(m_folder.uniqueName(safeName));
}

std::optional<QString> TossbinCenter::addFile(const QString& source)
{
    // Native separators are turned into slashes first, because safeFileName looks only for
    // slashes. The path returned below uses the name copyIn reports, not the one proposed.
    const std::optional<QString> placed = m_folder.copyIn(source, safeFileName(QDir::fromNativeSeparators(source)));
    if (!placed) {
        qCWarning(lcRuntime) << "tossbin: a file could not be copied in";
        return std::nullopt;
    }
    rescan();
    announceLater();
    return QDir(m_folder.path()).filePath(*placed);
}

// Items on the device are left alone. The rescan runs even after a failed deletion, so the list
// shows what is really on disk.
void TossbinCenter::remove(const TossbinItem& item)
{
    if (!item.onMac)
        return;
    if (!m_folder.removeRegular(item.name))
        qCWarning(lcRuntime) << "tossbin: an item's file could not be deleted";
    rescan();
    announceLater();
}

// Runs the announcement as a task of its own, so callers that are not coroutines can start it
// without waiting.
void TossbinCenter::announceLater() { m_tasks.launch(QStringLiteral("tossbin catalogue"), announceCatalogue()); }

QCoro::Task<void> TossbinCenter::announceCatalogue()
{
    if (!m_sendPayload)
        co_return;
    // The sender is copied and the message built before the await, and no member is touched after
    // it, because the centre may be gone by the time the send ends.
    const SendPayload send = m_sendPayload;
    Payload message = Payload::TossbinCatalogCase{.items = m_macItems.get(), .fromMac = true};
    co_await send(std::move(message));
}

// Only asks for the item; the file itself arrives later through handlePayload as a begin, its
// chunks and an end.
QCoro::Task<void> TossbinCenter::requestPull(TossbinItem item)
{
    if (!m_sendPayload)
        co_return;
    const SendPayload send = m_sendPayload;
    Payload message = Payload::TossbinPullCase{.itemID = item.id};
    co_await send(std::move(message));
}

void TossbinCenter::deleteMacItem(const QUuid& itemID)
{
    const QList<TossbinItem>& items = m_macItems.get();
    const auto found = std::find_if(items.cbegin(), items.cend(), [&](const TossbinItem& item) { return item.id == itemID; });
    if (found == items.cend() || !found->onMac)
        return;
    // The name is read through a reference into the list, so the deletion must come before the
    // rescan that replaces it.
    if (!m_folder.removeRegular(found->name))
        qCWarning(lcRuntime) << "tossbin: a received item's file could not be deleted";
    rescan();
    announceLater();
}

QCoro::Task<void> TossbinCenter::handlePayload(Payload payload)
{
    if (const auto* catalog = payload.as<Payload::TossbinCatalogCase>()) {
        // The computer's own catalogue coming back changes nothing.
        if (!catalog->fromMac)
            m_deviceItems.set(catalog->items);
    } else if (const auto* begin = payload.as<Payload::TossbinFileBeginMessageCase>()) {
        beginIncoming(begin->_0);
    } else if (const auto* chunk = payload.as<Payload::TossbinFileChunkCase>()) {
        appendIncoming(chunk->transferID, chunk->data);
    } else if (const auto* end = payload.as<Payload::TossbinFileEndCase>()) {
        finishIncoming(end->transferID, end->cancelled);
    } else if (const auto* received = payload.as<Payload::TossbinReceivedCase>()) {
        if (const auto awaited = m_awaitingReceipt.constFind(received->itemID); awaited != m_awaitingReceipt.cend()) {
            // The status text reads the awaited entry, so it is built before the erase. Dropping
            // the timer as well keeps the "did not confirm" status from following a receipt.
            setStatus(u"Sent " + awaited->name + u" to " + recipientName() +
                      (awaited->fast ? QStringLiteral(" (fast)") : QString()));
            m_awaitingReceipt.erase(awaited);
            m_receiptTimers.remove(received->itemID);
        }
        // Runs whether or not a receipt was still awaited, so one that comes after the wait ended
        // still removes the local file.
        deleteMacItem(received->itemID);
    } else if (const auto* pull = payload.as<Payload::TossbinPullCase>()) {
        const QList<TossbinItem>& items = m_macItems.get();
        const auto found =
            std::find_if(items.cbegin(), items.cend(), [&](const TossbinItem& item) { return item.id == pull->itemID; });
        // Sent as a separate task, so a long transfer does not hold up the handling of further
        // payloads.
        if (found != items.cend() && found->onMac)
            m_tasks.launch(QStringLiteral("tossbin inline send"),
                           sendInline(QDir(m_folder.path()).filePath(found->name), *found));
    } else if (payload.as<Payload::TossbinCatalogRequestCase>()) {
        announceLater();
    }
    co_return;
}

QString TossbinCenter::recipientName() const
{
    return recipientOf(pairedDevices()).value_or(QStringLiteral("your phone"));
}

void TossbinCenter::awaitReceipt(const TossbinItem& item, bool fast)
{
    m_awaitingReceipt.insert(item.id, AwaitedReceipt{.name = item.name, .fast = fast});
    // Held until the receipt or the wait's end, not for the status's few seconds.
    m_status.set(waitingFor(recipientName()));
    auto timer = std::make_shared<async::ClockTimer>(m_deps.clock);
    m_receiptTimers.insert(item.id, timer);
    const QUuid id = item.id;
    // The receipt and the timer compete for the entry, and whichever removes it first sets the
    // final status. If the receipt won, remove() returns false and the callback does nothing.
    timer->start(m_receiptWait, [this, id] {
        if (!m_awaitingReceipt.remove(id))
            return;
        // Kept until the timer's callback is over.
        const std::shared_ptr<async::ClockTimer> ending = m_receiptTimers.take(id);
        setStatus(didNotConfirm(recipientName()));
    });
}

void TossbinCenter::setStatus(const QString& text)
{
    m_status.set(text);
    clearStatusLater(text);
}

void TossbinCenter::clearStatusLater(const QString& text)
{
    // Finished timers are swept here, on the next status, since one that removed itself in its own
    // callback would be destroyed while still running.
    m_statusTimers.remove_if([](const std::unique_ptr<async::ClockTimer>& timer) { return !timer->isActive(); });
    auto& timer = m_statusTimers.emplace_back(std::make_unique<async::ClockTimer>(m_deps.clock));
    // Only its own text: a newer one keeps its full time.
    timer->start(kStatusDisplayTime, [this, text] {
        if (m_status.get() == text)
            m_status.set(std::nullopt);
    });
}

} // namespace quillmar::runtime

#include "moc_TossbinCenter.cpp"
