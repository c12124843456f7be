#include "protocol/Messages/WorkerCommand.h"

#include "CodingMatchers.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

const WorkerID kWorker(QUuid(QStringLiteral("{6a1f43c2-1d3e-4a55-9b0e-0c1d2e3f4a5b}")));

TEST(WorkerCommand, EveryCaseRoundTripsInItsOneKeyForm)
{
    const std::pair<WorkerCommand::Kind, const char*> cases[] = {
        {WorkerCommand::Kind::status, "status"}, {WorkerCommand::Kind::pause, "pause"},
        {WorkerCommand::Kind::resume, "resume"}, {WorkerCommand::Kind::retry, "retry"},
        {WorkerCommand::Kind::stop, "stop"},     {WorkerCommand::Kind::summarize, "summarize"},
        {WorkerCommand::Kind::why, "why"},
    };
    for (const auto& [kind, name] : cases) {
        const WorkerCommand command(kind, kWorker);
        const QByteArray expected = QByteArray("{\"") + name + "\":{\"_0\":\"6A1F43C2-1D3E-4A55-9B0E-0C1D2E3F4A5B\"}}";
        EXPECT_EQ(encodeJson(command), expected);
        EXPECT_EQ(decodeJson<WorkerCommand>(expected), command) << name;
        EXPECT_EQ(command.caseName(), QString::fromLatin1(name));
    }
}

TEST(WorkerCommand, OtherMembersAreIgnoredButTheCaseKeyMustBeOne)
{
    const auto decoded =
        decodeJson<WorkerCommand>(R"({"stop":{"_0":"6A1F43C2-1D3E-4A55-9B0E-0C1D2E3F4A5B","x":1},"note":true})");
    EXPECT_EQ(decoded, WorkerCommand::stop(kWorker));

    for (const char* text : {R"({})", R"({"note":{"_0":"6A1F43C2-1D3E-4A55-9B0E-0C1D2E3F4A5B"}})",
                             R"({"stop":{"_0":"6A1F43C2-1D3E-4A55-9B0E-0C1D2E3F4A5B"},"pause":{"_0":"6A1F43C2-1D3E-4A55-9B0E-0C1D2E3F4A5B"}})"}) {
        EXPECT_THAT([&] { (void)decodeJson<WorkerCommand>(QByteArray(text)); },
                    ThrowsDecodingError(DecodingErrorKind::typeMismatch,
                                        QStringLiteral("Invalid number of keys found, expected one.")))
            << text;
    }
    EXPECT_THAT([] { (void)decodeJson<WorkerCommand>(QByteArray(R"({"stop":{}})")); },
                ThrowsDecodingError(DecodingErrorKind::keyNotFound));
}

TEST(WorkerCommand, EqualityAndHashTakeTheCaseAndTheWorker)
{
    const WorkerID other(QUuid(QStringLiteral("{00000000-0000-4000-8000-000000000001}")));
    EXPECT_EQ(WorkerCommand::pause(kWorker), WorkerCommand::pause(kWorker));
    EXPECT_NE(WorkerCommand::pause(kWorker), WorkerCommand::resume(kWorker));
    EXPECT_NE(WorkerCommand::pause(kWorker), WorkerCommand::pause(other));
    const QSet<WorkerCommand> set = {WorkerCommand::pause(kWorker), WorkerCommand::pause(kWorker),
                                     WorkerCommand::stop(kWorker)};
    EXPECT_EQ(set.size(), 2);
}

} // namespace
