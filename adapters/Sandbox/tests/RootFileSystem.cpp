/*
 * Builds a small root file system in a folder and packs it as a tarball, with the host's ldd, cp
 * and tar doing what Qt does not. Packing takes the folder as it stands, so building comes first.
 * A failed assertion returns only from the function it stands in, so a caller that must stop has
 * to check for the failure itself.
 */
#include "adapters/Sandbox/tests/RootFileSystem.h"

namespace quillmar::sandboxtest {

void buildRootFileSystem(const QString& root, const RootFileSystemContents& contents)
{
    QDir(root).removeRecursively();
    for (const char* dir : {"/bin", "/tmp", "/usr/bin", "/usr/lib", "/etc"})
        ASSERT_TRUE(QDir().mkpath(root + QLatin1String(dir)));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/busybox"), root + QStringLiteral("/bin/busybox")));
    // The link's target is relative, so it resolves beside the applet inside the image as well as
    // under `root` here.
    for (const QString& applet : contents.applets)
        ASSERT_TRUE(QFile::link(QStringLiteral("busybox"), root + QStringLiteral("/bin/") + applet)) << applet.toStdString();
    // Takes the first absolute path of an ldd line: "libc.so.6 => /lib/libc.so.6 (0x7f00)" gives
    // /lib/libc.so.6, and a line with no slash gives none.
    static const QRegularExpression library(QStringLiteral("(/\\S+)"));
    for (const QString& program : contents.programs) {
        QDir().mkpath(QFileInfo(root + program).path());
        ASSERT_TRUE(QFile::copy(program, root + program)) << program.toStdString();
        QProcess ldd;
        ldd.start(QStringLiteral("/usr/bin/ldd"), {program});
        ASSERT_TRUE(ldd.waitForFinished(60000));
        for (const QString& line : QString::fromUtf8(ldd.readAllStandardOutput()).split(u'\n')) {
            const QRegularExpressionMatch match = library.match(line);
            // Programs share libraries and QFile::copy does not overwrite, so a library already
            // there is passed over.
            if (!match.hasMatch() || QFileInfo::exists(root + match.captured(1)))
                continue;
            const QString path = match.captured(1);
            QDir().mkpath(QFileInfo(root + path).path());
            ASSERT_TRUE(QFile::copy(path, root + path)) << path.toStdString();
        }
    }
    for (const QString& folder : contents.folders) {
        QDir().mkpath(QFileInfo(root + folder).path());
        QProcess copy;
        // The target is the parent folder, so cp makes the folder under its own name there.
        copy.start(QStringLiteral("/bin/cp"), {QStringLiteral("-a"), folder, root + QFileInfo(folder).path() + u'/'});
        ASSERT_TRUE(copy.waitForFinished(30000));
        ASSERT_EQ(copy.exitCode(), 0) << folder.toStdString();
    }
    for (const auto& [path, bytes] : contents.files) {
        QDir().mkpath(QFileInfo(root + path).path());
        QFile file(root + path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
}

void packRootFileSystem(const QString& root, const QString& tarball)
{
    QProcess tar;
    // With -C and "." the entries are relative, so the path of `root` stays out of the archive.
    tar.start(QStringLiteral("/usr/bin/tar"), {QStringLiteral("-C"), root, QStringLiteral("-cf"), tarball, QStringLiteral(".")});
    ASSERT_TRUE(tar.waitForFinished(30000));
    ASSERT_EQ(tar.exitCode(), 0);
}

} // namespace quillmar::sandboxtest
