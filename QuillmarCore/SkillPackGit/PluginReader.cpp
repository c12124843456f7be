/*
 * Reads a plugin folder in three passes, skills, then MCP servers, then bots, and adds what it
 * accepts to one PluginContents. The static helpers find folders and files and word the sentences;
 * read applies the caps and decides. Its sentences pass through one skip closure, which cleans
 * them with shown. Listings are sorted by name, and that order settles which skills fit under the
 * caps and which of two equal ids is kept.
 */
#include "QuillmarCore/SkillPackGit/PluginReader.h"

#include "QuillmarCore/SkillPackGit/SkillPackService.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Text.h"
#include "models/Foundation/Error.h"
#include "models/Foundation/RegularFile.h"
#include "models/Plugins/InstalledPlugin.h"
#include "models/Skills/SkillFileVerdict.h"

#include <QByteArrayView>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace quillmar::skillpackgit {

namespace {

constexpr QStringView kSkillFile = u"SKILL.md";

// The folder's entries in ascending order of name, hidden ones included; none when it cannot
// be listed (a file, a link, missing).
QFileInfoList sortedEntries(const QString& folder)
{
    const QFileInfo self(folder);
    if (self.isSymLink() || !self.isDir())
        return {};
    QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    std::sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return text::compareScalars(a.fileName(), b.fileName()) < 0;
    });
    return entries;
}

// Whether a listed entry's kind could be read at all (a link is a kind).
bool kindKnown(const QFileInfo& entry)
{
    return entry.isSymLink() || entry.exists();
}

// Stops at the first folder on a branch that has an entry named SKILL.md, so a skill nested deeper
// belongs to the outer one as helper files. Only the name is tested here; if the entry can't be
// read as a regular file, read goes on with empty text and leaves the decision to the verdict.
void collectSkillFolders(const QString& folder, QStringList& found)
{
    const QFileInfoList entries = sortedEntries(folder);
    if (std::any_of(entries.cbegin(), entries.cend(),
                    [](const QFileInfo& entry) { return entry.fileName() == kSkillFile; })) {
        found.append(folder);
        return;
    }
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (name.startsWith(u'.') || name == u"node_modules" || entry.isSymLink() || !kindKnown(entry))
            continue;
        if (entry.isDir())
            collectSkillFolders(entry.filePath(), found);
    }
}

// Prefix carries the path from the skill folder down the recursion, so found gets paths such as
// "docs/a.md".
void collectHelperFiles(const QString& folder, const QString& prefix, QStringList& found)
{
    for (const QFileInfo& entry : sortedEntries(folder)) {
        const QString name = entry.fileName();
        if (name.startsWith(u'.') || entry.isSymLink())
            continue;
        const QString relative = prefix.isEmpty() ? name : prefix + u'/' + name;
        if (entry.isDir()) {
            collectHelperFiles(entry.filePath(), relative, found);
            continue;
        }
        // Only the SKILL.md at the top is the skill itself; "docs/SKILL.md" is an ordinary helper
        // file.
        if (prefix.isEmpty() && name == kSkillFile)
            continue;
        found.append(relative);
    }
}

// The text of a file holding no zero byte and only valid UTF-8; none otherwise.
std::optional<QString> strictText(const std::optional<QByteArray>& bytes)
{
    if (!bytes || bytes->contains('\0') || !QByteArrayView(*bytes).isValidUtf8())
        return std::nullopt;
    return QString::fromUtf8(*bytes);
}

// Whole KiB, rounded down: 98304 bytes show as 96.
QString kibibytes(qint64 bytes)
{
    return QString::number(bytes / 1024);
}

} // namespace

QString PluginReader::shown(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        if (!text::isControl(c) && !text::isBidirectionalControl(c))
            out.append(c);
    return out;
}

QStringList PluginReader::skillFolders(const QString& under)
{
    const QString skills = under + u"/skills";
    const QFileInfo entry(skills);
    QStringList found;
    // A linked "skills" entry reads as one that cannot be listed.
    collectSkillFolders(kindKnown(entry) ? skills : under, found);
    return found;
}

QStringList PluginReader::helperFiles(const QString& in)
{
    QStringList found;
    collectHelperFiles(in, QString(), found);
    return found;
}

QString PluginReader::provenanceLine(const QString& plugin, const QString& folder,
                                     const std::optional<QString>& extraFrontmatter)
{
    // Line breaks in either name would add front-matter lines of their own.
    const QString line = u"source: marketplace plugin " + shown(plugin) + u" (" + shown(folder) + u')';
    // Trimming leaves exactly one line break between the kept text and the source line, and keeps
    // blank front matter from adding an empty line.
    const QString kept = extraFrontmatter ? text::trimmed(*extraFrontmatter) : QString();
    return kept.isEmpty() ? line : kept + u'\n' + line;
}

QString PluginReader::decodingProblem(const std::exception& error)
{
    if (const auto* decoding = dynamic_cast<const DecodingError*>(&error)) {
        // Takes the text from the first to the last quotation mark as the key's name. A
        // description without two marks is returned unchanged.
        if (decoding->kind() == DecodingErrorKind::keyNotFound) {
            const QString& description = decoding->description();
            const qsizetype open = description.indexOf(u'"');
            const qsizetype close = description.lastIndexOf(u'"');
            if (open >= 0 && close > open)
                return u"missing `" + description.mid(open + 1, close - open - 1) + u'`';
        }
        return decoding->description();
    }
    return messageOf(error);
}

PluginContents PluginReader::read(const QString& pluginAt, const QString& name, const std::optional<QString>& category,
                                  const QString& description) const
{
    // The cleaned path has no trailing slash, which the cut below relies on: with root /t/repo,
    // /t/repo/skills/a becomes "skills/a". A skill at the root itself goes by the root folder's
    // own name.
    const QString root = QDir::cleanPath(pluginAt);
    PluginContents contents;
    const auto skip = [&contents](const QString& sentence) { contents.skipped.append(shown(sentence)); };

    QSet<QString> acceptedIDs;
    for (const QString& skillFolder : skillFolders(root)) {
        const QString folder = skillFolder == root ? QFileInfo(root).fileName() : skillFolder.mid(root.size() + 1);
        // Counts accepted skills, so folders turned away use up no place. Past the cap each
        // remaining folder still gets its sentence.
        if (contents.skills.size() >= caps.maxSkills) {
            skip(folder + u": over the " + QString::number(caps.maxSkills) + u"-skill cap");
            continue;
        }
        const QString text =
            text::fromUtf8Lossy(paths::readRegularFile(skillFolder + u'/' + kSkillFile).value_or(QByteArray()));
        // The slug comes from the skill's folder name, so "skills/a/tool" and "skills/b/tool" both
        // give "tool".
        const QString slug = SkillPackService::skillID(folder + u'/' + kSkillFile);
        const SkillFileVerdict verdict = SkillFileVerdict::evaluate(text, slug);
        if (verdict.excluded) {
            skip(folder + u": " + rawValue(*verdict.excluded));
            continue;
        }
        // Counted in UTF-8 bytes, as the caps are; QString's own size counts UTF-16 units.
        const qint64 size = verdict.body.toUtf8().size();
        if (size > caps.maxSkillBytes) {
            skip(folder + u": SKILL.md is over " + kibibytes(caps.maxSkillBytes) + u" KiB");
            continue;
        }
        // Helper files draw on what the instructions leave. With a cap of 98304 and 90000 bytes of
        // instructions, 8304 remain: a file of 9000 is passed over, and a later one of 8000 is
        // still taken, leaving 304.
        qint64 budget = caps.maxSkillBytes - size;
        QList<SkillFile> files;
        for (const QString& file : helperFiles(skillFolder)) {
            const QString place = folder + u'/' + file;
            // Tested before the file is opened, since this path is also what the skill will carry.
            if (!SkillFile::isSafePath(file)) {
                skip(place + u": path not safe to write under a skill folder");
                continue;
            }
            const std::optional<QByteArray> bytes = paths::readRegularFile(skillFolder + u'/' + file);
            const std::optional<QString> content = strictText(bytes);
            // Having content implies that bytes is set, so the size tests below may dereference
            // it.
            if (!content) {
                skip(place + u": not a text file");
                continue;
            }
            if (bytes->size() > caps.maxFileBytes) {
                skip(place + u": over " + kibibytes(caps.maxFileBytes) + u" KiB");
                continue;
            }
            if (bytes->size() > budget) {
                skip(place + u": the skill is over " + kibibytes(caps.maxSkillBytes) + u" KiB with it");
                continue;
            }
            budget -= bytes->size();
            files.append(SkillFile{.path = file, .content = *content});
        }
        const QString id = PluginIDs::skillID(name, slug);
        // The first accepted folder keeps the id. Excluded or oversized skills never reach this
        // point and so claim none.
        if (acceptedIDs.contains(id)) {
            skip(folder + u": a second skill named " + slug + u" in this plugin");
            continue;
        }
        acceptedIDs.insert(id);
        // Name order at each level is not path order: the walk gives "a/b" before "a.txt", but as
        // whole paths "a.txt" comes first, because the dot sorts before the slash.
        std::sort(files.begin(), files.end(),
                  [](const SkillFile& a, const SkillFile& b) { return text::compareScalars(a.path, b.path) < 0; });
        Skill skill;
        skill.id = id;
        skill.name = verdict.name;
        skill.blurb = verdict.description;
        skill.symbol = kSymbol.toString();
        skill.instructions = verdict.body;
        skill.category = category;
        skill.extraFrontmatter = provenanceLine(name, folder, verdict.extraFrontmatter);
        if (!files.isEmpty())
            skill.files = std::move(files);
        contents.skills.append(std::move(skill));
    }

    ServerList servers = readMCPServers(root, name, description);
    contents.mcpServers = std::move(servers.servers);
    // These sentences hold names from the plugin's file, so they too go through skip to be
    // cleaned.
    for (const QString& sentence : servers.sentences)
        skip(sentence);

    // A missing or linked "bots" folder lists as empty. Only names ending in exactly ".json"
    // count, and folders below are not entered.
    for (const QFileInfo& entry : sortedEntries(root + u"/bots")) {
        const QString file = entry.fileName();
        if (!file.endsWith(u".json"))
            continue;
        const std::optional<QByteArray> bytes = paths::readRegularFile(entry.filePath());
        // A file that can't be read as a regular one is passed over without a sentence.
        if (!bytes)
            continue;
        std::optional<Solution> bot;
        try {
            bot = decodeJson<Solution>(*bytes);
        } catch (const std::exception& error) {
            skip(u"bots/" + file + u": " + decodingProblem(error));
            continue;
        }
        // A file lacking both the profile and jobs gets only the first sentence.
        if (!bot->bot)
            skip(u"bots/" + file + u": no `bot` profile");
        else if (bot->jobs.isEmpty())
            skip(u"bots/" + file + u": no jobs");
        else
            contents.bots.append(std::move(*bot));
    }
    return contents;
}

} // namespace quillmar::skillpackgit
