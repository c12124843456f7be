// The endpoint's two steps on posted bodies: decoding with its refusals, and the request
// turned into a signal for a resolved worker.

#include "adapters/Terminal/TerminalSignalIngress.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace quillmar::terminal::tests {
namespace {

using Ingress = TerminalSignalIngress;
using Refusal = Ingress::Refusal;
using State = TerminalSignal::ProgressState;

// Posted JSON is put through Ingress::decode and then Ingress::signal, with no server or network
// involved. The work is split between them: decode refuses bodies by size, JSON shape, field types
// and a blank kind, while signal judges the worker, the kind word and the cleaned content. post()
// chains the two and stops at the first refusal, and refusalOf() reduces its result to something a
// table can compare. The remaining checks cover the worker id and session of a request, and the
// status and name of each refusal.
const WorkerID kWorker = *WorkerID::fromString(u"6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8");
// The fourth decimal separates cutting from rounding: milliseconds cut off give 123, rounded they
// would give 124.
const Date kArrival = Date::fromUnixSeconds(1'700'000'000.1239);

// Decodes the body and turns it into a signal for `kWorker`; a refusal from either step.
std::variant<TerminalSignal, Refusal> post(QByteArrayView body, const std::optional<WorkerID>& worker = kWorker)
{
    // A body refused here never reaches signal(), so a result from post() does not say which step
    // refused it. DecodeRefusals therefore calls decode directly.
    const auto decoded = Ingress::decode(body);
    if (const auto* refusal = std::get_if<Refusal>(&decoded))
        return *refusal;
    // Reached when decode gave a Request, so std::get cannot throw. "fallback" is the session used
    // when the body names none; an empty `worker` stands for one that could not be resolved.
    return Ingress::signal(std::get<Ingress::Request>(decoded), worker, u"fallback"_qs, kArrival);
}

// nullopt means that a signal was made. The optional compares directly with a Refusal, which keeps
// the table checks to one line.
std::optional<Refusal> refusalOf(const std::variant<TerminalSignal, Refusal>& result)
{
    if (const auto* refusal = std::get_if<Refusal>(&result))
        return *refusal;
    return std::nullopt;
}

// A valid body of exactly `size` bytes, padded inside the title.
QByteArray bodyOfSize(qsizetype size)
{
    // Head and tail take 28 bytes together, so the refused body of 16385 bytes carries 16357
    // letters. Smaller sizes than 28 cannot be built.
    const QByteArray head = R"({"kind":"notify","title":")";
    const QByteArray tail = R"("})";
    return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
}

TEST(TerminalSignalIngressTest, DecodeRefusals)
{
    // An empty refusal means the body decodes, not that it would become a signal: "\tnotify"
    // passes here and is refused by signal() as an unknown kind. Numbers must be whole and fit the
    // integer type, so 42.5, 1e300 and a run of twenty nines are malformed, as is a number in
    // quotes. A kind of nothing but tabs and spaces, including the wide U+2003, counts as blank.
    const struct {
        QByteArray body;
        std::optional<Refusal> refusal;
    } cases[] = {
        {bodyOfSize(16384), std::nullopt},
        {bodyOfSize(16385), Refusal::tooLarge},
        {R"({"kind":"   "})", Refusal::malformed},
        {R"({"kind":"\u2003\t"})", Refusal::malformed},
        // Line breaks are not trimmed here, so the kind is not blank.
        {R"({"kind":"\n"})", std::nullopt},
        {R"({"kind":"\tnotify"})", std::nullopt},
        {R"({"kind":"progress","percent":42.5})", Refusal::malformed},
        {R"({"kind":"progress","percent":"42"})", Refusal::malformed},
        {R"({"kind":"progress","percent":1e300})", Refusal::malformed},
        {R"({"kind":"progress","percent":99999999999999999999})", Refusal::malformed},
        {R"({"kind":"notify","title":7})", Refusal::malformed},
        {R"({"kind":5})", Refusal::malformed},
        {R"({"kind":null})", Refusal::malformed},
        {R"({"title":"x"})", Refusal::malformed},
        {R"(["kind"])", Refusal::malformed},
        {R"({"kind":"notify")", Refusal::malformed},
        {"", Refusal::malformed},
        {"\xff", Refusal::malformed},
        // Other members are ignored; null reads as absent.
        {R"({"kind":"notify","extra":[1,2],"title":null})", std::nullopt},
    };
    for (const auto& row : cases) {
        const auto decoded = Ingress::decode(row.body);
        const auto* refusal = std::get_if<Refusal>(&decoded);
        // Shows the first 60 bytes, as two of the bodies are over 16000 bytes long.
        EXPECT_EQ(refusal ? std::optional(*refusal) : std::nullopt, row.refusal) << row.body.left(60).toStdString();
    }
}

TEST(TerminalSignalIngressTest, DecodeKeepsTheFieldsAsPosted)
{
    // Every value here would be altered or refused later: the kind has blanks around it, -3 is
    // below the range and "w" is no worker id. decode must still hand them on unchanged.
    const auto decoded = Ingress::decode(
        R"({"kind":" Progress ","title":"t","body":"b","state":"busy","percent":-3,"path":"/p","worker":"w","session":"s"})");
    ASSERT_TRUE(std::holds_alternative<Ingress::Request>(decoded));
    // Filled by position, so the order has to match the members: kind, title, body, state,
    // percent, path, worker, session.
    const Ingress::Request expected{u" Progress "_qs, u"t"_qs, u"b"_qs, u"busy"_qs, -3, u"/p"_qs, u"w"_qs, u"s"_qs};
    EXPECT_EQ(std::get<Ingress::Request>(decoded), expected);
    // Encoding writes "kind" always and the rest only when present.
    Ingress::Request bare;
    bare.kind = u"notify"_qs;
    EXPECT_EQ(encodeJson(bare), QByteArray(R"({"kind":"notify"})"));
    // The round trip covers a request with every field set, so a field lost in encoding or
    // decoding shows up here.
    EXPECT_EQ(decodeJson<Ingress::Request>(encodeJson(expected)), expected);
}

TEST(TerminalSignalIngressTest, SignalsFromRequests)
{
    using N = TerminalSignal::Notification;
    using P = TerminalSignal::Progress;
    using D = TerminalSignal::WorkingDirectory;
    // `expected` holds either the kind of the signal or the refusal. Kind and state words match in
    // any case, but blanks around them are not removed. Percent is clamped, so 250 gives 100 and
    // -3 gives 0. "busy" and "DONE" drop their number, while "Failed" keeps its 12. A title and
    // body that clean down to nothing are emptyContent, as is a folder that is relative or on
    // another scheme.
    const struct {
        QByteArray body;
        std::variant<TerminalSignal::Kind, Refusal> expected;
    } cases[] = {
        {R"({"kind":"Notify","title":"Build","body":"\u001b[32mgreen"})", N{u"Build"_qs, u"green"_qs}},
        {R"({"kind":"notification","body":"only body"})", N{QString(), u"only body"_qs}},
        {R"({"kind":"notify","title":"\u001b[1m\u0007","body":"\t\u001b]0;x\u0007\r\n"})", Refusal::emptyContent},
        {R"({"kind":"notify"})", Refusal::emptyContent},
        {R"({"kind":"\tnotify","title":"x"})", Refusal::unknownKind},
        {R"({"kind":"PROGRESS","percent":40})", P{State::normal, 40}},
        {R"({"kind":"progress"})", P{State::normal, std::nullopt}},
        {R"({"kind":"progress","state":"DONE","percent":70})", P{State::clear, std::nullopt}},
        {R"({"kind":"progress","state":"busy","percent":50})", P{State::indeterminate, std::nullopt}},
        {R"({"kind":"progress","state":"set","percent":250})", P{State::normal, 100}},
        {R"({"kind":"progress","state":"normal","percent":-3})", P{State::normal, 0}},
        {R"({"kind":"progress","state":"Failed","percent":12})", P{State::error, 12}},
        {R"({"kind":"progress","state":"pause"})", P{State::paused, std::nullopt}},
        {R"({"kind":"progress","state":"remove"})", P{State::clear, std::nullopt}},
        {R"({"kind":"progress","state":"halfway"})", Refusal::unknownKind},
        {R"({"kind":"cwd","path":"file://host/srv/My%20App"})", D{u"/srv/My App"_qs}},
        {R"({"kind":"Directory","path":"/tmp"})", D{u"/tmp"_qs}},
        {R"({"kind":"dir","path":"relative/x"})", Refusal::emptyContent},
        {R"({"kind":"dir","path":"ssh://host/srv"})", Refusal::emptyContent},
        {R"({"kind":"dir"})", Refusal::emptyContent},
        {R"({"kind":"bell"})", Refusal::unknownKind},
    };
    for (const auto& row : cases) {
        const auto result = post(row.body);
        if (const auto* refusal = std::get_if<Refusal>(&row.expected)) {
            EXPECT_EQ(refusalOf(result), *refusal) << row.body.toStdString();
            // A refused row has no signal to look at.
            continue;
        }
        // Fatal, because std::get below would throw on a refusal.
        ASSERT_FALSE(refusalOf(result)) << row.body.toStdString();
        const auto& signal = std::get<TerminalSignal>(result);
        EXPECT_EQ(signal.kind, std::get<TerminalSignal::Kind>(row.expected)) << row.body.toStdString();
        // No row names a worker, so this is the one passed to post() and not something read from
        // the body.
        EXPECT_EQ(signal.workerID, kWorker);
        // Truncated toward zero, not rounded.
        EXPECT_EQ(signal.at, 1'700'000'000'123);
    }
}

TEST(TerminalSignalIngressTest, WorkerAndSession)
{
    // No known worker comes first, before the kind is looked at.
    EXPECT_EQ(refusalOf(post(R"({"kind":"bell"})", std::nullopt)), Refusal::unknownWorker);
    // A valid body is refused just the same, so the missing worker alone is enough.
    EXPECT_EQ(refusalOf(post(R"({"kind":"notify","title":"x"})", std::nullopt)), Refusal::unknownWorker);

    // Meant for bodies that succeed; a refusal would make std::get throw and fail the test.
    const auto session = [](QByteArrayView body) { return std::get<TerminalSignal>(post(body)).sessionID; };
    EXPECT_EQ(session(R"({"kind":"notify","title":"x","session":"work"})"), u"work"_qs);
    // An empty session counts as absent and is replaced by the fallback, like the missing one
    // below.
    EXPECT_EQ(session(R"({"kind":"notify","title":"x","session":""})"), u"fallback"_qs);
    EXPECT_EQ(session(R"({"kind":"notify","title":"x"})"), u"fallback"_qs);

    // Sets the field directly and skips decode, so that the parsing of the id is tested by itself.
    const auto workerOf = [](std::optional<QString> worker) {
        Ingress::Request request;
        request.kind = u"notify"_qs;
        request.worker = std::move(worker);
        return request.workerID();
    };
    // Hex digits are read in either case and give the same id.
    EXPECT_EQ(workerOf(u"6f1c2a3b-4d5e-4f60-8172-93a4b5c6d7e8"_qs), kWorker);
    EXPECT_EQ(workerOf(kWorker.description()), kWorker);
    // The form in braces is not accepted, although the digits are those of kWorker.
    EXPECT_FALSE(workerOf(u"{6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8}"_qs));
    EXPECT_FALSE(workerOf(std::nullopt));
}

TEST(TerminalSignalIngressTest, RefusalStatusCodesAndNames)
{
    // unauthorized comes from neither decode nor signal in the tables above; its status and name
    // are checked here. The names are what a client reads in the "error" member of a reply, so
    // renaming one changes the endpoint's answers.
    const struct {
        Refusal refusal;
        int status;
        QString name;
    } cases[] = {
        {Refusal::unauthorized, 401, u"unauthorized"_qs}, {Refusal::tooLarge, 413, u"tooLarge"_qs},
        {Refusal::malformed, 400, u"malformed"_qs},       {Refusal::unknownKind, 400, u"unknownKind"_qs},
        {Refusal::emptyContent, 400, u"emptyContent"_qs}, {Refusal::unknownWorker, 400, u"unknownWorker"_qs},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(Ingress::statusCode(row.refusal), row.status);
        EXPECT_EQ(rawValue(row.refusal), row.name);
    }
}

} // namespace
} // namespace quillmar::terminal::tests
