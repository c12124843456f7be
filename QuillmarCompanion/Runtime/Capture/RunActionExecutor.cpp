/*
 * Sends the drafts a worker left in its outbox, through Resend, Twilio or the user's own mail
 * account. RunActionExecutorSenders::send() picks the sender by connector id; each sender checks
 * its settings, parses and caps the drafts, then sends them one after another. A draft that fails
 * is noted in a tally and the loop goes on, so one bad draft does not stop the rest. Cancellation
 * is looked at before each draft, and summarize() turns the tally into the outcome shown to the
 * user. Missing settings or an empty outbox end the run before any connection is opened.
 */
#include "QuillmarCompanion/Runtime/Capture/RunActionExecutor.h"

#include "QuillmarCore/Async/AsyncError.h"
#include "QuillmarCore/Http/HttpClient.h"
#include "QuillmarNetworking/Smtp/SmtpClient.h"

#include "models/Coding/StringMap.h"
#include "models/Foundation/Error.h"
#include "models/Foundation/MailServers.h"
#include "models/Foundation/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>
#include <QUrl>

#include <cmath>
#include <limits>

namespace quillmar::runtime {

namespace {

using namespace Qt::StringLiterals;

constexpr auto kRequestTimeout = std::chrono::seconds(20);
// Counted in bytes, not characters; it bounds both what is read of an error body and what is
// quoted from it.
constexpr qsizetype kErrorBodyBytes = 400;
constexpr auto kSmtpStepTimeout = std::chrono::seconds(30);

const QString kEmail = u"email"_s;
const QString kText = u"text"_s;
const QString kMissingRecipient = u"A draft was missing a recipient."_s;
const QString kMailAccountMissing = u"Set up your mail account in the Companion's Settings (IMAP user + app password)."_s;
const QString kMailHostMissing =
    u"Set up your mail account in the Companion's Settings (IMAP host, user + app password)."_s;

RunActionOutcome failure(QString summary, QString detail)
{
    return RunActionOutcome{.success = false, .summary = std::move(summary), .detail = std::move(detail)};
}

// Zero takes the plural too: "0 emails", "1 email", "2 emails".
QString plural(const QString& noun, qsizetype count)
{
    return count == 1 ? noun : noun + u's';
}

RunActionOutcome noDrafts(const QString& noun)
{
    return failure(u"Sent 0 of 0 "_s + noun + u"s."_s, u"The worker's outbox had no "_s + noun + u"s to send."_s);
}

// Plain text for the phone: control characters made blanks.
QString withoutControls(QString text)
{
    // Line and paragraph separators have Unicode categories of their own, so the control test
    // alone would let them through. Each character is replaced one for one and the length stays
    // the same.
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    }
    return text;
}

// The first bytes of an error body as UTF-8; empty when they are not valid UTF-8.
QString errorBodyText(const QByteArray& bytes)
{
    // decode() is lazy: the conversion to QString performs it, so hasError() means something only
    // after that line. Stateless decoding counts an unfinished sequence at the end as an error
    // instead of waiting for more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString() : text;
}

// Sends a prepared POST; returns on 200-299, throws `ExecError` for any other status and the
// HTTP client's own error when the request failed.
QCoro::Task<> performRequest(http::HttpClientRequest request, async::CancellationToken stop)
{
    // Callers fill in address, headers and body; the method, time-out and redirect rule are set
    // here so that both HTTP senders share them. As redirects are not followed, a 3xx status ends
    // in the error branch below.
    request.method = "POST";
    request.transferTimeout = kRequestTimeout;
    request.redirects = http::Redirects::none;
    http::HttpResponse response = co_await http::HttpClient::open(std::move(request), stop);
    const int status = response.status();
    if (status >= 200 && status < 300)
        co_return;
    QByteArray head;
    try {
        // Each read asks only for what is still missing: after a chunk of 150 bytes the next asks
        // for at most 250. The error is thrown even when no body arrives.
        while (head.size() < kErrorBodyBytes) {
            const std::optional<QByteArray> chunk = co_await response.nextChunk(kErrorBodyBytes - head.size());
            if (!chunk)
                break;
            head += *chunk;
        }
    } catch (const http::HttpClientError&) {
        // What arrived before the body broke off is quoted.
    }
    throw ExecError(status, errorBodyText(head.left(kErrorBodyBytes)));
}

// A Twilio account SID names a path segment: ASCII letters and digits only.
bool isPlainAccountSID(const QString& sid)
{
    // An empty SID would pass, as all_of() is true for an empty range; the caller rules that out
    // first with trimmedNonEmpty().
    return std::all_of(sid.cbegin(), sid.cend(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
    });
}

// Form encoding: letters, marks and digits of every script and "-._~" as they are, every
// other character as %XX per UTF-8 byte.
QByteArray formEncoded(const QString& text)
{
    QByteArray out;
    // Walks whole code points rather than UTF-16 units, so a character stored as a surrogate pair
    // is classified and encoded as one.
    for (const char32_t code : text.toUcs4()) {
        const QString character = QString::fromUcs4(&code, 1);
        const bool kept = QChar::isLetterOrNumber(code) || QChar::isMark(code) || code == U'-' || code == U'.'
                          || code == U'_' || code == U'~';
        const QByteArray bytes = character.toUtf8();
        // The plus sign must not stay bare, because a form decoder reads it as a space. "+4 é"
        // becomes "%2B4%20é", with the é left as its two UTF-8 bytes.
        if (kept) {
            out += bytes;
            continue;
        }
        for (const char byte : bytes) {
            static constexpr char kDigits[] = "0123456789ABCDEF";
            // The uchar casts keep bytes above 0x7F from turning into negative indexes where char
            // is signed. The euro sign is E2 82 AC in UTF-8 and gives "%E2%82%AC".
            out += '%';
            out += kDigits[uchar(byte) >> 4];
            out += kDigits[uchar(byte) & 0xF];
        }
    }
    return out;
}

// What a run counts: the drafts sent and the sentence of the first that failed.
struct RunTally {
    qsizetype sent = 0;
    std::optional<QString> firstFailure;

    // Later failures are dropped, so the outcome quotes one sentence however many drafts failed.
    // The overload for exceptions words the error only when it is the first.
    void failed(const QString& sentence)
    {
        if (!firstFailure)
            firstFailure = sentence;
    }
    void failed(const std::exception_ptr& error)
    {
        if (!firstFailure)
            firstFailure = RunActionExecutor::describeFailure(error);
    }
};

// A body that is present but empty still wins over "text"; the fallback applies only when
// draftText() gives nothing, as for a missing or null body.
QString messageText(const QJsonObject& draft, bool textFallback)
{
    if (const std::optional<QString> body = RunActionExecutor::draftText(draft.value(u"body")))
        return *body;
    if (textFallback) {
        if (const std::optional<QString> text = RunActionExecutor::draftText(draft.value(u"text")))
            return *text;
    }
    return {};
}

} // namespace

RunActionEndpoints RunActionEndpoints::load(const UserDefaults& defaults)
{
    // A stored value that is blank after trimming counts as unset, so clearing a preference brings
    // the built-in default back.
    const auto read = [&defaults](const QString& key, const QString& fallback) {
        const QString value = defaults.string(key).value_or(QString()).trimmed();
        return value.isEmpty() ? fallback : value;
    };
    return RunActionEndpoints{.resendAPIBaseURL = read(kResendAPIBaseURLKey, kResendAPIBaseURL),
                              .twilioAPIBaseURL = read(kTwilioAPIBaseURLKey, kTwilioAPIBaseURL),
                              .defaultResendSender = read(kDefaultResendSenderKey, kDefaultResendSender)};
}

// Gives the trimmed value, or none for a key that is missing or blank, so callers need only one
// test for "not configured".
std::optional<QString> RunActionExecutor::trimmedNonEmpty(const StringMap& settings, const QString& key)
{
    const auto found = settings.constFind(key);
    if (found == settings.cend())
        return std::nullopt;
    QString value = found->trimmed();
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

// Reports the first thing missing: the account before the host. An explicit SMTP_HOST wins;
// otherwise the host is derived from IMAP_HOST, and a host that cannot be derived is a failure of
// its own with a sentence for the user.
MailConfigResult RunActionExecutor::mailConfig(const StringMap& settings)
{
    const std::optional<QString> user = trimmedNonEmpty(settings, u"IMAP_USER"_s);
    const std::optional<QString> password = trimmedNonEmpty(settings, u"IMAP_PASSWORD"_s);
    if (!user || !password)
        return MailConfigFailure{kMailAccountMissing};
    QString host;
    if (const std::optional<QString> smtpHost = trimmedNonEmpty(settings, u"SMTP_HOST"_s)) {
        host = *smtpHost;
    } else {
        const std::optional<QString> imapHost = trimmedNonEmpty(settings, u"IMAP_HOST"_s);
        if (!imapHost)
            return MailConfigFailure{kMailHostMissing};
        const std::optional<QString> derived = mail::derivedSMTPHost(*imapHost);
        if (!derived)
            return MailConfigFailure{u"Couldn't work out the SMTP server for "_s + *imapHost
                                     + u". Set an SMTP host in the Companion's Settings."_s};
        host = *derived;
    }
    const std::optional<QString> portText = trimmedNonEmpty(settings, u"SMTP_PORT"_s);
    // A missing port, or text that parseDecimal() gives no number for, falls back to 587. The
    // range is not checked here: 70000 is kept, and sendAccountEmails() refuses it before
    // connecting.
    const std::optional<qint64> port = portText ? stringmap::parseDecimal(*portText) : std::nullopt;
    return MailAccountConfig{.host = host,
                             .port = port.value_or(587),
                             .user = *user,
                             .password = *password,
                             .from = trimmedNonEmpty(settings, u"SMTP_FROM"_s).value_or(*user)};
}

// Accepts a bare array or an object wrapping one. Invalid JSON, or an object without a known list,
// gives no drafts, which the senders report as an empty outbox.
QList<QJsonObject> RunActionExecutor::parseDrafts(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return {};
    QJsonArray list;
    if (document.isArray()) {
        list = document.array();
    } else if (document.isObject()) {
        const QJsonObject object = document.object();
        // The order of names decides, and the value must be an array: {"drafts": "x", "items":
        // [...]} uses items, while an empty drafts array is taken even if records has entries.
        for (const QStringView name : {u"drafts", u"records", u"emails", u"messages", u"texts", u"items"}) {
            if (const QJsonValue value = object.value(name); value.isArray()) {
                list = value.toArray();
                break;
            }
        }
    }
    QList<QJsonObject> drafts;
    // Elements that are not objects are dropped before capping, so they count neither as attempted
    // nor as left out.
    for (const QJsonValue& element : std::as_const(list)) {
        if (element.isObject())
            drafts.append(element.toObject());
    }
    return drafts;
}

// Keeps the first kDraftCap drafts in their order. The senders count only the kept ones as
// attempted; the number cut off travels separately into the outcome's note.
CappedDrafts RunActionExecutor::capDrafts(QList<QJsonObject> drafts)
{
    const qsizetype leftOut = std::max<qsizetype>(0, drafts.size() - kDraftCap);
    if (leftOut > 0)
        drafts.resize(kDraftCap);
    return CappedDrafts{.drafts = std::move(drafts), .leftOut = leftOut};
}

std::optional<QString> RunActionExecutor::draftText(const QJsonValue& value)
{
    // Drafts are written by a worker and may hold a number or boolean where text is expected, so
    // those are turned into text. Null, missing, array and object values give none.
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? u"1"_s : u"0"_s;
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // Whole numbers as integers, so a phone number never turns into an exponent.
        if (std::trunc(number) == number && std::fabs(number) < 9007199254740992.0)
            return QString::number(qint64(number));
        return QString::number(number, 'g', QLocale::FloatingPointShortest);
    }
    default:
        return std::nullopt;
    }
}

// A string gives one recipient and is not split at commas. Anything that is neither a string nor
// an array gives an empty list, which the mail senders count as a missing recipient.
QStringList RunActionExecutor::recipients(const QJsonValue& to)
{
    QStringList out;
    if (to.isString()) {
        if (const QString one = to.toString().trimmed(); !one.isEmpty())
            out.append(one);
        return out;
    }
    if (!to.isArray())
        return out;
    for (const QJsonValue& element : to.toArray()) {
        // Booleans are skipped here because draftText() would turn true into the recipient "1".
        if (!element.isString() && !element.isDouble())
            continue;
        if (const QString one = draftText(element).value_or(QString()).trimmed(); !one.isEmpty())
            out.append(one);
    }
    return out;
}

// Success needs every attempted draft sent and at least one of them. Two sent of three gives "Sent
// 2 of 3 emails" without success; drafts beyond the cap add a note but do not turn success into
// failure.
RunActionOutcome RunActionExecutor::summarize(qsizetype sent, qsizetype attempted, const QString& noun,
                                              qsizetype leftOut, const std::optional<QString>& firstFailure)
{
    QStringList notes;
    if (leftOut > 0)
        notes.append(u"Capped at "_s + QString::number(kDraftCap) + u" \u2014 "_s + QString::number(leftOut) + u" more "_s
                     + plural(noun, leftOut) + u" were not sent."_s);
    if (firstFailure)
        notes.append(*firstFailure);
    return RunActionOutcome{
        .success = sent > 0 && sent == attempted,
        .summary = u"Sent "_s + QString::number(sent) + u" of "_s + QString::number(attempted) + u' ' + plural(noun, attempted),
        .detail = notes.isEmpty() ? std::nullopt : std::optional<QString>(notes.join(u' ')),
    };
}

// Rethrows the stored exception to sort it by type. An ExecError is worded here from its status
// and body; any other error, and a null pointer, goes on to the general wording.
QString RunActionExecutor::describeFailure(const std::exception_ptr& failure)
{
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const ExecError& error) {
        // Trimmed twice: blanking control characters can leave new spaces at the ends, and a body
        // made only of them must count as empty so that the sentence without a body is used.
        const QString body = withoutControls(error.body().trimmed()).trimmed();
        if (body.isEmpty())
            return u"Connector returned HTTP "_s + QString::number(error.status()) + u'.';
        return u"HTTP "_s + QString::number(error.status()) + u": "_s + body;
    } catch (...) {
    }
    // The namespace must be spelled out: inside this class the plain name finds the member itself,
    // which would call itself without end.
    return withoutControls(quillmar::describeFailure(failure));
}

// One POST per draft, each awaited before the next begins. Arguments are taken by value because a
// coroutine may outlive its caller's temporaries while it is suspended.
QCoro::Task<RunActionOutcome> RunActionExecutor::sendResendEmails(QByteArray bytes, StringMap settings,
                                                                  RunActionEndpoints endpoints, async::CancellationToken stop)
{
    const std::optional<QString> key = trimmedNonEmpty(settings, u"RESEND_API_KEY"_s);
    if (!key)
        co_return failure(u"Couldn\u2019t send: no Resend API key."_s, u"Add RESEND_API_KEY under Integrations \u2192 Resend."_s);
    const QString from = trimmedNonEmpty(settings, u"RESEND_FROM"_s).value_or(endpoints.defaultResendSender);
    const CappedDrafts capped = capDrafts(parseDrafts(bytes));
    if (capped.drafts.isEmpty())
        co_return noDrafts(kEmail);

    const QUrl url(endpoints.resendAPIBaseURL + u"/emails"_s);
    RunTally tally;
    for (const QJsonObject& draft : capped.drafts) {
        // Drafts not reached still count as attempted, so a run stopped after two of five reads
        // "Sent 2 of 5 emails" and is no success.
        if (stop.isCancelled())
            break;
        const QStringList to = recipients(draft.value(u"to"));
        if (to.isEmpty()) {
            tally.failed(kMissingRecipient);
            continue;
        }
        const QJsonObject body{{u"from"_s, from},
                               {u"to"_s, QJsonArray::fromStringList(to)},
                               {u"subject"_s, draftText(draft.value(u"subject")).value_or(QString())},
                               {u"text"_s, messageText(draft, true)}};
        http::HttpClientRequest request;
        request.url = url;
        request.headers = {{"Authorization", "Bearer " + key->toUtf8()}, {"Content-Type", "application/json"}};
        request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
        try {
            co_await performRequest(std::move(request), stop);
            ++tally.sent;
        } catch (...) {
            // Every kind of exception ends here, so a refused draft is only noted and the next one
            // is tried.
            tally.failed(std::current_exception());
        }
    }
    co_return summarize(tally.sent, capped.drafts.size(), kEmail, capped.leftOut, tally.firstFailure);
}

QCoro::Task<RunActionOutcome> RunActionExecutor::sendTwilioTexts(QByteArray bytes, StringMap settings,
                                                                 RunActionEndpoints endpoints, async::CancellationToken stop)
{
    const std::optional<QString> sid = trimmedNonEmpty(settings, u"TWILIO_ACCOUNT_SID"_s);
    const std::optional<QString> token = trimmedNonEmpty(settings, u"TWILIO_AUTH_TOKEN"_s);
    // A SID that is not a plain path segment would change the address the token goes to.
    if (!sid || !token || !isPlainAccountSID(*sid))
        co_return failure(u"Couldn\u2019t send: Twilio isn\u2019t fully configured."_s,
                          u"Add TWILIO_ACCOUNT_SID and TWILIO_AUTH_TOKEN under Integrations \u2192 Twilio."_s);
    const std::optional<QString> sender = trimmedNonEmpty(settings, u"TWILIO_FROM_NUMBER"_s);
    if (!sender)
        co_return failure(u"Couldn\u2019t send: no Twilio sender number."_s, u"Add TWILIO_FROM_NUMBER under Integrations \u2192 Twilio."_s);
    const CappedDrafts capped = capDrafts(parseDrafts(bytes));
    if (capped.drafts.isEmpty())
        co_return noDrafts(kText);

    // HTTP Basic authentication: the SID and token joined by a colon, in Base64. It is the same
    // for each draft, so it is built once before the loop.
    const QByteArray authorization = "Basic " + (*sid + u':' + *token).toUtf8().toBase64();
    const QUrl url(endpoints.twilioAPIBaseURL + u"/2010-04-01/Accounts/"_s + *sid + u"/Messages.json"_s);
    RunTally tally;
    for (const QJsonObject& draft : capped.drafts) {
        if (stop.isCancelled())
            break;
        const QJsonValue to = draft.value(u"to");
        // A text has a single recipient, so an array in "to" is not unpacked here and counts as a
        // missing recipient.
        const QString recipient = to.isString() || to.isDouble() || to.isBool() ? draftText(to).value_or(QString()).trimmed() : QString();
        if (recipient.isEmpty()) {
            tally.failed(kMissingRecipient);
            continue;
        }
        QString text = draftText(draft.value(u"body")).value_or(QString());
        // The opt-out line is added unless the body already has STOP in any casing: "Hi" gets the
        // extra line, "Text stop to end" stays as it is.
        if (!text.toUpper().contains(u"STOP"))
            text += u"\nReply STOP to opt out."_s;
        http::HttpClientRequest request;
        request.url = url;
        request.headers = {{"Authorization", authorization}, {"Content-Type", "application/x-www-form-urlencoded"}};
        // Each value is encoded by itself, so an "&" or "=" in the text cannot start another
        // field. The field names are plain ASCII and need no encoding.
        request.body = "From=" + formEncoded(*sender) + "&To=" + formEncoded(recipient) + "&Body=" + formEncoded(text);
        try {
            co_await performRequest(std::move(request), stop);
            ++tally.sent;
        } catch (...) {
            tally.failed(std::current_exception());
        }
    }
    co_return summarize(tally.sent, capped.drafts.size(), kText, capped.leftOut, tally.firstFailure);
}

// Signs in once and sends all drafts over that one connection. Clock is taken by reference and
// must outlive the task.
QCoro::Task<RunActionOutcome> RunActionExecutor::sendAccountEmails(QByteArray bytes, StringMap settings, const Clock& clock,
                                                                   async::CancellationToken stop,
                                                                   QList<QSslCertificate> authorities)
{
    const MailConfigResult result = mailConfig(settings);
    if (const auto* missing = std::get_if<MailConfigFailure>(&result))
        co_return failure(u"Couldn\u2019t send: your mail account isn\u2019t set up."_s, missing->sentence);
    const MailAccountConfig config = std::get<MailAccountConfig>(result);
    const CappedDrafts capped = capDrafts(parseDrafts(bytes));
    if (capped.drafts.isEmpty())
        co_return noDrafts(kEmail);

    // Words a failure that stops the whole run: nothing was sent, so the count is 0 of all kept
    // drafts. Used for an unusable port as well as for a failed connect or login.
    const auto signInFailure = [&](const std::exception_ptr& error) {
        const qsizetype count = capped.drafts.size();
        return failure(u"Sent 0 of "_s + QString::number(count) + u' ' + plural(kEmail, count) + u'.',
                       u"Couldn\u2019t sign in to "_s + config.host
                           + u" \u2014 check the mail account in the Companion's Settings. ("_s + describeFailure(error)
                           + u')');
    };
    // Must come before the cast to quint16 below, which would wrap: 66123 would silently become
    // port 587.
    if (config.port < 1 || config.port > std::numeric_limits<quint16>::max())
        co_return signInFailure(std::make_exception_ptr(
            smtp::SmtpError::connectFailed(u"port "_s + QString::number(config.port) + u" is not a TCP port"_s)));

    smtp::SmtpSettings smtpSettings;
    smtpSettings.host = config.host;
    smtpSettings.port = quint16(config.port);
    smtpSettings.authorities = std::move(authorities);
    smtpSettings.stepTimeout = kSmtpStepTimeout;
    smtp::SmtpClient client(std::move(smtpSettings), clock, stop);
    // C++ does not allow co_await inside a catch handler, so the error is kept here and the
    // connection is closed after the block.
    std::exception_ptr signIn;
    try {
        co_await client.connect();
        co_await client.login(config.user, config.password);
    } catch (...) {
        signIn = std::current_exception();
    }
    if (signIn) {
        co_await client.disconnect();
        co_return signInFailure(signIn);
    }

    RunTally tally;
    for (const QJsonObject& draft : capped.drafts) {
        if (stop.isCancelled())
            break;
        const QStringList to = recipients(draft.value(u"to"));
        if (to.isEmpty()) {
            tally.failed(kMissingRecipient);
            continue;
        }
        // Built before the await: a braced temporary inside a co_await expression is not
        // safe with every compiler.
        smtp::SmtpMessage message;
        // The message is filled anew for each draft, since send() is given it by move.
        message.from = config.from;
        message.to = to;
        message.subject = draftText(draft.value(u"subject")).value_or(QString());
        message.body = messageText(draft, true);
        try {
            co_await client.send(std::move(message));
            ++tally.sent;
        } catch (...) {
            // A failed message is only noted; the loop goes on with the next draft on the same
            // client, without signing in again.
            tally.failed(std::current_exception());
        }
    }
    // Reached after a full run and after a cancelled one, so the connection is closed either way
    // before the tally is reported.
    co_await client.disconnect();
    co_return summarize(tally.sent, capped.drafts.size(), kEmail, capped.leftOut, tally.firstFailure);
}

QCoro::Task<RunActionSendResult> RunActionExecutorSenders::send(QString connectorID, QByteArray draft, StringMap settings,
                                                                async::CancellationToken stop)
{
    // Read on every call, so a changed address or sender preference applies from the next send
    // without a restart.
    const RunActionEndpoints endpoints = RunActionEndpoints::load(m_defaults);
    // Ids are compared exactly, including case. An id matching none of the three branches gives an
    // unsuccessful result with a sentence, not an exception.
    if (connectorID == u"resend") {
        QCoro::Task<RunActionOutcome> sending =
            RunActionExecutor::sendResendEmails(std::move(draft), std::move(settings), endpoints, std::move(stop));
        co_return co_await std::move(sending);
    }
    if (connectorID == u"twilio") {
        QCoro::Task<RunActionOutcome> sending =
            RunActionExecutor::sendTwilioTexts(std::move(draft), std::move(settings), endpoints, std::move(stop));
        co_return co_await std::move(sending);
    }
    // This sender takes the clock instead of the endpoints, because its server comes from the mail
    // settings. No authorities are passed, so the parameter's default applies.
    if (connectorID == u"quillmar-mail") {
        QCoro::Task<RunActionOutcome> sending =
            RunActionExecutor::sendAccountEmails(std::move(draft), std::move(settings), m_clock, std::move(stop));
        co_return co_await std::move(sending);
    }
    co_return RunActionSendResult{.success = false, .summary = cannotRunSentence(connectorID), .detail = std::nullopt};
}

} // namespace quillmar::runtime
