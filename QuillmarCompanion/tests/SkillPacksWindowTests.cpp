// A skill pack from Settings into workers' folders through the real program: the https git
// host of the skill-pack tests (HttpsPackHost.h) in the test's network namespace, and the
// program in the same namespace with a mount namespace of its own in which /etc/hosts names
// the host and /etc/ssl/certs holds only the test CA. The window (xvfb-run) installs the pack
// from the "Skill packs" card with the ref "main" and lists it, its one skill and its private
// file refused (the card's screenshot is kept in "test-artefacts"); a paired phone then starts
// a claude worker of a solution in the headless program, whose folder holds the pack's
// SKILL.md and whose solution the pin file gains. A new commit changes the skill and the card
// updates the pack; a second worker of the same solution gets the pinned text, named on the
// "skill pin:" line, and a worker outside any solution the new text. Skipped, saying why,
// without xvfb-run, a network namespace or lighttpd.

#include "PairingLaunch.h"
#include "PhoneClaudeProgram.h"
#include "WindowProbeRun.h"

#include "QuillmarCore/SkillPackGit/tests/HttpsPackHost.h"

#include <QDir>
#include <QImage>
#include <QStandardPaths>

#include <chrono>

namespace quillmar::companion::tests {
namespace {
namespace skillpackswindow {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using quillmar::testing::PhonePairing;
using skillpackgit::packtests::HttpsPackHost;
using skillpackgit::packtests::kPackURL;

const QString kSolution = u"sol-1"_s;

class SkillPacksWindow : public PhoneClaudeProgramTest {
protected:
    void SetUp() override
    {
        m_xvfb = QStandardPaths::findExecutable(u"xvfb-run"_s);
        if (m_xvfb.isEmpty())
            GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps installs it)";
        if (!QFileInfo(u"/usr/sbin/lighttpd"_s).isExecutable())
            GTEST_SKIP() << "lighttpd is not installed (scripts/install-deps installs it)";
        // The host's namespace first: the model server and the phone's link live in it too.
        remote.emplace();
        if (remote->unavailable())
            GTEST_SKIP() << *remote->unavailable();
        PhoneClaudeProgramTest::SetUp();
        server.setDefaultText(u"Done."_s);
        tests::writeFile(home.path(u"mounts/hosts"_s), "127.0.0.1 localhost\n93.184.216.34 packs.example\n");
        const QString certificates = home.path(u"mounts/certs"_s);
        QDir().mkpath(certificates);
        const QString authorities = remote->certificates().authorityFolder();
        for (const QString& name : QDir(authorities).entryList(QDir::Files))
            QFile::copy(authorities + u'/' + name, certificates + u'/' + name);
        QFile::copy(remote->certificates().filePath(u"ca.pem"_s), certificates + u"/ca-certificates.crt"_s);
    }

    // unshare's arguments that run `program` with the test's /etc/hosts and CA folder.
    [[nodiscard]] QStringList mounted(const QString& program, const QStringList& arguments) const
    {
        return QStringList{u"--mount"_s, u"--propagation"_s, u"private"_s, u"/bin/sh"_s, u"-c"_s,
                           u"mount --bind \"$1\" /etc/hosts && mount --bind \"$2\" /etc/ssl/certs && shift 2 "
                           u"&& exec \"$@\""_s,
                           u"sh"_s, home.path(u"mounts/hosts"_s), home.path(u"mounts/certs"_s), program}
               + arguments;
    }

    // The window probe's phase; its output.
    QString window(const QString& phase)
    {
        QProcessEnvironment environment = windowProbeEnvironment(home);
        environment.insert(u"QUILLMAR_PROBE_SCREENSHOTS"_s, QStringLiteral(QUILLMAR_TEST_ARTEFACTS));
        environment.insert(u"QT_LOGGING_RULES"_s, u"com.quillmar.companion.runtime.info=true"_s);
        Program probe(environment,
                      mounted(m_xvfb, xvfbProbeArguments(QStringLiteral(QUILLMAR_SKILL_PACKS_PROBE),
                                                         {phase, kPackURL.toString()})),
                      u"unshare"_s, true);
        const int code = probe.waitForExit(milliseconds(150000));
        const QString output = probe.lines().join(u'\n');
        EXPECT_TRUE(output.contains(u"all: yes"_s)) << output.toStdString() << probe.errors().toStdString();
        EXPECT_EQ(code, 0) << output.toStdString() << probe.errors().toStdString();
        return output;
    }

    // Starts the headless program with the phone paired; false when either failed.
    bool startHeadless(PhonePairing& phone)
    {
        running = launchWithPairingLink(std::make_unique<Program>(
            hostEnvironment(), mounted(QStringLiteral(QUILLMAR_COMPANION_PROGRAM), {u"--headless"_s, u"--pair"_s}),
            u"unshare"_s));
        return running.program && running.port != 0 && phone.connectTo(running.payload)
               && phone.pair(running.payload, false);
    }

    // The SKILL.md the worker's folder got for the pack's skill, once the worker is listed.
    std::string stagedText(PhonePairing& phone, const QString& worker, const QString& folderName,
                          std::optional<QString> solution)
    {
        spawnClaudeCaseHere(phone, worker, u"Say done."_s, {.solutionID = std::move(solution)});
        EXPECT_TRUE(awaitWorkerNamed(phone, worker, [](const Worker&) { return true; }))
            << running.program->errors().toStdString();
        QFile staged(home.path(u"home/Quillmar/"_s + worker + u"/.claude/skills/"_s + folderName + u"/SKILL.md"_s));
        EXPECT_TRUE(staged.open(QIODevice::ReadOnly)) << staged.fileName().toStdString();
        return staged.readAll().toStdString();
    }

    void stopHeadless()
    {
        running.program->signal(SIGTERM);
        EXPECT_EQ(running.program->waitForExit(30s), 0) << running.program->errors().toStdString();
    }

    [[nodiscard]] QByteArray pinFile() const
    {
        QFile pins(home.dataFolder() + u"/SkillPacks/skill-pins.json"_s);
        return pins.open(QIODevice::ReadOnly) ? pins.readAll() : QByteArray();
    }

    std::optional<HttpsPackHost> remote;
    PairingRun running;
    QString m_xvfb;
};

QByteArray skillFile(const QByteArray& body)
{
    return "---\nname: Root\ndescription: The pack's own skill.\n---\n" + body;
}

// SKILL.md as staging writes it: the front matter with the name and description, a blank
// line, the body.
std::string stagedFile(const char* body)
{
    return std::string("---\nname: Root\ndescription: The pack's own skill.\n---\n\n") + body;
}

TEST_F(SkillPacksWindow, aPackInstalledInSettingsReachesWorkersAndStaysPinnedForTheirSolution)
{
    const QString shot = QStringLiteral(QUILLMAR_TEST_ARTEFACTS) + u"/skill-packs-card.png"_s;
    QDir().mkpath(QStringLiteral(QUILLMAR_TEST_ARTEFACTS));
    QFile::remove(shot);
    (void)remote->commit({{u"SKILL.md"_s, skillFile("First text.\n")},
                          {u"notes/SKILL.md"_s, "---\nname: Notes\nprivate: true\n---\nMine alone.\n"}});

    const QString installed = window(u"install"_s);
    for (const char* fact : {"skill packs card shown", "no pack yet", "install ended", "no failure",
                             "screenshot skill-packs-card.png saved",
                             "one skill imported", "one file refused", "the pack is listed",
                             "the entry names the private file"})
        EXPECT_TRUE(installed.contains(QLatin1StringView(fact) + u": yes"_s)) << fact;
    const QString skillID = QRegularExpression(u"skill id: (\\S+)"_s).match(installed).captured(1);
    EXPECT_EQ(skillID, SkillPack::slug(kPackURL.toString()) + u"/root"_s);
    EXPECT_GE(QImage(shot).width(), 400) << "the card's screenshot";
    const QString folderName = QString(skillID).replace(u'/', u'-');

    {
        PhonePairing phone(SystemClock::shared(), u"Pocket phone"_s);
        ASSERT_TRUE(startHeadless(phone));
        EXPECT_EQ(stagedText(phone, u"first-worker"_s, folderName, kSolution), stagedFile("First text.\n"));
        stopHeadless();
    }
    EXPECT_TRUE(pinFile().contains(QString(u'"' + kSolution + u'"').toUtf8())) << pinFile().toStdString();

    (void)remote->commit({{u"SKILL.md"_s, skillFile("Second text.\n")}}, 1'700'000'100);
    const QString updated = window(u"update"_s);
    for (const char* fact : {"the pack is kept", "update offered", "update ended", "no failure"})
        EXPECT_TRUE(updated.contains(QLatin1StringView(fact) + u": yes"_s)) << fact;

    PhonePairing phone(SystemClock::shared(), u"Pocket phone"_s);
    ASSERT_TRUE(startHeadless(phone));
    EXPECT_EQ(stagedText(phone, u"second-worker"_s, folderName, kSolution), stagedFile("First text.\n"))
        << "the solution keeps the version it was given";
    EXPECT_EQ(stagedText(phone, u"third-worker"_s, folderName, std::nullopt), stagedFile("Second text.\n"))
        << "outside a solution the pack's new text";
    const QString restored = u"skill pin: Skill \u201c"_s + skillID + u"\u201d changed since "_s + kSolution
                             + u" was installed \u2014 staged the pinned version."_s;
    const QString logged = running.program->errors();
    stopHeadless();
    EXPECT_TRUE(logged.contains(restored)) << logged.toStdString();
}

} // namespace skillpackswindow
} // namespace
} // namespace quillmar::companion::tests
