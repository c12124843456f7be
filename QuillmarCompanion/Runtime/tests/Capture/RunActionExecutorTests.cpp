// The run action executor: the drafts file, the cap, the outcome sentences and the mail
// account settings over plain values; Resend and Twilio against loopback stand-ins of their
// APIs; the mail account against a scripted SMTP server over STARTTLS.

#include "QuillmarCompanion/Runtime/Capture/RunActionExecutor.h"

#include "QuillmarNetworking/Smtp/SmtpError.h"

#include "QtPrinters.h"
#include "QuillmarCore/tests/support/ScriptedHttpServer.h"
#include "ScriptedSmtpPeer.h"
#include "TaskWait.h"
#include "TestCertificates.h"

#include "models/Foundation/Clock.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::TestCertificates;
using quillmar::smtp::testing::ScriptedSmtpPeer;
using quillmar::testing::ScriptedHttpServer;
using quillmar::testing::ScriptedReply;

// Gives the drafts as bytes, because the executor's calls take a drafts file's contents and parse
// them themselves.
QByteArray draftsOf(const QJsonArray& drafts)
{
    return QJsonDocument(drafts).toJson(QJsonDocument::Compact);
}

// Each draft has a recipient, so a count above 100 tests the cap without also causing a
// missing-recipient failure.
QByteArray manyDrafts(int count)
{
    QJsonArray drafts;
    for (int i = 0; i < count; ++i)
        drafts.append(QJsonObject{{u"to"_s, u"a@x"_s}});
    return draftsOf(drafts);
}

TEST(RunActionExecutor, ReadsTheDraftsOfAFileAndCapsThem)
{
    // The count is the number of objects kept. In the first file "drafts" is a string, so the list
    // under "emails" is read instead. In the second, 3 and "x" are dropped while the empty object
    // still counts. In the third, "texts" wins over "items" and the two are not added up, which
    // would give 4. A lone object under "drafts" is not taken as a list, and empty, unparsable or
    // scalar input yields no drafts rather than an error.
    const QList<std::pair<QByteArray, qsizetype>> files{
        {R"({"drafts":"one","emails":[{"to":"a@x"},{"to":"b@x"}]})", 2},
        {R"([3,"x",{"to":"a@x"},{}])", 2},
        {R"({"items":[{}],"texts":[{},{},{}]})", 3},
        {R"({"drafts":{"to":"a@x"}})", 0},
        {"", 0},
        {"not json", 0},
        {"42", 0},
    };
    for (const auto& [bytes, count] : files)
        EXPECT_EQ(RunActionExecutor::parseDrafts(bytes).size(), count) << bytes.toStdString();

    // Tried and left out add up to the count. Exactly 100 drafts leaves nothing out, and 101 is
    // the first count that does.
    for (const auto& [count, tried, leftOut] : QList<std::tuple<int, qsizetype, qsizetype>>{{100, 100, 0}, {101, 100, 1}, {150, 100, 50}}) {
        const CappedDrafts capped = RunActionExecutor::capDrafts(RunActionExecutor::parseDrafts(manyDrafts(count)));
        EXPECT_EQ(capped.drafts.size(), tried) << count;
        EXPECT_EQ(capped.leftOut, leftOut) << count;
    }
}

TEST(RunActionExecutor, ReadsRecipientsAndTextsOfADraft)
{
    // One draft holds every value shape the two readers must tell apart: a mixed list, a padded
    // string, numbers, a boolean and an empty object.
    const QJsonObject draft = QJsonDocument::fromJson(R"({"list":["", null, 5, " b@x "],"pair":" a@x, b@x ","n":42,"f":2.5,
        "t":true,"phone":14155550100,"obj":{}})").object();
    // Inside a list, the blank string and the null vanish, the number 5 becomes text and " b@x "
    // is trimmed.
    EXPECT_EQ(RunActionExecutor::recipients(draft.value(u"list")), (QStringList{u"5"_s, u"b@x"_s}));
    // A single string is trimmed but not split at its comma, so it stays one recipient.
    EXPECT_EQ(RunActionExecutor::recipients(draft.value(u"pair")), QStringList{u"a@x, b@x"_s});
    // A bare number gives no recipient, although the same kind of value inside a list does.
    EXPECT_EQ(RunActionExecutor::recipients(draft.value(u"n")), QStringList{});
    EXPECT_EQ(RunActionExecutor::recipients(draft.value(u"t")), QStringList{});
    EXPECT_EQ(RunActionExecutor::recipients(QJsonValue(u"  \n"_s)), QStringList{});
    EXPECT_EQ(RunActionExecutor::draftText(draft.value(u"n")), u"42"_s);
    EXPECT_EQ(RunActionExecutor::draftText(draft.value(u"f")), u"2.5"_s);
    // Booleans read as "1" and "0", which matters for texts: a "to" of true counts as the
    // recipient "1" there.
    EXPECT_EQ(RunActionExecutor::draftText(draft.value(u"t")), u"1"_s);
    EXPECT_EQ(RunActionExecutor::draftText(QJsonValue(false)), u"0"_s);
    // A phone number stored as a JSON number must come out as plain digits, without an exponent or
    // a decimal part.
    EXPECT_EQ(RunActionExecutor::draftText(draft.value(u"phone")), u"14155550100"_s);
    // An object and an absent key have no text form. They give nullopt rather than an empty
    // string, so a caller can tell "no value" from "blank value".
    EXPECT_EQ(RunActionExecutor::draftText(draft.value(u"obj")), std::nullopt);
    EXPECT_EQ(RunActionExecutor::draftText(draft.value(u"missing")), std::nullopt);
}

TEST(RunActionExecutor, SummarizesARun)
{
    // The noun is passed in the singular, and summarize forms the plural itself.
    struct Case {
        qsizetype sent, attempted;
        QString noun;
        qsizetype leftOut;
        std::optional<QString> failure;
        RunActionOutcome expected;
    };
    // The plural follows the number attempted, so 1 of 1 reads "email" and 3 of 3 "emails". A
    // capped run still succeeds when all it tried went out, as in 100 of 100 with 1 left out. When
    // there is both a cap and a failure, the cap sentence comes first and the failure text is
    // appended after a space.
    const QList<Case> cases{
        {3, 3, u"email"_s, 0, std::nullopt, {true, u"Sent 3 of 3 emails"_s, std::nullopt}},
        {1, 1, u"email"_s, 0, std::nullopt, {true, u"Sent 1 of 1 email"_s, std::nullopt}},
        {2, 3, u"email"_s, 0, u"A draft was missing a recipient."_s,
         {false, u"Sent 2 of 3 emails"_s, u"A draft was missing a recipient."_s}},
        {100, 100, u"email"_s, 1, std::nullopt,
         {true, u"Sent 100 of 100 emails"_s, u"Capped at 100 \u2014 1 more email were not sent."_s}},
        {0, 100, u"text"_s, 50, u"HTTP 500: down"_s,
         {false, u"Sent 0 of 100 texts"_s, u"Capped at 100 \u2014 50 more texts were not sent. HTTP 500: down"_s}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RunActionExecutor::summarize(c.sent, c.attempted, c.noun, c.leftOut, c.failure), c.expected) << c.expected.summary.toStdString();

    // A body of nothing but whitespace counts as empty, so the sentence falls back to the bare
    // status.
    EXPECT_EQ(RunActionExecutor::describeFailure(std::make_exception_ptr(ExecError(500, u" \n "_s))), u"Connector returned HTTP 500."_s);
    // The body is flattened to one line: the newline becomes a space, the control character
    // disappears and the ends are trimmed.
    EXPECT_EQ(RunActionExecutor::describeFailure(std::make_exception_ptr(ExecError(502, u" bad\ngateway\u0007 "_s))),
              u"HTTP 502: bad gateway"_s);
    // A mail error already carries a readable sentence, so it is passed through without an HTTP
    // prefix.
    EXPECT_EQ(RunActionExecutor::describeFailure(std::make_exception_ptr(smtp::SmtpError::noStartTls())),
              smtp::SmtpError::noStartTls().message());
}

TEST(RunActionExecutor, WorksOutTheMailAccount)
{
    // Both values are padded on purpose. The expected account has them trimmed at the ends only,
    // so the space within the password survives.
    const StringMap login{{u"IMAP_USER"_s, u" ada@example.org "_s}, {u"IMAP_PASSWORD"_s, u" abcd efgh "_s}};
    // Works on a copy of the login, so settings added for one case do not leak into the next.
    const auto with = [&login](StringMap more) {
        StringMap out = login;
        out.insert(more);
        return out;
    };
    // This sentence also asks for the host. It is expected when the login is complete but neither
    // host is set, and the other when the login itself is missing.
    const QString hostMissing = u"Set up your mail account in the Companion's Settings (IMAP host, user + app password)."_s;
    const QString accountMissing = u"Set up your mail account in the Companion's Settings (IMAP user + app password)."_s;
    // The sender defaults to the account's user, which is what the cases without SMTP_FROM expect.
    const auto config = [](QString host, qint64 port, QString from = u"ada@example.org"_s) {
        return MailConfigResult(MailAccountConfig{std::move(host), port, u"ada@example.org"_s, u"abcd efgh"_s, std::move(from)});
    };
    // A blank user counts as missing even when an SMTP host is set. An explicit SMTP host is used
    // as given, with port 587 by default. Otherwise the host is derived from the IMAP one: "
    // IMAP.Example.org " becomes "smtp.Example.org", matching the first label in either case and
    // keeping the rest as typed, while outlook.office365.com maps to smtp.office365.com. Port "
    // 465 " is trimmed, "+25" reads as 25 and "x" falls back to 587. A host such as
    // Mail.Example.org offers nothing to derive from, so it fails by name.
    const QList<std::pair<StringMap, MailConfigResult>> cases{
        {{}, MailConfigFailure{accountMissing}},
        {{{u"IMAP_USER"_s, u"   "_s}, {u"IMAP_PASSWORD"_s, u"x"_s}, {u"SMTP_HOST"_s, u"h"_s}}, MailConfigFailure{accountMissing}},
        {login, MailConfigFailure{hostMissing}},
        {with({{u"SMTP_HOST"_s, u"Mail.Example.org"_s}}), config(u"Mail.Example.org"_s, 587)},
        {with({{u"IMAP_HOST"_s, u" IMAP.Example.org "_s}, {u"SMTP_PORT"_s, u" 465 "_s}}), config(u"smtp.Example.org"_s, 465)},
        {with({{u"IMAP_HOST"_s, u"imap.gmail.com"_s}, {u"SMTP_PORT"_s, u"x"_s}}), config(u"smtp.gmail.com"_s, 587)},
        {with({{u"IMAP_HOST"_s, u"outlook.office365.com"_s}, {u"SMTP_PORT"_s, u"+25"_s}, {u"SMTP_FROM"_s, u"me@x"_s}}),
         config(u"smtp.office365.com"_s, 25, u"me@x"_s)},
        {with({{u"IMAP_HOST"_s, u"Mail.Example.org"_s}}),
         MailConfigFailure{u"Couldn't work out the SMTP server for Mail.Example.org. Set an SMTP host in the Companion's Settings."_s}},
    };
    for (const auto& [settings, expected] : cases)
        EXPECT_EQ(RunActionExecutor::mailConfig(settings), expected) << QStringList(settings.keys()).join(u',').toStdString();
}

// GoogleTest builds a new fixture for each test, so scripted replies and recorded requests do not
// carry over between tests.
class HttpChannelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 means the server did not start. A fatal assertion in SetUp keeps the test body
        // from running against a dead address.
        const quint16 port = server.start();
        ASSERT_NE(port, 0);
        endpoints.resendAPIBaseURL = u"http://127.0.0.1:"_s + QString::number(port);
        // The extra path segment lets one server stand in for both services while their routes
        // stay distinct.
        endpoints.twilioAPIBaseURL = endpoints.resendAPIBaseURL + u"/twilio"_s;
    }

    ScriptedHttpServer server;
    RunActionEndpoints endpoints;
};

TEST_F(HttpChannelsTest, ResendSendsEachDraftAndQuotesTheFirstFailure)
{
    // Replies for one route are used in order, and the last one goes on answering. The first
    // request gets the 200, and later ones the 422, including those of the second run below.
    server.script("POST", "/emails", ScriptedReply::text(200, "{\"id\":\"1\"}", "application/json"));
    server.script("POST", "/emails", ScriptedReply::text(422, "\n{\"message\":\"Invalid `to` field\"}\n", "application/json"));
    // The drafts cover a recipient list, no recipient at all, and a draft with both "body" and
    // "text", where "body" wins.
    const QByteArray drafts = draftsOf({QJsonObject{{u"to"_s, QJsonArray{u"a@x"_s, u"b@x"_s}}, {u"subject"_s, u"Hi"_s}, {u"text"_s, u"Plain"_s}},
                                        QJsonObject{{u"subject"_s, u"nobody"_s}},
                                        QJsonObject{{u"to"_s, u"c@x"_s}, {u"body"_s, u"Body"_s}, {u"text"_s, u"unused"_s}}});

    const RunActionOutcome outcome =
        quillmar::tests::runWithin(RunActionExecutor::sendResendEmails(drafts, {{u"RESEND_API_KEY"_s, u" re_key "_s}}, endpoints));
    // Two drafts fail, the second locally and the third with the 422, but only the earlier failure
    // is reported. A failed draft does not stop those after it.
    EXPECT_EQ(outcome, (RunActionOutcome{false, u"Sent 1 of 3 emails"_s, u"A draft was missing a recipient."_s}));
    const QList<quillmar::testing::RecordedRequest> requests = server.requests();
    // Three drafts make two requests because the one without a recipient never reaches the server.
    // The check is fatal since the lines below index into the list.
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].target, "/emails");
    EXPECT_EQ(requests[0].header("Authorization"), QByteArray("Bearer re_key"));
    EXPECT_EQ(requests[0].header("Content-Type"), QByteArray("application/json"));
    // Comparing parsed objects keeps the test independent of key order.
    EXPECT_EQ(QJsonDocument::fromJson(requests[0].body).object(),
              (QJsonObject{{u"from"_s, RunActionEndpoints::kDefaultResendSender}, {u"to"_s, QJsonArray{u"a@x"_s, u"b@x"_s}},
                           {u"subject"_s, u"Hi"_s}, {u"text"_s, u"Plain"_s}}));
    // A single recipient is still sent as an array, and a missing subject as an empty string
    // rather than being left out.
    EXPECT_EQ(QJsonDocument::fromJson(requests[1].body).object(),
              (QJsonObject{{u"from"_s, RunActionEndpoints::kDefaultResendSender}, {u"to"_s, QJsonArray{u"c@x"_s}},
                           {u"subject"_s, u""_s}, {u"text"_s, u"Body"_s}}));

    // The 422 first: its trimmed body is quoted; the sender given replaces the default.
    const QByteArray two = draftsOf({QJsonObject{{u"to"_s, u"c@x"_s}}, QJsonObject{{u"to"_s, u"d@x"_s}}});
    const RunActionOutcome quoted = quillmar::tests::runWithin(RunActionExecutor::sendResendEmails(
        two, {{u"RESEND_API_KEY"_s, u"k"_s}, {u"RESEND_FROM"_s, u" Ada <ada@x> "_s}}, endpoints));
    EXPECT_EQ(quoted, (RunActionOutcome{false, u"Sent 0 of 2 emails"_s, u"HTTP 422: {\"message\":\"Invalid `to` field\"}"_s}));
    // The server still holds the first run's requests, so the newest one is read from the end.
    EXPECT_EQ(QJsonDocument::fromJson(server.requests().last().body).object().value(u"from"), u"Ada <ada@x>"_s);
}

TEST_F(HttpChannelsTest, AFailedResponseIsQuotedOnlyAsFarAsItsFirst400BytesAreText)
{
    // The two-byte é starts at offset 399, so a cut at 400 bytes splits it. The remainder is not
    // valid UTF-8 and the whole quote is dropped. With 398 letters in front, é fills bytes 398 and
    // 399 exactly, so it is quoted and only " tail" is lost.
    const QByteArray cut = QByteArray(399, 'e') + "\xc3\xa9 tail";
    const QList<std::pair<QByteArray, QString>> cases{
        {"", u"Connector returned HTTP 500."_s},
        {"  \r\n ", u"Connector returned HTTP 500."_s},
        {"Service down", u"HTTP 500: Service down"_s},
        {cut, u"Connector returned HTTP 500."_s},
        {QByteArray(398, 'e') + "\xc3\xa9 tail", u"HTTP 500: "_s + QString(398, u'e') + u"\u00e9"_s},
    };
    for (const auto& [body, sentence] : cases) {
        // Each case gets its own server, so a reply scripted for an earlier body cannot answer
        // this one.
        ScriptedHttpServer failing;
        const quint16 port = failing.start();
        failing.script("POST", "/emails", ScriptedReply::text(500, body));
        RunActionEndpoints at;
        at.resendAPIBaseURL = u"http://127.0.0.1:"_s + QString::number(port);
        const RunActionOutcome outcome = quillmar::tests::runWithin(RunActionExecutor::sendResendEmails(
            draftsOf({QJsonObject{{u"to"_s, u"a@x"_s}}}), {{u"RESEND_API_KEY"_s, u"k"_s}}, at));
        EXPECT_EQ(outcome.detail, sentence) << body.left(20).toStdString();
    }
}

TEST_F(HttpChannelsTest, TwilioSendsAFormPerDraftWithTheOptOutLine)
{
    // The account SID is part of the path, so this also proves that the padding around " AC123 "
    // is trimmed before the URL is built.
    const QByteArray target = "/twilio/2010-04-01/Accounts/AC123/Messages.json";
    server.script("POST", target, ScriptedReply::text(201, "{}", "application/json"));
    // Here "to" is read as text, not as a recipient list. The padded string, the number and even
    // true therefore yield a recipient, while the array does not.
    const QByteArray drafts = draftsOf({QJsonObject{{u"to"_s, u" +1 415 "_s}, {u"body"_s, u"Hi there\nA+B \u00e9~"_s}},
                                        QJsonObject{{u"to"_s, 14155550100.0}, {u"body"_s, u"nonstop"_s}},
                                        QJsonObject{{u"to"_s, QJsonArray{u"+1"_s}}, {u"body"_s, u"x"_s}},
                                        QJsonObject{{u"to"_s, true}, {u"text"_s, u"not read"_s}}});
    const StringMap settings{{u"TWILIO_ACCOUNT_SID"_s, u" AC123 "_s}, {u"TWILIO_AUTH_TOKEN"_s, u"tok"_s},
                             {u"TWILIO_FROM_NUMBER"_s, u"+15550001"_s}};

    const RunActionOutcome outcome = quillmar::tests::runWithin(RunActionExecutor::sendTwilioTexts(drafts, settings, endpoints));
    // The failed draft is the third, whose array has no text form. The fourth is sent, to "1".
    EXPECT_EQ(outcome, (RunActionOutcome{false, u"Sent 3 of 4 texts"_s, u"A draft was missing a recipient."_s}));
    const QList<quillmar::testing::RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 3);
    for (const quillmar::testing::RecordedRequest& request : requests) {
        EXPECT_EQ(request.target, target);
        EXPECT_EQ(request.header("Authorization"), "Basic " + QByteArray("AC123:tok").toBase64());
        EXPECT_EQ(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    }
    // Spaces become %20 rather than a plus sign, a real plus becomes %2B and the newline %0A. The
    // é stays as its two UTF-8 bytes and the tilde is left alone. The opt-out sentence is added on
    // a line of its own.
    EXPECT_EQ(requests[0].body, "From=%2B15550001&To=%2B1%20415&Body=Hi%20there%0AA%2BB%20\xc3\xa9~%0AReply%20STOP%20to%20opt%20out.");
    // "nonstop" already contains "stop", so no opt-out line is added.
    EXPECT_EQ(requests[1].body, "From=%2B15550001&To=14155550100&Body=nonstop");
    // This is the fourth draft. Its "text" is ignored on this channel, so the body is empty apart
    // from the opt-out line.
    EXPECT_EQ(requests[2].body, "From=%2B15550001&To=1&Body=%0AReply%20STOP%20to%20opt%20out.");
}

TEST_F(HttpChannelsTest, EachChannelStopsBeforeAnyRequestWhenItsSettingsOrDraftsAreMissing)
{
    const QByteArray one = draftsOf({QJsonObject{{u"to"_s, u"a@x"_s}}});
    const StringMap twilio{{u"TWILIO_ACCOUNT_SID"_s, u"AC1"_s}, {u"TWILIO_AUTH_TOKEN"_s, u"t"_s}, {u"TWILIO_FROM_NUMBER"_s, u"+1"_s}};
    // Swaps only the SID, leaving token and sender valid, so the outcome can depend on nothing
    // else.
    const auto withSID = [&twilio](const QString& sid) {
        StringMap out = twilio;
        out.insert(u"TWILIO_ACCOUNT_SID"_s, sid);
        return out;
    };
    // Lacks only the sender number, so the account check passes and the separate sender message is
    // reached.
    StringMap noSender = twilio;
    noSender.remove(u"TWILIO_FROM_NUMBER"_s);
    const RunActionOutcome notConfigured{false, u"Couldn\u2019t send: Twilio isn\u2019t fully configured."_s,
                                         u"Add TWILIO_ACCOUNT_SID and TWILIO_AUTH_TOKEN under Integrations \u2192 Twilio."_s};
    using Run = std::function<QCoro::Task<RunActionOutcome>()>;
    // The calls are wrapped in functions so that each task is created when the loop reaches it,
    // not while the table is built. A blank key counts as missing. A SID with characters that
    // would alter the request path is treated like an absent one. With only a SID set, both token
    // and sender are missing, and the account message comes first.
    const QList<std::pair<Run, RunActionOutcome>> cases{
        {[&] { return RunActionExecutor::sendResendEmails(one, {{u"RESEND_API_KEY"_s, u" "_s}}, endpoints); },
         {false, u"Couldn\u2019t send: no Resend API key."_s, u"Add RESEND_API_KEY under Integrations \u2192 Resend."_s}},
        {[&] { return RunActionExecutor::sendResendEmails("", {{u"RESEND_API_KEY"_s, u"k"_s}}, endpoints); },
         {false, u"Sent 0 of 0 emails."_s, u"The worker's outbox had no emails to send."_s}},
        {[&] { return RunActionExecutor::sendTwilioTexts(one, withSID(u"AC1/../../evil?"_s), endpoints); }, notConfigured},
        {[&] { return RunActionExecutor::sendTwilioTexts(one, {{u"TWILIO_ACCOUNT_SID"_s, u"AC1"_s}}, endpoints); }, notConfigured},
        {[&] { return RunActionExecutor::sendTwilioTexts(one, noSender, endpoints); },
         {false, u"Couldn\u2019t send: no Twilio sender number."_s, u"Add TWILIO_FROM_NUMBER under Integrations \u2192 Twilio."_s}},
        {[&] { return RunActionExecutor::sendTwilioTexts("{}", twilio, endpoints); },
         {false, u"Sent 0 of 0 texts."_s, u"The worker's outbox had no texts to send."_s}},
        {[&] { return RunActionExecutor::sendAccountEmails(one, {}, SystemClock::shared()); },
         {false, u"Couldn\u2019t send: your mail account isn\u2019t set up."_s,
          u"Set up your mail account in the Companion's Settings (IMAP user + app password)."_s}},
    };
    for (const auto& [run, expected] : cases)
        EXPECT_EQ(quillmar::tests::runWithin(run()), expected) << expected.summary.toStdString();
    // Checked after all the cases, so one stray request from either HTTP channel fails the test.
    EXPECT_TRUE(server.requests().isEmpty());
}

// The certificates are made once for the whole suite, while each test starts its own peers.
class MailAccountChannelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_certificates = new TestCertificates;
        // On failure the pointer is reset to null, which SetUp checks, so each test reports the
        // cause instead of using half-made certificates.
        if (!s_certificates->make()) {
            delete s_certificates;
            s_certificates = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete s_certificates;
        s_certificates = nullptr;
    }
    void SetUp() override { ASSERT_NE(s_certificates, nullptr) << "the openssl program could not make the test certificates"; }

    // Replaces the previous peer and destroys it, so a reference from an earlier call must not be
    // used after the next one. The start check is non-fatal because GoogleTest's fatal assertions
    // cannot be used in a function that returns a value.
    ScriptedSmtpPeer& peer(ScriptedSmtpPeer::Security security = ScriptedSmtpPeer::Security::startTls)
    {
        m_peer = std::make_unique<ScriptedSmtpPeer>(s_certificates->localhost, s_certificates->localhostKey, security);
        EXPECT_TRUE(m_peer->start());
        return *m_peer;
    }
    // Call peer() first, since the port is read from the running peer. The host is "localhost" to
    // go with the certificate the peer presents.
    [[nodiscard]] StringMap account(const QString& password = u"app pass word"_s) const
    {
        return {{u"IMAP_USER"_s, u"ada@example.org"_s}, {u"IMAP_PASSWORD"_s, password}, {u"SMTP_HOST"_s, u"localhost"_s},
                {u"SMTP_PORT"_s, QString::number(m_peer->port())}};
    }
    // Passes along the authority from the test certificates, which the client needs in order to
    // verify the peer during the TLS handshake.
    RunActionOutcome send(const QByteArray& drafts, const StringMap& settings) const
    {
        return quillmar::tests::runWithin(
            RunActionExecutor::sendAccountEmails(drafts, settings, SystemClock::shared(), {}, {s_certificates->authority}));
    }

    // Owned by the two suite hooks. It is static because those run without a fixture object.
    static inline TestCertificates* s_certificates = nullptr;
    std::unique_ptr<ScriptedSmtpPeer> m_peer;
};

TEST_F(MailAccountChannelTest, SendsTheDraftsOverOneConnection)
{
    ScriptedSmtpPeer& server = peer();
    // The first and last drafts can be sent. The second has no recipient, and the third has a line
    // break inside its address that would form a second RCPT command if it were written out as it
    // stands.
    const QByteArray drafts = draftsOf({QJsonObject{{u"to"_s, u"bob@example.org"_s}, {u"subject"_s, u"First"_s}, {u"body"_s, u"One"_s}},
                                        QJsonObject{{u"subject"_s, u"nobody"_s}},
                                        QJsonObject{{u"to"_s, QJsonArray{u"a@x\r\nRCPT TO:<b@y>"_s}}, {u"subject"_s, u"Injected"_s}},
                                        QJsonObject{{u"to"_s, QJsonArray{u"carol@example.org"_s, 5}}, {u"text"_s, u"Two"_s}}});
    EXPECT_EQ(send(drafts, account()), (RunActionOutcome{false, u"Sent 2 of 4 emails"_s, u"A draft was missing a recipient."_s}));
    // Both messages share one connection, and the two failed drafts in between neither close it
    // nor force a new one.
    EXPECT_EQ(server.connections(), 1);
    ASSERT_EQ(server.messages().size(), 2);
    EXPECT_EQ(server.messages()[0].to, QList<QByteArray>{"bob@example.org"});
    EXPECT_TRUE(server.messages()[0].data.contains("\r\nSubject: First\r\n"));
    // The number 5 in the list becomes a recipient as text, as it does in the recipients test
    // above.
    EXPECT_EQ(server.messages()[1].to, (QList<QByteArray>{"carol@example.org", "5"}));
    // The blank line ends the headers, so the body is exactly "Two", taken from "text" because
    // this draft has no "body".
    EXPECT_TRUE(server.messages()[1].data.endsWith("\r\n\r\nTwo\r\n"));
    // The recipient hidden after the line break must not show up in any command the peer received.
    for (const QByteArray& line : server.commands())
        EXPECT_FALSE(line.contains("b@y"));

    // The injected recipient alone: its draft fails with the client's sentence.
    EXPECT_EQ(send(draftsOf({QJsonObject{{u"to"_s, u"a@x\r\nRCPT TO:<b@y>"_s}}}), account()),
              (RunActionOutcome{false, u"Sent 0 of 1 email"_s, u"A recipient address can't be used."_s}));
}

TEST_F(MailAccountChannelTest, AFailedSignInSendsNothing)
{
    // Ends with an open parenthesis. Each expected sentence adds the specific reason and closes
    // it.
    const QString signInStart = u"Couldn\u2019t sign in to localhost \u2014 check the mail account in the Companion's Settings. ("_s;
    ScriptedSmtpPeer& refusing = peer();
    // The 150 drafts are still capped, so the summary counts 100, but the detail gives only the
    // sign-in failure and does not mention the 50 left out.
    EXPECT_EQ(send(manyDrafts(150), account(u"wrong"_s)),
              (RunActionOutcome{false, u"Sent 0 of 100 emails."_s,
                                signInStart + u"The mail server refused the sign-in: 535 5.7.8 authentication failed)"_s}));
    EXPECT_TRUE(refusing.messages().isEmpty());

    // This peer does not offer STARTTLS. Creating it also ends the refusing one, which is why that
    // peer's messages were checked first.
    ScriptedSmtpPeer& plain = peer(ScriptedSmtpPeer::Security::plainOnly);
    EXPECT_EQ(send(manyDrafts(1), account()),
              (RunActionOutcome{false, u"Sent 0 of 1 email."_s, signInStart + smtp::SmtpError::noStartTls().message() + u')'}));
    // The client gives up straight after its greeting, so no sign-in command, and therefore no
    // password, crosses the unencrypted connection.
    EXPECT_EQ(plain.commands(), QList<QByteArray>{"EHLO localhost"});
}

} // namespace
} // namespace quillmar::runtime::tests
