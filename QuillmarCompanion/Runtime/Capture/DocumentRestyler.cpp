/*
 * Lays a document out again by running the renderer's program twice: once to list its templates,
 * once to apply the chosen one. Each command tries the named running container through runInWorker
 * and falls back to runThrowaway, an empty optional being the signal to go on or to refuse. A
 * worker container writes straight into the outbox, while a throwaway one writes to a
 * RenderFolder, from which takeRenderedOutput and replaceFile bring the file over. stampTemplate
 * rewrites the source only after a completed render, and a failure there is logged without
 * changing the outcome.
 */
#include "QuillmarCompanion/Runtime/Capture/DocumentRestyler.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "models/Foundation/Paths.h"
#include "models/Foundation/RegularFile.h"

#include <QChar>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QUuid>

#include <cstdio>
#include <memory>

#include <sys/stat.h>

namespace quillmar::runtime {

namespace {

using sandbox::ContainerRuntimeProvider;

const QString kListTemplates = QStringLiteral("--list-templates");

QString noEngineSentence()
{
    return QStringLiteral("Quillmar can't reach a container engine on this computer, so it can't re-render your document.");
}

QString noSourceSentence(const DocumentRenderer& renderer)
{
    return u"This case has no " + renderer.sourceFile + u" to re-render \u2014 the "
           + u"document it was composed from is what a new " + renderer.noun + u" is applied to.";
}

// The plural is the noun with an "s" added, "design" giving "designs", so a new table row needs a
// noun that works that way.
QString noTemplatesSentence(const DocumentRenderer& renderer)
{
    return u"Quillmar couldn't ask the renderer which " + renderer.noun + u"s it " + u"has. This computer may still be "
           + u"building the " + renderer.image + u" image.";
}

QString notOfferedSentence(const QString& templateName, qsizetype count, const DocumentRenderer& renderer)
{
    return u"\u201c" + templateName + u"\u201d isn't one of the " + QString::number(count) + u' ' + renderer.noun
           + u"s this build has.";
}

QString notRenderedSentence()
{
    return QStringLiteral("The re-render didn't complete, so your document is unchanged.");
}

// A fresh name for each throwaway container, so overlapping restyles never share one.
QString throwawayName()
{
    // The first eight characters of a UUID without braces are hexadecimal digits with no dash, as
    // in "restyle-3f9a01bc".
    return u"restyle-" + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toLower();
}

// Breaks at the Unicode separators too, so a name cannot carry one of them along inside a line. A
// "\r\n" pair counts as two breaks; the empty line between them is dropped later by isLettersOnly.
bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

// Strips less than QStringView::trimmed: a no-break space or other blank stays on the line, and
// isLettersOnly then rejects the whole line.
QStringView trimmedOfSpacesAndTabs(QStringView line)
{
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (!line.isEmpty() && blank(line.front()))
        line = line.sliced(1);
    while (!line.isEmpty() && blank(line.back()))
        line.chop(1);
    return line;
}

// Walks code points rather than UTF-16 units, so a letter outside the basic plane is judged whole
// and not as two surrogates. Letters of any script pass; a digit, dash, inner space or slash fails
// the text, so an accepted name cannot look like an option or a path.
bool isLettersOnly(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (const char32_t codePoint : text.toUcs4()) {
        if (!QChar::isLetter(codePoint))
            return false;
    }
    return true;
}

// Written to a fresh file beside `target` and renamed over it: a reader never sees half a
// file, and a link put at the name meanwhile is replaced, never written through.
bool replaceFile(const QString& target, const QByteArray& bytes);

// A throwaway render's own output folder: made fresh, private to this user, and removed with
// what the renderer left in it.
struct RenderFolder {
    // Null when no folder could be made; restyleIn tests this before using the path. Destroying
    // the struct deletes the folder, so it must live until the output has been read.
    std::unique_ptr<QTemporaryDir> folder;

    static RenderFolder make()
    {
        RenderFolder made;
        QString base;
        try {
            base = paths::privateTemporaryFolder();
        } catch (const std::exception&) {
            return made;
        }
        auto folder = std::make_unique<QTemporaryDir>(base + u"/restyle-XXXXXX");
        if (folder->isValid())
            made.folder = std::move(folder);
        return made;
    }
};

// The renderer's command in the case's running container, its outbox at "/app/outbox": the
// output, or none when the container is not named or did not answer.
QCoro::Task<std::optional<QString>> runInWorker(QStringList arguments, std::optional<QString> containerName,
                                                ContainerRuntimeProvider provider)
{
    if (!containerName)
        co_return std::nullopt;
    std::optional<QString> output = co_await provider.exec(*containerName, arguments, DocumentRestyler::kExecTimeout);
    // An empty answer is still an answer: only a missing one makes the callers start a throwaway
    // container.
    if (!output)
        qCInfo(lcRuntime).noquote() << u"restyle: the renderer did not answer in " + loggable(*containerName)
                                           + u"; trying a throwaway container";
    co_return output;
}

// The renderer's command in a throwaway container from its image, with no network: `command`
// follows the program; the outbox, when given, is mounted read-only and `render` read-write.
QCoro::Task<std::optional<QString>> runThrowaway(DocumentRenderer renderer, QStringList command,
                                                 std::optional<QString> outboxFolder, std::optional<QString> render,
                                                 ContainerRuntimeProvider provider)
{
    sandbox::ContainerRunSpec run;
    run.image = renderer.image;
    run.name = throwawayName();
    // The program is the entry point, so `command` must hold its arguments only, unlike the list
    // given to runInWorker, which starts with the program.
    run.entrypoint = renderer.binary;
    run.command = std::move(command);
    run.network = sandbox::ContainerNetwork::none;
    if (outboxFolder)
        run.readOnlyMounts = DocumentRestyler::outboxMount(*outboxFolder);
    if (render)
        run.mounts = {*render + u':' + DocumentRestyler::kRenderMountPoint};
    co_return co_await provider.runOnce(std::move(run));
}

QCoro::Task<QStringList> listTemplatesIn(DocumentRenderer renderer, std::optional<QString> containerName,
                                         ContainerRuntimeProvider provider)
{
    // Named before the co_await: GCC 12 rejects a braced list in one.
    const QStringList inWorker{renderer.binary, kListTemplates};
    const QStringList throwaway{kListTemplates};
    // The throwaway run happens only when there was no answer at all. A worker that answers
    // without a usable name gives an empty list, and restyleIn refuses.
    std::optional<QString> output = co_await runInWorker(inWorker, std::move(containerName), provider);
    if (!output)
        output = co_await runThrowaway(renderer, throwaway, std::nullopt, std::nullopt, provider);
    co_return DocumentRestyler::templateNames(output.value_or(QString()));
}

// Moves the output a throwaway render left in its own folder into the outbox: a regular file
// only (a link or a folder there is left behind); whether there was none or it was moved. A
// render that wrote no file still counts as done.
bool takeRenderedOutput(const QString& renderFolder, const QString& output, const QString& outboxFolder)
{
    const QString written = QDir(renderFolder).filePath(output);
    // exists() follows links, so a dangling link would look like no file at all and pass for a
    // finished render; the link test sends it on to the regular-file check instead.
    if (!QFileInfo(written).isSymLink() && !QFileInfo::exists(written))
        return true;
    const std::optional<QByteArray> bytes = paths::readRegularFile(written);
    if (!bytes) {
        qCInfo(lcRuntime).noquote() << "restyle: the renderer's output is not a regular file; not taken";
        return false;
    }
    return replaceFile(QDir(outboxFolder).filePath(output), *bytes);
}

QCoro::Task<RestyleOutcome> restyleIn(QString templateName, QString outboxFolder, DocumentRenderer renderer,
                                      std::optional<QString> containerName,
                                      std::optional<ContainerRuntimeProvider> provider)
{
    if (!provider)
        co_return RestyleOutcome::refused(noEngineSentence());
    const QString sourceFile = QDir(outboxFolder).filePath(renderer.sourceFile);
    if (!QFileInfo::exists(sourceFile))
        co_return RestyleOutcome::refused(noSourceSentence(renderer));

    const QStringList templates = co_await listTemplatesIn(renderer, containerName, *provider);
    if (templates.isEmpty())
        co_return RestyleOutcome::refused(noTemplatesSentence(renderer));
    // Only a listed name, letters only, reaches the command line.
    if (!templates.contains(templateName))
        co_return RestyleOutcome::refused(notOfferedSentence(templateName, templates.size(), renderer));

    // Both kinds of container see the outbox at the same path, so `source` serves both commands,
    // for example "/app/outbox/resume.json".
    const QString inside = DocumentRestyler::kOutboxMountPoint + u'/';
    const QString source = inside + renderer.sourceFile;
    const QStringList arguments{renderer.binary,           source, QStringLiteral("--template"),
                                templateName,              QStringLiteral("--out"),      inside + renderer.output};
    std::optional<QString> output = co_await runInWorker(arguments, containerName, *provider);
    if (!output) {
        // The throwaway container writes into a folder of its own, never into the outbox.
        const RenderFolder render = RenderFolder::make();
        if (!render.folder)
            co_return RestyleOutcome::refused(notRenderedSentence());
        const QString renderPath = render.folder->path();
        // Same arguments without the program name, and with the output under the other mount:
        // "/app/render/resume.pdf" in place of "/app/outbox/resume.pdf".
        const QStringList command{source, QStringLiteral("--template"), templateName, QStringLiteral("--out"),
                                  DocumentRestyler::kRenderMountPoint + u'/' + renderer.output};
        output = co_await runThrowaway(renderer, command, outboxFolder, renderPath, *provider);
        if (output && !takeRenderedOutput(renderPath, renderer.output, outboxFolder))
            output.reset();
    }
    if (!output)
        co_return RestyleOutcome::refused(notRenderedSentence());
    // Stamped last, so the source file does not come to name a template whose render was refused.
    DocumentRestyler::stampTemplate(templateName, sourceFile);
    co_return RestyleOutcome::rendered(templateName, u"Re-rendered in the " + templateName + u' ' + renderer.noun + u'.');
}

bool replaceFile(const QString& target, const QByteArray& bytes)
{
    const QFileInfo place(target);
    // The temporary file sits in the target's own folder because rename works only within one file
    // system. For "resume.json" its name starts with ".resume.json.".
    QTemporaryFile file(place.dir().filePath(u'.' + place.fileName() + u".XXXXXX"));
    // A short write or failed flush ends here with the target untouched, and the temporary file is
    // deleted as `file` goes out of scope.
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush())
        return false;
    // lstat looks at the name itself, so a link's target never lends its mode. A regular file
    // passes its permission bits on: 0100644 & 07777 gives 0644. Otherwise the temporary file's
    // own mode stays, and a failed fchmod does not stop the replacement.
    struct stat info {};
    if (::lstat(QFile::encodeName(target).constData(), &info) == 0 && S_ISREG(info.st_mode))
        static_cast<void>(::fchmod(file.handle(), info.st_mode & 07777));
    file.close();
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(target).constData()) != 0)
        return false;
    // Automatic removal goes by name, and the old name no longer belongs to this file once it has
    // been renamed.
    file.setAutoRemove(false);
    return true;
}

} // namespace

const QList<DocumentRenderer>& DocumentRestyler::renderers()
{
    // Rows are filled by position: solution id, image, program, source file, output file, noun.
    // The table is built on the first call and the reference stays valid until the program ends.
    static const QList<DocumentRenderer> table{
        {QStringLiteral("resume-studio"), QStringLiteral("quillmar/agent:resume"), QStringLiteral("resume-render"),
         QStringLiteral("resume.json"), QStringLiteral("resume.pdf"), QStringLiteral("design")},
    };
    return table;
}

std::optional<DocumentRenderer> DocumentRestyler::renderer(const std::optional<QString>& solutionID) const
{
    if (!solutionID)
        return std::nullopt;
    for (const DocumentRenderer& row : renderers()) {
        if (row.solutionID == *solutionID)
            return row;
    }
    return std::nullopt;
}

QCoro::Task<RestyleOutcome> DocumentRestyler::restyle(QString templateName, QString outboxFolder,
                                                      DocumentRenderer renderer, std::optional<QString> containerName,
                                                      std::optional<sandbox::ContainerRuntimeProvider> provider)
{
    return restyleIn(std::move(templateName), std::move(outboxFolder), std::move(renderer), std::move(containerName),
                     std::move(provider));
}

QStringList DocumentRestyler::outboxMount(const QString& outboxFolder)
{
    // The entry has no mode suffix; it is read-only because runThrowaway puts it among the
    // read-only mounts.
    return {outboxFolder + u':' + kOutboxMountPoint};
}

QCoro::Task<QStringList> DocumentRestyler::listTemplates(DocumentRenderer renderer,
                                                         std::optional<QString> containerName,
                                                         sandbox::ContainerRuntimeProvider provider)
{
    return listTemplatesIn(std::move(renderer), std::move(containerName), std::move(provider));
}

QStringList DocumentRestyler::templateNames(const QString& listing)
{
    QStringList names;
    qsizetype start = 0;
    // The index goes one past the end so that a last line without a break is closed too. For
    // "Modern\r\n Classic", 6 closes "Modern", 7 closes an empty line that is dropped, and 16, the
    // size, closes " Classic", trimmed to "Classic".
    for (qsizetype i = 0; i <= listing.size(); ++i) {
        if (i < listing.size() && !isLineBreak(listing[i]))
            continue;
        const QStringView line = trimmedOfSpacesAndTabs(QStringView(listing).sliced(start, i - start));
        if (isLettersOnly(line))
            names.append(line.toString());
        start = i + 1;
    }
    return names;
}

void DocumentRestyler::stampTemplate(const QString& templateName, const QString& sourceFile)
{
    const std::optional<QByteArray> bytes = paths::readRegularFile(sourceFile);
    if (!bytes) {
        qCInfo(lcRuntime).noquote() << "restyle: the source file could not be read as a regular file; not stamped";
        return;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qCInfo(lcRuntime).noquote() << "restyle: the source file is not a JSON object; not stamped";
        return;
    }
    QJsonObject root = document.object();
    // Anything but an object under "metadata" is replaced by one holding the template.
    QJsonObject metadata = root.value(QStringLiteral("metadata")).toObject();
    metadata.insert(QStringLiteral("template"), templateName);
    // `metadata` is a copy of the member, so the change counts only once it is inserted back into
    // `root`.
    root.insert(QStringLiteral("metadata"), metadata);
    // QJsonObject keeps its keys sorted, so the file's are too.
    if (!replaceFile(sourceFile, QJsonDocument(root).toJson(QJsonDocument::Indented)))
        qCInfo(lcRuntime).noquote() << "restyle: the stamped source file could not be written; left as it was";
}

} // namespace quillmar::runtime
