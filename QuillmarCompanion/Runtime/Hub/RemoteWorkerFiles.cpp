#include "QuillmarCompanion/Runtime/Hub/RemoteWorkerFiles.h"

#include "QuillmarCompanion/Runtime/Knowledge/KnowledgeService.h"
#include "QuillmarCompanion/Runtime/Sandbox/SpawnStaging.h"

#include "QuillmarCore/Knowledge/QKFFormat.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace quillmar::runtime::RemoteWorkerFiles {

namespace {

// The pages of one source within the budget; answers how many were staged.
qint64 remoteFilesStagePages(Knowledge& knowledge, const QString& prefix, const QList<QPair<QString, QString>>& pages)
{
    qint64 staged = 0;
    for (const auto& [path, text] : pages) {
        const QString key = prefix + path;
        if (insertWithinByteBudget(key, text, knowledge.remainingBudget, knowledge.files)) {
            knowledge.pageOrder.append(key);
            ++staged;
        } else {
            ++knowledge.leftBehind;
        }
    }
    return staged;
}

QString remoteFilesEncode(const QMap<QString, QString>& files)
{
    QJsonObject object;
    for (auto file = files.cbegin(); file != files.cend(); ++file)
        object.insert(file.key(), file.value());
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

bool remoteFilesIsSkillExtra(const QString& path, const QString& configPath)
{
    return path != configPath && !path.endsWith(u"/SKILL.md") && path != u"SKILL.md";
}

} // namespace

Knowledge gatherKnowledge(const QList<QPair<QString, QString>>& ownPages, const QList<LinkedSolution>& linked)
{
    Knowledge knowledge;
    remoteFilesStagePages(knowledge, QStringLiteral("knowledge/"), ownPages);
    QList<SpawnStaging::SharedBase> bases;
    for (const LinkedSolution& solution : linked) {
        const QString folder = knowledge::QKFFormat::slug(solution.solutionID);
        const qint64 staged =
            remoteFilesStagePages(knowledge, u"knowledge/shared/" + folder + u'/', solution.pages);
        if (staged > 0)
            bases.append({solution.displayName, folder, staged});
    }
    if (!bases.isEmpty())
        insertWithinByteBudget(kSharedReadmePath.toString(), SpawnStaging::sharedKnowledgeReadme(bases),
                               knowledge.remainingBudget, knowledge.files);
    return knowledge;
}

bool addMemory(Knowledge& knowledge, const QString& text)
{
    return insertWithinByteBudget(kMemoryPath.toString(), text, knowledge.remainingBudget, knowledge.files);
}

QString memoryNote()
{
    return u"Before you start, read your memory file at " + kInbox + u'/' + kMemoryPath
           + u": it holds what this case has learnt so far.";
}

QString mcpConfigPath(const QString& runtime)
{
    const QString kind = runtime.toLower();
    if (kind == u"codex")
        return QStringLiteral(".codex/config.toml");
    if (kind == u"gemini")
        return QStringLiteral(".gemini/settings.json");
    return QStringLiteral(".mcp.json");
}

Variable encodeWorkspaceFiles(const QMap<QString, QString>& configAndSkills, const QMap<QString, QString>& workspaceFiles,
                              const QStringList& pageOrder, const QString& configPath, qint64 maxBytes)
{
    QMap<QString, QString> files = configAndSkills;
    for (auto file = workspaceFiles.cbegin(); file != workspaceFiles.cend(); ++file) {
        if (!files.contains(file.key()))
            files.insert(file.key(), file.value());
    }
    Variable variable;
    if (files.isEmpty())
        return variable;

    QStringList droppable;
    for (const QString& page : pageOrder) {
        // Only a page that is still the knowledge's: a file of the same path from elsewhere stays.
        if (files.contains(page) && !configAndSkills.contains(page))
            droppable.append(page);
    }
    for (auto file = configAndSkills.cbegin(); file != configAndSkills.cend(); ++file) {
        if (remoteFilesIsSkillExtra(file.key(), configPath))
            droppable.append(file.key());
    }
    QString text = remoteFilesEncode(files);
    qsizetype next = 0;
    while (text.toUtf8().size() >= maxBytes && next < droppable.size()) {
        const QString path = droppable.at(next++);
        files.remove(path);
        variable.leftOut.append(path);
        text = remoteFilesEncode(files);
    }
    if (text.toUtf8().size() >= maxBytes) {
        variable.leftOut += files.keys();
        return variable;
    }
    variable.value = std::move(text);
    return variable;
}

StringMap setupVariables(const QStringList& apt, const QStringList& pip, const QStringList& npm,
                         const QStringList& toolchainTokens)
{
    StringMap variables;
    const auto set = [&](const char16_t* name, const QStringList& list) {
        if (!list.isEmpty())
            variables.insert(QString::fromUtf16(name), list.join(u' '));
    };
    set(u"QUILLMAR_SETUP_APT", apt);
    set(u"QUILLMAR_SETUP_PIP", pip);
    set(u"QUILLMAR_SETUP_NPM", npm);
    set(u"QUILLMAR_TOOLCHAINS", toolchainTokens);
    return variables;
}

} // namespace quillmar::runtime::RemoteWorkerFiles
