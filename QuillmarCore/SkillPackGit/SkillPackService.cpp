/*
 * Imports skills from git repositories. checkedOut is the shared route: it validates the ref and
 * URL, clones into a temporary folder, checks out, walks the files and hands them to a body while
 * the folder exists. importPack turns the walked SKILL.md texts into skills and counts, and
 * install compares the result with the stored manifest before saving. remoteHead and hasUpdate ask
 * the remote alone, without a clone. Git commands go through runGit, so their failures are
 * redacted in one place.
 */
#include "QuillmarCore/SkillPackGit/SkillPackService.h"

#include "QuillmarCore/SkillPackGit/ValidatedRepoURL.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Text.h"
#include "models/Foundation/Error.h"
#include "models/Foundation/RegularFile.h"
#include "models/Skills/SkillContentHash.h"
#include "models/Skills/SkillFileVerdict.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>

#include <algorithm>
#include <exception>

namespace quillmar::skillpackgit {

namespace {

// Keys of the import counts. Every walked file adds one to the total and one to exactly one of the
// other four, so those four add up to the total.
constexpr QStringView kTotal = u"total";
constexpr QStringView kEligible = u"eligible";
constexpr QStringView kMalformed = u"malformed";
constexpr QStringView kPrivate = u"private";
constexpr QStringView kCollision = u"collision";

// QRegularExpression::match also accepts a match inside the text, so a pattern given here must
// carry its own anchors.
bool matchesWhole(const QRegularExpression& pattern, const QString& text)
{
    return pattern.match(text).hasMatch();
}

// The trimmed ref, or `invalidRef` when it is neither a commit nor a ref name.
QString checkedRef(const QString& ref)
{
    // An empty ref is allowed through and stands for the remote's HEAD. Any other ends up as a git
    // argument, so callers check it before they do anything else.
    const QString trimmed = text::trimmed(ref);
    if (!trimmed.isEmpty() && !matchesWhole(ValidatedRepoURL::commitPattern(), trimmed)
        && !matchesWhole(ValidatedRepoURL::refPattern(), trimmed))
        throw SkillPackError::invalidRef(trimmed);
    return trimmed;
}

// A fresh folder of its own under the user's temporary folder, removed with the value.
std::unique_ptr<QTemporaryDir> temporaryFolder()
{
    auto folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + u"/quillmar-skillpack-XXXXXX");
    if (!folder->isValid())
        throw Error(0, u"The temporary folder for the checkout can't be made: " + folder->errorString());
    return folder;
}

// Runs one git command; a failed one is `gitFailed` with its redacted error text.
QCoro::Task<GitResult> runGit(const SkillPackService& service, QStringList arguments, QString folder,
                              QMap<QString, QString> environment, QString url)
{
    // A gitFailed error, another exception and a bad exit all fill failure, so that one throw
    // below redacts them alike. Other SkillPackError codes pass through unchanged. With no failure
    // set, result is sure to hold a value.
    std::optional<GitResult> result;
    std::optional<QString> failure;
    try {
        result = co_await service.git.run(std::move(arguments), std::move(folder), std::move(environment),
                                          service.timeout);
    } catch (const SkillPackError& error) {
        if (error.code() != SkillPackErrorCode::gitFailed)
            throw;
        failure = error.text();
    } catch (const std::exception& error) {
        failure = messageOf(error);
    }
    // Cut-off output counts as failure even when git exits with 0, because callers parse what it
    // printed.
    if (!failure && (result->exitCode != 0 || result->truncated()))
        failure = result->stderr;
    if (failure)
        throw SkillPackError::gitFailed(SkillPackService::redacted(*failure, url));
    co_return std::move(*result);
}

// Recursion shares files and bytes by reference, so both caps hold for the whole tree and not per
// folder. Every file counts towards them, not just SKILL.md; links and anything named .git do not.
void walkFolder(const QString& folder, const QString& prefix, qint64 maxFiles, qint64 maxTotalBytes, qint64& files,
                qint64& bytes, QList<SkillPackService::WalkedFile>& found)
{
    QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    std::sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return text::compareScalars(a.fileName(), b.fileName()) < 0;
    });
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (name == u".git" || entry.isSymLink())
            continue;
        const QString relative = prefix.isEmpty() ? name : prefix + u'/' + name;
        if (entry.isDir()) {
            walkFolder(entry.filePath(), relative, maxFiles, maxTotalBytes, files, bytes, found);
            continue;
        }
        // Counting comes before the test, so exactly maxFiles files pass: with a cap of 2, the
        // third one throws.
        if (++files > maxFiles)
            throw SkillPackError::exceededMaxFiles(maxFiles);
        const qint64 size = std::max<qint64>(entry.size(), 0);
        bytes += size;
        // The cap is tested on the listed size, before any content is read.
        if (bytes > maxTotalBytes)
            throw SkillPackError::exceededMaxBytes(maxTotalBytes);
        if (name != u"SKILL.md")
            continue;
        // Never through a link planted after the listing, and never more than was counted.
        const paths::Descriptor file(paths::openRegularFile(entry.filePath()));
        std::optional<QByteArray> contents;
        if (file.valid())
            contents = paths::readRegularDescriptor(file.fd(), size);
        // A SKILL.md that can't be read is still added, with empty text, so that it shows up in
        // the import's total and outcomes.
        found.append({relative, text::fromUtf8Lossy(contents.value_or(QByteArray()))});
    }
}

// The id comes from the caller, already prefixed with the pack's. No helper files are attached:
// the walk reads only SKILL.md.
Skill packSkill(const QString& id, const SkillFileVerdict& verdict)
{
    Skill skill;
    skill.id = id;
    skill.name = verdict.name;
    skill.blurb = verdict.description;
    skill.symbol = SkillPackService::kPackSkillSymbol.toString();
    skill.instructions = verdict.body;
    skill.extraFrontmatter = verdict.extraFrontmatter;
    return skill;
}

QString countKey(SkillPackExcludeReason reason)
{
    switch (reason) {
    case SkillPackExcludeReason::malformed:
        return kMalformed.toString();
    case SkillPackExcludeReason::privateFlag:
        return kPrivate.toString();
    case SkillPackExcludeReason::collision:
        return kCollision.toString();
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new reason is added without a key.
    return kMalformed.toString();
}

} // namespace

SkillPackService::SkillPackService(QString storeRoot, GitRunner git, HostResolver resolver, Now now, qint64 maxFiles,
                                   qint64 maxTotalBytes, double timeout)
    : storeRoot(std::move(storeRoot)),
      git(std::move(git)),
      resolver(std::move(resolver)),
      now(std::move(now)),
      maxFiles(maxFiles),
      maxTotalBytes(maxTotalBytes),
      timeout(timeout)
{
}

// --- Repositories

QCoro::Task<void> SkillPackService::checkedOut(QString url, QString ref, WalkedBody body) const
{
    // A malformed ref fails here, before the URL is validated or a folder made.
    const QString trimmedRef = checkedRef(ref);
    const ValidatedRepoURL validated = co_await ValidatedRepoURL::validate(url, resolver);
    // Must stay in this frame until the body has finished: destroying it deletes the repository
    // the body is working on.
    const std::unique_ptr<QTemporaryDir> temporary = temporaryFolder();
    const QString home = temporary->path();
    const QString repository = home + u"/repo";
    // Argument lists are built before each co_await: GCC's coroutines mishandle braced lists there.
    const QStringList clone{u"clone"_qs, u"--no-checkout"_qs, u"--quiet"_qs, validated.url, u"repo"_qs};
    (void)co_await runGit(*this, clone, home, GitRunner::lockedEnvironment(home, validated.gitConfig), url);
    // The remaining commands work on the local clone, so they run without the git settings that
    // came with the validated URL.
    const QMap<QString, QString> local = GitRunner::lockedEnvironment(home, {});
    const QStringList checkout{u"checkout"_qs, u"--detach"_qs, u"--quiet"_qs,
                               trimmedRef.isEmpty() ? u"HEAD"_qs : trimmedRef};
    (void)co_await runGit(*this, checkout, repository, local, url);
    const QStringList revParse{u"rev-parse"_qs, u"HEAD"_qs};
    // Asks git for the commit in place of using the ref, which may be empty, a name or an
    // abbreviation.
    const GitResult head = co_await runGit(*this, revParse, repository, local, url);
    QList<WalkedFile> files = walk(repository, maxFiles, maxTotalBytes);
    // The path passed here is good only until the body's task ends; whatever is needed later has
    // to be copied out.
    co_await body(repository, head.trimmedStdout(), std::move(files));
}

QCoro::Task<SkillPackImportResult> SkillPackService::importPack(SkillPack pack, QSet<QString> reserving) const
{
    SkillPackImportResult result;
    QList<WalkedFile> files;
    // The body only moves the commit and texts into this frame. WalkedFile holds contents, not
    // open files, so the rest can run after the checkout is gone.
    co_await checkedOut(pack.url, pack.ref,
                        [&result, &files](QString, QString commit, QList<WalkedFile> walked) -> QCoro::Task<void> {
                            result.commit = std::move(commit);
                            files = std::move(walked);
                            co_return;
                        });
    // The walk sorts names level by level, which differs from path order: it visits "a/SKILL.md"
    // before "a.b/SKILL.md", while path order puts "a.b" first. The order matters because the
    // first file to claim an id wins.
    std::stable_sort(files.begin(), files.end(), [](const WalkedFile& a, const WalkedFile& b) {
        return text::compareScalars(a.relativePath, b.relativePath) < 0;
    });
    // All keys start at zero, so a reader finds each of them even when no file fell under it.
    for (const QStringView key : {kTotal, kEligible, kMalformed, kPrivate, kCollision})
        result.counts.insert(key.toString(), 0);
    // Begins with the ids reserved by the caller, so a clash with one of those is handled like a
    // clash within the pack.
    QSet<QString> taken = std::move(reserving);
    for (const WalkedFile& file : files) {
        ++result.counts[kTotal.toString()];
        const QString fileID = skillID(file.relativePath);
        const SkillFileVerdict verdict = SkillFileVerdict::evaluate(file.contents, fileID);
        if (verdict.excluded) {
            ++result.counts[countKey(*verdict.excluded)];
            result.outcomes.append({file.relativePath, std::nullopt, false, verdict.excluded});
            continue;
        }
        const QString id = pack.id + u'/' + fileID;
        // In a pack "p", "x/lint/SKILL.md" and "y/lint/SKILL.md" both give "p/lint"; the first
        // becomes a skill and the second is recorded as a collision. Excluded files were dropped
        // above and claim no id.
        if (taken.contains(id)) {
            ++result.counts[kCollision.toString()];
            result.outcomes.append({file.relativePath, id, false, SkillPackExcludeReason::collision});
            continue;
        }
        taken.insert(id);
        ++result.counts[kEligible.toString()];
        result.skills.append(packSkill(id, verdict));
        result.outcomes.append({file.relativePath, id, true, std::nullopt});
    }
    co_return result;
}

QCoro::Task<SkillPackManifest> SkillPackService::install(SkillPack pack, QSet<QString> reserving) const
{
    // If the import throws, nothing has been saved yet and the stored manifest stays as it was.
    SkillPackImportResult imported = co_await importPack(pack, std::move(reserving));
    const QString hash = SkillContentHash::ofSkills(imported.skills);
    std::optional<SkillPackManifest> stored;
    // A manifest that can't be loaded is treated as absent, so the install writes a fresh one.
    try {
        stored = manifest(pack.id);
    } catch (const std::exception&) {
    }
    // Same skills as before: only the ref, sync mode and enabled flag are taken from the given
    // pack, and the rest of the stored record stays, its import time included.
    if (stored && stored->contentHash == hash) {
        stored->pack.ref = pack.ref;
        stored->pack.syncMode = pack.syncMode;
        stored->pack.enabled = pack.enabled;
        save(*stored);
        co_return *stored;
    }
    // Order matters from here on: pack is moved from and must not be read again, and the skill
    // count is taken before the skills themselves are moved into the manifest.
    SkillPack updated = std::move(pack);
    updated.lastImportedCommit = imported.commit;
    updated.lastImportedAt = now();
    updated.skillCount = imported.skills.size();
    SkillPackManifest fresh{.pack = std::move(updated),
                            .skills = std::move(imported.skills),
                            .contentHash = hash,
                            .outcomes = std::move(imported.outcomes)};
    save(fresh);
    co_return fresh;
}

QCoro::Task<QString> SkillPackService::remoteHead(SkillPack pack) const
{
    const QString trimmedRef = checkedRef(pack.ref);
    const ValidatedRepoURL validated = co_await ValidatedRepoURL::validate(pack.url, resolver);
    const std::unique_ptr<QTemporaryDir> temporary = temporaryFolder();
    const QString home = temporary->path();
    // The git ls-remote command matches ref names, not commits, so a pack pinned to a commit asks
    // for HEAD instead.
    const QString asked =
        trimmedRef.isEmpty() || matchesWhole(ValidatedRepoURL::commitPattern(), trimmedRef) ? u"HEAD"_qs : trimmedRef;
    const QStringList listRemote{u"ls-remote"_qs, validated.url, asked};
    const GitResult listed = co_await runGit(*this, listRemote, home,
                                             GitRunner::lockedEnvironment(home, validated.gitConfig), pack.url);
    QString commit;
    // Each output line is a commit, a tab and a ref name. Only the first line that isn't empty is
    // used, even when the name matched several refs.
    for (const QString& line : listed.stdout.split(u'\n')) {
        if (line.isEmpty())
            continue;
        static const QRegularExpression fieldSeparators(QStringLiteral("[ \t]+"));
        const QStringList fields = line.split(fieldSeparators, Qt::SkipEmptyParts);
        if (!fields.isEmpty())
            commit = fields.first();
        break;
    }
    // Guards against output that is no commit; the error names what was asked for, which may be
    // HEAD and not the pack's ref.
    if (!matchesWhole(ValidatedRepoURL::commitPattern(), commit))
        throw SkillPackError::refUnresolvable(asked);
    co_return commit;
}

QCoro::Task<bool> SkillPackService::hasUpdate(SkillPack pack) const
{
    const QString head = co_await remoteHead(pack);
    // A pack never imported counts as having an update, but the remote is asked first, so an
    // unreachable one throws here too.
    if (!pack.lastImportedCommit)
        co_return true;
    const QString& imported = *pack.lastImportedCommit;
    // Compared as prefixes both ways, so a stored abbreviation such as abc1234 equals the full
    // commit that begins with it.
    co_return !(head.startsWith(imported) || imported.startsWith(head));
}

// Builds the id from the folder that holds the file: "skills/PDF Tools!/SKILL.md" gives
// "pdf-tools". A file at the top has no folder and gives "root"; a folder name with no usable
// character gives "skill".
QString SkillPackService::skillID(const QString& relativePath)
{
    const QStringList pieces = relativePath.split(u'/', Qt::SkipEmptyParts);
    const QString folder = text::lowercased(pieces.size() >= 2 ? pieces.at(pieces.size() - 2) : u"root"_qs);
    QString id;
    // Goes by whole characters and tests the first code point, so combining marks stay with their
    // letter. A run of other characters becomes a single hyphen, and none is added at the start.
    for (const QStringView character : text::characters(folder)) {
        const char32_t first = text::firstCodePoint(character);
        if (text::isLetter(first) || text::isNumber(first) || first == U'-' || first == U'_' || first == U'.')
            id.append(character);
        else if (!id.isEmpty() && !id.endsWith(u'-'))
            id.append(u'-');
    }
    while (id.endsWith(u'-'))
        id.chop(1);
    return id.isEmpty() ? u"skill"_qs : id;
}

QString SkillPackService::redacted(const QString& raw, const QString& url)
{
    QString text = raw;
    // Replaced before the patterns run: the last one rewrites a URL holding a user and password,
    // and the URL would then no longer be found.
    if (!url.isEmpty())
        text.replace(url, u"<repo>"_qs);
    static const QRegularExpression patterns[] = {
        QRegularExpression(QStringLiteral("gh[pousr]_[A-Za-z0-9_]{20,}")),
        QRegularExpression(QStringLiteral("github_pat_[A-Za-z0-9_]{20,}")),
        QRegularExpression(QStringLiteral("xox[bpoas]-[A-Za-z0-9-]{10,}")),
        QRegularExpression(QStringLiteral("AKIA[0-9A-Z]{16}")),
        QRegularExpression(QStringLiteral("bearer\\s+[A-Za-z0-9._~+/-]{16,}"), QRegularExpression::CaseInsensitiveOption),
        QRegularExpression(QStringLiteral("://[^@\\s/]+:[^@\\s/]+@")),
    };
    for (const QRegularExpression& pattern : patterns)
        text.replace(pattern, u"***"_qs);
    // Shortened only at the end, since a cut made earlier could leave part of a token too short
    // for its pattern.
    return text::prefixCharacters(text, kMaxDetailCharacters);
}

// Each call starts its own counters at zero. Going over a cap throws out of the whole walk, so no
// partial list is returned.
QList<SkillPackService::WalkedFile> SkillPackService::walk(const QString& root, qint64 maxFiles, qint64 maxTotalBytes)
{
    QList<WalkedFile> found;
    qint64 files = 0;
    qint64 bytes = 0;
    walkFolder(root, QString(), maxFiles, maxTotalBytes, files, bytes, found);
    return found;
}

} // namespace quillmar::skillpackgit
