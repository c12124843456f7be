// A catalog body far past the cap, from a loopback server, with its length declared or with
// none: the mirror refuses the declared one before reading it and stops reading the other at
// the cap as it arrives, so its process's peak memory grows by less than twice the cap, not
// by the body. The fetch runs in a child process (this program again, one test only) so that
// the peak measured is the fetch's alone and not the server's.

#include "QuillmarCore/CatalogMirror/CatalogMirror.h"

#include "QuillmarCore/Http/HttpClient.h"

#include "EventWait.h"
#include "TaskWait.h"

#include "models/Foundation/Clock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <memory>

using namespace quillmar;
using namespace quillmar::catalogmirror;
using namespace Qt::StringLiterals;

namespace {

constexpr const char* kChildVariable = "QUILLMAR_CATALOG_MEMORY_URL";
constexpr qint64 kBodyBytes = qint64(400) * 1024 * 1024;

// A "/proc/self/status" figure in bytes; -1 when it is not there.
qint64 statusBytes(const QByteArray& name)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(QByteArray(name + ':')))
            return line.mid(name.size() + 1).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

// Serves every request a JSON body of `kBodyBytes`, written as the reader takes it, chunked
// or with its length declared; counts what went out.
class EndlessCatalog {
public:
    explicit EndlessCatalog(bool declaresLength) : m_declaresLength(declaresLength)
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }
    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    [[nodiscard]] qint64 sent() const { return m_sent; }
    [[nodiscard]] bool closed() const { return m_closed; }

private:
    void serve(QTcpSocket* socket)
    {
        auto head = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
            if (head->contains("\r\n\r\n"))
                return;
            *head += socket->readAll();
            if (!head->contains("\r\n\r\n"))
                return;
            if (head->startsWith("GET /warm-up ")) {
                socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
                return;
            }
            if (m_declaresLength) {
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                              + QByteArray::number(kBodyBytes + 13) + "\r\n\r\n{\"skills\":\"");
            } else {
                // Chunked, with no length given: only reading tells how long the body is.
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                              "Transfer-Encoding: chunked\r\n\r\n");
                socket->write(chunked("{\"skills\":\""));
            }
            feed(socket);
        });
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket] { feed(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
            m_closed = true;
            socket->deleteLater();
        });
    }
    [[nodiscard]] QByteArray chunked(const QByteArray& data) const
    {
        return m_declaresLength ? data : QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
    }
    void feed(QTcpSocket* socket)
    {
        const QByteArray chunk = chunked(QByteArray(256 * 1024, 'a'));
        while (socket->bytesToWrite() < 2 * chunk.size() && m_sent < kBodyBytes) {
            socket->write(chunk);
            m_sent += 256 * 1024;
        }
        if (m_sent >= kBodyBytes && !m_ended) {
            m_ended = true;
            socket->write(chunked("\"}") + (m_declaresLength ? "" : "0\r\n\r\n"));
        }
    }

    const bool m_declaresLength;
    QTcpServer m_server;
    qint64 m_sent = 0;
    bool m_ended = false;
    bool m_closed = false;
};

} // namespace

TEST(CatalogMirrorMemory, ABodyPastTheCapIsCutAsItArrivesWithinTwiceTheCap)
{
    for (const bool declaresLength : {false, true}) {
        SCOPED_TRACE(declaresLength ? "length declared" : "chunked");
        EndlessCatalog catalog(declaresLength);
        ASSERT_NE(catalog.port(), 0);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kChildVariable),
                           u"http://127.0.0.1:"_s + QString::number(catalog.port()) + u"/catalog"_s);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {u"--gtest_filter=CatalogMirrorMemory.DISABLED_ChildFetchesOnce"_s,
                     u"--gtest_also_run_disabled_tests"_s});
        ASSERT_TRUE(child.waitForStarted());
        // Bounded only against a hang.
        ASSERT_TRUE(tests::waitUntil([&] { return child.state() == QProcess::NotRunning; }, 240000));
        const QString output = QString::fromUtf8(child.readAll());
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();

        const QRegularExpressionMatch peak = QRegularExpression(u"peak above the start: (\\d+)"_s).match(output);
        ASSERT_TRUE(peak.hasMatch()) << output.toStdString();
        // The body held is one byte past the cap at most (none of a declared one); the network
        // layer holds at most its read buffer ahead of the reader.
        EXPECT_LT(peak.captured(1).toLongLong(), 2 * qint64(http::kMaxWholeBodyBytes)) << output.toStdString();
        // The reader hung up: far from the whole body went out.
        EXPECT_TRUE(tests::waitUntil([&] { return catalog.closed(); }, 60000));
        EXPECT_LT(catalog.sent(), kBodyBytes / 4);
    }
}

// Run only as the child of the test above.
TEST(CatalogMirrorMemory, DISABLED_ChildFetchesOnce)
{
    const QString url = qEnvironmentVariable(kChildVariable);
    ASSERT_FALSE(url.isEmpty());
    // A first fetch (answered 404) sets up what every fetch shares (the network threads, the
    // seed catalog), so the peak below is that of the body alone.
    QTemporaryDir cache;
    const QString warmUp = QString(url).replace(u"/catalog"_s, u"/warm-up"_s);
    tests::runWithin(CatalogMirror::make(warmUp, cache.path(), SystemClock::shared())->ensureFresh(),
                     std::chrono::seconds(60));
    // The peak is counted from here on: writing 5 to clear_refs resets the high-water mark.
    QFile clear(u"/proc/self/clear_refs"_s);
    ASSERT_TRUE(clear.open(QIODevice::WriteOnly));
    clear.write("5");
    clear.close();
    const qint64 start = statusBytes("VmRSS");
    ASSERT_GT(start, 0);

    const std::shared_ptr<CatalogMirror> mirror = CatalogMirror::make(url, cache.path(), SystemClock::shared());
    tests::runWithin(mirror->ensureFresh(), std::chrono::seconds(120));
    EXPECT_EQ(mirror->snapshot().source, CatalogMirror::Source::seed);
    EXPECT_FALSE(QFile::exists(cache.filePath(u"catalog-mirror.json"_s)));

    const qint64 peak = statusBytes("VmHWM");
    std::printf("peak above the start: %lld\n", static_cast<long long>(peak - start));
}
