// The signal endpoint as panes reach it: the real server on 127.0.0.1 with curl as the
// client (raw bytes for heads curl will not send), its token in a keyring of the test's own,
// real listeners holding candidate ports, and a manual clock for the time stamps.

#include "adapters/Terminal/TerminalSignalIngressServer.h"

#include "QuillmarCore/Http/HttpMessage.h"
#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarCore/tests/support/RawHttpClient.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "EventWait.h"
#include "LogCapture.h"
#include "LoopbackCurl.h"
#include "LoopbackIngress.h"
#include "LoopbackPort.h"
#include "PrivateKeyring.h"
#include "QtPrinters.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTemporaryDir>

#include <qcoro/qcorotimer.h>

#include <memory>

namespace quillmar::terminal::tests {
namespace {

using namespace std::chrono_literals;
using quillmar::tests::LogCapture;
using quillmar::tests::freeLoopbackPorts;
using quillmar::tests::runWithin;
using quillmar::tests::waitUntil;
using Server = TerminalSignalIngressServer;
using Kind = TerminalSignal::Kind;
using State = TerminalSignal::ProgressState;

// A fixture builds the server with two callbacks: one turns a worker id or session into a worker,
// the other stores each delivered signal in m_delivered. Table tests send a request, compare the
// whole reply with the expected one and then look at what was stored. Tests that use m_port or
// m_token call startServer() first, since both describe a running server. The port, token and
// keyring tests build further servers over the same settings and keyring service, so a later
// server meets what an earlier one left there.
constexpr const char* kCategory = "com.quillmar.companion.terminal-signal-ingress";
// The parse result is dereferenced without a check, so the literal must stay a valid id. This is
// the one id that resolve() accepts.
const WorkerID kWorker = *WorkerID::fromString(u"6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8");
// Well formed but different from kWorker, so resolve() answers from its id branch and does not
// fall back on the session.
const QString kUnknownWorker = u"11111111-2222-4333-8444-555555555555"_qs;

using CurlRequest = quillmar::tests::CurlCall;
using Reply = quillmar::tests::CurlAnswer;
using Curl = quillmar::tests::LoopbackCurl;

// Sends one request and returns its complete answer. A test that has to look at the request while
// it is still open uses Curl directly.
Reply curl(quint16 port, const CurlRequest& request)
{
    return quillmar::tests::curlOnce(port, request);
}

class SignalIngress : public quillmar::tests::LoopbackIngressTest<Server> {
protected:
    SignalIngress() : LoopbackIngressTest(u"com.quillmar.tests.signal-ingress."_qs) {}

    // Each call gives a new server over the same settings, clock, keyring service and candidate
    // ports, so a second server finds the port and token the first one stored.
    std::unique_ptr<Server> makeServer() override
    {
        Server::Options options;
        // Copied, not moved: later servers of the same test need the list again, and the port
        // trials index it.
        options.candidatePorts = m_candidates;
        options.keychainService = m_service;
        // The lambdas are not coroutines themselves. They pass everything on as arguments, which
        // the coroutine keeps in its own frame, so a suspended call does not depend on the
        // lambda's captures. The fixture is passed as a pointer and has to outlive every delivery.
        return std::make_unique<Server>([this](TerminalSignal signal) { return record(this, std::move(signal)); },
                                        [](std::optional<WorkerID> worker, QString session) {
                                            return resolve(std::move(worker), std::move(session));
                                        },
                                        *m_defaults, m_clock, std::move(options));
    }

    // A quarter of a second has an exact binary form, so the expected stamp is exactly
    // 1'800'000'000'250 milliseconds, with no rounding to allow for.
    ManualClock m_clock{Date::fromUnixSeconds(1'800'000'000.25)};
    std::vector<TerminalSignal> m_delivered;
    // While true, record() stays in its loop and the delivery does not return. Set it before
    // sending the request that is to be held, and clear it again or the reply never comes.
    bool m_holdDelivery = false;
    // False from the start of a delivery until record() is about to return, so a test can tell a
    // delivery that has begun from one that has ended.
    bool m_deliveryReturned = false;

private:
    // The runtime's two functions: a worker named by its id, or by the session "main" alone.
    static QCoro::Task<std::optional<WorkerID>> resolve(std::optional<WorkerID> worker, QString session)
    {
        // Forces a real suspension, so the server has to wait for the answer through the event
        // loop and cannot count on having it at once.
        co_await QCoro::sleepFor(1ms);
        // A given id decides alone. With an unknown id the answer is nullopt even when the session
        // is "main".
        if (worker)
            co_return *worker == kWorker ? worker : std::nullopt;
        // Without an id the session decides: "main" gives kWorker, while "nobody" gives nullopt
        // and leads to the unknownWorker reply.
        co_return session == u"main" ? std::optional(kWorker) : std::nullopt;
    }

    static QCoro::Task<void> record(SignalIngress* test, TerminalSignal signal)
    {
        // Stored before the hold, so a test sees the signal in m_delivered while its delivery is
        // still open.
        test->m_delivered.push_back(std::move(signal));
        test->m_deliveryReturned = false;
        // The flag is read again after each short sleep. Sleeping through the event loop lets the
        // server and the test's own waits go on meanwhile.
        while (test->m_holdDelivery)
            co_await QCoro::sleepFor(5ms);
        test->m_deliveryReturned = true;
    }
};

// Built through QJsonDocument so that a title with quotes or control characters is escaped
// properly; the raw literals in the tables have to do this by hand.
QByteArray notifyBody(const QString& title)
{
    return QJsonDocument(QJsonObject{{u"kind"_qs, u"notify"_qs}, {u"title"_qs, title}}).toJson(QJsonDocument::Compact);
}

// A valid body of exactly `size` bytes, padded inside the title.
QByteArray bodyOfSize(qsizetype size)
{
    // The head takes 26 bytes and the tail 2, so a body of 16384 bytes holds 16356 letters. The
    // size must be at least 28. One letter is one byte, which keeps the count exact.
    const QByteArray head = R"({"kind":"notify","title":")";
    const QByteArray tail = R"("})";
    return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
}

// Returns the Kind variant, so the value compares directly with a delivered signal's kind. A
// default QString compares equal to an empty one, so `{}` stands for a missing title or body.
Kind note(const QString& title, const QString& body = {})
{
    return TerminalSignal::Notification{title, body};
}

// An empty percent means the signal carries no number, which is not the same as 0: a bare progress
// report expects the first, a report of -5 the second.
Kind progress(State state, std::optional<quint8> percent)
{
    return TerminalSignal::Progress{state, percent};
}

const Reply kOk{200, R"({"ok":true})"};
// The name is pasted between quotes without escaping, so it must not contain characters JSON would
// escape. refused(405, "POST only") gives the body {"error":"POST only"}.
Reply refused(int status, const char* error)
{
    return Reply{status, QByteArray(R"({"error":")") + error + "\"}"};
}

// The rows share one server and are independent of one another, because the stored signals are
// cleared before each. An empty `delivered` means that the request must be refused and nothing
// handed over.
TEST_F(SignalIngress, RequestsAreAnsweredAndDeliveredByTheRules)
{
    ASSERT_NO_FATAL_FAILURE(startServer());
    const QByteArray token = bearer();
    // The lengths sit on the limits: 80 characters of title pass whole, 81 become 79 and an
    // ellipsis, and a body of 201 becomes 199 and an ellipsis.
    const QString x81 = QString(81, u'a');
    const QString x80 = QString(80, u'b');
    const QString x201 = QString(201, u'c');
    // Several rows fix the order of the checks. The last one has both an unknown kind and an
    // unknown worker and expects unknownWorker, so the worker is judged before the kind. The two
    // size rows differ by one byte: 16384 is accepted and its title cut, 16385 is refused as too
    // large.
    const struct {
        const char* name;
        CurlRequest request;
        Reply reply;
        std::optional<Kind> delivered;
    } cases[] = {
        {"query string", {"POST", "/terminal-signal?from=zsh", token, notifyBody(u"hi"_qs)}, kOk, note(u"hi"_qs)},
        {"trailing slash", {"POST", "/terminal-signal/", token, notifyBody(u"hi"_qs)}, refused(404, "no such route"), {}},
        {"other case", {"POST", "/Terminal-Signal", token, notifyBody(u"hi"_qs)}, refused(404, "no such route"), {}},
        {"GET", {"GET", "/terminal-signal", token, {}}, refused(405, "POST only"), {}},
        // HTTP methods are case-sensitive; the listener's parser takes "post" for no method.
        {"lower-case post", {"post", "/terminal-signal", token, notifyBody(u"hi"_qs)}, refused(400, "malformed"), {}},
        {"BEARER and blanks", {"POST", "/terminal-signal", "BEARER    " + m_token.toUtf8(), notifyBody(u"hi"_qs)}, kOk,
         note(u"hi"_qs)},
        {"token alone", {"POST", "/terminal-signal", m_token.toUtf8(), notifyBody(u"hi"_qs)}, refused(401, "unauthorized"), {}},
        {"16384 bytes", {"POST", "/terminal-signal", token, bodyOfSize(16384)}, kOk,
         note(QString(79, u'x') + u"…"_qs)},
        {"16385 bytes", {"POST", "/terminal-signal", token, bodyOfSize(16385)}, refused(413, "tooLarge"), {}},
        {"blank kind", {"POST", "/terminal-signal", token, R"({"kind":" \t "})"}, refused(400, "malformed"), {}},
        {"not JSON", {"POST", "/terminal-signal", token, "kind=notify"}, refused(400, "malformed"), {}},
        {"array", {"POST", "/terminal-signal", token, R"([{"kind":"notify","title":"a"}])"}, refused(400, "malformed"), {}},
        {"no kind", {"POST", "/terminal-signal", token, R"({"title":"a"})"}, refused(400, "malformed"), {}},
        {"' notify'", {"POST", "/terminal-signal", token, R"({"kind":" notify","title":"a"})"}, refused(400, "unknownKind"), {}},
        {"NOTIFY", {"POST", "/terminal-signal", token, R"({"kind":"NOTIFY","title":"a"})"}, kOk, note(u"a"_qs)},
        {"empty notification", {"POST", "/terminal-signal", token, R"({"kind":"notify"})"}, refused(400, "emptyContent"), {}},
        {"only controls", {"POST", "/terminal-signal", token, R"({"kind":"notify","title":"\u0007 \u001b[0m","body":"\t\n"})"},
         refused(400, "emptyContent"), {}},
        {"only a body", {"POST", "/terminal-signal", token, R"({"kind":"notification","body":"done"})"}, kOk, note({}, u"done"_qs)},
        {"81 characters", {"POST", "/terminal-signal", token, notifyBody(x81)}, kOk, note(x81.first(79) + u"…"_qs)},
        {"80 characters", {"POST", "/terminal-signal", token, notifyBody(x80)}, kOk, note(x80)},
        {"201-character body", {"POST", "/terminal-signal", token,
                                QJsonDocument(QJsonObject{{u"kind"_qs, u"notify"_qs}, {u"body"_qs, x201}}).toJson()},
         kOk, note({}, x201.first(199) + u"…"_qs)},
        {"colour and line break", {"POST", "/terminal-signal", token,
                                   R"({"kind":"notify","title":"Build \u001b[31mfailed\u001b[0m\nsee log"})"},
         kOk, note(u"Build failed see log"_qs)},
        {"progress bare", {"POST", "/terminal-signal", token, R"({"kind":"progress"})"}, kOk, progress(State::normal, {})},
        {"progress 150", {"POST", "/terminal-signal", token, R"({"kind":"progress","percent":150})"}, kOk,
         progress(State::normal, 100)},
        {"progress -5", {"POST", "/terminal-signal", token, R"({"kind":"progress","state":"error","percent":-5})"}, kOk,
         progress(State::error, 0)},
        {"busy 40", {"POST", "/terminal-signal", token, R"({"kind":"progress","state":"busy","percent":40})"}, kOk,
         progress(State::indeterminate, {})},
        {"DONE", {"POST", "/terminal-signal", token, R"({"kind":"progress","state":"DONE","percent":10})"}, kOk,
         progress(State::clear, {})},
        {"unknown state", {"POST", "/terminal-signal", token, R"({"kind":"progress","state":"sideways"})"},
         refused(400, "unknownKind"), {}},
        {"42.5", {"POST", "/terminal-signal", token, R"({"kind":"progress","percent":42.5})"}, refused(400, "malformed"), {}},
        {"file URL", {"POST", "/terminal-signal", token, R"({"kind":"cwd","path":"file:///home/me/My%20Project"})"}, kOk,
         Kind(TerminalSignal::WorkingDirectory{u"/home/me/My Project"_qs})},
        {"relative folder", {"POST", "/terminal-signal", token, R"({"kind":"dir","path":"src/app"})"},
         refused(400, "emptyContent"), {}},
        {"ssh URL", {"POST", "/terminal-signal", token, R"({"kind":"directory","path":"ssh://host/home/me"})"},
         refused(400, "emptyContent"), {}},
        {"no worker", {"POST", "/terminal-signal", token, R"({"kind":"notify","title":"a","session":"nobody"})"},
         refused(400, "unknownWorker"), {}},
        {"unknown worker", {"POST", "/terminal-signal", token,
                            QByteArray(R"({"kind":"nonsense","worker":")") + kUnknownWorker.toLatin1() + "\"}"},
         refused(400, "unknownWorker"), {}},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.name);
        // Without this, a signal from an earlier row would be counted against the current one.
        m_delivered.clear();
        // No wait is needed before reading m_delivered: the reply is sent after the delivery has
        // returned, which the next test checks.
        EXPECT_EQ(curl(m_port, example.request), example.reply);
        if (!example.delivered) {
            EXPECT_TRUE(m_delivered.empty());
            // The checks below dereference `delivered`, which is empty for a refused row.
            continue;
        }
        // Fatal because element 0 is read next. A failure here ends the test, so the remaining
        // rows are not run.
        ASSERT_EQ(m_delivered.size(), 1u);
        EXPECT_EQ(m_delivered[0].kind, *example.delivered);
        // No accepted row names a worker or session. The server therefore supplies the session
        // "main" itself, and resolve() turns that into kWorker.
        EXPECT_EQ(m_delivered[0].workerID, kWorker);
        EXPECT_EQ(m_delivered[0].sessionID, u"main"_qs);
        EXPECT_EQ(m_delivered[0].at, 1'800'000'000'250);
    }
}

TEST_F(SignalIngress, TheReplyWaitsForTheDeliveryAndNamesTheWorkerAndSession)
{
    ASSERT_NO_FATAL_FAILURE(startServer());
    // Set before the request goes out, otherwise the delivery could finish before the test looks.
    m_holdDelivery = true;
    // This request runs while the test goes on. It names the worker by id along with session
    // "build", which resolve() would refuse on its own, so success shows that the id was used and
    // the session passed through as posted.
    Curl run(m_port, {"POST", "/terminal-signal", bearer(),
                      QByteArray(R"({"kind":"notify","title":"held","session":"build","worker":")")
                          + kWorker.description().toLatin1() + "\"}"});
    // From here on the delivery is known to have begun and to be waiting in record().
    ASSERT_TRUE(waitUntil([&] { return !m_delivered.empty(); }));
    // A check that something does not happen: when the code behaves, it takes the whole wait. A
    // shorter wait would make an early answer easier to miss.
    EXPECT_FALSE(waitUntil([&] { return run.finished(); }, 300)) << "answered before the delivery returned";
    // record() sees the change at its next look, at most one short sleep later, and the pending
    // answer can then complete.
    m_holdDelivery = false;
    EXPECT_EQ(run.answer(), kOk);
    // Read after the answer has arrived; false here would mean that the reply overtook the
    // delivery.
    EXPECT_TRUE(m_deliveryReturned);
    ASSERT_EQ(m_delivered.size(), 1u);
    EXPECT_EQ(m_delivered[0].workerID, kWorker);
    EXPECT_EQ(m_delivered[0].sessionID, u"build"_qs);
}

TEST_F(SignalIngress, WithoutTheTokenNothingIsLearnedOrReadAndTheTokenIsNeverLogged)
{
    // Capturing begins before the start, so the line naming the bound port is among those checked
    // below.
    LogCapture log(kCategory);
    ASSERT_NO_FATAL_FAILURE(startServer());
    // As long as a minted token, 43 characters, so the refusal comes from the value and not from
    // the length.
    const QByteArray wrong = "Bearer " + QByteArray(43, 'A');
    // The unknown path and the GET would give 404 and 405 with a valid token. Without one they
    // give the same 401 as the rest, so a caller learns nothing about routes or methods. The last
    // row is the real token less its final character, so a matching prefix is not enough.
    const struct {
        CurlRequest request;
    } cases[] = {
        {{"GET", "/elsewhere", {}, {}}},
        {{"POST", "/elsewhere", wrong, notifyBody(u"a"_qs)}},
        {{"GET", "/terminal-signal", wrong, {}}},
        {{"POST", "/terminal-signal", {}, notifyBody(u"a"_qs)}},
        {{"POST", "/terminal-signal", "Basic " + m_token.toUtf8(), notifyBody(u"a"_qs)}},
        {{"POST", "/terminal-signal", "Bearer " + m_token.toUtf8().chopped(1), notifyBody(u"a"_qs)}},
    };
    for (const auto& example : cases)
        EXPECT_EQ(curl(m_port, example.request), refused(401, "unauthorized")) << example.request.path.toStdString();

    // A head that announces a body is answered without the body ever being sent.
    quillmar::testing::RawHttpClient raw(m_port);
    // Announces 900 bytes and sends none. A server that read the body before checking the token
    // would sit waiting, and the connection would not close in time.
    raw.write("POST /terminal-signal HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 900\r\n\r\n");
    EXPECT_TRUE(raw.waitClosed(5000));
    EXPECT_EQ(raw.status(), 401);
    EXPECT_EQ(raw.body(), R"({"error":"unauthorized"})");

    EXPECT_TRUE(m_delivered.empty());
    // Seven refusals, one warning: a burst of bad tokens writes one line a minute.
    EXPECT_EQ(log.lines.count(u"warning signal rejected: bad or missing token"_qs), 1);
    // The count above matches whole lines; this matches part of a line, so a second warning with
    // another level or wording would show up as well.
    EXPECT_EQ(log.lines.filter(u"bad or missing token"_qs).size(), 1);
    EXPECT_TRUE(log.lines.contains(u"info terminal signal ingress on 127.0.0.1:%1"_qs.arg(m_port))) << log.lines.join(u'\n').toStdString();
    // Goes through everything captured, including the startup lines and the refusals of nearly
    // correct tokens.
    for (const QString& line : log.lines)
        EXPECT_FALSE(line.contains(m_token)) << line.toStdString();
    // Settings still held in memory have to be on disk before the files are searched, or a token
    // stored there could be missed.
    m_defaults->sync();
    EXPECT_EQ(quillmar::tests::filesContaining(m_home.path(), m_token.toUtf8()), QStringList());
}

// The second and third heads carry the right token, so their refusal is due to the form of the
// head and not to authorization. The first has no token at all and still gets 400, not 401.
TEST_F(SignalIngress, MalformedHeadsAreRefusedAsMalformed)
{
    ASSERT_NO_FATAL_FAILURE(startServer());
    const QByteArray token = m_token.toUtf8();
    // In turn: a line that is no request, a head with bare line feeds, and two Content-Length
    // values that disagree, although the body fits the first of them.
    const QByteArray heads[] = {
        "NONSENSE\r\n\r\n",
        "POST /terminal-signal HTTP/1.1\nAuthorization: Bearer " + token + "\n\n",
        "POST /terminal-signal HTTP/1.1\r\nAuthorization: Bearer " + token
            + "\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
    };
    for (const QByteArray& head : heads) {
        const auto exchange = quillmar::testing::exchangeRaw(m_port, head);
        EXPECT_EQ(exchange.status, 400) << head.toStdString();
        EXPECT_EQ(exchange.json.value(u"error"_qs).toString(), u"malformed"_qs) << head.toStdString();
    }
    EXPECT_TRUE(m_delivered.empty());
}

TEST_F(SignalIngress, PortsAreTriedStoredFirstAndTheBoundOneIsStored)
{
    const quint16 a = m_candidates[0], b = m_candidates[1], c = m_candidates[2];
    // Serves as a stored port from outside the candidate list; a stored port is tried even when it
    // is not a candidate.
    const quint16 elsewhere = freeLoopbackPorts(1).front();
    const QString key = TerminalSignalIngress::portDefaultsKey.toString();
    // Each row gives the stored value, the ports already taken, the port expected to be bound and
    // the ports reported unavailable, in order. In "stored third", c is tried first and is taken,
    // then a is taken, then b is bound. Values outside the port range are ignored: cut to 16 bits,
    // 70000 would turn into port 4464 and -1 into 65535.
    const quillmar::tests::PortTrial cases[] = {
        {"nothing stored", {}, {}, a, {}},
        {"stored third", c, {c, a}, b, {QString::number(c), QString::number(a)}},
        {"stored elsewhere", elsewhere, {}, elsewhere, {}},
        {"stored beyond the range", 70000, {}, a, {}},
        {"stored negative", -1, {}, a, {}},
        {"all taken", {}, m_candidates, {},
         {QString::number(a), QString::number(b), QString::number(c), QString::number(m_candidates[3])}},
    };
    quillmar::tests::PortTrials<Server> trials;
    trials.makeServer = serverMaker();
    trials.defaults = m_defaults.get();
    trials.key = key;
    trials.category = kCategory;
    trials.unavailableLine = u"warning signal port "_qs;
    // Shows that the bound port really serves requests. If no token can be read, the empty
    // fallback leads to a 401, so the comparison fails without dereferencing an empty result.
    trials.whenBound = [](Server& server, quint16 bound, const LogCapture&) {
        EXPECT_EQ(curl(bound, {"POST", "/terminal-signal",
                               "Bearer " + runWithin(server.storedToken(), 20s).value_or(QString()).toUtf8(),
                               notifyBody(u"port"_qs)}),
                  kOk);
    };
    trials.whenClosed = [](Server& server, const LogCapture& log) {
        EXPECT_TRUE(log.lines.contains(u"warning no signal port available; ingress stays closed"_qs));
        // The token minted on the way is kept for the next launch.
        const auto kept = runWithin(server.storedToken(), 20s);
        // Leaves this lambda only, not the whole test, and protects the dereference below.
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->size(), 43);
    };
    quillmar::tests::runPortTrials(trials, cases);
}

TEST_F(SignalIngress, AMintedTokenIsReusedByTheNextServer)
{
    quillmar::tests::ReusedToken<Server> next;
    // A fatal failure inside a helper returns from the helper alone. The wrapper ends the test
    // here, before a `next` that was never filled in is used.
    ASSERT_NO_FATAL_FAILURE(quillmar::tests::expectMintedTokenReused<Server>(serverMaker(), next));
    // Written with a lower-case scheme, which is accepted like "Bearer" and "BEARER".
    EXPECT_EQ(curl(next.port, {"POST", "/terminal-signal", "bearer " + next.token.toUtf8(), notifyBody(u"again"_qs)}), kOk);
}

TEST_F(SignalIngress, ALockedKeyringLeavesTheServerClosedAndTheItemAsItWas)
{
    const QString account = TerminalSignalIngress::tokenAccount.toString();
    // Written while the keyring is still open, so there is an item that the locked start could
    // damage.
    ASSERT_TRUE(runWithin(keychain::writeItem(m_service, account, "token-the-panes-hold"), 20s).isSuccess());
    // From here to the unlock there are only non-fatal checks, so a failed one still reaches the
    // line that opens the keyring again.
    ASSERT_EQ(quillmar::tests::PrivateKeyringControl::lockLogin(), QString());
    LogCapture log(kCategory);
    auto server = makeServer();
    EXPECT_EQ(start(*server), std::nullopt);
    EXPECT_EQ(server->boundPort(), std::nullopt);
    EXPECT_EQ(log.lines.filter(u"ingress stays closed"_qs).size(), 1) << log.lines.join(u'\n').toStdString();
    // A fresh account under the locked keyring is not minted into either.
    const QString fresh = m_service + u".fresh"_qs;
    Server::Options options;
    options.candidatePorts = m_candidates;
    options.keychainService = fresh;
    Server other([](TerminalSignal) -> QCoro::Task<void> { co_return; },
                 [](std::optional<WorkerID>, QString) -> QCoro::Task<std::optional<WorkerID>> { co_return std::nullopt; },
                 *m_defaults, m_clock, std::move(options));
    EXPECT_EQ(start(other), std::nullopt);
    // Has to come before the reads below, which need an open keyring to tell an unchanged item
    // from an unreadable one.
    ASSERT_EQ(quillmar::tests::PrivateKeyringControl::unlockLogin(), QString());

    EXPECT_EQ(runWithin(keychain::readItem(m_service, account), 20s).data, "token-the-panes-hold");
    // entryNotFound is asked for by name: another error would mean that the read failed and would
    // prove nothing about the item.
    EXPECT_TRUE(runWithin(keychain::readItem(fresh, account), 20s).status.is(keychain::KeychainCode::entryNotFound));
}

using NoSessionBusSignalIngress = quillmar::tests::NoSessionBusTest;

// This fixture is not the loopback one, so the test builds settings, clock and options itself. The
// server is declared last and is therefore destroyed before the objects passed to it.
TEST_F(NoSessionBusSignalIngress, WithoutASecretServiceTheServerStaysClosed)
{
    QTemporaryDir home;
    UserDefaults defaults(home.filePath(u"defaults.ini"_qs));
    ManualClock clock;
    Server::Options options;
    // Free ports are on offer, so the server stays closed because of the missing keyring and not
    // for want of a port.
    options.candidatePorts = freeLoopbackPorts(2);
    options.keychainService = u"com.quillmar.tests.signal-ingress.nobus"_qs;
    LogCapture log(kCategory);
    Server server([](TerminalSignal) -> QCoro::Task<void> { co_return; },
                  [](std::optional<WorkerID>, QString) -> QCoro::Task<std::optional<WorkerID>> { co_return std::nullopt; },
                  defaults, clock, std::move(options));
    EXPECT_EQ(runWithin(server.start(), 20s), std::nullopt);
    // One line in all: the start gives up at the keyring and says nothing about ports.
    EXPECT_EQ(log.lines.size(), 1) << log.lines.join(u'\n').toStdString();
    // value(0) gives an empty string when nothing was logged, so this fails as a check and does
    // not read past the end.
    EXPECT_TRUE(log.lines.value(0).endsWith(u"ingress stays closed"_qs));
    // A port is stored when it has been bound, and none was.
    EXPECT_FALSE(defaults.contains(TerminalSignalIngress::portDefaultsKey.toString()));
}

} // namespace
} // namespace quillmar::terminal::tests
