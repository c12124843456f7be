/*
 * Decides whether a pack's container image can process documents and remembers the answer. A check
 * looks up the image's digest, answers from the memo when digest and age still fit, and otherwise
 * runs the image's doctor and decodes the JSON report found in its output. A new verdict goes into
 * the memo and then to the store, which the constructor reads back. A failed digest lookup only
 * yields an empty digest, while a doctor run that throws or times out gives no record and leaves
 * the memo as it was.
 */
#include "QuillmarCompanion/Runtime/Capture/PackHealthService.h"

#include "QuillmarCompanion/Runtime/Capture/BoundedRead.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Process/ContainerPrivileges.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/Paths.h"
#include "models/RemoteCatalog/CatalogRowChecks.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <exception>

namespace quillmar::runtime {

namespace {

constexpr QStringView kStoreRelative = u"Quillmar/PackHealth/health.json";

// A run the runner stopped at its time-out: a child that ran the whole limit and ended by the
// terminate or the kill signal.
bool cutAtTimeout(const process::CommandResult& result, const QElapsedTimer& timer, double timeout)
{
    // Both tests are needed, since a child can end with 15 or 9 early. Under a 20 s limit, exit 15
    // after 3 s is an ordinary result; after 20,000 ms it is a cut.
    return (result.exitCode == 15 || result.exitCode == 9) && double(timer.elapsed()) >= timeout * 1000.0;
}

} // namespace

PackHealthService::PackHealthService(Deps deps) : m_deps(std::move(deps))
{
    m_memo = load();
}

QString PackHealthService::storeURLUnder(const QString& applicationSupport)
{
    // mkpath() creates the folder or accepts an existing one, so merely asking for the path may
    // create it; the subfolders are left to persist().
    if (!applicationSupport.isEmpty() && QDir().mkpath(applicationSupport))
        return applicationSupport + u'/' + kStoreRelative;
    try {
        return paths::privateTemporaryFolder() + u'/' + kStoreRelative;
    } catch (const std::exception&) {
        // An empty path switches storage off: load() and persist() both return at once on it.
        return {};
    }
}

QString PackHealthService::defaultStoreURL()
{
    return storeURLUnder(paths::applicationSupport());
}

QStringList PackHealthService::doctorArguments(const RuntimePack& pack, const QString& digest)
{
    const std::optional<QString> memory = pack.resources ? pack.resources->memory : std::nullopt;
    QStringList arguments{QStringLiteral("run"), QStringLiteral("--rm")};
    // It holds only what every box holds, as the pack's own boxes do.
    arguments << process::container_privileges::runFlags();
    // Options must precede the image; what follows it goes to the entry point, so the container
    // runs `leafmill doctor`. A pack without a memory limit gets 8g.
    arguments << QStringLiteral("--memory") << memory.value_or(kDefaultMemory.toString())
              << QStringLiteral("--entrypoint") << QStringLiteral("leafmill") << QStringLiteral("-e")
              << u"QUILLMAR_PACK_ID=" + pack.id << QStringLiteral("-e") << u"QUILLMAR_PACK_VERSION=" + pack.version;
    if (!digest.isEmpty())
        arguments << QStringLiteral("-e") << u"QUILLMAR_IMAGE_DIGEST=" + digest;
    arguments << pack.image << QStringLiteral("doctor");
    return arguments;
}

std::optional<QString> PackHealthService::reportText(const QString& output)
{
    // Log text around the report is cut away: `log {"a":1} done` has its braces at 4 and 10, so
    // mid(4, 7) gives `{"a":1}`.
    const qsizetype first = output.indexOf(u'{');
    const qsizetype last = output.lastIndexOf(u'}');
    if (first < 0 || last < 0 || last <= first)
        return std::nullopt;
    return output.mid(first, last - first + 1);
}

QCoro::Task<QString> PackHealthService::imageDigest(QString executable, QString image,
                                                    async::CancellationToken cancellation)
{
    if (!catalogchecks::isImageReference(image))
        co_return QString();
    const QStringList arguments{QStringLiteral("image"), QStringLiteral("inspect"), image};
    process::CommandResult result;
    QElapsedTimer timer;
    timer.start();
    try {
        result = co_await m_deps.runner.run(executable, arguments, kDigestTimeout, cancellation);
    } catch (const std::exception&) {
        co_return QString();
    }
    if (cutAtTimeout(result, timer, kDigestTimeout))
        co_return QString();
    // The exit code is not consulted here; the first digest in either stream counts. The newline
    // keeps the end of stdout and the start of stderr from joining into a match.
    static const QRegularExpression digest(QStringLiteral("sha256:[0-9a-fA-F]{64}"));
    const QRegularExpressionMatch match = digest.match(result.stdout + u'\n' + result.stderr);
    co_return match.hasMatch() ? match.captured(0) : QString();
}

QCoro::Task<std::optional<PackHealthRecord>> PackHealthService::check(RuntimePack pack, bool force,
                                                                      async::CancellationToken cancellation)
{
    if (!m_executablePath)
        co_return std::nullopt;
    if (const std::optional<QString> refusal = catalogchecks::packRefusal(pack)) {
        qCWarning(lcRuntime).noquote() << u"pack health: " + loggable(pack.id) + u" is not checked: " + *refusal;
        co_return std::nullopt;
    }
    // Copied before the first await, so a setExecutablePath() during the check cannot make its two
    // runs use different tools.
    const QString executable = *m_executablePath;
    const QString digest = co_await imageDigest(executable, pack.image, cancellation);
    // A forced check needs the digest too, for the doctor and the record. With the default ttl, a
    // verdict 86,399 s old is reused and one 86,400 s old is not.
    if (!force) {
        const auto remembered = m_memo.constFind(pack.image);
        if (remembered != m_memo.cend() && remembered->imageDigest == digest
            && m_deps.clock.now().secondsSince(remembered->checkedAt) < m_deps.ttl)
            co_return *remembered;
    }

    process::CommandResult result;
    QElapsedTimer timer;
    timer.start();
    try {
        const QStringList arguments = doctorArguments(pack, digest);
        result = co_await m_deps.runner.run(executable, arguments, m_deps.runTimeout, cancellation);
    } catch (const std::exception& error) {
        qCInfo(lcRuntime).noquote() << u"pack health: the doctor of " + loggable(pack.id) + u" did not run: "
                                           + QString::fromUtf8(error.what());
        co_return std::nullopt;
    }
    if (cutAtTimeout(result, timer, m_deps.runTimeout)) {
        qCInfo(lcRuntime).noquote() << u"pack health: the doctor of " + loggable(pack.id) + u" timed out";
        co_return std::nullopt;
    }

    std::optional<PackHealth> health;
    if (const std::optional<QString> report = reportText(result.stdout)) {
        try {
            health = decodeJson<PackHealth>(report->toUtf8(), DateForm::platformDefault);
        } catch (const std::exception&) {
        }
    }
    // An image without a readable report still gets a record, so it is not run again at every
    // check while that record is valid.
    if (!health)
        health = PackHealth::unknown(pack.id, pack.version, digest.isEmpty() ? std::nullopt : std::optional(digest),
                                     kRebuildNote.toString());

    PackHealthRecord record{.health = std::move(*health), .checkedAt = m_deps.clock.now(), .imageDigest = digest};
    m_memo.insert(pack.image, record);
    persist();
    co_return record;
}

void PackHealthService::persist() const
{
    if (m_deps.storeURL.isEmpty() || !QDir().mkpath(QFileInfo(m_deps.storeURL).absolutePath()))
        return;
    QByteArray bytes;
    try {
        bytes = encodeJson(m_memo, DateForm::platformDefault);
    } catch (const std::exception&) {
        return;
    }
    // QSaveFile writes to a temporary file and replaces the store only on commit(), so a failed
    // write leaves the previous store intact.
    QSaveFile file(m_deps.storeURL);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return;
    }
    (void)file.commit();
}

QMap<QString, PackHealthRecord> PackHealthService::load() const
{
    if (m_deps.storeURL.isEmpty())
        return {};
    const std::optional<QByteArray> bytes = readRegularFileUpTo(m_deps.storeURL, kMaxStoreBytes);
    if (!bytes || bytes->isEmpty())
        return {};
    try {
        return decodeJson<QMap<QString, PackHealthRecord>>(*bytes, DateForm::platformDefault);
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace quillmar::runtime
