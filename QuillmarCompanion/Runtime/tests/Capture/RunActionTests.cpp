// The phone's run actions over a real worker outbox under the runtime's Application Support,
// with recording senders that never send: the receipt that keeps a slot from going twice, the
// answer of each failure, the links a worker can plant in its outbox, overlapping requests,
// and the road from a phone's message through the router; then the program's own senders
// against a scripted SMTP server and a stand-in of Resend.

#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCore/Async/LaunchedTasks.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"

#include "DeliverFixture.h"

#include "EventWait.h"
#include "QtPrinters.h"
#include "QuillmarCompanion/Runtime/Capture/RunActionExecutor.h"
#include "QuillmarCore/tests/support/ScriptedHttpServer.h"
#include "ScriptedSmtpPeer.h"
#include "TestCertificates.h"

#include "models/Coding/Uuid.h"
#include "protocol/Messages/Payload.h"

#include <qcoro/qcorotimer.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

// Records each send as "<connector> <draft> <setting names>"; a held send waits until it is
// let go or stopped.
class FakeSenders final : public IRunActionSenders {
public:
    // Records the send before any wait, so a test can find a held send in `sends` while it is
    // still open. Of the settings it keeps the key names and drops the values, which is enough to
    // tell a request's credentials from the stored mail account. The arguments come by value, so
    // the coroutine owns them across its waits.
    QCoro::Task<RunActionSendResult> send(QString connectorID, QByteArray draft, StringMap settings,
                                          async::CancellationToken stop) override
    {
        sends.append(connectorID + u' ' + QString::fromUtf8(draft) + u' ' + settings.keys().join(u','));
        // The short sleep hands control back to the event loop, where a test can clear `held` or
        // cancel the token. A stop ends the loop without changing the answer: `result` is still
        // returned, a success by default, so keeping a stopped send quiet falls to the caller.
        while (held && !stop.isCancelled())
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        // A copy: QCoro's task moves from an lvalue given to `co_return`, which would empty
        // the member for every later send.
        RunActionSendResult answer = result;
        co_return answer;
    }

    QStringList sends;
    bool held = false;
    // The answer for any connector, so a Twilio request also gets the e-mail sentence. A test that
    // wants a refusal overwrites this before it asks.
    RunActionSendResult result{.success = true, .summary = u"E-mail to Ada Lovelace"_s, .detail = u"via Resend"_s};
};

// Appends the answer carried by a run-action result and drops any other payload without a word.
// `answers` is a bare pointer, so the list has to outlive the task; the payload is taken by value
// and lives in the coroutine.
QCoro::Task<void> recordResult(QList<RunActionResult>* answers, Payload payload)
{
    if (const auto* answer = payload.as<Payload::RunActionResultMessageCase>())
        answers->append(answer->result);
    co_return;
}

// The stored account shares no key with the credentials that `request` fills in, so the key names
// in a recorded send show which of the two was used.
QCoro::Task<StringMap> fixedMailAccount()
{
    co_return StringMap{{u"SMTP_HOST"_s, u"smtp.example.org"_s}, {u"SMTP_FROM"_s, u"me@example.org"_s}};
}

class RunActionTest : public ::testing::Test, protected DeliverFixture {
protected:
    // The order matters: the fake senders go into the environment before it is moved into the
    // runtime, and the ports and the outbox map are set on services of that finished runtime.
    // `senders`, `worker` and `outbox` are ready here because member initialisers run before the
    // constructor's body.
    RunActionTest()
    {
        Environment environment = deliverEnvironment();
        environment.runActionSenders = senders;
        runtime = composeRuntime(std::move(environment));
        openStores();
        capture().ports().mailAccountSettings = &fixedMailAccount;
        // Gives the same ISO text that the receipt holds under "at", so a test can build the
        // expected "Sent ..." detail from the receipt itself.
        capture().ports().sentDateText = [](Date date) { return dates::iso8601SecondsString(date).value_or(QString()); };
        QDir().mkpath(outbox);
        // Maps this one worker. A request with another random worker ID therefore finds no outbox,
        // which the failure table relies on.
        fleet().directory().setOutboxByID({{worker, outbox}});
    }

    // Makes a new ID at each call. To repeat a request with the same ID, keep the returned object
    // and pass it again. The Resend key is included whatever the connector is, so a mail send can
    // show that it ignored it.
    [[nodiscard]] RunActionRequest request(const QString& slot, const QString& connector = u"resend"_s) const
    {
        return RunActionRequest{.id = QUuid::createUuid(),
                                .workerID = worker,
                                .slotID = slot,
                                .connectorID = connector,
                                .title = u"Send"_s,
                                .credentials = {{u"RESEND_API_KEY"_s, u"re_secret"_s}}};
    }
    // The returned function captures the fixture and writes into `answers`, so it must not be
    // called after the test has ended.
    [[nodiscard]] DeviceReply reply() { return [this](Payload payload) { return recordResult(&answers, std::move(payload)); }; }
    // The answers one request gets.
    QList<RunActionResult> ask(const RunActionRequest& action)
    {
        // Cleared first, so the returned list belongs to this one request, and an empty list means
        // that the request got no answer.
        answers.clear();
        runWithin(capture().runAction(action, reply()));
        return answers;
    }
    // Replaces the whole file. A failed ASSERT leaves this helper but not the test that called it,
    // so the test goes on with the file missing or old.
    static void write(const QString& path, const QByteArray& bytes)
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
    }
    // A file that can't be opened reads as empty bytes, the same as an empty file. Checks that a
    // file is absent use QFileInfo::exists for that reason.
    static QByteArray read(const QString& path)
    {
        QFile in(path);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }
    [[nodiscard]] QString inOutbox(const QString& name) const { return outbox + u'/' + name; }

    // Shared with the runtime, so a test can change `held` and `result` or read `sends` after the
    // runtime has been composed.
    std::shared_ptr<FakeSenders> senders = std::make_shared<FakeSenders>();
    WorkerID worker = WorkerID::random();
    QString outbox = staging() + u"/drafter-1a2b3__outbox";
    QList<RunActionResult> answers;
};

TEST_F(RunActionTest, ASlotIsSentOnceAndItsReceiptAnswersEveryLaterRequest)
{
    write(inOutbox(u"email.json"_s), R"({"to":"ada@example.org"})");
    const RunActionRequest first = request(u"email"_s);
    // Set up before the first request, because a spy counts just the signals sent after it was
    // made.
    QSignalSpy handled(&capture(), &CaptureOutboxService::handledRunActionIDsChanged);

    const QList<RunActionResult> sent = ask(first);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0], (RunActionResult{.id = first.id, .workerID = worker, .success = true,
                                        .summary = u"E-mail to Ada Lovelace"_s, .detail = u"via Resend"_s}));
    EXPECT_EQ(senders->sends, QStringList{uR"(resend {"to":"ada@example.org"} RESEND_API_KEY)"_s});
    // The receipt: pretty-printed, keys sorted, the send's moment in whole seconds.
    const QByteArray receipt = read(inOutbox(u"email.sent.json"_s));
    const QJsonObject object = QJsonDocument::fromJson(receipt).object();
    EXPECT_EQ(object.keys(), (QStringList{u"at"_s, u"requestID"_s, u"summary"_s}));
    // The order is checked in the raw bytes: QJsonObject sorts its keys when it parses, so
    // `object.keys()` above would look the same for a file written in another order.
    EXPECT_LT(receipt.indexOf("\"at\""), receipt.indexOf("\"requestID\""));
    EXPECT_LT(receipt.indexOf("\"requestID\""), receipt.indexOf("\"summary\""));
    EXPECT_EQ(object.value(u"at").toString(), *dates::iso8601SecondsString(clock.now()));
    // Compared as UUIDs and not as text, so the letter case or braces of the written ID don't
    // matter.
    EXPECT_EQ(QUuid::fromString(object.value(u"requestID").toString()), first.id);
    EXPECT_EQ(object.value(u"summary").toString(), u"E-mail to Ada Lovelace"_s);
    EXPECT_TRUE(receipt.contains('\n'));

    // The same request again: no answer at all. A new one: the receipt's words, nothing sent.
    EXPECT_TRUE(ask(first).isEmpty());
    // A new ID for the same slot gets past the check on handled IDs and reaches the receipt, which
    // is what has to answer it.
    const RunActionRequest again = request(u"email"_s);
    const QList<RunActionResult> repeated = ask(again);
    ASSERT_EQ(repeated.size(), 1);
    // The repeat counts as a success although nothing was sent. The receipt's summary is put in
    // lower case as a whole, name included: "E-mail to Ada Lovelace" becomes "e-mail to ada
    // lovelace".
    EXPECT_EQ(repeated[0], (RunActionResult{.id = again.id, .workerID = worker, .success = true,
                                            .summary = u"Already sent e-mail to ada lovelace \u2014 nothing was sent again."_s,
                                            .detail = u"Sent " + object.value(u"at").toString() + u'.'}));
    EXPECT_EQ(senders->sends.size(), 1);
    // Three requests were made with two IDs. The repeat of `first` adds nothing to the set and
    // sends no signal, so both counts are two.
    EXPECT_EQ(capture().handledRunActionIDs(), (QSet<QUuid>{first.id, again.id}));
    EXPECT_EQ(handled.count(), 2);

    // Removing the receipt makes the slot sendable again; the mail connector sends with the
    // stored account, not the request's credentials.
    QFile::remove(inOutbox(u"email.sent.json"_s));
    ASSERT_EQ(ask(request(u"email"_s, u"quillmar-mail"_s)).size(), 1);
    EXPECT_EQ(senders->sends.last(), uR"(quillmar-mail {"to":"ada@example.org"} SMTP_FROM,SMTP_HOST)"_s);
}

TEST_F(RunActionTest, EachFailureHasItsAnswerAndSendsNothing)
{
    // Serves two rows of the table: the planted link points at it, and the slot "../../secret",
    // joined to the outbox path as plain text, would climb two folders up towards a file of this
    // name.
    const QString outside = support() + u"/secret.json";
    write(outside, R"({"private":true})");
    write(inOutbox(u"email.json"_s), "{}");
    // One byte over the limit, the smallest draft that has to be refused for its size.
    write(inOutbox(u"huge.json"_s), QByteArray(CaptureOutboxService::kLargestDraft + 1, ' '));
    ASSERT_TRUE(QFile::link(outside, inOutbox(u"linked.json"_s)));
    QDir().mkpath(inOutbox(u"folder.json"_s));
    // A missing, linked, oversized or badly named draft gets one and the same sentence, with the
    // slot echoed as it was sent, even when it holds a NUL. The spelled-out return type makes a
    // QString whatever type the chain of `+` yields.
    const auto missing = [](const QString& slot) -> QString {
        return u"The worker didn\u2019t produce a machine-readable " + slot + u".json.";
    };

    struct Case {
        const char* name;
        RunActionRequest action;
        QString summary;
    };
    // A copy of a good request with another worker's ID; email.json does exist, so the unknown
    // worker is the one thing wrong with it.
    RunActionRequest stranger = request(u"email"_s);
    stranger.workerID = WorkerID::random();
    // Each row breaks one thing. The last one names a slot whose draft is there, so the connector
    // decides: "Resend" with a capital is refused although "resend" is known, so connector names
    // are matched by case.
    const QList<Case> cases{
        {"a worker with no outbox", stranger, CaptureOutboxService::kNoOutboxSentence.toString()},
        {"no draft", request(u"reply"_s), missing(u"reply"_s)},
        {"a draft that is a link", request(u"linked"_s), missing(u"linked"_s)},
        {"a draft that is a folder", request(u"folder"_s), missing(u"folder"_s)},
        {"a draft over 1 MiB", request(u"huge"_s), missing(u"huge"_s)},
        {"an empty slot", request(QString()), missing(QString())},
        {"a dot", request(u"."_s), missing(u"."_s)},
        {"two dots", request(u".."_s), missing(u".."_s)},
        {"a slot climbing out", request(u"../../secret"_s), missing(u"../../secret"_s)},
        {"a slot into a folder", request(u"folder.json/x"_s), missing(u"folder.json/x"_s)},
        {"a slot with a NUL", request(u"email"_s + QChar(0) + u"x"_s), missing(u"email"_s + QChar(0) + u"x"_s)},
        {"an unknown connector", request(u"email"_s, u"Resend"_s), u"\u201CResend\u201D can\u2019t be run from Quillmar yet."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<RunActionResult> answered = ask(c.action);
        ASSERT_EQ(answered.size(), 1);
        // The whole result is compared. It carries the worker ID of the request even when no
        // outbox belongs to that worker.
        EXPECT_EQ(answered[0], (RunActionResult{.id = c.action.id, .workerID = c.action.workerID, .success = false,
                                                .summary = c.summary, .detail = std::nullopt}));
    }
    EXPECT_TRUE(senders->sends.isEmpty());
    EXPECT_EQ(read(outside), R"({"private":true})");
    EXPECT_FALSE(QFileInfo::exists(support() + u"/secret.sent.json"));
    EXPECT_EQ(QDir(outbox).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{u"email.json"_s, u"folder.json"_s, u"huge.json"_s, u"linked.json"_s}));

    // A failing sender: its own words reach the phone and no receipt is left.
    senders->result = {.success = false, .summary = u"Resend refused the key"_s, .detail = u"401 Unauthorized"_s};
    // The earlier rows left no receipt for "email", so this request gets as far as the sender.
    const RunActionRequest refused = request(u"email"_s);
    EXPECT_EQ(ask(refused), (QList<RunActionResult>{{.id = refused.id, .workerID = worker, .success = false,
                                                     .summary = u"Resend refused the key"_s,
                                                     .detail = u"401 Unauthorized"_s}}));
    EXPECT_FALSE(QFileInfo::exists(inOutbox(u"email.sent.json"_s)));
}

TEST_F(RunActionTest, ReceiptsAndDraftsAreReadAsTheOutboxHoldsThemAndNoLinkIsWrittenThrough)
{
    // A draft whose name differs only in case is found; a receipt that does not decode counts
    // as none, and is replaced after the send.
    write(inOutbox(u"Reply.JSON"_s), "text");
    // The three texts fail in different ways: no JSON at all, the three keys with a date and an ID
    // that don't parse, and an object that lacks two keys.
    for (const QByteArray& broken :
         {QByteArray("not json"), QByteArray(R"({"at":"yesterday","requestID":"x","summary":"s"})"),
          QByteArray(R"({"summary":"Sent"})")}) {
        SCOPED_TRACE(broken.toStdString());
        // From the second pass on, this also overwrites the good receipt that the pass before
        // left. Without it the slot would count as sent and the sender would not be reached.
        write(inOutbox(u"reply.sent.json"_s), broken);
        const QList<RunActionResult> answered = ask(request(u"reply"_s));
        ASSERT_EQ(answered.size(), 1);
        EXPECT_EQ(answered[0].summary, u"E-mail to Ada Lovelace"_s);
        EXPECT_EQ(QJsonDocument::fromJson(read(inOutbox(u"reply.sent.json"_s))).object().value(u"summary").toString(),
                  u"E-mail to Ada Lovelace"_s);
    }
    EXPECT_EQ(senders->sends.size(), 3);

    // A receipt planted as a link to a file elsewhere: not read as a receipt, and the new
    // receipt replaces the link while the file it pointed at stays as it was.
    const QString target = support() + u"/notes.txt";
    // A receipt that is well formed in its date, ID and summary, so being a link is the one reason
    // to pass over it. If it were read, the answer would start with "Already sent".
    const QByteArray planted = R"({"at":"2026-01-01T00:00:00Z","requestID":"00000000-0000-4000-8000-000000000001","summary":"X"})";
    write(target, planted);
    write(inOutbox(u"text.json"_s), "hi");
    ASSERT_TRUE(QFile::link(target, inOutbox(u"text.sent.json"_s)));
    const QList<RunActionResult> answered = ask(request(u"text"_s, u"twilio"_s));
    ASSERT_EQ(answered.size(), 1);
    EXPECT_TRUE(answered[0].success);
    EXPECT_EQ(answered[0].summary, u"E-mail to Ada Lovelace"_s);
    EXPECT_EQ(read(target), planted);
    // `read` follows a link and could not show the difference, so the directory entry itself is
    // checked for being a plain file before its text is looked at.
    EXPECT_FALSE(QFileInfo(inOutbox(u"text.sent.json"_s)).isSymLink());
    EXPECT_EQ(QJsonDocument::fromJson(read(inOutbox(u"text.sent.json"_s))).object().value(u"summary").toString(),
              u"E-mail to Ada Lovelace"_s);
    // Nothing but the drafts and their receipts is left behind.
    EXPECT_EQ(QDir(outbox).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{u"Reply.JSON"_s, u"reply.sent.json"_s, u"text.json"_s, u"text.sent.json"_s}));
}

TEST_F(RunActionTest, TwoOverlappingRequestsForOneSlotSendOnce)
{
    write(inOutbox(u"email.json"_s), "{}");
    // Keeps the first send open while the second request arrives, which is the moment when no
    // receipt exists yet to stop a second send.
    senders->held = true;
    const RunActionRequest first = request(u"email"_s);
    const RunActionRequest second = request(u"email"_s);
    // A QCoro task starts running when it is called, so both requests are under way here before
    // either one is waited for.
    QCoro::Task<void> one = capture().runAction(first, reply());
    QCoro::Task<void> two = capture().runAction(second, reply());
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return !senders->sends.isEmpty(); }, 60000));
    // One more turn of the event loop gives the second request a chance to send, if nothing held
    // it back, before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(senders->sends.size(), 1);
    // The second request is neither refused nor answered early. It waits for the first to finish
    // and then finds its receipt.
    EXPECT_TRUE(answers.isEmpty());

    senders->held = false;
    runWithin(std::move(one));
    runWithin(std::move(two));
    EXPECT_EQ(senders->sends.size(), 1);
    ASSERT_EQ(answers.size(), 2);
    EXPECT_EQ(answers[0].id, first.id);
    EXPECT_EQ(answers[0].summary, u"E-mail to Ada Lovelace"_s);
    EXPECT_EQ(answers[1].id, second.id);
    EXPECT_EQ(answers[1].summary, u"Already sent e-mail to ada lovelace \u2014 nothing was sent again."_s);
}

TEST_F(RunActionTest, APhonesRequestIsAnsweredThroughItsReplyAndTheStopSilencesAHeldSend)
{
    write(inOutbox(u"email.json"_s), "{}");
    QList<Payload> sent;
    const auto replyTo = [&sent](Payload payload) -> QCoro::Task<void> {
        sent.append(std::move(payload));
        co_return;
    };
    const RunActionRequest action = request(u"email"_s);
    // The task of `handleInbound` may end before the action is answered, so the reply is waited
    // for separately. `sent` is captured by reference and has to outlive each reply.
    runWithin(runtime->handleInbound(Payload::RunActionCase{.request = action}, DeviceID::random(), replyTo));
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return !sent.isEmpty(); }, 60000));
    ASSERT_EQ(sent.size(), 1);
    const auto* result = sent[0].as<Payload::RunActionResultMessageCase>();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->result.id, action.id);
    EXPECT_TRUE(result->result.success);

    // A send held when the program stops: the task ends, no receipt, nothing answered.
    sent.clear();
    write(inOutbox(u"text.json"_s), "hi");
    senders->held = true;
    runWithin(runtime->handleInbound(Payload::RunActionCase{.request = request(u"text"_s, u"twilio"_s)},
                                     DeviceID::random(), replyTo));
    // `sends` is not cleared between the two halves: the count of two is the e-mail from above
    // plus this held text.
    ASSERT_TRUE(quillmar::tests::waitUntil([&] { return senders->sends.size() == 2; }, 60000));
    async::LaunchedTasks& launched = runtime->startup().launched();
    launched.cancelAll();
    // The stop is asked for first and then waited out. Checked before the tasks have settled, the
    // empty list and the absent receipt would prove nothing. `held` stays true, so letting go
    // can't be what ended the send.
    runWithin(launched.settled());
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(inOutbox(u"text.sent.json"_s)));
}

// A free function, because its parameter is stored in the coroutine. A coroutine lambda would
// leave its captures in the lambda object, which may be gone by the time they are read.
QCoro::Task<StringMap> givenMailAccount(StringMap account)
{
    co_return account;
}

// The program's own senders, as the composition binds them: the stored mail account over a
// scripted SMTP server this process trusts, and Resend at the address the user defaults give.
class RunActionSendingTest : public ::testing::Test, protected DeliverFixture {
protected:
    // Puts no senders into the environment, unlike the fixture above, so requests go through the
    // senders the program binds for itself.
    RunActionSendingTest()
    {
        openStores();
        QDir().mkpath(outbox);
        fleet().directory().setOutboxByID({{worker, outbox}});
    }

    [[nodiscard]] RunActionRequest request(const QString& slot, const QString& connector, StringMap credentials = {}) const
    {
        return RunActionRequest{.id = QUuid::createUuid(), .workerID = worker, .slotID = slot, .connectorID = connector,
                                .title = u"Send"_s, .credentials = std::move(credentials)};
    }
    QList<RunActionResult> ask(const RunActionRequest& action)
    {
        answers.clear();
        runWithin(capture().runAction(action, [this](Payload payload) { return recordResult(&answers, std::move(payload)); }));
        return answers;
    }
    void write(const QString& name, const QByteArray& bytes) const
    {
        QFile out(outbox + u'/' + name);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
    }

    WorkerID worker = WorkerID::random();
    QString outbox = staging() + u"/drafter-1a2b3__outbox";
    QList<RunActionResult> answers;
};

TEST_F(RunActionSendingTest, TheMailAccountSendsAWorkersDraftsOnceAndResendGoesWhereTheDefaultsSay)
{
    quillmar::tests::TestCertificates certificates;
    ASSERT_TRUE(certificates.make()) << "the openssl program could not make the test certificates";
    // Held in a named object for the length of the test; a temporary would be destroyed at the end
    // of its own statement, before the first connection.
    const quillmar::tests::TrustedAuthority trusted(certificates.authority);
    smtp::testing::ScriptedSmtpPeer server(certificates.localhost, certificates.localhostKey,
                                           smtp::testing::ScriptedSmtpPeer::Security::startTls);
    ASSERT_TRUE(server.start());
    // Built after the server has started, since it needs the port. The host is "localhost" to go
    // with the server's certificate. There is no SMTP_FROM and no separate SMTP login, so the
    // sends below succeed on the IMAP entries alone.
    const StringMap account{{u"IMAP_USER"_s, u"ada@example.org"_s}, {u"IMAP_PASSWORD"_s, u"app pass word"_s},
                            {u"SMTP_HOST"_s, u"localhost"_s}, {u"SMTP_PORT"_s, QString::number(server.port())}};
    capture().ports().mailAccountSettings = [account] { return givenMailAccount(account); };
    // The two entries differ on purpose in shape: `to` as a string or as a list, and the text
    // under "body" or "text". Both forms have to count as e-mails.
    write(u"notify.json"_s, R"({"emails":[{"to":"bob@example.org","subject":"Build is green","body":"All passed."},
        {"to":["carol@example.org"],"subject":"Release notes","text":"Attached below."}]})");

    const QList<RunActionResult> sent = ask(request(u"notify"_s, u"quillmar-mail"_s));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent[0].success);
    EXPECT_EQ(sent[0].summary, u"Sent 2 of 2 emails"_s);
    EXPECT_EQ(sent[0].detail, std::nullopt);
    ASSERT_EQ(server.messages().size(), 2);
    // The line breaks on both sides make sure that the subject stands as a header line of its own.
    EXPECT_TRUE(server.messages()[0].data.contains("\r\nSubject: Build is green\r\n"));
    EXPECT_TRUE(server.messages()[1].data.contains("\r\nSubject: Release notes\r\n"));

    const QList<RunActionResult> again = ask(request(u"notify"_s, u"quillmar-mail"_s));
    ASSERT_EQ(again.size(), 1);
    EXPECT_TRUE(again[0].summary.startsWith(u"Already sent "_s)) << again[0].summary.toStdString();
    EXPECT_EQ(server.messages().size(), 2);
    // One connection carried both e-mails, and the repeated request opened no other.
    EXPECT_EQ(server.connections(), 1);

    quillmar::testing::ScriptedHttpServer resend;
    const quint16 port = resend.start();
    resend.script("POST", "/emails", quillmar::testing::ScriptedReply::text(200, "{}", "application/json"));
    // Set long after the runtime was composed, so the address has to be looked up later than that;
    // a value read once at composition would miss this server.
    defaults->setString(RunActionEndpoints::kResendAPIBaseURLKey, u"http://127.0.0.1:"_s + QString::number(port));
    // A bare list is a draft too, next to the object with "emails" above, and an entry may come
    // without any text. One entry also gives the singular "email" in the summary.
    write(u"email.json"_s, R"([{"to":"dan@example.org","subject":"Hi"}])");
    const QList<RunActionResult> viaResend = ask(request(u"email"_s, u"resend"_s, {{u"RESEND_API_KEY"_s, u"re_key"_s}}));
    ASSERT_EQ(viaResend.size(), 1);
    EXPECT_EQ(viaResend[0].summary, u"Sent 1 of 1 email"_s);
    ASSERT_EQ(resend.requests().size(), 1);
    EXPECT_EQ(resend.requests()[0].header("Authorization"), QByteArray("Bearer re_key"));
}

} // namespace
} // namespace quillmar::runtime::tests
