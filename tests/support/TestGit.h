#pragma once
// Plain git for setting test repositories up: the real program in a folder, without the
// machine's or the user's configuration, a fixed author and the author and committer dates at
// the given second. A failed run fails the test with git's error output. Header-only.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace quillmar::tests {

// Git's standard output, trimmed.
inline QString testGit(const QString& folder, const QStringList& arguments, qint64 time = 1'700'000'000)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
    environment.insert(QStringLiteral("GIT_CONFIG_GLOBAL"), QStringLiteral("/dev/null"));
    const QString date = QString::number(time) + QStringLiteral(" +0000");
    environment.insert(QStringLiteral("GIT_AUTHOR_DATE"), date);
    environment.insert(QStringLiteral("GIT_COMMITTER_DATE"), date);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("/usr/bin/git"),
                  QStringList{QStringLiteral("-c"), QStringLiteral("user.name=Tester"), QStringLiteral("-c"),
                              QStringLiteral("user.email=tester@example.com"), QStringLiteral("-c"),
                              QStringLiteral("init.defaultBranch=main")}
                      + arguments);
    const bool finished = process.waitForFinished(20'000);
    EXPECT_TRUE(finished && process.exitCode() == 0)
        << arguments.join(u' ').toStdString() << ": " << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

} // namespace quillmar::tests
