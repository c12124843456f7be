/*
 * Builds the path-to-text map in one pass over the skills, carrying the unspent helper budget from
 * each skill to the next. A skill's helpers are either inserted and charged, or named in a note
 * appended to its markdown, and that text then goes under both skills folders. Nothing is kept
 * between calls.
 */
#include "models/Skills/SkillStaging.h"

namespace quillmar::SkillStaging {

namespace {

constexpr qsizetype kListedPaths = 8;

qint64 cost(const SkillFile& file)
{
    // Bytes, not QString::size(), which counts UTF-16 units: "é" is one unit but costs two.
    return file.path.toUtf8().size() + file.content.toUtf8().size();
}

} // namespace

QString skillsRoot(const QString& agentName)
{
    const QString lowered = agentName.toLower();
    if (lowered == u"claude" || lowered == u"grok")
        return QStringLiteral(".claude/skills");
    return QStringLiteral(".agents/skills");
}

QString folderName(const QString& skillID)
{
    QString name = skillID;
    name.replace(u'/', u'-');
    return name;
}

QString unshippedNote(const QStringList& paths)
{
    QStringList listed;
    // first() requires a count no larger than the list, hence the min. Ten paths give eight names
    // and " and 2 more".
    for (const QString& path : paths.first(std::min(paths.size(), kListedPaths)))
        listed.append(u'`' + path + u'`');
    QString tail;
    if (paths.size() > kListedPaths)
        tail = u" and " + QString::number(paths.size() - kListedPaths) + u" more";
    return u"> Helper files not shipped to this worker (they did not fit the spawn channel's budget): "
           + listed.join(u", ") + tail
           + u". Work from the body above; if a step needs one of them, say so rather than guessing its contents.";
}

QMap<QString, QString> files(const QList<Skill>& skills, const QString& agentName, qint64 budget)
{
    QMap<QString, QString> staged;
    const QString root = skillsRoot(agentName);
    qint64 remaining = budget;
    for (const Skill& skill : skills) {
        const QString dir = folderName(skill.id);
        const QList<SkillFile> helpers = skill.stageableFiles();
        QString text = skill.skillMarkdown();
        if (!helpers.isEmpty()) {
            qint64 total = 0;
            for (const SkillFile& helper : helpers)
                total += cost(helper);
            // A skill that does not fit leaves the budget untouched, so a later, smaller one still
            // can: with 100 bytes and costs 60, 50 and 40, the first and third ship.
            if (total <= remaining) {
                remaining -= total;
                for (const SkillFile& helper : helpers)
                    staged.insert(root + u'/' + dir + u'/' + helper.path, helper.content);
            } else {
                QStringList paths;
                for (const SkillFile& helper : helpers)
                    paths.append(helper.path);
                text += u"\n\n" + unshippedNote(paths);
            }
        }
        // Inserted after the helpers, so a helper whose path is exactly "SKILL.md" is replaced by
        // the skill's own text.
        staged.insert(u".claude/skills/" + dir + u"/SKILL.md", text);
        staged.insert(u".agents/skills/" + dir + u"/SKILL.md", text);
    }
    return staged;
}

} // namespace quillmar::SkillStaging
