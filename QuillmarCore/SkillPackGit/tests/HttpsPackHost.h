#pragma once
// An https git host of the test's own for skill-pack tests: a network namespace of the test's
// thread whose loopback holds one public address, and in it Debian's lighttpd with TLS serving
// `git http-backend` over bare repositories on port 443 of that address, with a certificate
// for "packs.example" signed by a test CA. The resolver answers "packs.example" with that
// address; the runner is the live git runner with one configuration entry more, the test CA
// as git's CA path, and records every command as the service asked for it.
//
// "https://packs.example/team/NAME.git" is the bare repository NAME ("skills" is made, and
// `bare` makes others); below "/locked/" the host refuses with 401 and a text naming the URL
// asked and a bearer credential, below "/forbidden/" the same with 403.
//
// `TMPDIR` points into the test's own folder while the host lives, so the checkouts'
// temporary folders can be counted. A test that gets a reason from `unavailable` skips.

#include "QuillmarCore/SkillPackGit/SkillPackService.h"

#include "PrivateNetwork.h"
#include "TestCertificates.h"
#include "TestGit.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <optional>
#include <string>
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

class HttpsPackHost {
public:
    HttpsPackHost() : m_savedTemp(qgetenv("TMPDIR"))
    {
        EXPECT_TRUE(m_folder.isValid());
        QDir(m_folder.path()).mkpath(u"tmp"_qs);
        qputenv("TMPDIR", temporaryFolder().toUtf8());
        m_unavailable = m_network.enter();
        if (m_unavailable)
            return;
        EXPECT_TRUE(m_network.addAddress(kPackAddress.toString()));
        EXPECT_TRUE(m_certificates.make(kPackHost.toString()));
        quillmar::tests::testGit(m_folder.path(), {u"init"_qs, u"--quiet"_qs, u"source"_qs});
        bare(u"skills"_qs);
        start();
    }
    ~HttpsPackHost()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(10'000)) {
                m_server.kill();
                m_server.waitForFinished(10'000);
            }
        }
        EXPECT_TRUE(m_network.leave()) << "the thread's own network namespace could not be restored";
        qputenv("TMPDIR", m_savedTemp);
    }
    HttpsPackHost(const HttpsPackHost&) = delete;
    HttpsPackHost& operator=(const HttpsPackHost&) = delete;

    [[nodiscard]] const std::optional<std::string>& unavailable() const { return m_unavailable; }

    [[nodiscard]] QString path(const QString& name) const { return m_folder.path() + u'/' + name; }
    [[nodiscard]] static QString url(const QString& name) { return u"https://packs.example/team/" + name + u".git"; }
    // An empty bare repository NAME whose HEAD names "main".
    void bare(const QString& name)
    {
        QDir().mkpath(path(u"repositories"_qs));
        quillmar::tests::testGit(path(u"repositories"_qs), {u"init"_qs, u"--quiet"_qs, u"--bare"_qs, name + u".git"});
    }
    [[nodiscard]] QString temporaryFolder() const { return path(u"tmp"_qs); }
    // The test CA's certificate, for a program that reads the system's CA bundle.
    [[nodiscard]] QString authorityFile() const { return m_certificates.filePath(u"ca.pem"_qs); }
    [[nodiscard]] QStringList leftInTemporaryFolder() const
    {
        return QDir(temporaryFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Writes the files into the source (a value starting "link:" as a symbolic link to the
    // rest), commits them at `time` and pushes "main" to the repository `name`; the commit.
    QString commit(const QMap<QString, QByteArray>& files, qint64 time = 1'700'000'000,
                   const QString& name = u"skills"_qs)
    {
        const QString source = path(u"source"_qs);
        writeFiles(source, files);
        quillmar::tests::testGit(source, {u"add"_qs, u"-A"_qs});
        quillmar::tests::testGit(source, {u"commit"_qs, u"--quiet"_qs, u"--allow-empty"_qs, u"-m"_qs, u"step"_qs}, time);
        quillmar::tests::testGit(source, {u"push"_qs, u"--quiet"_qs, u"--force"_qs,
                                          path(u"repositories/"_qs + name + u".git"), u"HEAD:refs/heads/main"_qs});
        return quillmar::tests::testGit(source, {u"rev-parse"_qs, u"HEAD"_qs});
    }

    // Writes the files below `root` as `commit` does.
    static void writeFiles(const QString& root, const QMap<QString, QByteArray>& files)
    {
        for (auto file = files.cbegin(); file != files.cend(); ++file) {
            const QString target = root + u'/' + file.key();
            QDir().mkpath(target.section(u'/', 0, -2));
            if (file.value().startsWith("link:")) {
                EXPECT_TRUE(QFile::link(QString::fromUtf8(file.value().mid(5)), target));
                continue;
            }
            QFile out(target);
            EXPECT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(file.value());
        }
    }

    [[nodiscard]] GitRunner runner() const
    {
        return GitRunner([calls = m_calls, authorities = m_certificates.authorityFolder()](
                             QStringList arguments, QString folder, QMap<QString, QString> environment,
                             double limit) -> QCoro::Task<GitResult> {
            calls->append({arguments, folder, environment});
            // Debian's git reads a CA file given as "http.sslCAInfo" not at all, a CA path it does.
            const int entries = environment.value(u"GIT_CONFIG_COUNT"_qs, u"0"_qs).toInt();
            environment.insert(u"GIT_CONFIG_COUNT"_qs, QString::number(entries + 1));
            environment.insert(u"GIT_CONFIG_KEY_"_qs + QString::number(entries), u"http.sslCAPath"_qs);
            environment.insert(u"GIT_CONFIG_VALUE_"_qs + QString::number(entries), authorities);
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

    // The test CA and the host's certificate, for programs that trust the CA on their own.
    [[nodiscard]] const quillmar::tests::TestCertificates& certificates() const { return m_certificates; }
    [[nodiscard]] const QList<GitCall>& calls() const { return *m_calls; }
    void forgetCalls() { m_calls->clear(); }

private:
    void start()
    {
        const QString refusing = path(u"refusing.cgi"_qs);
        write(refusing, "#!/bin/sh\n"
                        "case \"$REQUEST_URI\" in /locked/*) status='401 Unauthorized';; *) status='403 Forbidden';; esac\n"
                        "printf 'Status: %s\\r\\nWWW-Authenticate: Bearer realm=\"packs\"\\r\\n"
                        "Content-Type: text/plain\\r\\n\\r\\n' \"$status\"\n"
                        "echo \"https://packs.example$REQUEST_URI wants Authorization: Bearer 0123456789abcdefXYZ\"\n");
        QFile(refusing).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QDir().mkpath(path(u"www"_qs));
        const QString configuration = path(u"lighttpd.conf"_qs);
        const auto quoted = [](const QString& text) -> QString { return u'"' + text + u'"'; };
        write(configuration,
              (u"server.document-root = " + quoted(path(u"www"_qs)) + u"\n"
               u"server.bind = " + quoted(kPackAddress.toString()) + u"\n"
               u"server.port = 443\n"
               u"server.errorlog = " + quoted(path(u"error.log"_qs)) + u"\n"
               u"server.modules = (\"mod_openssl\", \"mod_alias\", \"mod_setenv\", \"mod_cgi\")\n"
               u"ssl.engine = \"enable\"\n"
               u"ssl.pemfile = " + quoted(m_certificates.filePath(kPackHost.toString() + u".pem")) + u"\n"
               u"ssl.privkey = " + quoted(m_certificates.filePath(kPackHost.toString() + u".key")) + u"\n"
               u"alias.url = (\"/team\" => \"/usr/lib/git-core/git-http-backend\", \"/locked\" => "
               + quoted(refusing) + u", \"/forbidden\" => " + quoted(refusing) + u")\n"
               u"cgi.assign = (\"\" => \"\")\n"
               u"setenv.set-environment = (\"GIT_PROJECT_ROOT\" => " + quoted(path(u"repositories"_qs))
               + u", \"GIT_HTTP_EXPORT_ALL\" => \"\")\n")
                  .toUtf8());
        m_server.setProcessChannelMode(QProcess::ForwardedChannels);
        m_server.start(u"/usr/sbin/lighttpd"_qs, {u"-D"_qs, u"-f"_qs, configuration});
        ASSERT_TRUE(m_server.waitForStarted(60000)) << m_server.errorString().toStdString();
        // It writes its start to the log once it listens.
        const QDeadlineTimer deadline(60'000);
        while (!read(path(u"error.log"_qs)).contains("server started") && !deadline.hasExpired()
               && m_server.state() == QProcess::Running)
            QThread::msleep(20);
        ASSERT_TRUE(read(path(u"error.log"_qs)).contains("server started")) << read(path(u"error.log"_qs)).toStdString();
    }

    static void write(const QString& file, const QByteArray& contents)
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(contents);
    }
    static QByteArray read(const QString& file)
    {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    QTemporaryDir m_folder;
    QByteArray m_savedTemp;
    quillmar::tests::PrivateNetwork m_network;
    std::optional<std::string> m_unavailable;
    quillmar::tests::TestCertificates m_certificates;
    QProcess m_server;
    std::shared_ptr<QList<GitCall>> m_calls = std::make_shared<QList<GitCall>>();
};

} // namespace quillmar::skillpackgit::packtests
