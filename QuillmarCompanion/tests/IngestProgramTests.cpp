// The real program's ingest gateway: its status line and kept port, a worker program that
// registers with the main token from the test keyring, Python's websockets reading the close of
// a message too big, the retry when the kept port is taken, and a keyring that cannot be read at
// a start losing none of its tokens.

#include "CompanionProgram.h"

#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarNetworking/Pairing/CompanionIdentityStore.h"

#include "models/Foundation/UserDefaults.h"

#include "PrivateKeyring.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>

#include <functional>

namespace quillmar::companion::tests {
namespace {

const QRegularExpression kIngestLine(QStringLiteral("^status: Ingest gateway on 127\\.0\\.0\\.1:(\\d+)$"));

class IngestProgram : public quillmar::tests::PrivateKeyringTest {
protected:
    // The port of the gateway's status line, then the program stopped; 0 without the line.
    static quint16 ingestPort(Program& program)
    {
        const std::optional<QString> line = program.waitForLine(kIngestLine, milliseconds(120000));
        EXPECT_TRUE(line) << program.lines().join(u'\n').toStdString() << program.errors().toStdString();
        return line ? quint16(kIngestLine.match(*line).captured(1).toUInt()) : 0;
    }
    static void stop(Program& program)
    {
        program.signal(SIGTERM);
        EXPECT_EQ(program.waitForExit(milliseconds(120000)), 0) << program.errors().toStdString();
    }
    // What a worker program registering as `name` with `token`, then sending one event, says.
    static QString workerSays(quint16 port, const QByteArray& token, const QString& name)
    {
        QProcess worker;
        worker.start(QStringLiteral(QUILLMAR_INGEST_WORKER), {QString::number(port), QString::fromUtf8(token),
                                                              QStringLiteral("stream"), name, QStringLiteral("event")});
        EXPECT_TRUE(worker.waitForFinished(120000));
        return QString::fromUtf8(worker.readAllStandardOutput());
    }
    // How Python's `websockets`, as a worker sending one message of 300 kB, saw the gateway
    // end the connection: the close code it received (none for a cut connection) and the texts
    // that came before it.
    static QJsonObject websocketsOversize(quint16 port, const QByteArray& token)
    {
        static const QString script = QStringLiteral(
            "import asyncio, json, sys, websockets\n"
            "async def main():\n"
            "    texts = []\n"
            "    async with websockets.connect(sys.argv[1], extra_headers={'Authorization': 'Bearer ' + sys.argv[2]},\n"
            "                                  max_size=None, open_timeout=60, close_timeout=60) as ws:\n"
            "        await ws.send('x' * 300000)\n"
            "        try:\n"
            "            while True:\n"
            "                texts.append(await asyncio.wait_for(ws.recv(), 60))\n"
            "        except websockets.ConnectionClosed as closed:\n"
            "            print(json.dumps({'code': closed.rcvd.code if closed.rcvd else None, 'texts': texts}))\n"
            "asyncio.run(main())\n");
        QProcess client;
        client.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script,
                                                          QStringLiteral("ws://127.0.0.1:%1/v1/ingest/ws").arg(port),
                                                          QString::fromUtf8(token)});
        EXPECT_TRUE(client.waitForFinished(120000));
        EXPECT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();
        return QJsonDocument::fromJson(client.readAllStandardOutput()).object();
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
        ASSERT_TRUE(program.waitForLine(kReady, milliseconds(120000))) << program.errors().toStdString();
        EXPECT_EQ(keptPort(home), port);

        const keychain::KeychainReadResult token = QCoro::waitFor(
            keychain::readItem(networking::CompanionIdentityStore::service, QStringLiteral("companion.ingestToken")));
        ASSERT_TRUE(token.status.isSuccess());
        EXPECT_EQ(workerSays(port, token.data, QStringLiteral("free-name-1")), QStringLiteral("registered\nsent event\n"));
        // A message over the gateway's cap: its error frame, then the close of a message too big.
        const QJsonObject oversize = websocketsOversize(port, token.data);
        EXPECT_EQ(oversize.value(u"code").toInt(), 1009);
        const QJsonArray texts = oversize.value(u"texts").toArray();
        ASSERT_EQ(texts.size(), 1);
        EXPECT_EQ(QJsonDocument::fromJson(texts.first().toString().toUtf8()).object().value(u"code").toString(),
                  u"frameTooLarge");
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

// A start whose keyring is locked, or holds items that are no tokens, mints nothing and
// writes over nothing; the next start with the keyring readable finds every token, and the
// gateway takes both the main token and a stored worker's.
TEST_F(IngestProgram, aKeyringThatCannotBeReadAtAStartLosesNoToken)
{
    using quillmar::tests::PrivateKeyringControl;
    const QString service = networking::CompanionIdentityStore::service;
    const QString tokenKey = QStringLiteral("companion.ingestToken");
    const QString mapKey = QStringLiteral("companion.workerIngestTokens");
    const QByteArray token = "5f0c3e0a-8d1b-4c8e-9a47-2b6f1d3c9e01";
    const QByteArray map = R"({"tok-worker-1":"iris-1"})";
    const auto item = [&](const QString& key) { return QCoro::waitFor(keychain::readItem(service, key)); };
    const auto store = [&](const QString& key, const QByteArray& value) {
        ASSERT_TRUE(QCoro::waitFor(keychain::writeItem(service, key, value)).isSuccess());
    };
    const struct Case {
        const char* what;
        QByteArray token;
        QByteArray map;
        bool locked;
    } cases[] = {
        {"locked", token, map, true},
        {"not UTF-8", "\xff\xfe\x80", "\xc3\x28", false},
    };
    ProgramHome home;
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.what);
        store(tokenKey, entry.token);
        store(mapKey, entry.map);
        if (entry.locked) {
            ASSERT_EQ(PrivateKeyringControl::lockLogin(), QString());
        }
        {
            Program program(home);
            EXPECT_TRUE(program.waitForLine(kReady, milliseconds(120000))) << program.errors().toStdString();
            stop(program);
        }
        if (entry.locked) {
            ASSERT_EQ(PrivateKeyringControl::unlockLogin(), QString());
            ASSERT_FALSE(PrivateKeyringControl::loginIsLocked());
        }
        EXPECT_EQ(item(tokenKey).data, entry.token);
        EXPECT_EQ(item(mapKey).data, entry.map);
    }

    // Readable again: every token is taken as it was kept.
    store(tokenKey, token);
    store(mapKey, map);
    {
        Program program(home);
        const quint16 port = ingestPort(program);
        ASSERT_NE(port, 0);
        EXPECT_EQ(workerSays(port, token, QStringLiteral("free-name-2")), QStringLiteral("registered\nsent event\n"));
        EXPECT_EQ(workerSays(port, "tok-worker-1", QStringLiteral("iris-1")), QStringLiteral("registered\nsent event\n"));
        stop(program);
    }
    EXPECT_EQ(item(tokenKey).data, token);
    EXPECT_EQ(QJsonDocument::fromJson(item(mapKey).data).object().value(QStringLiteral("tok-worker-1")).toString(),
              QStringLiteral("iris-1"));

    // No item at all: the one case where a token is minted and stored.
    ASSERT_TRUE(QCoro::waitFor(keychain::deleteItem(service, tokenKey)).isSuccess());
    {
        Program program(home);
        EXPECT_NE(ingestPort(program), 0);
        stop(program);
    }
    EXPECT_EQ(item(tokenKey).data.size(), 36);
    EXPECT_NE(item(tokenKey).data, token);
}

} // namespace
} // namespace quillmar::companion::tests
