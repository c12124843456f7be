#pragma once
// The files a worker's folder must hold for its agent to find its skills: every SKILL.md in
// both skills folders the agents look in, and the helper files under the agent's own folder
// while the spawn channel's byte budget lasts. Writes nothing: the launch paths merge the map
// with their other generated files and write or ship the set.

#include "models/Skills/Skill.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace quillmar::SkillStaging {

// The helper-file budget in bytes for one worker; every launch path passes it.
inline constexpr qint64 defaultBudget = 65536;

// ".claude/skills" for "claude" and "grok" (any letter case), ".agents/skills" otherwise.
[[nodiscard]] QString skillsRoot(const QString& agentName);
// The skill's id with every "/" written as "-".
[[nodiscard]] QString folderName(const QString& skillID);
// The one-line block quote appended to a SKILL.md whose helper files were not shipped.
[[nodiscard]] QString unshippedNote(const QStringList& paths);

// Relative path ("/"-separated) → file text. A skill's helper files go all or none, first come
// first served in list order; a helper costs the UTF-8 bytes of its path and its content.
[[nodiscard]] QMap<QString, QString> files(const QList<Skill>& skills, const QString& agentName, qint64 budget);

} // namespace quillmar::SkillStaging
