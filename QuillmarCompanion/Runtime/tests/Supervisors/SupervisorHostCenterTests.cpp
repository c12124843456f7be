// The supervisor host centre's names, tokens and log reading, its records for a new
// supervisor, and the blob it keeps.

#include "QuillmarCompanion/Runtime/Supervisors/SupervisorHostCenter.h"

#include "QuillmarNetworking/Pairing/SupervisorPairing.h"

#include "protocol/Crypto/SecureRandom.h"

#include "TaskWait.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace quillmar::runtime {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

// A blob as a supervisor prints it, for a payload the reader takes.
QString someBlob()
{
    // The ids and tokens are drawn anew on each call, so a test has to keep the blob it was given
    // and compare with that one.
    SupervisorIdentity identity;
    identity.machineID = QUuid::createUuid();
    identity.machineName = QStringLiteral("Supervisor · box");
    identity.deviceID = DeviceID::random();
    identity.relayToken = QStringLiteral("relay-token");
    identity.pairingToken = SupervisorHostCenter::mintToken();
    // The payload takes a second minted token, separate from the pairing token inside the
    // identity.
    return networking::SupervisorPairing::blob(
        networking::SupervisorPairing::payload(identity, SupervisorHostCenter::mintToken()));
}

TEST(SupervisorHostCenter, ContainerNamesKeepASCIILettersAndDigitsAndAtMost48Characters)
{
    // Letters are lowered and every other character becomes one hyphen, runs of them kept:
    // "Ünïcode!" turns into "-n-code-" after the prefix. An emoji is two UTF-16 units in a QString
    // but still gives a single hyphen, so the replacement goes by code point. The limit of 48
    // covers the name part alone: 60 letters are cut to 48, which with the 20 characters of the
    // prefix makes 68. An empty name leaves the bare prefix.
    const struct {
        QString name;
        QString container;
    } cases[] = {
        {QStringLiteral("My Worker 2"), QStringLiteral("quillmar-supervisor-my-worker-2")},
        {QStringLiteral("Ünïcode!"), QStringLiteral("quillmar-supervisor--n-code-")},
        {QStringLiteral("Δ box 😀"), QStringLiteral("quillmar-supervisor---box--")},
        {QString(60, u'a'), u"quillmar-supervisor-" + QString(48, u'a')},
        {QString(), QStringLiteral("quillmar-supervisor-")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SupervisorHostCenter::containerName(c.name), c.container) << c.name.toStdString();

    const QString token = SupervisorHostCenter::mintToken();
    // 32 bytes in URL-safe Base64 without padding take 43 characters, as 256 bits at 6 bits a
    // character round up from 42.7.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(token).hasMatch()) << token.toStdString();
    EXPECT_NE(token, SupervisorHostCenter::mintToken());
}

TEST(SupervisorHostCenter, TheBlobIsTheFirstArmouredBlockWhenItsBeginLineComesFirst)
{
    const QString blob = someBlob();
    // Used on its own below, to put an end line ahead of whole blobs and to close armour around
    // text that is not a payload.
    const QString end = networking::SupervisorPairing::endMarker.toString();
    // The log lines on both sides are left out, and what comes back equals the printed blob
    // exactly, markers included.
    EXPECT_EQ(SupervisorHostCenter::pairingBlobIn(u"starting\nrelay up\n" + blob + u"\nready\n"), blob);
    // An end line first: no blob, however many whole ones follow.
    EXPECT_EQ(SupervisorHostCenter::pairingBlobIn(end + u'\n' + blob + u'\n' + blob), std::nullopt);
    // A log without markers gives no value rather than an empty string, so "not printed yet" can't
    // be taken for a blob.
    EXPECT_EQ(SupervisorHostCenter::pairingBlobIn(QStringLiteral("nothing yet\n")), std::nullopt);
    // Beyond the most that is read, a blob is not looked for.
    EXPECT_EQ(SupervisorHostCenter::pairingBlobIn(QString(SupervisorHostCenter::kMaximumLogRead, u'x') + u'\n' + blob),
              std::nullopt);
    // Armour around text that is no pairing payload is no blob.
    EXPECT_EQ(SupervisorHostCenter::pairingBlobIn(networking::SupervisorPairing::beginMarker + u"\nnot json\n" + end),
              std::nullopt);
}

// Checks how a log is shortened for a failure message, then the sentences in which such a failure
// is told.
TEST(SupervisorHostCenter, AFailuresTailIsTheLastSixLinesWithoutControlsAndCut)
{
    QStringList lines;
    for (int i = 1; i <= 10; ++i)
        lines.append(u"line " + QString::number(i));
    EXPECT_EQ(SupervisorHostCenter::failureTail(lines.join(u"\n\n")),
              QStringLiteral("line 5\nline 6\nline 7\nline 8\nline 9\nline 10"));
    // The escape, bell and carriage return characters go, but the printable rest of the colour
    // sequence, "[31m", stays. The 400 letters are cut to the limit for one line, which holds for
    // each line and not for the tail as a whole.
    EXPECT_EQ(SupervisorHostCenter::failureTail(u"\x1b[31mred\x07\r\n" + QString(400, u'z')),
              u"[31mred\n" + QString(SupervisorHostCenter::kMaximumTailLine, u'z'));

    using Failure = SupervisorHostCenter::HandoverFailure;
    // An empty detail is spelled out as "(nothing)" so that the sentence still ends sensibly. The
    // extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ((Failure{Failure::Kind::noPairingBlob, {}}.description()),
              QStringLiteral("The supervisor container started but never printed its pairing blob. Its log said: "
                             "(nothing)"));
    EXPECT_EQ((Failure{Failure::Kind::noEngine, {}}.description()),
              QStringLiteral("No container engine on this computer — install Podman or Docker, then try again."));
}

TEST(SupervisorHostCenter, ThePendingSupervisorsRecordsNameItsKeysAndOnlyItsOwnBlobIsCleared)
{
    // The first name gives the container its name; the second is the one shown for the paired peer
    // below.
    const SupervisorHostCenter::Pending pending =
        SupervisorHostCenter::Pending::make(QStringLiteral("Build Bot"), QStringLiteral("Supervisor · Build Bot"), {}, {});
    EXPECT_EQ(pending.containerName, QStringLiteral("quillmar-supervisor-build-bot"));
    // One fixed instant serves both records and later starts the manual clock, so that the start
    // time can be compared exactly.
    const Date now = Date::fromUnixSeconds(1'800'000'000);
    const WorkerAdoptionCenter::Authority authority = pending.authority(now);
    ASSERT_TRUE(authority.supervision.has_value());
    EXPECT_EQ(authority.supervision->machineID, pending.machineID);
    EXPECT_EQ(authority.supervision->deviceID, pending.deviceID.rawValue());
    EXPECT_EQ(authority.supervision->pairingToken, pending.pairingToken);
    EXPECT_EQ(authority.signingPublicKey.size(), 32);
    // Both records are derived from the same pending supervisor and have to agree on its keys. If
    // they differed, the worker's authority and the trusted peer would describe two different
    // supervisors.
    const networking::PairingPeer peer = pending.trustedPeer(now);
    EXPECT_EQ(peer.name, QStringLiteral("Supervisor · Build Bot"));
    EXPECT_EQ(peer.signingKey, authority.signingPublicKey);
    EXPECT_EQ(peer.agreementKey, authority.agreementPublicKey);
    // Nothing has been negotiated with the supervisor at this point, so the record must not claim
    // a suite.
    EXPECT_FALSE(peer.negotiatedSuite.has_value());

    ManualClock clock{now};
    SupervisorHostCenter hosts(process::CommandRunner::live(), clock);
    int changes = 0;
    // Counts notifications, so that the total at the end also shows which calls stayed silent.
    hosts.observe([&] { ++changes; });
    hosts.setPairingBlob(QStringLiteral("blob"), QStringLiteral("quillmar-supervisor-a"));
    // Names a container other than the one the blob came from. One supervisor's stop must not wipe
    // the blob of another that was started since.
    hosts.clearPairingBlob(QStringLiteral("quillmar-supervisor-b"));
    EXPECT_EQ(hosts.blob(), QStringLiteral("blob"));
    EXPECT_EQ(hosts.startedAt(), now);
    hosts.clearPairingBlob(QStringLiteral("quillmar-supervisor-a"));
    EXPECT_EQ(hosts.blob(), std::nullopt);
    // One change for setting the blob and one for the clear that matched; the clear for the other
    // container told nobody.
    EXPECT_EQ(changes, 2);

    // Without an engine nothing is started and nothing is asked.
    const SupervisorHostCenter::LocalStart started = runWithin(
        hosts.startLocalSupervisor(pending, QUrl(QStringLiteral("ws://127.0.0.1:1")), QStringLiteral("token"), {}));
    // std::get throws when the variant holds the other alternative, so the kind is checked first
    // with an assertion that ends the test.
    ASSERT_TRUE(std::holds_alternative<SupervisorHostCenter::HandoverFailure>(started));
    EXPECT_EQ(std::get<SupervisorHostCenter::HandoverFailure>(started).kind,
              SupervisorHostCenter::HandoverFailure::Kind::noEngine);
    // Without an engine nothing is known about the container, so the answer is not "absent", which
    // would claim that it is gone.
    EXPECT_EQ(runWithin(hosts.stopLocalSupervisor(pending.containerName)),
              SupervisorHostCenter::LocalStop::engineUnanswered);
}

// A start that finds no engine known yet has the engines looked for again, and goes on with the
// one found; still none is this computer's lack of an engine.
TEST(SupervisorHostCenter, AStartBeforeTheEnginesAreKnownLooksForThemAgain)
{
    const SupervisorHostCenter::Pending pending =
        SupervisorHostCenter::Pending::make(QStringLiteral("Build Bot"), QStringLiteral("Supervisor"), {}, {});
    // Each round has its own centre, so an engine found in one can't carry over to the other.
    for (const bool found : {false, true}) {
        SCOPED_TRACE(found ? "an engine found" : "none found");
        SupervisorHostCenter hosts(process::CommandRunner::live());
        QTemporaryDir workspaces;
        ASSERT_TRUE(workspaces.isValid());
        hosts.workspacesFolder = workspaces.path();
        // Shared by the two hooks below: detection writes it and the engine hook reads it. It
        // starts empty, so the start sees the engine only if it asks again after detection.
        std::optional<sandbox::ContainerEngineStatus> known;
        int detections = 0;
        hosts.engine = [&] { return known; };
        // The closure is kept by the centre, so its captured references stay usable while the
        // coroutine runs.
        hosts.detectEngines = [&]() -> QCoro::Task<void> {
            ++detections;
            if (found)
                known = sandbox::ContainerEngineStatus{sandbox::ContainerEngine::docker, QStringLiteral("/nonexistent/podman")};
            co_return;
        };
        // With a context on offer, the round that finds an engine gets as far as the build and
        // can't fail for lack of a context instead.
        hosts.buildContext = [&] { return std::optional(workspaces.path()); };
        const SupervisorHostCenter::LocalStart started = runWithin(
            hosts.startLocalSupervisor(pending, QUrl(QStringLiteral("ws://127.0.0.1:1")), QStringLiteral("token"), {}));
        // One look in both rounds: a fruitless detection is not repeated.
        EXPECT_EQ(detections, 1);
        ASSERT_TRUE(std::holds_alternative<SupervisorHostCenter::HandoverFailure>(started));
        // The engine found is the one the image is looked for and built with: a program that
        // is not there can build nothing.
        EXPECT_EQ(std::get<SupervisorHostCenter::HandoverFailure>(started).kind,
                  found ? SupervisorHostCenter::HandoverFailure::Kind::localImageUnavailable
                        : SupervisorHostCenter::HandoverFailure::Kind::noEngine);
    }
}

// A supervisor of this computer whose image is missing has it built from the installed build
// context first, the first build said once; with no context, or a build that fails, nothing is
// run, and the failure says why.
TEST(SupervisorHostCenter, AMissingImageOrOneOfAnotherContextIsBuiltFromTheBuildContextBeforeTheRun)
{
    using Kind = SupervisorHostCenter::HandoverFailure::Kind;
    const QString blob = someBlob();
    const QString rebuilt = SupervisorHostCenter::kRebuildText.toString();
    const QString first = SupervisorHostCenter::kFirstBuildText.toString();
    // Each case gives the state of the image and the context, then what must follow. The current
    // context is always "v2", so the label "v1" or an empty one asks for a rebuild, but only where
    // there is a context to build from. An image without a usable context is run whatever its
    // label.
    const struct {
        const char* what;
        bool present;
        // The context label of the image there.
        QString label;
        bool context;
        int buildStatus;
        // No value means that the start succeeds and returns the blob.
        std::optional<Kind> failure;
        QStringList words;
        QStringList reports;
    } cases[] = {
        {"an image of this context is run at once", true, u"v2"_s, true, 0, std::nullopt, {u"image"_s, u"run"_s}, {}},
        {"an image of another context is built again", true, u"v1"_s, true, 0, std::nullopt,
         {u"image"_s, u"build"_s, u"run"_s}, {rebuilt}},
        {"an image with no context label is built again", true, {}, true, 0, std::nullopt,
         {u"image"_s, u"build"_s, u"run"_s}, {rebuilt}},
        {"a missing image is built, then run", false, {}, true, 0, std::nullopt, {u"image"_s, u"build"_s, u"run"_s}, {first}},
        {"no build context: the image there is run", true, u"v1"_s, false, 0, std::nullopt, {u"image"_s, u"run"_s}, {}},
        {"no build context and no image", false, {}, false, 0, Kind::noLocalBuildContext, {u"image"_s}, {}},
        {"a build that fails", false, {}, true, 1, Kind::localImageUnavailable, {u"image"_s, u"build"_s}, {first}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir workspaces;
        ASSERT_TRUE(workspaces.isValid());
        // Declared before the centre, whose runner refers to it, so that it outlives the runner.
        QList<QStringList> calls;
        SupervisorHostCenter hosts(process::CommandRunner(
            [&](QString, QStringList arguments, double, async::CancellationToken) -> QCoro::Task<process::CommandResult> {
                // Recorded before the answer is chosen, so a command that fails is listed too.
                calls.append(arguments);
                process::CommandResult result;
                const QString word = arguments.value(0);
                if (word == u"image") {
                    result.exitCode = c.present ? 0 : 1;
                    // The label is given only to the inspection that asks for a format, with the
                    // line end a program prints. The reader has to trim it, or "v2" would not
                    // match.
                    if (arguments.contains(u"--format"_s))
                        result.stdout = c.label + u'\n';
                } else if (word == u"build") {
                    result.exitCode = c.buildStatus;
                    result.stderr = u"no base image here"_s;
                } else if (word == u"logs")
                    result.stdout = blob;
                // Other commands, the run among them, get a result left at its defaults, which the
                // start takes as success.
                co_return result;
            }));
        hosts.workspacesFolder = workspaces.path();
        hosts.engine = [] {
            return std::optional(
                sandbox::ContainerEngineStatus{sandbox::ContainerEngine::docker, QStringLiteral("/usr/bin/podman")});
        };
        // The folder is never created: the runner is a fake and the version comes from the hook
        // below, so the path matters only as text in the arguments.
        const QString context = workspaces.path() + u"/context"_s;
        if (c.context)
            hosts.buildContext = [&] { return std::optional(context); };
        hosts.contextVersion = [](QString) -> QCoro::Task<std::optional<QString>> { co_return u"v2"_s; };
        QStringList reports;
        hosts.report = [&](const QString& text) { reports.append(text); };
        const SupervisorHostCenter::Pending pending =
            SupervisorHostCenter::Pending::make(QStringLiteral("Build Bot"), QStringLiteral("Supervisor"), {}, {});
        const SupervisorHostCenter::LocalStart started = runWithin(
            hosts.startLocalSupervisor(pending, QUrl(QStringLiteral("ws://127.0.0.1:1")), QStringLiteral("token"), {}));

        QStringList words;
        for (const QStringList& call : std::as_const(calls)) {
            const QString word = call.value(0);
            // The image may be asked about more than once in a row, for its presence and for its
            // label, so neighbouring repeats count as one step. Commands outside these three, such
            // as the log reading, are passed over.
            if ((word == u"image" || word == u"build" || word == u"run") && (words.isEmpty() || words.last() != word))
                words.append(word);
            if (word == u"build") {
                // Of the context's Dockerfile, labelled with its version, with no network.
                EXPECT_EQ(call.mid(0, 5), (QStringList{u"build"_s, u"-f"_s, context + u"/containers/supervisor/Dockerfile"_s,
                                                      u"-t"_s, u"quillmar/supervisor"_s}));
                EXPECT_TRUE(call.contains(u"io.quillmar.supervisor-context=v2"_s)) << call.join(u' ').toStdString();
                EXPECT_TRUE(call.contains(u"none"_s)) << call.join(u' ').toStdString();
                // The build takes its context folder as the last argument, after the options.
                EXPECT_EQ(call.last(), context);
            }
        }
        // Compares the order as well as the set, so a run ahead of its build fails here.
        EXPECT_EQ(words, c.words);
        EXPECT_EQ(reports, c.reports);
        if (c.failure) {
            ASSERT_TRUE(std::holds_alternative<SupervisorHostCenter::HandoverFailure>(started));
            const auto& failure = std::get<SupervisorHostCenter::HandoverFailure>(started);
            EXPECT_EQ(failure.kind, *c.failure);
            // Only the opening is compared, as what follows depends on the output of the build.
            if (failure.kind == Kind::localImageUnavailable) {
                EXPECT_TRUE(failure.description().startsWith(u"The supervisor image couldn't be built on this computer: "_s))
                    << failure.description().toStdString();
            }
        } else {
            ASSERT_TRUE(std::holds_alternative<QString>(started))
                << std::get<SupervisorHostCenter::HandoverFailure>(started).description().toStdString();
            EXPECT_EQ(std::get<QString>(started), blob);
        }
    }
}

} // namespace
} // namespace quillmar::runtime
