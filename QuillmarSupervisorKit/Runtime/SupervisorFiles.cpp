#include "QuillmarSupervisorKit/Runtime/SupervisorFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace quillmar::supervisor::SupervisorFiles {

namespace {
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
} // namespace

bool writeOwnerOnly(const QString& root, const QString& path, const QByteArray& text)
{
    if (!QFileInfo(root).isDir())
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(kOwnerOnly);
    if (file.write(text) != text.size()) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit())
        return false;
    QFile::setPermissions(path, kOwnerOnly);
    return true;
}

bool keepAside(const QString& path, const QString& aside)
{
    if (QFile::exists(aside))
        return true;
    if (!QFile::copy(path, aside))
        return false;
    QFile::setPermissions(aside, kOwnerOnly);
    return true;
}

} // namespace quillmar::supervisor::SupervisorFiles
