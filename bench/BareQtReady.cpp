// The floor the companion's start-up is compared with: a Qt Core program that prints a line
// once its application object runs its event loop, then ends.

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTimer::singleShot(0, &app, [&app] {
        std::fputs("ready: bare\n", stdout);
        std::fflush(stdout);
        app.quit();
    });
    return QCoreApplication::exec();
}
