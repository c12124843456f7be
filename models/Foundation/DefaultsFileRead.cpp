/*
 * Checks the file's bytes first and only then lets the store sync, so a text that fails the check
 * returns false before `sync()`.
 */
#include "models/Foundation/DefaultsFileRead.h"

#include "models/Foundation/UserDefaults.h"

#include <QFile>
#include <QList>

namespace quillmar {

bool defaultsFileReadsAsWhole(const QByteArray& text)
{
    if (text.isEmpty() || !text.endsWith('\n'))
        return false;
    // With the final line break required above, "a=1\n" splits into "a=1" and an empty piece,
    // which is skipped below.
    for (const QByteArray& rawLine : text.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (line.startsWith('[') ? !line.endsWith(']') : !line.contains('='))
            return false;
    }
    return true;
}

bool reloadDefaultsFile(UserDefaults& defaults)
{
    QFile file(defaults.filePath());
    if (file.exists() && (!file.open(QIODevice::ReadOnly) || !defaultsFileReadsAsWhole(file.readAll())))
        return false;
    defaults.sync();
    return true;
}

} // namespace quillmar
