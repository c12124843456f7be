#include "QuillmarCompanion/AutomationSources/SlackWatcher.h"

#include "QuillmarCore/tests/support/ScriptedHttpServer.h"
#include "TaskWait.h"
#include "WatcherTestSupport.h"
#include "models/Foundation/Clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace quillmar;
using namespace Qt::StringLiterals;
using namespace quillmar::automationsources;
using namespace quillmar::automationsources::testing;
using quillmar::testing::ScriptedHttpServer;
using quillmar::testing::ScriptedReply;

namespace {

const QString kSlackToken = QStringLiteral("xoxb-secret-456");

QByteArray historyTarget(const QString& oldest)
{
    return "/api/conversations.history?channel=C0123&limit=20&oldest=" + oldest.toUtf8();
}

QJsonObject message(const QString& ts, const QString& text, const QString& user = QStringLiteral("U1"))
{
    return QJsonObject{{u"ts"_s, ts}, {u"text"_s, text}, {u"user"_s, user}};
}

ScriptedReply history(const QJsonArray& messages)
{
    return ScriptedReply::json(200, QJsonObject{{u"ok"_s, true}, {u"messages"_s, messages}});
}

// Primed at 1714564800.000000.
class SlackWatcherTest : public ::testing::Test {
protected:
    void SetUp() override { m_server.start(); }

    std::shared_ptr<SlackWatcher> make(std::optional<QString> token = kSlackToken)
    {
        auto watcher = std::make_shared<SlackWatcher>(QStringLiteral("C0123"), fixedCredential(std::move(token)),
                                                      m_reports.emitter(), m_reports.status(), m_clock,
                                                      m_server.url(QStringLiteral("/api")));
        tests::runWithin(watcher->primeOnce());
        return watcher;
    }

    ManualClock m_clock{Date::fromUnixSeconds(1714564800.0)};
    ScriptedHttpServer m_server;
    Reports m_reports;
};

TEST_F(SlackWatcherTest, ReportsHumanMessagesOldestFirstAndSkipsPastTheRest)
{
    QJsonObject bot = message(u"1714564805.000000"_s, u"from a bot"_s);
    bot.insert(u"bot_id"_s, u"B1"_s);
    QJsonObject joined = message(u"1714564809.000000"_s, u"joined"_s);
    joined.insert(u"subtype"_s, u"channel_join"_s);
    const QString longText = QString(200, u'x');
    m_server.script("GET", historyTarget(u"1714564800.000000"_s),
                    history({message(u"1714564803.000200"_s, u"second"_s), bot, joined,
                             QJsonObject{{u"ts"_s, u"1714564802.5"_s}}, message(u"1714564801.000100"_s, u"first"_s),
                             message(u"1714564790.000000"_s, u"before the start"_s), message(u" 1714564999"_s, u"spaced ts"_s),
                             message(u"not-a-number"_s, u"bad ts"_s), QJsonObject{{u"text"_s, u"no ts"_s}},
                             message(u"1714564804.000000"_s, longText)}));
    m_server.script("GET", historyTarget(u"1714564809.000000"_s), history({message(u"1714564810.000000"_s, u"later"_s)}));
    auto watcher = make();

    tests::runWithin(watcher->pollOnce());
    ASSERT_EQ(m_reports.subjects(), (QStringList{u"first"_s, u""_s, u"second"_s, QString(80, u'x')}));
    // The cursor moves past the bot and the join message too.
    EXPECT_EQ(watcher->cursor(), u"1714564809.000000");

    const AutomationEvent& first = m_reports.events.at(0);
    EXPECT_EQ(first.type, u"slack.message");
    EXPECT_EQ(first.source, u"slack://C0123");
    EXPECT_EQ(first.metadata, (StringMap{{u"channel"_s, u"C0123"_s}, {u"user"_s, u"U1"_s}}));
    EXPECT_EQ(first.data, JSONValue(JSONValue::Object{{u"channel"_s, JSONValue(u"C0123")},
                                                      {u"user"_s, JSONValue(u"U1")},
                                                      {u"text"_s, JSONValue(u"first")},
                                                      {u"ts"_s, JSONValue(u"1714564801.000100")}}));
    EXPECT_EQ(m_reports.events.at(1).data, JSONValue(JSONValue::Object{{u"channel"_s, JSONValue(u"C0123")},
                                                                       {u"user"_s, JSONValue(u"")},
                                                                       {u"text"_s, JSONValue(u"")},
                                                                       {u"ts"_s, JSONValue(u"1714564802.5")}}));
    EXPECT_EQ(m_reports.events.at(3).data.toQJsonValue()[u"text"_s].toString(), longText);

    m_reports.events.clear();
    tests::runWithin(watcher->pollOnce());
    EXPECT_EQ(m_reports.subjects(), QStringList{u"later"_s});
    for (const auto& request : m_server.requests())
        EXPECT_EQ(request.header("Authorization"), std::optional<QByteArray>("Bearer xoxb-secret-456"));
    EXPECT_TRUE(m_reports.lines.isEmpty());
}

TEST_F(SlackWatcherTest, ErrorCodesAreToldOnceUntilAnOkReply)
{
    const struct {
        QJsonObject reply;
        QString line;
    } cases[] = {
        {{{u"ok"_s, false}, {u"error"_s, u"invalid_auth"_s}}, u"Slack rejected the bot token (invalid_auth). Check SLACK_BOT_TOKEN."_s},
        {{{u"ok"_s, false}, {u"error"_s, u"token_revoked"_s}}, u"Slack rejected the bot token (token_revoked). Check SLACK_BOT_TOKEN."_s},
        {{{u"ok"_s, false}, {u"error"_s, u"channel_not_found"_s}},
         u"Slack channel C0123 wasn't found (channel_not_found). Check the channel id."_s},
        {{{u"ok"_s, false}, {u"error"_s, u"not_in_channel"_s}},
         u"The Slack token can't read channel C0123 (not_in_channel). Add the token to the channel or grant the scope."_s},
        {{{u"ok"_s, false}, {u"error"_s, u"ratelimited"_s}}, u"Slack returned an error reading channel C0123: ratelimited."_s},
        {{{u"ok"_s, false}}, u"Slack returned an error reading channel C0123: unknown_error."_s},
    };
    for (const auto& c : cases) {
        ScriptedHttpServer server;
        server.start();
        Reports reports;
        const QByteArray target = historyTarget(u"1714564800.000000"_s);
        server.script("GET", target, ScriptedReply::json(200, c.reply));
        server.script("GET", target, ScriptedReply::json(200, c.reply));
        server.script("GET", target, history({}));
        server.script("GET", target, ScriptedReply::json(200, c.reply));
        auto watcher = std::make_shared<SlackWatcher>(u"C0123"_s, fixedCredential(kSlackToken), reports.emitter(),
                                                      reports.status(), m_clock, server.url(QStringLiteral("/api")));
        tests::runWithin(watcher->primeOnce());
        for (int i = 0; i < 4; ++i)
            tests::runWithin(watcher->pollOnce());
        EXPECT_EQ(reports.lines, (QStringList{c.line, c.line})) << c.line.toStdString();
        EXPECT_EQ(watcher->cursor(), u"1714564800.000000");
    }
}

TEST_F(SlackWatcherTest, UndecodableRepliesAndMissingTokensChangeNothing)
{
    const QByteArray target = historyTarget(u"1714564800.000000"_s);
    m_server.script("GET", target, ScriptedReply::text(200, "<html>busy</html>"));
    m_server.script("GET", target, ScriptedReply::json(500, QJsonObject{{u"messages"_s, QJsonArray{}}}));
    // A well-formed history past the 4 MiB cap is not read at all.
    m_server.script("GET", target, history({message(u"1714564900.000000"_s, QString(5 * 1024 * 1024, u'x'))}));
    auto watcher = make();
    for (int i = 0; i < 3; ++i)
        tests::runWithin(watcher->pollOnce());
    EXPECT_TRUE(m_reports.events.isEmpty());
    EXPECT_TRUE(m_reports.lines.isEmpty());
    EXPECT_EQ(watcher->cursor(), u"1714564800.000000");

    for (const std::optional<QString>& token : {std::optional<QString>(), std::optional<QString>(QString())}) {
        Reports reports;
        auto tokenless = std::make_shared<SlackWatcher>(u"C0123"_s, fixedCredential(token), reports.emitter(),
                                                        reports.status(), m_clock, m_server.url(QStringLiteral("/api")));
        tests::runWithin(tokenless->pollOnce());
        tests::runWithin(tokenless->pollOnce());
        EXPECT_EQ(reports.lines, QStringList{u"Add a Slack bot token in Settings to watch this channel."_s});
    }
    EXPECT_EQ(m_server.requests().size(), 3);
}

} // namespace
