// The phone's run actions: a worker's drafted e-mail or text sent once through a connector,
// with a receipt left beside the draft in the worker's outbox.
//
// The outbox is written by the worker, so nothing in it is trusted: the draft and the receipt
// are opened without following a link and only as regular files, and the receipt is written
// to a fresh file of its own that then replaces the name, so a link planted there is replaced
// rather than written through.

#include "QuillmarCompanion/Runtime/Capture/CaptureOutboxService.h"

#include "QuillmarCompanion/Runtime/Support/PhoneFileRequests.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Support/AgentEnvironment.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Support/SandboxPaths.h"

#include "QuillmarCore/Async/NextSignal.h"

#include "protocol/Messages/Payload.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QScopeGuard>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::runtime {

namespace {

constexpr QStringView kReceiptSuffix = u".sent.json";
constexpr QStringView kDraftSuffix = u".json";

// What a successful send leaves beside the draft.
struct SendReceipt {
    Date at;
    QUuid requestID;
    QString summary;
};

// A slot id names a file directly inside the outbox, nothing else.
bool isPlainSlotName(const QString& slot)
{
    return !slot.isEmpty() && slot != u"." && slot != u".." && !slot.contains(u'/') && !slot.contains(QChar(0));
}

QString draftMissingSentence(const QString& slot)
{
    return u"The worker didn\u2019t produce a machine-readable " + slot + u".json.";
}

// The receipt at `path`; none when it is missing, a link, not a regular file or does not
// decode.
std::optional<SendReceipt> readSendReceipt(const QString& path)
{
    const std::optional<QByteArray> bytes = paths::readRegularFile(path);
    if (!bytes)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue at = object.value(u"at");
    const QJsonValue requestID = object.value(u"requestID");
    const QJsonValue summary = object.value(u"summary");
    if (!at.isString() || !requestID.isString() || !summary.isString())
        return std::nullopt;
    const std::optional<Date> date = dates::parseIso8601(at.toString());
    const QUuid id = QUuid::fromString(requestID.toString());
    if (!date || id.isNull())
        return std::nullopt;
    return SendReceipt{.at = *date, .requestID = id, .summary = summary.toString()};
}

// Writes the receipt to a new file beside `path` (created exclusively, no link followed) and
// renames it over `path`. False when any step fails; nothing is left behind then.
bool writeSendReceipt(const QString& path, const SendReceipt& receipt)
{
    const std::optional<QString> at = dates::iso8601SecondsString(receipt.at);
    if (!at)
        return false;
    const QJsonObject object{{QStringLiteral("at"), *at},
                             {QStringLiteral("requestID"), uuidText(receipt.requestID)},
                             {QStringLiteral("summary"), receipt.summary}};
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);

    const QFileInfo target(path);
    // Hidden, so that no outbox listing shows it while it is written.
    const QString temporary =
        target.absolutePath() + u"/." + target.fileName() + u'.' + uuidText(QUuid::createUuid()) + u".tmp";
    const QByteArray temporaryName = QFile::encodeName(temporary);
    const int fd = ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    qsizetype written = 0;
    while (written < text.size()) {
        const ssize_t count = ::write(fd, text.constData() + written, size_t(text.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        written += count;
    }
    const bool closed = ::close(fd) == 0;
    if (written != text.size() || !closed
        || std::rename(temporaryName.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(temporaryName.constData());
        return false;
    }
    return true;
}

// The draft's bytes: a regular file opened without following a link or blocking, of at most
// `cap` bytes; none otherwise.
std::optional<QByteArray> readDraftFile(const QString& path, qint64 cap)
{
    const paths::Descriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return file.valid() ? paths::readRegularDescriptor(file.fd(), cap) : std::nullopt;
}

// The date in the user's locale: an abbreviated date and a short time.
QString localSentDate(Date date)
{
    if (!std::isfinite(date.unixSeconds()))
        return {};
    const QLocale locale;
    const icu::Locale where(locale.language() == QLocale::C ? "en_US_POSIX" : locale.name().toUtf8().constData());
    const std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, where));
    if (!formatter)
        return {};
    icu::UnicodeString text;
    formatter->format(date.unixSeconds() * 1000.0, text);
    return QString::fromUtf16(text.getBuffer(), text.length());
}

QCoro::Task<StringMap> storedMailAccount()
{
    const AgentEnvironment stored = co_await storedMailEnvironment();
    co_return StringMap(stored);
}

// Wakes the requests waiting for a slot on the next turn of the event loop, never from inside
// the request that ends.
void announceSlotReleased(const QPointer<CaptureOutboxService>& capture)
{
    if (!capture)
        return;
    QMetaObject::invokeMethod(
        capture.data(),
        [capture] {
            if (capture)
                Q_EMIT capture->runActionSlotReleased();
        },
        Qt::QueuedConnection);
}

// The run actions while the capture outbox service lives; none are carried out after.
class RunActionsThroughCapture final : public IRunActions {
public:
    explicit RunActionsThroughCapture(CaptureOutboxService* capture) : m_capture(capture) {}

    QCoro::Task<void> forwardRunAction(RunActionRequest request, DeviceReply reply,
                                       async::CancellationToken stop) override
    {
        if (!m_capture)
            co_return;
        co_await m_capture->runAction(std::move(request), std::move(reply), std::move(stop));
    }

private:
    QPointer<CaptureOutboxService> m_capture;
};

} // namespace

QString cannotRunSentence(const QString& connectorID)
{
    return u"\u201C" + connectorID + u"\u201D can\u2019t be run from Quillmar yet.";
}

std::optional<QString> CaptureOutboxService::locateFile(const QString& name, const QString& folder)
{
    return PhoneFileRequests::locateFile(folder, name);
}

QCoro::Task<void> CaptureOutboxService::replyRunActionFailure(QString summary, std::optional<QString> detail,
                                                              RunActionRequest request, DeviceReply reply)
{
    Payload answer = Payload::RunActionResultMessageCase{.result = RunActionResult{
        .id = request.id,
        .workerID = request.workerID,
        .success = false,
        .summary = std::move(summary),
        .detail = std::move(detail),
    }};
    co_await reply(std::move(answer));
}

std::optional<QString> CaptureOutboxService::runActionOutbox(const WorkerID& worker) const
{
    const WorkerDirectory& directory = m_deps.fleet->directory();
    if (const auto listed = directory.outboxByID().constFind(worker); listed != directory.outboxByID().cend())
        return *listed;
    if (!m_deps.applicationSupport.isEmpty()) {
        if (const std::optional<QString> container = m_deps.preview->containerName(worker); container && !container->isEmpty())
            return SandboxPaths::stagingRoot(m_deps.applicationSupport) + u'/' + *container + u"__outbox";
    }
    return workerOutboxFolder(worker, directory.workers());
}

QCoro::Task<void> CaptureOutboxService::runAction(RunActionRequest request, DeviceReply reply,
                                                  async::CancellationToken stop)
{
    if (m_handledRunActions.get().contains(request.id))
        co_return;
    m_handledRunActions.edit([&](QSet<QUuid>& ids) { ids.insert(request.id); });

    const std::optional<QString> outbox = runActionOutbox(request.workerID);
    if (!outbox) {
        co_await replyRunActionFailure(kNoOutboxSentence.toString(), std::nullopt, std::move(request), std::move(reply));
        co_return;
    }
    const QString slot = request.slotID;
    if (!isPlainSlotName(slot)) {
        co_await replyRunActionFailure(draftMissingSentence(slot), std::nullopt, std::move(request), std::move(reply));
        co_return;
    }

    // One send of a slot at a time: a request that overlaps another for the same slot waits
    // for it, then reads the receipt it left.
    const QPointer<CaptureOutboxService> self(this);
    const QString key = request.workerID.description() + u'/' + slot;
    if (m_sendingSlots.contains(key)) {
        const async::CancellationRegistration stopped = stop.onCancelled([self] { announceSlotReleased(self); });
        while (self && !stop.isCancelled() && self->m_sendingSlots.contains(key))
            co_await async::nextSignal(self.data(), &CaptureOutboxService::runActionSlotReleased);
        if (!self || stop.isCancelled())
            co_return;
    }
    m_sendingSlots.insert(key);
    const auto release = qScopeGuard([self, key] {
        if (!self)
            return;
        self->m_sendingSlots.remove(key);
        announceSlotReleased(self);
    });

    const QString receiptPath = *outbox + u'/' + slot + kReceiptSuffix;
    if (const std::optional<SendReceipt> receipt = readSendReceipt(receiptPath)) {
        const QString when = m_deps.sentDateText ? m_deps.sentDateText(receipt->at) : localSentDate(receipt->at);
        Payload answer = Payload::RunActionResultMessageCase{.result = RunActionResult{
            .id = request.id,
            .workerID = request.workerID,
            .success = true,
            .summary = u"Already sent " + receipt->summary.toLower() + u" \u2014 nothing was sent again.",
            .detail = u"Sent " + when + u'.',
        }};
        co_await reply(std::move(answer));
        co_return;
    }

    const std::optional<QString> draftPath = locateFile(slot + kDraftSuffix, *outbox);
    std::optional<QByteArray> draft = draftPath ? readDraftFile(*draftPath, kLargestDraft) : std::nullopt;
    if (!draft) {
        co_await replyRunActionFailure(draftMissingSentence(slot), std::nullopt, std::move(request), std::move(reply));
        co_return;
    }

    const QString connector = request.connectorID;
    StringMap settings;
    if (connector == u"resend" || connector == u"twilio") {
        settings = request.credentials;
    } else if (connector == u"quillmar-mail") {
        QCoro::Task<StringMap> reading = m_deps.mailAccountSettings ? m_deps.mailAccountSettings() : storedMailAccount();
        settings = co_await std::move(reading);
        if (!self || stop.isCancelled())
            co_return;
    } else {
        co_await replyRunActionFailure(cannotRunSentence(connector), std::nullopt, std::move(request),
                                       std::move(reply));
        co_return;
    }

    const std::shared_ptr<IRunActionSenders> senders = m_deps.senders.shared();
    QCoro::Task<RunActionSendResult> sending = senders->send(connector, std::move(*draft), std::move(settings), stop);
    const RunActionSendResult result = co_await std::move(sending);
    if (!self || stop.isCancelled())
        co_return;
    if (result.success
        && !writeSendReceipt(receiptPath,
                             SendReceipt{.at = m_deps.basics.clock.now(), .requestID = request.id, .summary = result.summary}))
        qCWarning(lcRuntime).noquote() << "run action: the send receipt of a slot could not be written for worker"
                                       << request.workerID.description();
    Payload answer = Payload::RunActionResultMessageCase{.result = RunActionResult{
        .id = request.id,
        .workerID = request.workerID,
        .success = result.success,
        .summary = result.summary,
        .detail = result.detail,
    }};
    co_await reply(std::move(answer));
}

std::shared_ptr<IRunActions> CaptureOutboxService::runActions()
{
    return std::make_shared<RunActionsThroughCapture>(this);
}

} // namespace quillmar::runtime
