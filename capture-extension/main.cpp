// QuillmarCapture: the browser-capture handler as a native-messaging host. The browser starts
// it for the capture extension, writes the extension's messages to its standard input and
// reads the replies from its standard output; it answers each message in order until input
// ends. Standard output carries only the replies, so the log goes to standard error. The
// arguments a browser passes (the extension's origin, the manifest's path) are not needed.
//
// Exit status: 0 at the end of input (a message cut short by it is not answered); 1 after a
// length over 64 MiB (refused unread: nothing after it can be told apart) or when input or
// output fails.

#include "CaptureHandler.h"
#include "NativeMessaging.h"

#include <QString>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

void toStandardError(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QByteArray line = qFormatLogMessage(type, context, message).toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace

int main()
{
    using namespace quillmar::capturehost;
    // A browser that went away shows as a failed write, not as a signal.
    std::signal(SIGPIPE, SIG_IGN);
    quillmar::logging::installMessagePattern();
    qInstallMessageHandler(&toStandardError);

    const CaptureHandler handler(STDOUT_FILENO);
    for (;;) {
        const IncomingFrame frame = readFrame(STDIN_FILENO);
        switch (frame.kind) {
        case IncomingFrame::Kind::endOfInput:
            return 0;
        case IncomingFrame::Kind::readFailed:
            qCCritical(lcSafariCapture) << "safari capture input failed; stopping";
            return 1;
        case IncomingFrame::Kind::tooLong:
            qCCritical(lcSafariCapture).noquote()
                << QStringLiteral("safari capture message of %1 bytes refused; stopping").arg(frame.length);
            (void)handler.complete(CaptureHandler::refusal(CaptureHandler::kUnreadableSentence));
            return 1;
        case IncomingFrame::Kind::message:
            if (!handler.handleRequest(frame.bytes)) {
                qCCritical(lcSafariCapture) << "safari capture reply could not be written; stopping";
                return 1;
            }
            break;
        }
    }
}
