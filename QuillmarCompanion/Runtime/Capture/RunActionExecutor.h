#pragma once
// Sends what a worker drafted for a run action: the e-mails or text messages of a drafts file,
// through the Resend e-mail API, the Twilio messaging API or the user's own mail account over
// SMTP, and answers with one outcome for the phone.
//
// Stateless: every operation works on what it is given and keeps nothing. Main thread only;
// the sends suspend at each request and SMTP step, and try the drafts strictly one after
// another. Keys, tokens and passwords go only over https or to this computer; they, the
// drafts, the recipients and the servers' answers are never logged.

#include "QuillmarCompanion/Runtime/Capture/RunActionPorts.h"

#include <QJsonObject>
#include <QList>
#include <QSslCertificate>
#include <QStringList>

#include <exception>
#include <variant>

namespace quillmar {
class Clock;
class UserDefaults;
} // namespace quillmar

namespace quillmar::runtime {

using RunActionOutcome = RunActionSendResult;

struct MailAccountConfig {
    QString host;
    qint64 port = 587;
    QString user;
    QString password;
    QString from;

    friend bool operator==(const MailAccountConfig&, const MailAccountConfig&) = default;
};

struct MailConfigFailure {
    QString sentence;

    friend bool operator==(const MailConfigFailure&, const MailConfigFailure&) = default;
};

using MailConfigResult = std::variant<MailAccountConfig, MailConfigFailure>;

// A response outside 200-299: its status (0 when it was not an HTTP response) and the start of
// its body.
class ExecError : public std::exception {
public:
    ExecError(int status, QString body) : m_status(status), m_body(std::move(body)) {}
    [[nodiscard]] int status() const { return m_status; }
    [[nodiscard]] const QString& body() const { return m_body; }
    [[nodiscard]] const char* what() const noexcept override { return "the connector answered with an error"; }

private:
    int m_status;
    QString m_body;
};

// Where the HTTP channels send and the sender Resend mail goes from when the request names
// none; read from the user defaults, each falling back to its public default.
struct RunActionEndpoints {
    static inline const QString kResendAPIBaseURLKey = QStringLiteral("resendAPIBaseURL");
    static inline const QString kTwilioAPIBaseURLKey = QStringLiteral("twilioAPIBaseURL");
    static inline const QString kDefaultResendSenderKey = QStringLiteral("defaultResendSender");
    static inline const QString kResendAPIBaseURL = QStringLiteral("https://api.resend.com");
    static inline const QString kTwilioAPIBaseURL = QStringLiteral("https://api.twilio.com");
    static inline const QString kDefaultResendSender = QStringLiteral("Quillmar <onboarding@resend.dev>");

    QString resendAPIBaseURL = kResendAPIBaseURL;
    QString twilioAPIBaseURL = kTwilioAPIBaseURL;
    QString defaultResendSender = kDefaultResendSender;

    [[nodiscard]] static RunActionEndpoints load(const UserDefaults& defaults);
};

// The drafts a run tries and how many the cap left out.
struct CappedDrafts {
    QList<QJsonObject> drafts;
    qsizetype leftOut = 0;
};

class RunActionExecutor {
public:
    RunActionExecutor() = delete;

    static constexpr qsizetype kDraftCap = 100;

    // The value of `key` trimmed of white space and line breaks; none when missing or empty.
    [[nodiscard]] static std::optional<QString> trimmedNonEmpty(const StringMap& settings, const QString& key);
    [[nodiscard]] static MailConfigResult mailConfig(const StringMap& settings);

    // The draft objects of a drafts file: a top-level array, or the first of the members
    // "drafts", "records", "emails", "messages", "texts", "items" that is an array; none for
    // anything else.
    [[nodiscard]] static QList<QJsonObject> parseDrafts(const QByteArray& bytes);
    [[nodiscard]] static CappedDrafts capDrafts(QList<QJsonObject> drafts);
    // The e-mail recipients of a `to` member: a text trimmed, or the texts and numbers of an
    // array trimmed, the empty ones left out.
    [[nodiscard]] static QStringList recipients(const QJsonValue& to);
    // A member read as text: a string as it is, a number in its shortest decimal form, true and
    // false as "1" and "0"; none for anything else.
    [[nodiscard]] static std::optional<QString> draftText(const QJsonValue& value);
    [[nodiscard]] static RunActionOutcome summarize(qsizetype sent, qsizetype attempted, const QString& noun,
                                                    qsizetype leftOut, const std::optional<QString>& firstFailure);
    // The sentence for one failed draft.
    [[nodiscard]] static QString describeFailure(const std::exception_ptr& failure);

    [[nodiscard]] static QCoro::Task<RunActionOutcome> sendResendEmails(QByteArray drafts, StringMap settings,
                                                                        RunActionEndpoints endpoints,
                                                                        async::CancellationToken stop = {});
    [[nodiscard]] static QCoro::Task<RunActionOutcome> sendTwilioTexts(QByteArray drafts, StringMap settings,
                                                                       RunActionEndpoints endpoints,
                                                                       async::CancellationToken stop = {});
    // Over one SMTP connection trusting the system's authorities (or `authorities` when given).
    [[nodiscard]] static QCoro::Task<RunActionOutcome> sendAccountEmails(QByteArray drafts, StringMap settings,
                                                                         const Clock& clock,
                                                                         async::CancellationToken stop = {},
                                                                         QList<QSslCertificate> authorities = {});
};

// The senders of the three connectors: "resend", "twilio" and "quillmar-mail".
class RunActionExecutorSenders final : public IRunActionSenders {
public:
    RunActionExecutorSenders(const UserDefaults& defaults, const Clock& clock) : m_defaults(defaults), m_clock(clock) {}

    QCoro::Task<RunActionSendResult> send(QString connectorID, QByteArray draft, StringMap settings,
                                          async::CancellationToken stop) override;

private:
    const UserDefaults& m_defaults;
    const Clock& m_clock;
};

} // namespace quillmar::runtime
