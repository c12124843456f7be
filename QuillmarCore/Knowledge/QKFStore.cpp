#include "QuillmarCore/Knowledge/QKFStore.h"

#include "QuillmarCore/Knowledge/QKFFormat.h"

#include "models/Foundation/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace quillmar::knowledge {

namespace {

constexpr QStringView kFolders[] = {u"workers",   u"projects",  u"architecture", u"security", u"decisions",
                                    u"playbooks", u"incidents", u"knowledge",    u".index"};

void writeIfMissing(const QString& path, const QByteArray& bytes)
{
    if (QFileInfo::exists(path))
        return;
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes);
        (void)file.commit();
    }
}

// A frontmatter value on one line, quoted so that a colon or a quote inside reads back.
QString frontmatterValue(QString value)
{
    value.replace(u'\n', u' ').replace(u'\r', u' ');
    value.replace(u"\""_qs, u"\\\""_qs);
    return u'"' + value + u'"';
}

// True when some component of `path` below `root` is a link.
bool linkBelow(const QString& root, const QString& path)
{
    QString at = root;
    for (const QString& part : QStringView(path).sliced(root.size()).toString().split(u'/', Qt::SkipEmptyParts)) {
        at += u'/' + part;
        if (QFileInfo(at).isSymLink())
            return true;
    }
    return false;
}

QString logWord(QKFLogAction action)
{
    switch (action) {
    case QKFLogAction::creation:
        return QStringLiteral("created");
    case QKFLogAction::update:
        return QStringLiteral("updated");
    case QKFLogAction::deprecation:
        break;
    }
    return QStringLiteral("deprecated");
}

} // namespace

std::optional<QString> readUtf8File(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QKFStore QKFStore::open(const QString& parent)
{
    const QString root = QDir::cleanPath(parent) + u"/.qkf";
    for (const QStringView folder : kFolders) {
        const QString path = root + u'/' + folder;
        if (!QDir().mkpath(path))
            throw KnowledgeError(KnowledgeErrorCode::cannotCreate, u"Couldn't create the knowledge folder " + path);
    }
    writeIfMissing(root + u"/.linkignore", ".index/\n");
    writeIfMissing(root + u"/log.md", "# Knowledge Log\n\n");
    return QKFStore(root);
}

QString QKFStore::normalizedPagePath(const QString& path)
{
    qsizetype start = 0;
    qsizetype end = path.size();
    while (start < end && (path[start] == u' ' || path[start] == u'\t'))
        ++start;
    while (end > start && (path[end - 1] == u' ' || path[end - 1] == u'\t'))
        --end;
    QString out = path.sliced(start, end - start);
    while (out.startsWith(u'/'))
        out.remove(0, 1);
    while (out.startsWith(u"./"))
        out.remove(0, 2);
    if (!out.endsWith(u".md"))
        out += u".md";
    return out;
}

std::optional<QString> QKFStore::readPage(const QString& path) const
{
    return readUtf8File(m_root + u'/' + normalizedPagePath(path));
}

bool QKFStore::pageExists(const QString& path) const
{
    return QFileInfo::exists(m_root + u'/' + normalizedPagePath(path));
}

QString QKFStore::slug(const QString& text)
{
    return QKFFormat::slug(text);
}

QString QKFStore::writePage(const QString& type, const QString& path, const QString& title,
                            const QString& description, const QStringList& tags, Date timestamp,
                            const QList<Section>& sections) const
{
    const QString relative = normalizedPagePath(path);
    const QString file = m_root + u'/' + relative;
    if (relative.split(u'/').contains(u".."_qs) || linkBelow(m_root, file))
        throw KnowledgeError(KnowledgeErrorCode::cannotWrite, u"Couldn't write the knowledge page " + relative);
    if (!QDir().mkpath(QFileInfo(file).path()))
        throw KnowledgeError(KnowledgeErrorCode::cannotWrite, u"Couldn't create the folder of " + relative);

    QMap<QString, QString> kept;
    if (const std::optional<QByteArray> old = paths::readRegularFile(file)) {
        if (const std::optional<QMap<QString, QString>> fields = QKFFormat::frontmatter(QString::fromUtf8(*old)))
            kept = *fields;
    }
    const QStringList own{u"type"_qs, u"title"_qs, u"description"_qs, u"timestamp"_qs, u"tags"_qs};
    for (const QString& field : own)
        kept.remove(field);

    QString text = u"---\n"_qs;
    text += u"type: " + frontmatterValue(type) + u'\n';
    text += u"title: " + frontmatterValue(title) + u'\n';
    text += u"description: " + frontmatterValue(description) + u'\n';
    text += u"timestamp: " + dates::iso8601SecondsString(timestamp).value_or(QString()) + u'\n';
    QStringList quoted;
    for (const QString& tag : tags)
        quoted.append(frontmatterValue(tag));
    text += u"tags: [" + quoted.join(u", ") + u"]\n";
    for (auto field = kept.cbegin(); field != kept.cend(); ++field)
        text += field.key() + u": " + frontmatterValue(field.value()) + u'\n';
    text += u"---\n";
    for (const Section& section : sections)
        text += u"\n## " + section.first + u"\n\n" + section.second + u'\n';

    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(text.toUtf8()) < 0 || !out.commit())
        throw KnowledgeError(KnowledgeErrorCode::cannotWrite, u"Couldn't write the knowledge page " + relative);
    return relative;
}

void QKFStore::appendLog(QKFLogAction action, const QString& title, const std::optional<QString>& pagePath,
                         Date now) const
{
    const QString log = m_root + u"/log.md";
    if (QFileInfo(log).isSymLink())
        return;
    QFile file(log);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    const QString at = dates::iso8601SecondsString(now).value_or(QString());
    const QString what = pagePath ? title + u" (" + *pagePath + u')' : title;
    file.write((u"- " + at + u" " + logWord(action) + u": " + what + u'\n').toUtf8());
}

} // namespace quillmar::knowledge
