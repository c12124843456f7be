#pragma once
// New messages written by people in one Slack channel as automation events
// ("slack.message"): the channel's history newer than a timestamp cursor on every poll,
// oldest first, Slack's error codes told once per code.
//
// The bot token ("SLACK_BOT_TOKEN") goes only into the Authorization header, and only to an
// https base or to this computer; it never appears in a status line.

#include "QuillmarCompanion/AutomationSources/PollingWatcher.h"

#include <QUrl>

namespace quillmar::automationsources {

class SlackWatcher final : public PollingWatcher {
public:
    static constexpr qsizetype kMaxReplyBytes = 4 * 1024 * 1024;

    // The part of the Web API address before the method name.
    [[nodiscard]] static QUrl defaultBaseURL();
    [[nodiscard]] static QString statusText(const QString& code, const QString& channelID);

    SlackWatcher(QString channelID, CredentialLookup credential, EmitEvent emit, OnStatus onStatus,
                 const Clock& clock, QUrl baseURL = defaultBaseURL(), UnitRandom random = {});

    [[nodiscard]] const QString& cursor() const { return m_cursor; }

    // One poll, as the task runs it; public for the owner's tests.
    QCoro::Task<> pollOnce(async::CancellationToken cancellation = {}) { return poll(std::move(cancellation)); }
    QCoro::Task<> primeOnce() { return prime(); }

protected:
    QCoro::Task<> prime() override;
    QCoro::Task<> poll(async::CancellationToken cancellation) override;

private:
    QString m_channelID;
    CredentialLookup m_credential;
    QUrl m_baseURL;
    bool m_baseAllowed;
    QString m_cursor = QStringLiteral("0");
};

} // namespace quillmar::automationsources
