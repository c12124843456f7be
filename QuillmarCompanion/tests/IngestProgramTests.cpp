// The real program's ingest gateway: its status line and kept port, a worker program that
// registers with the main token from the test keyring, and the retry when the kept port is
// taken.

#include "CompanionProgram.h"

#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"

#include "models/Foundation/UserDefaults.h"

#include "PrivateKeyring.h"

#include <QHostAddress>
#include <QTcpServer>

namespace quillmar::companion::tests {
namespace {

const QRegularExpression kIngestLine(QStringLiteral("^status: Ingest gateway on 127\\.0\\.0\\.1:(\\d+)$"));

class IngestProgram : public quillmar::tests::PrivateKeyringTest {
protected:
    // The port of the gateway's status line, then the program stopped; 0 without the line.
    static quint16 ingestPort(Program& program)
    {
        const std::optional<QString> line = program.waitForLine(kIngestLine, milliseconds(20000));
        EXPECT_TRUE(line) << program.lines().join(u'\n').toStdString() << program.errors().toStdString();
        return line ? quint16(kIngestLine.match(*line).captured(1).toUInt()) : 0;
    }
    static void stop(Program& program)
    {
        program.signal(SIGTERM);
        EXPECT_EQ(program.waitForExit(milliseconds(10000)), 0) << program.errors().toStdString();
    }
    static quint16 keptPort(const ProgramHome& home)
    {
        return quint16(UserDefaults(home.defaultsFile()).intValue(QStringLiteral("companion.ingestPort"), 0));
    }
};

TEST_F(IngestProgram, theGatewayListensKeepsItsPortAndTakesAWorkerWithTheMainToken)
{
    ProgramHome home;
    quint16 port = 0;
    {
        Program program(home);
        port = ingestPort(program);
        ASSERT_NE(port, 0);
        ASSERT_TRUE(program.waitForLine(kReady, milliseconds(20000))) << program.errors().toStdString();
        EXPECT_EQ(keptPort(home), port);

        const keychain::KeychainReadResult token = QCoro::waitFor(
            keychain::readItem(networking::CompanionIdentityStore::service, QStringLiteral("companion.ingestToken")));
        ASSERT_TRUE(token.status.isSuccess());
        QProcess worker;
        worker.start(QStringLiteral(QUILLMAR_INGEST_WORKER),
                     {QString::number(port), QString::fromUtf8(token.data), QStringLiteral("stream"),
                      QStringLiteral("free-name-1"), QStringLiteral("event")});
        ASSERT_TRUE(worker.waitForFinished(20000));
        EXPECT_EQ(QString::fromUtf8(worker.readAllStandardOutput()), QStringLiteral("registered\nsent event\n"));
        // The token itself never reaches the program's output.
        stop(program);
        EXPECT_FALSE(program.lines().join(u'\n').contains(QString::fromUtf8(token.data)));
        EXPECT_FALSE(program.errors().contains(QString::fromUtf8(token.data)));
    }
    Program again(home);
    EXPECT_EQ(ingestPort(again), port);
    stop(again);
}

TEST_F(IngestProgram, aTakenKeptPortGivesOneRetryOnAnother)
{
    ProgramHome home;
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    const quint16 busy = holder.serverPort();
    UserDefaults(home.defaultsFile()).setInt(QStringLiteral("companion.ingestPort"), busy);
    Program program(home);
    const quint16 port = ingestPort(program);
    EXPECT_NE(port, 0);
    EXPECT_NE(port, busy);
    stop(program);
    EXPECT_EQ(keptPort(home), busy) << "the port obtained on the retry is not kept";
}

} // namespace
} // namespace quillmar::companion::tests
