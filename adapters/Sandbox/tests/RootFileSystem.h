#pragma once
// A root file system for a test's image, built from this machine's own programs so that
// nothing is pulled: busybox with the applets asked for, host programs with every library
// `ldd` names for them, and whole host folders a program needs beside it. Packed into a
// tarball for `podman import`.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace quillmar::sandboxtest {

struct RootFileSystemContents {
    // Linked to /bin/busybox.
    QStringList applets;
    // Absolute paths, copied to the same path with their libraries.
    QStringList programs;
    // Absolute paths of folders copied whole ("cp -a") to the same path.
    QStringList folders;
    // Path inside the root to contents.
    QList<std::pair<QString, QByteArray>> files;
};

// Writes the root file system into `root` (made afresh). Fails the test on any error.
void buildRootFileSystem(const QString& root, const RootFileSystemContents& contents);

// Packs `root` into the tarball at `tarball`.
void packRootFileSystem(const QString& root, const QString& tarball);

} // namespace quillmar::sandboxtest
