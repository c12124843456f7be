// The Audit panel in the companion's own window in a real X server (Xvfb from Debian,
// scripts/install-deps), over the stores of a private home: a real command job's events and
// one recorded decision listed and verified intact; after a stop, one of the job's rows
// changed through SQLite; after a start, verified tampered at that row. Skipped, saying why,
// where xvfb-run is missing.

#include "QuillmarCore/Database/Database.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillmar::auditviews::tests {
namespace {

using namespace Qt::StringLiterals;

// HOME and every XDG folder inside one temporary folder, the runtime folder user-only.
struct ProbeHome {
    QTemporaryDir root;
    ProbeHome()
    {
        for (const QString& folder : {u"home"_s, u"data"_s, u"config"_s, u"cache"_s, u"state"_s, u"runtime"_s})
            QDir(root.path()).mkpath(folder);
        QFile::setPermissions(root.filePath(u"runtime"_s),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    [[nodiscard]] QString eventStore() const { return root.filePath(u"data/QuillmarCompanion/quillmar.sqlite"_s); }
};

// The probe's output after one run under a fresh X server; empty with a failure when it did
// not end in time.
QString runProbe(const QString& xvfb, const ProbeHome& home, const QString& mode)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    // No session bus: the identity lasts this run alone, and no desktop keyring is touched.
    environment.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
    const QString root = home.root.path();
    environment.insert(u"HOME"_s, root + u"/home"_s);
    environment.insert(u"XDG_DATA_HOME"_s, root + u"/data"_s);
    environment.insert(u"XDG_CONFIG_HOME"_s, root + u"/config"_s);
    environment.insert(u"XDG_CACHE_HOME"_s, root + u"/cache"_s);
    environment.insert(u"XDG_STATE_HOME"_s, root + u"/state"_s);
    environment.insert(u"XDG_RUNTIME_DIR"_s, root + u"/runtime"_s);
    QProcess session;
    session.setProcessEnvironment(environment);
    session.start(xvfb, {u"-a"_s, u"-s"_s, u"-screen 0 1600x1000x24"_s, QStringLiteral(QUILLMAR_AUDIT_WINDOW_PROBE), mode});
    if (!session.waitForStarted(10000)) {
        ADD_FAILURE() << "xvfb-run did not start";
        return {};
    }
    if (!session.waitForFinished(50000)) {
        session.kill();
        session.waitForFinished(5000);
        ADD_FAILURE() << "the " << mode.toStdString() << " run did not end within 50 s:\n"
                      << session.readAllStandardOutput().toStdString() << session.readAllStandardError().toStdString();
        return {};
    }
    const QString output = QString::fromUtf8(session.readAllStandardOutput());
    EXPECT_EQ(session.exitCode(), 0) << output.toStdString() << session.readAllStandardError().toStdString();
    return output;
}

QString lineAfter(const QString& output, const QString& prefix)
{
    for (const QString& line : output.split(u'\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    return {};
}

TEST(AuditOnX11, TheWindowsPanelVerifiesARealStoreIntactThenTamperedAfterARestart)
{
    const QString xvfb = QStandardPaths::findExecutable(u"xvfb-run"_s);
    if (xvfb.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps installs it)";
    ProbeHome home;

    const QString first = runProbe(xvfb, home, u"record"_s);
    for (const char* fact : {"runtime running: yes", "job recorded: yes", "decision recorded: yes", "window shown: yes",
                             "panel loaded: yes", "events listed: yes", "job's stage listed: yes",
                             "decision listed: yes", "verified: yes"})
        EXPECT_TRUE(first.contains(QLatin1StringView(fact))) << fact << "\n" << first.toStdString();
    const QRegularExpression intact(u"^Audit log intact \u2014 (\\d+) chained events$"_s);
    const QString verdict = lineAfter(first, u"verdict: "_s);
    EXPECT_TRUE(intact.match(verdict).hasMatch()) << verdict.toStdString();
    EXPECT_EQ(lineAfter(first, u"status line: "_s), verdict);
    // The program's own status output carries it too.
    EXPECT_TRUE(first.contains(u"status: "_s + verdict)) << first.toStdString();

    const QString ordinal = lineAfter(first, u"stage ordinal: "_s);
    ASSERT_FALSE(ordinal.isEmpty()) << first.toStdString();
    {
        const database::Database side = database::Database::open(home.eventStore());
        side.write([&](database::WriteTransaction& tx) {
            tx.execute(u"UPDATE events SET kind = replace(kind, 'halfway', 'all the way') WHERE ordinal = ?",
                       {static_cast<long long>(ordinal.toULongLong())});
        });
    }

    const QString second = runProbe(xvfb, home, u"verify"_s);
    for (const char* fact : {"runtime running: yes", "window shown: yes", "panel loaded: yes", "verified: yes"})
        EXPECT_TRUE(second.contains(QLatin1StringView(fact))) << fact << "\n" << second.toStdString();
    EXPECT_EQ(lineAfter(second, u"verdict: "_s), u"Audit log TAMPERED at event #"_s + ordinal);
    EXPECT_EQ(lineAfter(second, u"status line: "_s), u"\u26A0\uFE0F Audit log TAMPERED at event #"_s + ordinal);
}

} // namespace
} // namespace quillmar::auditviews::tests
