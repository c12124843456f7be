#pragma once
// The installed skill packs on disk: one folder per pack under the store root, named by the
// pack's id, each holding one "manifest.json" (pretty-printed, keys sorted, times as ISO 8601
// in whole seconds). No index and no cache: every listing reads the folders again.
//
// Manifests are read only as regular files of at most 16 MiB, never through a link; one that
// is missing a member or does not decode hides its pack from the listings. Writes replace
// "manifest.json" whole and atomically.
//
// Pure file-system operations; any thread may call them.

#include "models/Skills/Skill.h"
#include "models/Skills/SkillPack.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace quillmar::runtime {

class SkillPackStore {
public:
    static constexpr qint64 kMaxManifestBytes = 16 * 1'048'576;

    explicit SkillPackStore(QString root) : m_root(std::move(root)) {}

    [[nodiscard]] const QString& root() const { return m_root; }

    // The manifest stored for the pack id; throws `Error` when it is missing, a link, too large
    // or does not decode.
    [[nodiscard]] SkillPackManifest manifest(const QString& id) const;
    // Writes the manifest into its pack's folder; throws `Error` when that fails.
    void save(const SkillPackManifest& manifest) const;
    // Every readable manifest, in folder-name order; hidden entries and other files skipped.
    [[nodiscard]] QList<SkillPackManifest> installedManifests() const;
    // The skills of the enabled packs in listing order, the first of an id winning.
    [[nodiscard]] QList<Skill> installedSkills() const;
    // Switches the pack's staging flag and gives its manifest; nothing is written when the flag
    // is already as asked. Throws `Error` when the manifest cannot be read or written.
    SkillPackManifest setEnabled(bool enabled, const QString& id) const;

    // The catalogue's skills followed by the pack skills whose ids are new (the first of an id
    // winning), and the ids of the pack skills a catalogue skill shadowed, in the order met.
    [[nodiscard]] static std::pair<QList<Skill>, QStringList> merging(const QList<Skill>& catalogue,
                                                                     const QList<Skill>& packSkills);

private:
    // The pack's folder; empty for an id that is not a single plain folder name.
    [[nodiscard]] QString folderOf(const QString& id) const;

    QString m_root;
};

} // namespace quillmar::runtime
