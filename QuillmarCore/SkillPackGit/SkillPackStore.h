#pragma once
// The installed-pack store: one folder per pack below its root, named by the pack id and
// holding "manifest.json" (pretty-printed, keys sorted, times in whole seconds, replaced
// atomically). A manifest is read only as a regular file of at most `kMaxManifestBytes`
// reached without a link, with all four members; anything else hides its pack from the
// listings. An id is a folder name only when a pack slug could be it (not empty, no "/", not
// "." or ".."); the store refuses any other.
//
// Pure file-system operations; any thread may call them.

#include "models/Skills/Skill.h"
#include "models/Skills/SkillPack.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace quillmar::skillpackgit {

class SkillPackStore {
public:
    static constexpr qint64 kMaxManifestBytes = 64 * 1'048'576;
    static constexpr QStringView kManifestFile = u"manifest.json";

    explicit SkillPackStore(QString root) : m_root(std::move(root)) {}

    [[nodiscard]] const QString& root() const { return m_root; }

    // Throws `Error` when the manifest is missing, a link, too large, incomplete or undecodable.
    [[nodiscard]] SkillPackManifest manifest(const QString& id) const;
    // Throws `Error` when the folder cannot be made or the file written; an earlier manifest
    // then stays.
    void save(const SkillPackManifest& manifest) const;
    // Every readable manifest, in folder-name order.
    [[nodiscard]] QList<SkillPackManifest> installedManifests() const;
    // The skills of the enabled packs in listing order, the first of an id winning.
    [[nodiscard]] QList<Skill> installedSkills() const;
    // Writes only when the flag changes; the manifest after the change.
    SkillPackManifest setEnabled(bool enabled, const QString& id) const;
    // Deletes the pack's folder; throws `Error` when there is none or it cannot be deleted.
    void remove(const QString& id) const;
    // The catalogue followed by the pack skills of new ids (the first of an id winning), and the
    // ids of the pack skills a catalogue skill shadowed, each time one is met.
    [[nodiscard]] static std::pair<QList<Skill>, QStringList> merging(const QList<Skill>& catalogue,
                                                                     const QList<Skill>& packSkills);
    // Whether a pack slug could be `id`.
    [[nodiscard]] static bool isPackFolderName(const QString& id);

private:
    // The pack's folder; throws for an id that is not a single plain folder name, or whose
    // folder is a link.
    [[nodiscard]] QString folderOf(const QString& id) const;

    QString m_root;
};

} // namespace quillmar::skillpackgit
