#pragma once
// Closed-loop HTTP/1.1 clients for the server benchmarks: each client connects, sends one
// request, reads until the server closes, and starts again.

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <vector>

namespace quillmar::bench {

// Seconds to run `total` exchanges of `request` against `port` with `concurrency` clients at once.
inline double runRequestClients(quint16 port, const QByteArray& request, int total, int concurrency)
{
    QEventLoop loop;
    int started = 0;
    int finished = 0;
    std::vector<std::unique_ptr<QTcpSocket>> sockets(static_cast<size_t>(concurrency));
    std::function<void(size_t)> launch = [&](size_t slot) {
        if (started >= total)
            return;
        ++started;
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket* raw = socket.get();
        QObject::connect(raw, &QTcpSocket::connected, raw, [raw, &request] { raw->write(request); });
        QObject::connect(raw, &QTcpSocket::readyRead, raw, [raw] { (void)raw->readAll(); });
        QObject::connect(raw, &QTcpSocket::disconnected, raw, [&, slot, raw] {
            ++finished;
            raw->deleteLater();
            (void)sockets[slot].release();
            if (finished == total)
                loop.quit();
            else
                launch(slot);
        });
        raw->connectToHost(QHostAddress::LocalHost, port);
        sockets[slot] = std::move(socket);
    };
    QElapsedTimer elapsed;
    elapsed.start();
    for (size_t slot = 0; slot < sockets.size(); ++slot)
        launch(slot);
    loop.exec();
    return static_cast<double>(elapsed.nsecsElapsed()) / 1e9;
}

} // namespace quillmar::bench
