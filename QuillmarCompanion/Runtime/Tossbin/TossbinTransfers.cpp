// The Tossbin's transfers with the phone: a file of this computer sent fast or inline, and
// files the phone sends inline (begin, chunks, end) or over the bulk channel.

#include "QuillmarCompanion/Runtime/Tossbin/TossbinCenter.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "protocol/Messages/Payload.h"

#include "QuillmarNetworking/P2PBulkTransport/P2PBulkReceiver.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::runtime {

namespace {

// Stands where a single device's name would, as in "Waiting for your paired devices…".
constexpr QStringView kSeveralDevices = u"your paired devices";
// These texts end in a space because the item's name is added directly; `kReceivedFast` follows
// the name instead and so begins with one.
constexpr QStringView kCanceled = u"Canceled ";
constexpr QStringView kCouldNotRead = u"Couldn\u2019t read ";
constexpr QStringView kTooLarge = u"Transfer too large \u2014 canceled ";
constexpr QStringView kReceivedFast = u" (fast)";

// Up to `limit` bytes of the file, fewer only at its end; none when the read failed.
std::optional<QByteArray> readChunk(int fd, qint64 limit)
{
    QByteArray chunk(limit, Qt::Uninitialized);
    qint64 filled = 0;
    // A single `read` may return less than asked, so the block is filled over several.
    // `sendInline` can therefore take an empty result as the end of the file.
    while (filled < limit) {
        const ssize_t got = ::read(fd, chunk.data() + filled, static_cast<size_t>(limit - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        filled += got;
    }
    // The buffer was not initialised, so the unread tail must be cut off before the bytes are
    // sent.
    chunk.truncate(filled);
    return chunk;
}

// Goes on after short writes. On false some bytes may already be in the partial file, so
// `appendIncoming` drops the whole arrival rather than trying the chunk again.
bool writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

} // namespace

// The id as 36 upper-case hex digits and hyphens: it holds no slash and no leading dot, so it
// passes the folder's name check whatever id the phone chose. The same id gives the same name,
// which is how a repeated transfer meets its own leftover.
QString TossbinCenter::partialNameOf(const QUuid& transferID)
{
    return transferID.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QString> TossbinCenter::recipientOf(const QStringList& pairedDevices)
{
    if (pairedDevices.isEmpty())
        return std::nullopt;
    if (pairedDevices.size() > 1)
        return kSeveralDevices.toString();
    // [" Pixel "] gives "Pixel", and a name of nothing but spaces gives "your phone", so the
    // status texts are never left without a recipient.
    const QString name = pairedDevices.first().trimmed();
    return name.isEmpty() ? QStringLiteral("your phone") : name;
}

void TossbinCenter::sendToPhone(const TossbinItem& item)
{
    if (!item.onMac)
        return;
    if (pairedDevices().isEmpty()) {
        setStatus(kNoPhonePaired.toString());
        return;
    }
    if (!isConnected()) {
        setStatus(notConnected(recipientName()));
        return;
    }
    // `deliver` takes its arguments by value, so the running task has its own copy of the item and
    // the caller's reference may end.
    m_tasks.launch(QStringLiteral("tossbin delivery"), deliver(QDir(m_folder.path()).filePath(item.name), item));
}

// Only raises a flag and clears the panel at once. `sendInline` looks at the flag between chunks,
// so a chunk already being sent is finished first, and the phone is told of the cancellation after
// it.
void TossbinCenter::cancelSend()
{
    m_cancelRequested.set(true);
    m_sendingName.set(std::nullopt);
    m_sendingFraction.set(0);
}

// The inline road is taken when no fast sender is set or when it returned false. The item's status
// waits for the phone's receipt on either road.
QCoro::Task<void> TossbinCenter::deliver(QString file, TossbinItem item)
{
    const QPointer<TossbinCenter> self(this);
    if (m_p2pSend) {
        // A local copy keeps the callable alive through the wait, even if `setP2PSend` replaces
        // the member or the centre is destroyed.
        const P2PSend send = m_p2pSend;
        // The call's temporaries end before the wait.
        QCoro::Task<bool> trying = send(file, item.id, item.name);
        const bool fast = co_await trying;
        // The centre may have been destroyed during the wait; members are touched only after this
        // test.
        if (!self)
            co_return;
        if (fast) {
            awaitReceipt(item, true);
            co_return;
        }
    }
    QCoro::Task<void> sending = sendInline(std::move(file), std::move(item));
    co_await sending;
}

void TossbinCenter::endSending()
{
    m_sendingName.set(std::nullopt);
    m_sendingFraction.set(0);
}

// Sends one begin, the file in chunks, and one end, all under one transfer id. A file of 5,000,000
// bytes goes as chunks of 2,097,152, 2,097,152 and 805,696 bytes; the next read is empty and leads
// to the end message. An empty file gets its end right after the begin.
QCoro::Task<void> TossbinCenter::sendInline(QString file, TossbinItem item)
{
    if (!m_sendPayload)
        co_return;
    const QPointer<TossbinCenter> self(this);
    const SendPayload send = m_sendPayload;
    m_cancelRequested.set(false);
    // Only a regular file of the folder is read: a link planted under an item's name is not
    // followed out of it.
    const QFileInfo where(file);
    // `openForReading` takes a bare name and looks in the centre's folder, so a path from
    // elsewhere must be refused here, or a file of the same name in the folder would be sent in
    // its place.
    const bool inFolder = QDir::cleanPath(where.path()) == QDir::cleanPath(m_folder.path());
    const TossbinFolder::Descriptor handle =
        inFolder ? m_folder.openForReading(where.fileName()) : TossbinFolder::Descriptor();
    struct stat info {};
    if (!handle.isValid() || ::fstat(handle.get(), &info) != 0) {
        setStatus(kCouldNotRead + item.name);
        co_return;
    }
    // The size comes from the open descriptor, so it belongs to the file being read even if its
    // name is removed or given to another file during the send.
    const qint64 size = static_cast<qint64>(info.st_size);
    // New for each send, unlike the item's id: sending the same item twice gives two transfers,
    // while the receipt is awaited by item.
    const QUuid transferID = QUuid::createUuid();
    m_sendingName.set(item.name);
    m_sendingFraction.set(0);
    m_status.set(std::nullopt);
    Payload begin = Payload::TossbinFileBeginMessageCase{TossbinFileBegin{
        .transferID = transferID, .itemID = item.id, .filename = item.name, .totalBytes = size}};
    co_await send(std::move(begin));
    qint64 sent = 0;
    for (;;) {
        // Covers the wait for the begin message too. The descriptor, the item and `send` live in
        // this coroutine, so leaving here needs nothing from the centre.
        if (!self)
            co_return;
        if (m_cancelRequested.get()) {
            Payload message = Payload::TossbinFileEndCase{.transferID = transferID, .cancelled = true};
            co_await send(std::move(message));
            if (!self)
                co_return;
            setStatus(kCanceled + item.name);
            // The flag is lowered again so that the cancellation counts for this send alone.
            m_cancelRequested.set(false);
            // `cancelSend` already cleared these, but the chunk that was under way may have set
            // the fraction again since.
            endSending();
            co_return;
        }
        std::optional<QByteArray> chunk = readChunk(handle.get(), kChunkBytes);
        // A failed read, or a file that shrank below the size announced, ends the transfer as
        // cancelled: the phone never stores a file that is not whole.
        if (!chunk || (chunk->isEmpty() && sent < size)) {
            qCWarning(lcRuntime) << "tossbin: reading a file being sent failed after" << sent << "bytes";
            Payload message = Payload::TossbinFileEndCase{.transferID = transferID, .cancelled = true};
            co_await send(std::move(message));
            if (!self)
                co_return;
            setStatus(kCouldNotRead + item.name);
            endSending();
            co_return;
        }
        if (chunk->isEmpty()) {
            Payload message = Payload::TossbinFileEndCase{.transferID = transferID, .cancelled = false};
            co_await send(std::move(message));
            if (!self)
                co_return;
            // Said once the phone acknowledges it (`tossbinReceived`).
            endSending();
            awaitReceipt(item, false);
            co_return;
        }
        // Taken before the data is moved into the message, after which the chunk no longer tells
        // its length.
        const qint64 bytes = chunk->size();
        Payload message = Payload::TossbinFileChunkCase{.transferID = transferID, .data = std::move(*chunk)};
        co_await send(std::move(message));
        // Ends the moved-from chunk before the next one is read.
        chunk.reset();
        if (!self)
            co_return;
        sent += bytes;
        // Counts only chunks whose send has returned: in the 5,000,000-byte example, about 0.42,
        // 0.84 and then 1. The size test avoids a division by zero.
        m_sendingFraction.set(size >= 1 ? static_cast<double>(sent) / static_cast<double>(size) : 0.0);
    }
}

void TossbinCenter::beginIncoming(const TossbinFileBegin& begin)
{
    const QString partialName = partialNameOf(begin.transferID);
    // A begin repeated under the same id starts the arrival again, empty.
    dropIncoming(begin.transferID);
    TossbinFolder::Descriptor handle = m_folder.createPartial(partialName);
    if (!handle.isValid()) {
        qCWarning(lcRuntime) << "tossbin: an arrival's partial file could not be created; the arrival is ignored";
        return;
    }
    // The name is made safe before it is stored, so later steps never see the phone's own
    // spelling. The descriptor can only be moved, so it is held through a shared pointer, which
    // lets the map's entries be copied.
    m_incoming.insert(begin.transferID,
                      IncomingTransfer{.handle = std::make_shared<TossbinFolder::Descriptor>(std::move(handle)),
                                       .partialName = partialName,
                                       .name = safeFileName(begin.filename),
                                       .itemID = begin.itemID,
                                       .written = 0});
}

// Forgets an arrival and deletes its partial file; an unknown id does nothing, so `beginIncoming`
// can call it every time.
void TossbinCenter::dropIncoming(const QUuid& transferID)
{
    const auto found = m_incoming.find(transferID);
    if (found == m_incoming.end())
        return;
    // Copied first, because erasing the entry ends the string it refers to.
    const QString partialName = found->partialName;
    m_incoming.erase(found);
    m_folder.removePartial(partialName);
}

// Chunks for an unknown id are ignored, which also covers those still coming after their arrival
// was dropped.
void TossbinCenter::appendIncoming(const QUuid& transferID, const QByteArray& bytes)
{
    const auto found = m_incoming.find(transferID);
    if (found == m_incoming.end())
        return;
    // Counts the bytes that really came, not the total the begin announced, and does so before
    // writing. With the default limit of 4,294,967,296, an arrival of exactly that size passes and
    // one byte more drops it.
    const qint64 total = found->written + bytes.size();
    if (total > m_deps.maximumArrivalBytes) {
        // Kept for the status text, since `dropIncoming` removes the entry that holds it.
        const QString name = found->name;
        dropIncoming(transferID);
        setStatus(kTooLarge + name);
        return;
    }
    found->written = total;
    if (!writeAll(found->handle->get(), bytes)) {
        // Nothing incomplete is stored or acknowledged; the phone keeps its copy.
        qCWarning(lcRuntime) << "tossbin: writing an arrival failed; it is dropped";
        dropIncoming(transferID);
    }
}

// Ends an inline arrival. The entry is taken out of the map first, so a repeated end finds nothing
// and no second receipt is sent.
void TossbinCenter::finishIncoming(const QUuid& transferID, bool cancelled)
{
    const auto found = m_incoming.find(transferID);
    if (found == m_incoming.end())
        return;
    const IncomingTransfer transfer = *found;
    m_incoming.erase(found);
    // The copy shares the descriptor with the erased entry; closing it explicitly means the file
    // is no longer open for writing when it is moved or deleted.
    transfer.handle->reset();
    if (cancelled) {
        m_folder.removePartial(transfer.partialName);
        return;
    }
    // `placePartial` leaves the partial file where it is on failure, so it is deleted here. No
    // receipt goes out then, and the phone is not told that the file arrived.
    if (!m_folder.placePartial(transfer.partialName, transfer.name)) {
        qCWarning(lcRuntime) << "tossbin: an arrival could not be moved into the folder";
        m_folder.removePartial(transfer.partialName);
        return;
    }
    // The list is renewed before the announcement is started, and the receipt is launched only now
    // that the file stands in the folder under its final name.
    rescan();
    announceLater();
    m_tasks.launch(QStringLiteral("tossbin receipt"), sendReceipt(transfer.itemID));
}

// Touches no member after its wait, so unlike the sends it needs no test that the centre still
// exists.
QCoro::Task<void> TossbinCenter::sendReceipt(QUuid itemID)
{
    if (!m_sendPayload)
        co_return;
    const SendPayload send = m_sendPayload;
    Payload message = Payload::TossbinReceivedCase{.itemID = itemID};
    co_await send(std::move(message));
}

QCoro::Task<void> TossbinCenter::receivePeerToPeer(QUuid transferID, QUuid itemID, QString name, qint64 size,
                                                   PieceOpener opener)
{
    // The task is held in a local for the whole wait; the size, known on this path, is passed on
    // as a present optional.
    QCoro::Task<void> receiving = receiveFast(transferID, itemID, std::move(name), std::move(opener), size);
    co_await receiving;
}

QCoro::Task<void> TossbinCenter::receiveFast(QUuid transferID, QUuid itemID, QString name, PieceOpener opener,
                                             std::optional<qint64> size)
{
    const QPointer<TossbinCenter> self(this);
    const QString partialName = partialNameOf(transferID);
    // The panel's sending fields serve this arrival too, with the name as the phone gave it. While
    // the centre lives, every way out below must call `endSending`, or the name would stay on
    // show.
    m_sendingName.set(name);
    m_sendingFraction.set(0);
    // The partial file is claimed here, exclusively and never through a link; the receiver
    // then only empties it.
    if (!m_folder.createPartial(partialName).isValid()) {
        qCWarning(lcRuntime) << "tossbin: a fast arrival's partial file could not be created; it is ignored";
        endSending();
        co_return;
    }
    bulk::P2PBulkReceiver receiver(partialName, std::move(opener), m_deps.clock, m_deps.discovery,
                                   m_deps.listenAddress);
    const QString partialPath = QDir(m_folder.partialPath()).filePath(partialName);
    // The receiver is a local of this coroutine and so lives as long as the task that uses it.
    QCoro::Task<bulk::P2PBulkOutcome> receiving = receiver.receive(partialPath, size);
    const bulk::P2PBulkOutcome outcome = co_await receiving;
    if (!self)
        co_return;
    if (!outcome.isCompleted()) {
        qCWarning(lcRuntime).noquote() << u"tossbin: a fast arrival failed: " + outcome.reason;
        m_folder.removePartial(partialName);
        endSending();
        co_return;
    }
    // The phone's name is made safe only here, where it first reaches the folder; until now the
    // file bore the transfer's id.
    if (!m_folder.placePartial(partialName, safeFileName(name))) {
        qCWarning(lcRuntime) << "tossbin: a fast arrival could not be moved into the folder";
        m_folder.removePartial(partialName);
        endSending();
        co_return;
    }
    rescan();
    announceLater();
    if (m_sendPayload) {
        const SendPayload send = m_sendPayload;
        Payload message = Payload::TossbinReceivedCase{.itemID = itemID};
        // Awaited here rather than launched, so "Received …" appears only after the receipt's send
        // has returned. Without `sendPayload` the status is set straight away.
        co_await send(std::move(message));
        if (!self)
            co_return;
    }
    setStatus(u"Received " + name + kReceivedFast);
    endSending();
}

} // namespace quillmar::runtime
