// Terminal signals: known kinds, kinds and states from a newer peer, and strict members.

#include "protocol/Messages/TerminalSignal.h"

#include "CodingMatchers.h"
#include "QtPrinters.h"
#include "RecordChecks.h"
#include "TestText.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

using Signal = TerminalSignal;

QByteArray signalWithKind(const char* kind)
{
    return QByteArray("{\"at\":1700000000000,\"kind\":") + kind + ",\"sessionID\":\"main\",\"workerID\":\""
         + uuidText(sampleUuid(1)).toLatin1() + "\"}";
}

Signal::Kind kindOf(const char* kind)
{
    return decodeJson<Signal>(signalWithKind(kind)).kind;
}

TEST(TerminalSignal, KindsReadAsTheirCases)
{
    struct Case {
        const char* json;
        Signal::Kind expected;
    };
    const Case cases[] = {
        {R"({"notification":{"title":"Done","body":"Build passed"}})", Signal::Notification{q("Done"), q("Build passed")}},
        {R"({"progress":{"state":"normal","percent":40}})", Signal::Progress{Signal::ProgressState::normal, quint8(40)}},
        {R"({"progress":{"state":"normal","percent":250}})", Signal::Progress{Signal::ProgressState::normal, quint8(250)}},
        {R"({"progress":{"state":"normal","percent":null}})", Signal::Progress{Signal::ProgressState::normal, std::nullopt}},
        {R"({"progress":{"state":"busy"}})", Signal::Progress{Signal::ProgressState::unsupported, std::nullopt}},
        {R"({"progress":{"state":"Paused"}})", Signal::Progress{Signal::ProgressState::unsupported, std::nullopt}},
        {R"({"workingDirectory":"/work/app"})", Signal::WorkingDirectory{q("/work/app")}},
        {R"({"bell":{}})", Signal::Unsupported{q("bell")}},
        {R"({})", Signal::Unsupported{q("")}},
        {R"({"Progress":{"state":"normal"}})", Signal::Unsupported{q("Progress")}},
        {R"({"progress":{"state":"clear"},"bell":{}})", Signal::Progress{Signal::ProgressState::clear, std::nullopt}},
        {R"({"unsupported":"chime"})", Signal::Unsupported{q("chime")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(kindOf(c.json), c.expected);
    }
}

TEST(TerminalSignal, BadMembersFailTheSignal)
{
    const char* kinds[] = {
        R"("bell")", "3", "null",
        R"({"progress":{"state":"normal","percent":256}})",
        R"({"progress":{"state":"normal","percent":-1}})",
        R"({"progress":{"state":"normal","percent":2.5}})",
        R"({"progress":{"percent":5}})",
        R"({"workingDirectory":{"path":"/x"}})",
        R"({"notification":{"title":"t"}})",
    };
    for (const char* kind : kinds) {
        SCOPED_TRACE(kind);
        EXPECT_THROW((void)decodeJson<Signal>(signalWithKind(kind)), DecodingError);
    }
    const QByteArray good = signalWithKind(R"({"bell":{}})");
    EXPECT_THAT([&] { (void)decodeJson<Signal>(withMember(good, "at", nullptr)); }, ThrowsDecodingError(DecodingErrorKind::keyNotFound));
    EXPECT_THAT([&] { (void)decodeJson<Signal>(withMember(good, "at", "\"1\"")); }, ThrowsDecodingError(DecodingErrorKind::typeMismatch));
}

TEST(TerminalSignal, WrittenForms)
{
    Signal signal{WorkerID(sampleUuid(1)), Signal::defaultSessionID.toString(),
                  Signal::Progress{Signal::ProgressState::normal, quint8(40)}, 1'700'000'000'000};
    EXPECT_EQ(encodeJson(signal), signalWithKind(R"({"progress":{"percent":40,"state":"normal"}})"));
    signal.kind = Signal::WorkingDirectory{q("/a/b")};
    EXPECT_EQ(encodeJson(signal), signalWithKind(R"({"workingDirectory":"/a/b"})"));

    // A kind from a newer peer goes out as "unsupported" and stays so.
    const Signal bell = decodeJson<Signal>(signalWithKind(R"({"bell":{"x":1}})"));
    const QByteArray once = encodeJson(bell);
    EXPECT_EQ(once, signalWithKind(R"({"unsupported":"bell"})"));
    EXPECT_EQ(encodeJson(decodeJson<Signal>(once)), once);

    // An unknown state equals "unsupported" and writes as it.
    EXPECT_EQ(kindOf(R"({"progress":{"state":"busy"}})"), kindOf(R"({"progress":{"state":"unsupported"}})"));
    signal.kind = kindOf(R"({"progress":{"state":"busy"}})");
    EXPECT_TRUE(encodeJson(signal).contains("\"state\":\"unsupported\""));
}

TEST(TerminalSignal, EqualityAndHash)
{
    const Signal sample{WorkerID(sampleUuid(1)), q("main"), Signal::Notification{q("Caf\u00e9"), q("ready")}, 5};
    checkFieldChanges<Signal>(sample, {
        {"workerID", [](Signal& s) { s.workerID = WorkerID(sampleUuid(2)); }},
        {"sessionID", [](Signal& s) { s.sessionID = q("shell-2"); }},
        {"kind", [](Signal& s) { s.kind = Signal::Unsupported{q("Caf\u00e9")}; }},
        {"kind payload", [](Signal& s) { s.kind = Signal::Notification{q("Caf\u00e9"), q("ready!")}; }},
        {"at", [](Signal& s) { s.at = 6; }},
    });
    Signal decomposed = sample;
    decomposed.kind = Signal::Notification{q("Cafe\u0301"), q("ready")};
    EXPECT_EQ(decomposed, sample);
    EXPECT_EQ(qHash(decomposed), qHash(sample));

    const Signal::Kind none = Signal::Progress{Signal::ProgressState::normal, std::nullopt};
    const Signal::Kind zero = Signal::Progress{Signal::ProgressState::normal, quint8(0)};
    EXPECT_NE(none, zero);
    EXPECT_NE(hashing::Hasher<Signal::Kind>::hash(none, 0), hashing::Hasher<Signal::Kind>::hash(zero, 0));
}

} // namespace
