#pragma once
// Collects the lines one logging category writes while the capture lives, as
// "<level> <message>" (level: debug, warning, critical, fatal, info). One capture at a time;
// other categories pass on to the handler that was installed before. Header-only.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace quillmar::tests {

class LogCapture {
public:
    explicit LogCapture(const char* category) : m_category(category)
    {
        current() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines;

private:
    static LogCapture*& current()
    {
        static LogCapture* capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        LogCapture* capture = current();
        if (!capture)
            return;
        if (context.category && capture->m_category == context.category) {
            static const char* const levels[] = {"debug", "warning", "critical", "fatal", "info"};
            capture->lines.append(QString::fromLatin1(levels[type]) + u' ' + message);
            return;
        }
        if (capture->m_previous)
            capture->m_previous(type, context, message);
    }

    QByteArray m_category;
    QtMessageHandler m_previous = nullptr;
};

} // namespace quillmar::tests
