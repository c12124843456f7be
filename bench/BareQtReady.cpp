// The floor the companion's start-up is compared with: a Qt program that listens on a loopback
// port with a QTcpServer and prints a line once its application object runs its event loop,
// then ends.

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        std::fputs("bare: cannot listen on 127.0.0.1\n", stderr);
        return 1;
    }
    QTimer::singleShot(0, &app, [&app] {
        std::fputs("ready: bare\n", stdout);
        std::fflush(stdout);
        app.quit();
    });
    return QCoreApplication::exec();
}
