#pragma once
// The browser-capture handler: answers each message the capture extension sends through its
// native-messaging host with one reply. A liveness check ("ping"), a request for the case list
// ("cases") and a readiness probe ("probe") are answered from the app-group container and its
// defaults suite; any other object is a capture, handed to the companion as a drop file. The
// handler never talks to the companion, never reads the capture server's port or token and
// keeps nothing between messages. One thread.

#include "models/Capture/BrowserCapture.h"
#include "models/Foundation/Logging.h"

#include <QByteArrayView>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace quillmar::capturehost {

// "com.dallowmere.QuillmarCompanion.safari-capture"; message contents never reach it.
QUILLMAR_DECLARE_LOGGING_CATEGORY(lcSafariCapture)

class CaptureHandler {
public:
    static constexpr QStringView kUnreadableSentence = u"The capture didn't arrive in a readable form.";
    static constexpr QStringView kNoStorageSentence =
        u"Quillmar can't reach its shared storage on this computer. Reinstall the app and try again.";
    static constexpr QStringView kHandOverSentence = u"Couldn't hand that capture to Quillmar on this computer.";
    // Shown when the companion said captures are off without saying why.
    static constexpr QStringView kNotReadySentence =
        u"Quillmar isn't accepting captures right now. Open the app and check Settings \u203A Browser capture.";
    // The transport the probe reply names: drop files in the shared container.
    static constexpr QStringView kTransport = u"app-group";

    // Whether the companion takes captures, as it last said in the suite.
    struct Readiness {
        bool ready = false;
        // The sentence for the user; never empty.
        QString sentence;
    };

    // Replies are written as frames to `output`.
    explicit CaptureHandler(int output) : m_output(output) {}

    // Answers one message, the JSON bytes of one frame: the reply worked out and written.
    // Whether it was written.
    bool handleRequest(QByteArrayView message) const;
    // The reply to one message, unwritten.
    [[nodiscard]] static QJsonObject replyTo(QByteArrayView message);

    // The container's drop folder, created with its parents when missing (a failure to create
    // it shows at the write); none when there is no container.
    [[nodiscard]] static std::optional<QString> incomingFolder();
    // Unknown (none) when the suite cannot be opened or holds no ready value.
    [[nodiscard]] static std::optional<Readiness> readiness();
    // The cases the companion offers; empty when there is no list or it cannot be read.
    [[nodiscard]] static QList<CaptureCase> sharedCases();
    // Writes the message, every member as it came, as a drop file: queued, or a refusal.
    [[nodiscard]] static QJsonObject dropCapture(const QJsonObject& message);
    // The reply "ok" false with the sentence for the user.
    [[nodiscard]] static QJsonObject refusal(QStringView sentence);

    // Writes the reply as one frame of at most `kMaxReply` bytes: a case list is cut after its
    // last case that fits, a sentence at the last character that fits. Whether it was written.
    bool complete(QJsonObject reply) const;
    // The reply's compact JSON, cut so that it fits.
    [[nodiscard]] static QByteArray fittedReply(QJsonObject reply);

private:
    int m_output;
};

} // namespace quillmar::capturehost
