/*
 * Reads the latest messages of one Slack channel and emits an event for each one a person wrote
 * after the cursor. `prime` sets the cursor to the current time; each `poll` sends it as the
 * oldest time wanted, has `readHistory` turn the reply into messages, emits the fresh ones in
 * order and moves the cursor past everything it read. The cursor is kept as text with six
 * decimals, the form of Slack's own timestamps, and turned into a number for comparing. An error
 * named in the reply becomes a status line through `statusText`.
 */
#include "QuillmarCompanion/AutomationSources/SlackWatcher.h"

#include "QuillmarCompanion/AutomationSources/SourceRequests.h"
#include "QuillmarCore/Http/HttpClient.h"
#include "models/Foundation/Clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace quillmar::automationsources {

namespace {

constexpr qsizetype kSubjectCharacters = 80;

struct SlackMessage {
    // The text goes into the event unchanged, while `value` is the same timestamp as a number,
    // used for sorting and for the cursor.
    QString ts;
    double value = 0;
    std::optional<QString> user;
    std::optional<QString> text;
    bool fromPerson = true;
};

// A timestamp text read as the number it denotes; 0 when it is not one (leading white
// space included).
double timestampValue(const QString& text)
{
    if (text.isEmpty() || text.front().isSpace())
        return 0;
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? value : 0;
}

// Six decimals survive the trip through a double: near 1700000000 neighbouring doubles lie about
// 0.00000024 apart, so "1700000000.000100" comes back as the same text.
QString sixDecimals(double seconds)
{
    return QString::number(seconds, 'f', 6);
}

// Missing and null both give none. A value of another type clears `valid` but still returns an
// empty text, so the caller must look at the flag before using the result. The flag is never set
// back to true, so one flag can serve several calls.
std::optional<QString> optionalText(const QJsonObject& object, QStringView key, bool& valid)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        valid = false;
    return value.toString();
}

// The messages of a history reply; none when the reply does not have the shape read here.
struct SlackHistory {
    bool ok = false;
    std::optional<QString> error;
    QList<SlackMessage> messages;
};

std::optional<SlackHistory> readHistory(const QByteArray& body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    // Without a boolean "ok" the reply can't be told apart as success or error, so it is dropped
    // whole.
    if (!object.value(u"ok").isBool())
        return std::nullopt;
    SlackHistory history;
    history.ok = object.value(u"ok").toBool();
    bool valid = true;
    history.error = optionalText(object, u"error", valid);
    const QJsonValue messages = object.value(u"messages");
    if (!messages.isUndefined() && !messages.isNull()) {
        if (!messages.isArray())
            return std::nullopt;
        // A message that cannot be read in full is left out; the others still count.
        for (const QJsonValue& value : messages.toArray()) {
            const QJsonObject message = value.toObject();
            if (!value.isObject() || !message.value(u"ts").isString())
                continue;
            bool messageValid = true;
            SlackMessage read;
            read.ts = message.value(u"ts").toString();
            read.value = timestampValue(read.ts);
            read.user = optionalText(message, u"user", messageValid);
            read.text = optionalText(message, u"text", messageValid);
            const std::optional<QString> subtype = optionalText(message, u"subtype", messageValid);
            const std::optional<QString> botID = optionalText(message, u"bot_id", messageValid);
            // Any subtype or bot id rules a message out as a person's. It stays in the list all
            // the same, because `poll` still needs its timestamp for the cursor.
            read.fromPerson = !subtype && !botID;
            if (messageValid)
                history.messages.append(std::move(read));
        }
    }
    // This flag covers only the reply's own "error" member; each message has its own flag, so a
    // bad message doesn't spoil the reply.
    if (!valid)
        return std::nullopt;
    return history;
}

// Counts whole graphemes, so an emoji or accented letter built from several UTF-16 units is one
// character and is never cut in half.
QString firstCharacters(const QString& text, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    while (seen < count) {
        // The finder gives -1 once the text runs out, so a text of 3 characters with a count of 80
        // comes back whole, and so does an empty one.
        if (finder.toNextBoundary() < 0)
            return text;
        ++seen;
    }
    return text.left(finder.position());
}

} // namespace

QUrl SlackWatcher::defaultBaseURL()
{
    return QUrl(QStringLiteral("https://slack.com/api"));
}

QString SlackWatcher::statusText(const QString& code, const QString& channelID)
{
    if (code == u"invalid_auth" || code == u"not_authed" || code == u"token_revoked")
        return u"Slack rejected the bot token (" + code + u"). Check SLACK_BOT_TOKEN.";
    if (code == u"channel_not_found")
        return u"Slack channel " + channelID + u" wasn't found (channel_not_found). Check the channel id.";
    if (code == u"missing_scope" || code == u"not_in_channel")
        return u"The Slack token can't read channel " + channelID + u" (" + code
               + u"). Add the token to the channel or grant the scope.";
    return u"Slack returned an error reading channel " + channelID + u": " + code + u".";
}

// `m_baseAllowed` reads the member, not the moved parameter, so `m_baseURL` must be declared
// before it.
SlackWatcher::SlackWatcher(QString channelID, CredentialLookup credential, EmitEvent emit, OnStatus onStatus,
                           const Clock& clock, QUrl baseURL, UnitRandom random)
    : PollingWatcher(std::move(emit), std::move(onStatus), clock, std::move(random)),
      m_channelID(std::move(channelID)), m_credential(std::move(credential)), m_baseURL(std::move(baseURL)),
      m_baseAllowed(detail::baseAllowsCredential(m_baseURL))
{
}

// Messages written before this moment don't count as fresh. This has to run before the first
// `poll`, which puts the cursor into its request.
QCoro::Task<> SlackWatcher::prime()
{
    m_cursor = sixDecimals(clock().now().unixSeconds());
    co_return;
}

QCoro::Task<> SlackWatcher::poll(async::CancellationToken cancellation)
{
    std::optional<QString> token;
    if (m_credential)
        token = co_await m_credential(QStringLiteral("SLACK_BOT_TOKEN"));
    if (!token || token->isEmpty()) {
        reportFailure(QStringLiteral("slack.notoken"),
                      QStringLiteral("Add a Slack bot token in Settings to watch this channel."));
        co_return;
    }
    clearFailure(QStringLiteral("slack.notoken"));

    // The token never leaves for a base that is neither https nor this computer.
    if (!m_baseAllowed)
        co_return;
    QString base = m_baseURL.toString(QUrl::FullyEncoded);
    while (base.endsWith(u'/'))
        base.chop(1);
    const QString text = base + u"/conversations.history?channel=" + detail::encodePathPiece(m_channelID)
                         + u"&limit=20&oldest=" + detail::encodePathPiece(m_cursor);
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        co_return;

    http::HttpClientRequest request;
    request.url = url;
    request.transferTimeout = std::chrono::seconds(60);
    request.headers = {{QByteArrayLiteral("Authorization"), "Bearer " + token->toUtf8()}};

    QByteArray body;
    try {
        http::HttpResponse response = co_await http::HttpClient::open(std::move(request), cancellation, clock());
        body = co_await response.readAll(kMaxReplyBytes);
    } catch (...) {
        // The cursor hasn't moved, so the next poll asks for the same stretch again.
        co_return;
    }
    const std::optional<SlackHistory> history = readHistory(body);
    if (!history)
        co_return;
    // Slack names its errors in the reply body, so the outcome is read from "ok" and the HTTP
    // status isn't consulted. The code is part of the key, so each different error is told once
    // until a good reply clears them.
    if (!history->ok) {
        const QString code = history->error.value_or(QStringLiteral("unknown_error"));
        reportFailure(u"slack." + code, statusText(code, m_channelID));
        co_return;
    }

    clearAllFailures();
    const double since = timestampValue(m_cursor);
    QList<SlackMessage> fresh;
    for (const SlackMessage& message : history->messages) {
        // The comparison is strict, so a message stamped exactly at the cursor doesn't fire again,
        // even if Slack returns it.
        if (message.fromPerson && message.value > since)
            fresh.append(message);
    }
    // Events leave oldest first, whatever the order of the reply; messages with equal values keep
    // the reply's order.
    std::stable_sort(fresh.begin(), fresh.end(),
                     [](const SlackMessage& a, const SlackMessage& b) { return a.value < b.value; });
    for (const SlackMessage& message : std::as_const(fresh)) {
        const QString messageText = message.text.value_or(QString());
        const QString user = message.user.value_or(QString());
        JSONValue::Object data;
        data.insert(QStringLiteral("channel"), JSONValue(m_channelID));
        data.insert(QStringLiteral("user"), JSONValue(user));
        data.insert(QStringLiteral("text"), JSONValue(messageText));
        data.insert(QStringLiteral("ts"), JSONValue(message.ts));
        AutomationEvent event;
        event.id = detail::newEventID();
        event.source = u"slack://" + m_channelID;
        event.type = QStringLiteral("slack.message");
        event.time = clock().now();
        // Only the subject is shortened; the event's data carries the full text.
        event.subject = firstCharacters(messageText, kSubjectCharacters);
        event.data = JSONValue(std::move(data));
        event.metadata.insert(QStringLiteral("channel"), m_channelID);
        event.metadata.insert(QStringLiteral("user"), user);
        emitEvent(std::move(event));
    }
    // The cursor follows every message read, not just the fresh ones. With the cursor at 100, a
    // person's message at 101 and a bot's at 105, one event is emitted and the cursor becomes
    // 105.000000, so the bot's message isn't asked for again and again.
    if (!history->messages.isEmpty()) {
        double newest = history->messages.first().value;
        for (const SlackMessage& message : history->messages)
            newest = std::max(newest, message.value);
        // Older or unreadable timestamps can't pull the cursor back, which would let messages
        // already emitted fire a second time.
        if (since < newest)
            m_cursor = sixDecimals(newest);
    }
}

} // namespace quillmar::automationsources
