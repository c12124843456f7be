/*
 * Hooks Qt's process-wide message handler for as long as a capture lives. The static handler finds
 * the capture through one shared pointer, keeps matching lines and forwards the others.
 */
#include "LogCapture.h"

namespace quillmar::tests {

LogCapture::LogCapture(const char* category) : m_category(category)
{
    // Set before the handler goes in, so its first call already finds the capture.
    current() = this;
    m_previous = qInstallMessageHandler(&LogCapture::handle);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    current() = nullptr;
}

LogCapture*& LogCapture::current()
{
    static LogCapture* capture = nullptr;
    return capture;
}

void LogCapture::handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    LogCapture* capture = current();
    if (!capture)
        return;
    if (context.category && capture->m_category == context.category) {
        // Indexed by QtMsgType, where info comes last with value 4, so the order must stay.
        static const char* const levels[] = {"debug", "warning", "critical", "fatal", "info"};
        capture->lines.append(QString::fromLatin1(levels[type]) + u' ' + message);
        return;
    }
    if (capture->m_previous)
        capture->m_previous(type, context, message);
}

} // namespace quillmar::tests
