#pragma once
// Skill-pack remotes on the local disk for tests: a bare repository built from a map of files,
// and a service whose https address of a pack is answered by that repository. The runner is
// the live git runner; it is handed the local path in place of the address and allowed the
// "file" protocol, and every command is recorded as the service asked for it. The resolver
// answers the pack host with one public address. Nothing reaches the network.
//
// `TMPDIR` points into the test's own folder while a `LocalPackRemote` lives, so the checkouts'
// temporary folders can be counted.

#include "QuillmarCore/SkillPackGit/SkillPackService.h"

#include "TestGit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <memory>
#include <utility>

namespace quillmar::skillpackgit::packtests {

struct GitCall {
    QStringList arguments;
    QString folder;
    QMap<QString, QString> environment;
};

inline constexpr QStringView kPackURL = u"https://packs.example/team/skills.git";
inline constexpr QStringView kPackHost = u"packs.example";
inline constexpr QStringView kPackAddress = u"93.184.216.34";

class LocalPackRemote {
public:
    LocalPackRemote() : m_savedTemp(qgetenv("TMPDIR"))
    {
        EXPECT_TRUE(m_folder.isValid());
        QDir(m_folder.path()).mkpath(u"tmp"_qs);
        qputenv("TMPDIR", temporaryFolder().toUtf8());
        quillmar::tests::testGit(m_folder.path(), {u"init"_qs, u"--quiet"_qs, u"source"_qs});
        quillmar::tests::testGit(m_folder.path(), {u"init"_qs, u"--quiet"_qs, u"--bare"_qs, u"remote.git"_qs});
    }
    ~LocalPackRemote() { qputenv("TMPDIR", m_savedTemp); }
    LocalPackRemote(const LocalPackRemote&) = delete;
    LocalPackRemote& operator=(const LocalPackRemote&) = delete;

    [[nodiscard]] QString path(const QString& name) const { return m_folder.path() + u'/' + name; }
    [[nodiscard]] QString remote() const { return path(u"remote.git"_qs); }
    [[nodiscard]] QString temporaryFolder() const { return path(u"tmp"_qs); }
    [[nodiscard]] QStringList leftInTemporaryFolder() const
    {
        return QDir(temporaryFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Writes the files into the source, commits them at `time` and pushes "main"; the commit.
    QString commit(const QMap<QString, QByteArray>& files, qint64 time = 1'700'000'000)
    {
        const QString source = path(u"source"_qs);
        for (auto file = files.cbegin(); file != files.cend(); ++file) {
            const QString target = source + u'/' + file.key();
            QDir().mkpath(target.section(u'/', 0, -2));
            QFile out(target);
            EXPECT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(file.value());
        }
        quillmar::tests::testGit(source, {u"add"_qs, u"-A"_qs});
        quillmar::tests::testGit(source, {u"commit"_qs, u"--quiet"_qs, u"--allow-empty"_qs, u"-m"_qs, u"step"_qs}, time);
        quillmar::tests::testGit(source, {u"push"_qs, u"--quiet"_qs, remote(), u"HEAD:refs/heads/main"_qs});
        return quillmar::tests::testGit(source, {u"rev-parse"_qs, u"HEAD"_qs});
    }

    [[nodiscard]] GitRunner runner() const
    {
        return GitRunner([calls = m_calls, remote = remote()](QStringList arguments, QString folder,
                                                               QMap<QString, QString> environment,
                                                               double limit) -> QCoro::Task<GitResult> {
            calls->append({arguments, folder, environment});
            for (QString& argument : arguments) {
                if (argument == kPackURL)
                    argument = remote;
            }
            environment.insert(u"GIT_ALLOW_PROTOCOL"_qs, u"file"_qs);
            co_return co_await GitRunner::live(u"/usr/bin/git"_qs).run(arguments, folder, environment, limit);
        });
    }

    [[nodiscard]] static HostResolver resolver()
    {
        return HostResolver([](QString host) -> QCoro::Task<QStringList> {
            co_return host == kPackHost ? QStringList{kPackAddress.toString()} : QStringList{};
        });
    }

    [[nodiscard]] SkillPackService service(const QString& storeRoot, Date now = Date::fromUnixSeconds(1'700'000'000),
                                           qint64 maxFiles = 5'000, qint64 maxTotalBytes = 33'554'432) const
    {
        return service(storeRoot, runner(), now, maxFiles, maxTotalBytes);
    }
    [[nodiscard]] static SkillPackService service(const QString& storeRoot, GitRunner git, Date now,
                                                  qint64 maxFiles = 5'000, qint64 maxTotalBytes = 33'554'432)
    {
        return SkillPackService(storeRoot, std::move(git), resolver(), [now] { return now; }, maxFiles,
                                maxTotalBytes, 60);
    }

    [[nodiscard]] const QList<GitCall>& calls() const { return *m_calls; }
    void forgetCalls() { m_calls->clear(); }

private:
    QTemporaryDir m_folder;
    QByteArray m_savedTemp;
    std::shared_ptr<QList<GitCall>> m_calls = std::make_shared<QList<GitCall>>();
};

} // namespace quillmar::skillpackgit::packtests
