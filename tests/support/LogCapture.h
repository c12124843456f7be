#pragma once
// Collects the lines one logging category writes while the capture lives, as
// "<level> <message>" (level: debug, warning, critical, fatal, info). One capture at a time;
// other categories pass on to the handler that was installed before.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace quillmar::tests {

class LogCapture {
public:
    explicit LogCapture(const char* category);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines;

private:
    static LogCapture*& current();
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message);

    QByteArray m_category;
    QtMessageHandler m_previous = nullptr;
};

} // namespace quillmar::tests
