#pragma once
// Installs skill packs: public https git repositories of SKILL.md files. The service checks a
// repository out at a branch, tag or commit, walks the tree under its file and byte limits,
// turns every "SKILL.md" into a skill or a reasoned refusal and stores the result as the pack's
// manifest; it also answers whether the remote has moved since the last import, and lends the
// same checkout to other readers of a repository.
//
// Checkout: the ref is trimmed and must be a commit or a ref name (or empty, for "HEAD"); the
// address passes `ValidatedRepoURL::validate`; git clones without a checkout into "repo" of a
// fresh temporary folder, checks the ref out detached and reads the commit; the tree is walked
// in name order, ".git" entries and links skipped, every other file counted against
// `maxFiles` and its size against `maxTotalBytes`. The temporary folder is removed whatever
// happens. A `SKILL.md` is read only as a regular file, never through a link.
//
// A failed git command is `SkillPackError::gitFailed` with its error text redacted: the
// repository URL as "<repo>", then access tokens, bearer credentials and credentials in URLs
// as "***", the result cut to `kMaxDetailCharacters`.
//
// The installed packs are kept by `SkillPackStore` below `storeRoot`.
//
// The service is a plain value with no state between calls; any thread running a Qt event
// loop may use it, several operations at once, each in its own temporary folder. The object
// must outlive the tasks it returns.

#include "QuillmarCore/SkillPackGit/GitRunner.h"
#include "QuillmarCore/SkillPackGit/SkillPackStore.h"
#include "QuillmarCore/SkillPackGit/HostResolver.h"
#include "models/Coding/Hashing.h"
#include "models/Foundation/Date.h"
#include "models/Skills/Skill.h"
#include "models/Skills/SkillPack.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <qcorotask.h>

#include <functional>
#include <optional>
#include <utility>

namespace quillmar::skillpackgit {

struct SkillPackImportResult {
    // As rev-parse printed it, trimmed.
    QString commit;
    QList<Skill> skills;
    // One for every SKILL.md found, in processing order.
    QList<SkillPackFileOutcome> outcomes;
    // Always "total", "eligible", "malformed", "private" and "collision".
    QMap<QString, qint64> counts;

    QUILLMAR_RECORD_FIELDS(SkillPackImportResult, commit, skills, outcomes, counts)
};

class SkillPackService {
public:
    // One SKILL.md of a checkout.
    struct WalkedFile {
        // Below the repository root, "/"-separated, no leading "/".
        QString relativePath;
        // Decoded as UTF-8 with repair; empty when the file could not be read.
        QString contents;

        QUILLMAR_RECORD_FIELDS(WalkedFile, relativePath, contents)
    };

    using Now = std::function<Date()>;
    // Given the repository folder and the checked-out commit.
    template <typename T>
    using CheckoutBody = std::function<QCoro::Task<T>(QString folder, QString commit)>;

    static constexpr qsizetype kMaxDetailCharacters = 2'000;
    static constexpr QStringView kPackSkillSymbol = u"shippingbox";

    SkillPackService(QString storeRoot, GitRunner git, HostResolver resolver, Now now, qint64 maxFiles,
                     qint64 maxTotalBytes, double timeout);

    QString storeRoot;
    GitRunner git;
    HostResolver resolver;
    Now now;
    qint64 maxFiles;
    qint64 maxTotalBytes;
    double timeout;

    // --- Repositories

    // Checks the pack out and judges its SKILL.md files; no id of `reserving` is taken.
    [[nodiscard]] QCoro::Task<SkillPackImportResult> importPack(SkillPack pack, QSet<QString> reserving) const;
    // Imports and stores the pack; a stored manifest whose skills are unchanged is kept, with
    // the new ref, sync mode and enabled flag.
    [[nodiscard]] QCoro::Task<SkillPackManifest> install(SkillPack pack, QSet<QString> reserving) const;
    // The commit the remote names for the pack's ref ("HEAD" for none or a commit).
    [[nodiscard]] QCoro::Task<QString> remoteHead(SkillPack pack) const;
    // Whether the remote head differs from the last imported commit (a prefix either way
    // matches); true when nothing was imported yet.
    [[nodiscard]] QCoro::Task<bool> hasUpdate(SkillPack pack) const;
    // The body's value for the checkout of `url` at `ref`; its errors pass through, and the
    // checkout is gone once the task ends.
    template <typename T>
    [[nodiscard]] QCoro::Task<T> withCheckout(QString url, QString ref, CheckoutBody<T> body) const
    {
        std::optional<T> value;
        co_await checkedOut(std::move(url), std::move(ref),
                            [&value, &body](QString folder, QString commit, QList<WalkedFile>) -> QCoro::Task<void> {
                                value.emplace(co_await body(std::move(folder), std::move(commit)));
                            });
        co_return std::move(*value);
    }

    // The skill id of a file from its relative path: its folder's name (or "root"), lower-cased,
    // letters, digits, "-", "_" and "." kept and any other run one "-", never empty.
    [[nodiscard]] static QString skillID(const QString& relativePath);
    // Git's failure text as a card may show it (see above).
    [[nodiscard]] static QString redacted(const QString& raw, const QString& url);
    // The SKILL.md files below `root` in walk order; throws `exceededMaxFiles` or
    // `exceededMaxBytes` at the first file past a limit.
    [[nodiscard]] static QList<WalkedFile> walk(const QString& root, qint64 maxFiles, qint64 maxTotalBytes);

    // --- The installed-pack store below `storeRoot` (`SkillPackStore`)

    [[nodiscard]] SkillPackStore store() const { return SkillPackStore(storeRoot); }
    [[nodiscard]] SkillPackManifest manifest(const QString& id) const { return store().manifest(id); }
    void save(const SkillPackManifest& manifest) const { store().save(manifest); }
    [[nodiscard]] QList<SkillPackManifest> installedManifests() const { return store().installedManifests(); }
    [[nodiscard]] QList<Skill> installedSkills() const { return store().installedSkills(); }
    SkillPackManifest setEnabled(bool enabled, const QString& id) const { return store().setEnabled(enabled, id); }
    void remove(const QString& id) const { store().remove(id); }
    [[nodiscard]] static std::pair<QList<Skill>, QStringList> merging(const QList<Skill>& catalogue,
                                                                     const QList<Skill>& packSkills)
    {
        return SkillPackStore::merging(catalogue, packSkills);
    }

private:
    using WalkedBody = std::function<QCoro::Task<void>(QString folder, QString commit, QList<WalkedFile> files)>;
    // The checkout sequence, the body given the walked files too.
    [[nodiscard]] QCoro::Task<void> checkedOut(QString url, QString ref, WalkedBody body) const;
};

} // namespace quillmar::skillpackgit
