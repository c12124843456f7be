/*
 * Keeps each installed pack as a folder with a JSON manifest and goes back to the disk in every
 * call, as the object holds only the root path. Access by id runs through `folderOf`, which
 * rejects unfit ids and links before a file is read, written or deleted. Listings lead from folder
 * names to manifests to skills and leave out packs that fail to load, while calls for a single
 * pack throw.
 */
#include "QuillmarCore/SkillPackGit/SkillPackStore.h"

#include "models/Coding/Coding.h"
#include "models/Coding/Text.h"
#include "models/Foundation/Error.h"
#include "models/Foundation/FileReplace.h"
#include "models/Foundation/RegularFile.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <exception>

namespace quillmar::skillpackgit {

// Only the exact names "." and ".." are refused, so "a..b" passes: without a "/" it can't climb. A
// NUL would end the path early in system calls.
bool SkillPackStore::isPackFolderName(const QString& id)
{
    return !id.isEmpty() && id != u"." && id != u".." && !id.contains(u'/') && !id.contains(QChar(0));
}

QString SkillPackStore::folderOf(const QString& id) const
{
    // With an empty root, the id "tools" would become "/tools", at the top of the file system.
    if (m_root.isEmpty() || !isPackFolderName(id))
        throw Error(0, u"\u201c" + id + u"\u201d is not the name of a skill pack.");
    const QString folder = m_root + u'/' + id;
    // A folder that doesn't exist is no link and passes, which `save` needs for a pack's first
    // manifest.
    if (QFileInfo(folder).isSymLink())
        throw Error(0, u"The folder of the skill pack " + id + u" is a link.");
    return folder;
}

SkillPackManifest SkillPackStore::manifest(const QString& id) const
{
    const paths::Descriptor file(paths::openRegularFile(folderOf(id) + u'/' + kManifestFile));
    std::optional<QByteArray> bytes;
    if (file.valid())
        bytes = paths::readRegularDescriptor(file.fd(), kMaxManifestBytes);
    if (!bytes)
        throw Error(0, u"The manifest of the skill pack " + id + u" can't be read.");
    const QJsonValue json = parseJson(*bytes);
    // Anything but an object becomes an empty object here and fails at "pack".
    const QJsonObject object = json.toObject();
    for (const QStringView member : {u"pack", u"skills", u"contentHash", u"outcomes"}) {
        if (!object.contains(member))
            throw Error(0, u"The manifest of the skill pack " + id + u" has no \u201c" + member.toString() + u"\u201d.");
    }
    return fromJson<SkillPackManifest>(json, DateForm::iso8601Seconds);
}

void SkillPackStore::save(const SkillPackManifest& manifest) const
{
    const QString folder = folderOf(manifest.pack.id);
    if (!QDir().mkpath(folder))
        throw Error(0, u"The folder of the skill pack " + manifest.pack.id + u" can't be made.");
    // QJsonObject keeps its keys sorted, at every depth.
    const QByteArray bytes =
        QJsonDocument(toJson(manifest, DateForm::iso8601Seconds).toObject()).toJson(QJsonDocument::Indented);
    // The pack's folder holds what its source gave: a link at the manifest's name is refused.
    const QString path = folder + u'/' + kManifestFile;
    const paths::FileReplace written = paths::replaceFile(path, bytes);
    if (!written.written())
        throw Error(0, u"The manifest of the skill pack " + manifest.pack.id + u" can't be written: "
                           + written.sentence(path));
}

QList<SkillPackManifest> SkillPackStore::installedManifests() const
{
    // QDir takes an empty path as the current directory, whose folders would be listed as packs.
    if (m_root.isEmpty())
        return {};
    QStringList names = QDir(m_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    // The order has meaning: `installedSkills` lets the first pack with a skill id win.
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return text::compareScalars(a, b) < 0; });
    QList<SkillPackManifest> manifests;
    for (const QString& name : names) {
        try {
            manifests.append(manifest(name));
        } catch (const std::exception&) {
        }
    }
    return manifests;
}

QList<Skill> SkillPackStore::installedSkills() const
{
    QList<Skill> skills;
    QSet<QString> ids;
    for (const SkillPackManifest& installed : installedManifests()) {
        // Skipped before its ids are noted, so a disabled pack blocks nothing: if packs "a"
        // (disabled) and "b" both hold "lint", the one of "b" is listed.
        if (!installed.pack.enabled)
            continue;
        for (const Skill& skill : installed.skills) {
            if (ids.contains(skill.id))
                continue;
            ids.insert(skill.id);
            skills.append(skill);
        }
    }
    return skills;
}

SkillPackManifest SkillPackStore::setEnabled(bool enabled, const QString& id) const
{
    SkillPackManifest stored = manifest(id);
    if (stored.pack.enabled != enabled) {
        stored.pack.enabled = enabled;
        save(stored);
    }
    return stored;
}

void SkillPackStore::remove(const QString& id) const
{
    const QString folder = folderOf(id);
    // `removeRecursively` also returns true for a missing folder, so absence is checked first. The
    // manifest isn't read, so a pack with a damaged one can still be removed.
    if (!QFileInfo(folder).isDir())
        throw Error(0, u"There is no skill pack " + id + u" to remove.");
    if (!QDir(folder).removeRecursively())
        throw Error(0, u"The skill pack " + id + u" can't be removed.");
}

// Catalogue ids a, b and pack ids b, c, c, b give merged a, b, c and shadowed b, b: a repeat among
// the pack skills is dropped without a report.
std::pair<QList<Skill>, QStringList> SkillPackStore::merging(const QList<Skill>& catalogue,
                                                               const QList<Skill>& packSkills)
{
    QSet<QString> catalogueIDs;
    for (const Skill& skill : catalogue)
        catalogueIDs.insert(skill.id);
    QList<Skill> merged = catalogue;
    QStringList shadowed;
    QSet<QString> accepted;
    for (const Skill& skill : packSkills) {
        if (catalogueIDs.contains(skill.id)) {
            shadowed.append(skill.id);
        } else if (!accepted.contains(skill.id)) {
            accepted.insert(skill.id);
            merged.append(skill);
        }
    }
    return {merged, shadowed};
}

} // namespace quillmar::skillpackgit
