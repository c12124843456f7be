#include "QuillmarCompanion/Runtime/Capture/SkillPackStore.h"

#include "QuillmarCompanion/Runtime/Capture/BoundedRead.h"

#include "models/Foundation/Error.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <exception>

namespace quillmar::runtime {

namespace {

constexpr QStringView kManifestFile = u"manifest.json";

bool isFolderName(const QString& id)
{
    return !id.isEmpty() && !id.startsWith(u'.') && !id.contains(u'/') && !id.contains(u'\\')
           && !id.contains(QChar(0));
}

} // namespace

QString SkillPackStore::folderOf(const QString& id) const
{
    if (m_root.isEmpty() || !isFolderName(id))
        return {};
    return m_root + u'/' + id;
}

SkillPackManifest SkillPackStore::manifest(const QString& id) const
{
    const QString folder = folderOf(id);
    if (folder.isEmpty())
        throw Error(0, u"There is no skill pack named " + id + u'.');
    const std::optional<QByteArray> bytes = readRegularFileUpTo(folder + u'/' + kManifestFile, kMaxManifestBytes);
    if (!bytes)
        throw Error(0, u"The manifest of the skill pack " + id + u" can't be read.");
    const QJsonValue json = parseJson(*bytes);
    const QJsonObject object = json.toObject();
    for (const QStringView member : {u"pack", u"skills", u"contentHash", u"outcomes"}) {
        if (!object.contains(member))
            throw Error(0, u"The manifest of the skill pack " + id + u" has no \u201c" + member.toString()
                               + u"\u201d.");
    }
    return fromJson<SkillPackManifest>(json, DateForm::iso8601Seconds);
}

void SkillPackStore::save(const SkillPackManifest& manifest) const
{
    const QString folder = folderOf(manifest.pack.id);
    if (folder.isEmpty() || !QDir().mkpath(folder))
        throw Error(0, u"The folder of the skill pack " + manifest.pack.id + u" can't be made.");
    // QJsonObject keeps its keys sorted, at every depth.
    const QByteArray bytes =
        QJsonDocument(toJson(manifest, DateForm::iso8601Seconds).toObject()).toJson(QJsonDocument::Indented);
    QSaveFile file(folder + u'/' + kManifestFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw Error(0, u"The manifest of the skill pack " + manifest.pack.id + u" can't be written.");
}

QList<SkillPackManifest> SkillPackStore::installedManifests() const
{
    if (m_root.isEmpty())
        return {};
    QStringList names = QDir(m_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    std::sort(names.begin(), names.end());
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

} // namespace quillmar::runtime
