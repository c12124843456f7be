/*
 * Keeps the pins of all scopes in one JSON file and stages skills against them. `read` tells a
 * missing file, an empty book, from one that doesn't decode, no book; `load` treats both as empty,
 * while `save` uses the difference to decide whether to move the file aside. Changes load the
 * whole book, alter it and write it back, so overlapping calls could drop each other's pins.
 */
#include "QuillmarCore/SkillPackGit/SkillPinLedger.h"

#include "models/Coding/Coding.h"
#include "models/Foundation/Error.h"
#include "models/Foundation/Logging.h"
#include "models/Foundation/RegularFile.h"
#include "models/StrictJson/StrictJson.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

namespace quillmar::skillpackgit {

namespace {

QUILLMAR_LOGGING_CATEGORY(lcSkillPins, QUILLMAR_LOG_CORE, "skill-pins")

bool somethingAt(const QString& path)
{
    // `exists` follows links and is false for a dangling one, which would then pass for a missing
    // file.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

SkillPinLedger::SkillPinLedger(QString storeURL, std::function<Date()> now)
    : m_storeURL(std::move(storeURL)), m_now(std::move(now))
{
}

std::optional<SkillPinBook> SkillPinLedger::read() const
{
    if (!somethingAt(m_storeURL))
        return SkillPinBook{};
    const paths::Descriptor file(paths::openRegularFile(m_storeURL));
    if (!file.valid())
        return std::nullopt;
    const std::optional<QByteArray> bytes = paths::readRegularDescriptor(file.fd(), kMaxFileBytes);
    if (!bytes)
        return std::nullopt;
    try {
        // One reading only: a pin book with a key twice or a lone surrogate is no book.
        return fromJson<SkillPinBook>(strictjson::parse(*bytes), DateForm::iso8601Seconds);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

SkillPinBook SkillPinLedger::load() const
{
    return read().value_or(SkillPinBook{});
}

void SkillPinLedger::save(const SkillPinBook& book) const
{
    const QString folder = QFileInfo(m_storeURL).absolutePath();
    if (!QDir().mkpath(folder))
        throw Error(0, u"The folder " + folder + u" of the skill pins can't be made.");
    // QJsonObject keeps its keys sorted, at every depth.
    const QByteArray bytes =
        QJsonDocument(toJson(book, DateForm::iso8601Seconds).toObject()).toJson(QJsonDocument::Indented);
    // The bytes are complete by now, so a book that fails to encode has thrown before the old file
    // is moved.
    if (somethingAt(m_storeURL) && !read()) {
        const QString aside = m_storeURL + kUnreadableSuffix;
        // On POSIX systems `rename` replaces an earlier file kept aside, where `QFile::rename`
        // would refuse, and it moves a link itself, not its target.
        if (std::rename(QFile::encodeName(m_storeURL).constData(), QFile::encodeName(aside).constData()) != 0)
            throw Error(0, u"The unreadable skill pins " + m_storeURL + u" can't be kept aside: "
                               + QString::fromLocal8Bit(std::strerror(errno)));
        qCInfo(lcSkillPins).noquote() << u"skill pins: the unreadable " + m_storeURL + u" was kept as " + aside;
    }
    // QSaveFile would write through a link to its target.
    if (QFileInfo(m_storeURL).isSymLink() && !QFile::remove(m_storeURL))
        throw Error(0, u"A link stands at " + m_storeURL + u" and can't be removed.");
    QSaveFile file(m_storeURL);
    // The bytes go to a temporary file that takes the real name only in `commit`; a failure before
    // that leaves the old file in place.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw Error(0, u"The skill pins " + m_storeURL + u" can't be written: " + file.errorString());
}

SkillStagingPlan SkillPinLedger::stage(const QList<Skill>& candidates, const QString& scope) const
{
    if (scope.isEmpty() || candidates.isEmpty())
        return SkillStagingPlan{.skills = candidates, .outcomes = {}};
    const SkillPinBook loaded = load();
    // New skills are pinned before the plan is made, so `plan` gets a book that already holds
    // them.
    const SkillPinBook pinned = loaded.pinningNew(candidates, scope, m_now());
    if (pinned != loaded) {
        try {
            save(pinned);
        } catch (const std::exception&) {
        }
    }
    // The plan is made from the book before any upgrade is repinned; otherwise the pins would
    // already match the new skills and no upgrade would show.
    SkillStagingPlan plan = SkillPinRules::plan(candidates, scope, pinned);
    const QStringList upgraded = plan.upgradedSkillIDs();
    if (!upgraded.isEmpty()) {
        QList<Skill> approved;
        for (const Skill& skill : candidates) {
            if (upgraded.contains(skill.id))
                approved.append(skill);
        }
        try {
            // Builds on `pinned`, not on a fresh load, so pins made above are kept even if their
            // save failed.
            save(pinned.repinning(approved, scope, m_now()));
        } catch (const std::exception&) {
        }
    }
    return plan;
}

SkillPinBook SkillPinLedger::repin(const QList<Skill>& skills, const QString& scope) const
{
    // If the file doesn't decode, this starts from an empty book: the result holds only these
    // pins, and `save` moves the old file aside.
    SkillPinBook book = load().repinning(skills, scope, m_now());
    save(book);
    return book;
}

void SkillPinLedger::forget(const QString& scope) const
{
    // Saves even when the scope has no pins, so the call creates the file if there is none.
    save(load().removingScope(scope));
}

QMap<QString, SkillPin> SkillPinLedger::pins(const QString& scope) const
{
    return load().pins(scope);
}

} // namespace quillmar::skillpackgit
