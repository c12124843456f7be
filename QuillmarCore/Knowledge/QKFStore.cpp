#include "QuillmarCore/Knowledge/QKFStore.h"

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

} // namespace quillmar::knowledge
