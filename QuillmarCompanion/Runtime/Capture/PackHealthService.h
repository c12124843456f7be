#pragma once
// Whether a runtime pack's image is healthy enough to process documents: the image's own
// "doctor" run once in a throw-away container, its verdict kept per image for a day and
// dropped when the image's content digest changes, and every verdict remembered across
// launches in "health.json".
//
// Where it is stricter than the plain check:
// - the pack's image and memory reach the container tool's command line only after the
//   catalogue's command-line checks; a pack failing them is not checked (no record) and is
//   logged;
// - a doctor run or digest lookup cut at its time-out counts as failed, as if the runner had
//   thrown: no verdict is remembered from half a report;
// - "health.json" is read only as a regular file of at most 1 MiB, never through a link; a
//   file that does not decode gives an empty memo and stays on disk until the next check
//   replaces it whole.
//
// Main thread only. The two runs of a check are awaited, so checks may interleave (the later
// store wins); callers keep the service alive across a check.

#include "QuillmarCore/Process/CommandRunner.h"

#include "models/Runtime/PackHealth.h"
#include "models/Runtime/RuntimePack.h"

#include <qcoro/qcorotask.h>

#include <QMap>
#include <QString>

#include <optional>

namespace quillmar {
class Clock;
}

namespace quillmar::runtime {

class PackHealthService {
public:
    struct Deps {
        process::CommandRunner runner;
        const Clock& clock;
        double ttl = 86'400;
        double runTimeout = 60;
        // Empty: the verdicts are kept in memory only.
        QString storeURL = defaultStoreURL();
    };

    static constexpr QStringView kRebuildNote = u"pack image predates health checks \u2014 rebuild";
    static constexpr QStringView kDefaultMemory = u"8g";
    static constexpr double kDigestTimeout = 20;
    static constexpr qint64 kMaxStoreBytes = 1'048'576;

    explicit PackHealthService(Deps deps);

    // The container tool's path; none until an engine is found, and no check runs without it.
    void setExecutablePath(std::optional<QString> path) { m_executablePath = std::move(path); }
    [[nodiscard]] const std::optional<QString>& executablePath() const { return m_executablePath; }

    // The pack's verdict: the remembered one when it is still valid for the image's digest and
    // `force` is false, else a new doctor run's; none without a tool, when the run fails or when
    // the pack fails the command-line checks. A cancelled check stops its run and gives none.
    [[nodiscard]] QCoro::Task<std::optional<PackHealthRecord>> check(RuntimePack pack, bool force,
                                                                     async::CancellationToken cancellation = {});
    // The image's "sha256:" digest as the tool reports it; empty when it reports none.
    [[nodiscard]] QCoro::Task<QString> imageDigest(QString executable, QString image,
                                                   async::CancellationToken cancellation = {});
    // Writes the memo to the store; failures are ignored.
    void persist() const;

    // Every verdict remembered, valid or not, by image reference.
    [[nodiscard]] const QMap<QString, PackHealthRecord>& memo() const { return m_memo; }
    [[nodiscard]] const QString& storeURL() const { return m_deps.storeURL; }

    // "Quillmar/PackHealth/health.json" under Application Support, else under this user's
    // private temporary folder; empty when neither exists.
    [[nodiscard]] static QString defaultStoreURL();
    [[nodiscard]] static QString storeURLUnder(const QString& applicationSupport);
    // The doctor's command line for the pack and digest.
    [[nodiscard]] static QStringList doctorArguments(const RuntimePack& pack, const QString& digest);
    // The text from the first "{" through the last "}"; none when there is no such span.
    [[nodiscard]] static std::optional<QString> reportText(const QString& output);

private:
    // The memo as the store holds it; empty when it is missing, too large, not a regular file
    // or does not decode.
    [[nodiscard]] QMap<QString, PackHealthRecord> load() const;

    Deps m_deps;
    std::optional<QString> m_executablePath;
    QMap<QString, PackHealthRecord> m_memo;
};

} // namespace quillmar::runtime
