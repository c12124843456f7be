#pragma once
// A field session's video through a LiveKit server: a WHIP and an RTMP ingress for the room
// named after the session, made and removed over the server's Twirp API, and the room token a
// vision watcher joins with.
//
// Every API request carries a fresh admin token ("roomCreate" and "ingressAdmin", 600 s) and
// every token is a JWT signed with HS256 under the API secret; the secret itself never leaves
// this computer or reaches a log, an error text or a request. The server is reached over https,
// or plain http to this computer only.
//
// Both ingresses are kept and both are deleted at the end; when the RTMP one cannot be made,
// the WHIP one just made is deleted again before the failure is reported, and when a publish
// address does not parse, both are.
//
// Thread: the one that made it (the main thread).

#include "QuillmarCore/FieldSessions/MentraIngestEndpoint.h"

#include "models/Foundation/Error.h"

#include <qcoro/qcorotask.h>

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <optional>

namespace quillmar {
class Clock;
}

namespace quillmar::field_sessions {

struct LiveKitCredentials {
    // As the user entered it (a ws(s) or http(s) address); handed to watchers unchanged.
    QString url;
    QString apiKey;
    // A secret: the key of every signature, never shown, logged or sent.
    QString apiSecret;

    static constexpr char16_t kURLVariable[] = u"LIVEKIT_URL";
    static constexpr char16_t kKeyVariable[] = u"LIVEKIT_API_KEY";
    static constexpr char16_t kSecretVariable[] = u"LIVEKIT_API_SECRET";

    // Credentials only when all three values are there and none is blank.
    [[nodiscard]] static std::optional<LiveKitCredentials> from(const std::optional<QString>& url,
                                                                const std::optional<QString>& apiKey,
                                                                const std::optional<QString>& apiSecret);
};

enum class IngressErrorCode { server, badURL, notStarted, malformedResponse };

class IngressError : public ErrorWithCode<IngressErrorCode> {
public:
    IngressError(IngressErrorCode code, QString message, int status = 0, QString detail = {});
    [[nodiscard]] static IngressError server(int status, const QString& detail);
    [[nodiscard]] static IngressError badURL();
    [[nodiscard]] static IngressError notStarted();
    [[nodiscard]] static IngressError malformedResponse();

    [[nodiscard]] int status() const { return m_status; }
    [[nodiscard]] const QString& detail() const { return m_detail; }

private:
    int m_status;
    QString m_detail;
};

class LiveKitIngress {
public:
    static constexpr auto kAdminTokenLifetime = std::chrono::seconds(600);
    static constexpr auto kWorkerTokenLifetime = std::chrono::seconds(21600);
    static constexpr auto kRequestTimeout = std::chrono::seconds(20);
    static constexpr char kCreatePath[] = "/twirp/livekit.Ingress/CreateIngress";
    static constexpr char kDeletePath[] = "/twirp/livekit.Ingress/DeleteIngress";

    // `clock` outlives the ingress.
    LiveKitIngress(LiveKitCredentials credentials, const Clock& clock);

    // "fs-" and 16 lower-case hex digits from the start of the session's UUID.
    [[nodiscard]] static QString roomName(const QUuid& sessionID);
    // "quillmar-" and the first 8 characters of the UUID in upper case.
    [[nodiscard]] static QString ingressName(const QUuid& sessionID);

    // The http(s) base of the API; throws `badURL` for an address that is not https or
    // plain http to this computer.
    [[nodiscard]] QUrl apiBaseURL() const;
    // The compact JWT of `claims`, signed with HS256 under the API secret.
    [[nodiscard]] QString signToken(const QJsonObject& claims) const;
    [[nodiscard]] QString adminToken() const;
    // A token to join the room as `identity`; throws `notStarted` before the room exists.
    [[nodiscard]] QString accessToken(const QString& identity, std::chrono::seconds lifetime) const;

    // Makes the session's WHIP and RTMP ingresses; the endpoint has no read addresses and the
    // room as its path. Throws `IngressError` or the HTTP client's error.
    [[nodiscard]] QCoro::Task<MentraIngestEndpoint> createIngress(QUuid sessionID);
    // Removes both ingresses and forgets them and the room, whatever the server answers.
    [[nodiscard]] QCoro::Task<void> deleteIngress();
    // "LIVEKIT_URL" as stored, "LIVEKIT_TOKEN" for `identity` (6 hours), and the model and the
    // prompt when given and not empty. Throws `notStarted` before the room exists.
    [[nodiscard]] QMap<QString, QString> workerEnvironment(const QString& identity,
                                                          const std::optional<QString>& visionModelID,
                                                          const std::optional<QString>& prompt) const;

    [[nodiscard]] const std::optional<QString>& whipIngressID() const { return m_whipID; }
    [[nodiscard]] const std::optional<QString>& rtmpIngressID() const { return m_rtmpID; }
    [[nodiscard]] const std::optional<QString>& room() const { return m_room; }

private:
    struct Made {
        QString id;
        QString url;
    };
    [[nodiscard]] QCoro::Task<QJsonObject> twirpPost(QString path, QJsonObject body) const;
    [[nodiscard]] QCoro::Task<Made> requestIngress(QString inputType, QString room, QUuid sessionID) const;
    [[nodiscard]] QCoro::Task<void> deleteOne(QString ingressID) const;

    LiveKitCredentials m_credentials;
    const Clock& m_clock;
    std::optional<QString> m_whipID;
    std::optional<QString> m_rtmpID;
    std::optional<QString> m_room;
};

} // namespace quillmar::field_sessions
