// Writes drop files one after another as the browser-capture handler does, for the test in
// which the inbox drains while another process writes. Usage: quillmar_capture_drop_writer
// COUNT. Capture n has the title "capture n", the url "https://example.test/n" and a page of
// 20,000 characters made of its number, so a capture read half-written shows. Prints each
// name written; exits 1 when one could not be written.

#include "QuillmarCore/Capture/CaptureContainer.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QString>

#include <cstdio>

namespace {

QString pageOf(int n)
{
    const QString unit = QString::number(n) + u';';
    QString page;
    while (page.size() < 20000)
        page += unit;
    return page.left(20000);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    bool ok = false;
    const int count = arguments.size() == 2 ? arguments.at(1).toInt(&ok) : 0;
    if (!ok || count < 0) {
        std::fprintf(stderr, "usage: quillmar_capture_drop_writer COUNT\n");
        return 2;
    }
    for (int n = 0; n < count; ++n) {
        QJsonObject message;
        message[u"title"] = QString(u"capture " + QString::number(n));
        message[u"url"] = QString(u"https://example.test/" + QString::number(n));
        message[u"html"] = pageOf(n);
        const std::optional<QString> name = quillmar::CaptureContainer::writeDropFile(message);
        if (!name)
            return 1;
        std::printf("%s\n", name->toUtf8().constData());
    }
    return 0;
}
