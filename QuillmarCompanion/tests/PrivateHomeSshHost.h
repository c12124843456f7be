#pragma once
// The loopback SSH host of PodmanSshHost.h for the real program, which runs in a mount
// namespace of its own with the private home over the account's: ssh reads the account's home
// (its known hosts, its configuration), never $HOME. The program gets a short TMPDIR of its own,
// where ssh keeps the tunnels' control sockets; a tunnel left behind is told to exit at the
// end. Skips where no mount namespace can be made; fails outside scripts/with-keyring.

#include "CompanionProgram.h"

#include "QuillmarCompanion/Runtime/tests/PodmanSshHost.h"

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>

#include <pwd.h>
#include <unistd.h>

namespace quillmar::companion::tests {

class PrivateHomeSshHostTest : public quillmar::tests::PodmanSshHostTest {
protected:
    // `temporaryPattern`: the TMPDIR's template, short enough for a socket's path.
    explicit PrivateHomeSshHostTest(const QString& temporaryPattern) : m_temporary(temporaryPattern) {}

    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("QUILLMAR_KEYRING_DIR") || !qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_FAIL() << "this test writes into a keyring: run it under scripts/with-keyring";
        const passwd* account = ::getpwuid(::getuid());
        ASSERT_TRUE(account && account->pw_dir);
        m_accountHome = QString::fromLocal8Bit(account->pw_dir);
        if (QProcess::execute(QStringLiteral("unshare"),
                              {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                               QStringLiteral("mount"), QStringLiteral("--bind"), home.path(QStringLiteral("home")),
                               m_accountHome})
            != 0)
            GTEST_SKIP() << "no mount namespace of its own here, so ssh would write the account's known hosts";
        ASSERT_TRUE(m_temporary.isValid());
        PodmanSshHostTest::SetUp();
    }

    // The reverse tunnels outlive the program, as its workers do: their ssh masters are told
    // to exit through their control sockets.
    void TearDown() override
    {
        for (QDirIterator found(temporary(), {QStringLiteral("*.sock")}, QDir::System | QDir::Files,
                                QDirIterator::Subdirectories);
             found.hasNext();) {
            QProcess exit;
            exit.start(QStringLiteral("/usr/bin/ssh"), {QStringLiteral("-S"), found.next(), QStringLiteral("-O"),
                                                        QStringLiteral("exit"), QStringLiteral("127.0.0.1")});
            if (!exit.waitForFinished(5000))
                exit.kill();
        }
        PodmanSshHostTest::TearDown();
    }

    // unshare's arguments that run `program` with `arguments` with the private home over the
    // account's.
    [[nodiscard]] QStringList namespaced(const QString& program, const QStringList& arguments) const
    {
        return QStringList{QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                           QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                           QStringLiteral("mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\""), QStringLiteral("sh"),
                           home.path(QStringLiteral("home")), m_accountHome, program}
               + arguments;
    }

    [[nodiscard]] QString temporary() const { return m_temporary.path(); }

    ProgramHome home;
    QTemporaryDir m_temporary;
    QString m_accountHome;
};

} // namespace quillmar::companion::tests
