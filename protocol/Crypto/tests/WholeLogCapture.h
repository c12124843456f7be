#pragma once
// Collects every line any logging category writes while the capture lives (the project's
// categories switched on, debug included), as "<category> <message>", for the checks that
// no key, secret or plaintext reaches a log. One capture at a time.

#include <QLoggingCategory>
#include <QString>

namespace quillmar::crypto::tests {

class WholeLogCapture {
public:
    WholeLogCapture()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("com.quillmar.*=true"));
        text().clear();
        m_previous = qInstallMessageHandler(&WholeLogCapture::handle);
    }
    ~WholeLogCapture() { qInstallMessageHandler(m_previous); }
    WholeLogCapture(const WholeLogCapture&) = delete;
    WholeLogCapture& operator=(const WholeLogCapture&) = delete;

    [[nodiscard]] static QString& text()
    {
        static QString captured;
        return captured;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        text() += QString::fromLatin1(context.category ? context.category : "") + u' ' + message + u'\n';
    }

    QtMessageHandler m_previous = nullptr;
};

} // namespace quillmar::crypto::tests
