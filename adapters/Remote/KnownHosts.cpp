#include "adapters/Remote/KnownHosts.h"

#include "models/Coding/Text.h"
#include "models/Foundation/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace quillmar::remote::KnownHosts {

namespace {

// ssh splits the option's value at white space and reads quotes: such a path is not used.
bool nameableToSSH(const QString& path)
{
    if (path.isEmpty() || !QFileInfo(path).isAbsolute())
        return false;
    for (const QChar c : path) {
        if (c.isSpace() || text::isControl(c) || c == u'"' || c == u'\'')
            return false;
    }
    return true;
}

bool namesEntry(QByteArrayView line, const QByteArray& entry)
{
    const QByteArray trimmed = line.trimmed().toByteArray();
    if (trimmed.isEmpty() || trimmed.startsWith('#') || trimmed.startsWith('|'))
        return false;
    qsizetype fieldStart = 0;
    // A marker ("@cert-authority", "@revoked") comes before the names.
    if (trimmed.startsWith('@')) {
        fieldStart = trimmed.indexOf(' ');
        if (fieldStart < 0)
            return false;
        while (fieldStart < trimmed.size() && trimmed.at(fieldStart) == ' ')
            ++fieldStart;
    }
    qsizetype fieldEnd = fieldStart;
    while (fieldEnd < trimmed.size() && trimmed.at(fieldEnd) != ' ' && trimmed.at(fieldEnd) != '\t')
        ++fieldEnd;
    const QList<QByteArray> names = trimmed.mid(fieldStart, fieldEnd - fieldStart).split(',');
    return names.contains(entry);
}

} // namespace

QString cloudBoxFile()
{
    const QString folder = paths::inApplicationSupport(paths::kCompanionFolder);
    if (folder.isEmpty() || !nameableToSSH(folder))
        return {};
    if (!QDir().mkpath(folder))
        return {};
    return folder + QStringLiteral("/cloud_known_hosts");
}

QString entryName(const QString& host, int port)
{
    return port == 22 ? host : u'[' + host + QStringLiteral("]:") + QString::number(port);
}

int forget(const QString& file, const QString& host, int port)
{
    QFile existing(file);
    if (!existing.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray content = existing.readAll();
    existing.close();
    const QByteArray entry = entryName(host, port).toUtf8();
    QByteArray kept;
    int removed = 0;
    for (const QByteArray& line : content.split('\n')) {
        if (namesEntry(line, entry)) {
            ++removed;
            continue;
        }
        if (!line.isEmpty())
            kept += line + '\n';
    }
    if (removed == 0)
        return 0;
    QSaveFile rewritten(file);
    if (!rewritten.open(QIODevice::WriteOnly))
        return 0;
    rewritten.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    rewritten.write(kept);
    return rewritten.commit() ? removed : 0;
}

} // namespace quillmar::remote::KnownHosts
