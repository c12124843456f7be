// The document restyler: its refusals, the renderer's listing and the stamp over real folders,
// and whole re-renders through real Podman, in a worker container that is running and in
// throwaway ones, with a renderer script in an image built here.

#include "QuillmarCompanion/Runtime/Capture/DocumentRestyler.h"

#include "QuillmarCompanion/Runtime/Capabilities/CapabilityHost.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"

#include "adapters/Sandbox/tests/PodmanFixture.h"
#include "adapters/Sandbox/tests/RootFileSystem.h"

#include "DeliverFixture.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "support/RecordingOutboxCentre.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <memory>
#include <mutex>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using quillmar::tests::runWithin;
using sandbox::ContainerEngine;
using sandbox::ContainerEngineStatus;
using sandbox::ContainerRuntimeProvider;

DocumentRenderer resumeRenderer()
{
    return *DocumentRestyler().renderer(u"resume-studio"_s);
}

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QJsonObject jsonObjectAt(const QString& path)
{
    return QJsonDocument::fromJson(contentsOf(path)).object();
}

// The template stamped into the source file at `path`.
QString stampIn(const QString& path)
{
    return jsonObjectAt(path).value(u"metadata"_s).toObject().value(u"template"_s).toString();
}

const QByteArray kSource = R"({"name": "Ada Lovelace", "metadata": {"author": "writer", "template": "classic"}})";

TEST(DocumentRestyler, TheTableHasTheResumeRendererAndNothingElse)
{
    const DocumentRestyler restyler;
    EXPECT_EQ(restyler.renderer(u"resume-studio"_s),
              (DocumentRenderer{u"resume-studio"_s, u"quillmar/agent:resume"_s, u"resume-render"_s, u"resume.json"_s,
                                u"resume.pdf"_s, u"design"_s}));
    for (const std::optional<QString>& other : {std::optional<QString>(), std::optional(u"Resume-Studio"_s),
                                                std::optional(u"resume-studio "_s), std::optional(QString())})
        EXPECT_EQ(restyler.renderer(other), std::nullopt) << other.value_or(u"(none)"_s).toStdString();
    EXPECT_EQ(DocumentRestyler::outboxMount(u"/home/ada/Workspaces/C1/outbox"_s),
              QStringList{u"/home/ada/Workspaces/C1/outbox:/app/outbox"_s});
}

// Without an engine the answer comes before the source is looked for; an engine that cannot
// be asked lists nothing. Nothing is written either way.
TEST(DocumentRestyler, RefusalsComeInOrderAndLeaveTheOutboxAlone)
{
    QTemporaryDir outbox;
    ASSERT_TRUE(outbox.isValid());
    const ContainerRuntimeProvider noProgram(ContainerEngineStatus{ContainerEngine::docker, std::nullopt},
                                             process::CommandRunner::live());
    const QString noEngine =
        u"Quillmar can't reach a container engine on this computer, so it can't re-render your document."_s;
    const QString noSource = u"This case has no resume.json to re-render \u2014 the document it was composed from is "
                             u"what a new design is applied to."_s;
    const QString unasked = u"Quillmar couldn't ask the renderer which designs it has. This computer may still be "
                            u"building the quillmar/agent:resume image."_s;
    const struct {
        const char* label;
        bool source;
        std::optional<ContainerRuntimeProvider> provider;
        std::optional<QString> container;
        QString sentence;
    } cases[] = {
        {"no provider and no source", false, std::nullopt, std::nullopt, noEngine},
        {"no provider", true, std::nullopt, u"writer-box"_s, noEngine},
        {"no source", false, noProgram, u"writer-box"_s, noSource},
        {"an engine that cannot be asked", true, noProgram, u"writer-box"_s, unasked},
        {"nor a throwaway one", true, noProgram, std::nullopt, unasked},
    };
    const QString source = QDir(outbox.path()).filePath(u"resume.json"_s);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QFile::remove(source);
        if (c.source)
            write(source, kSource);
        const RestyleOutcome outcome = runWithin(DocumentRestyler().restyle(u"modern"_s, outbox.path(), resumeRenderer(),
                                                                            c.container, c.provider));
        EXPECT_EQ(outcome, RestyleOutcome::refused(c.sentence));
        EXPECT_EQ(QDir(outbox.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  c.source ? QStringList{u"resume.json"_s} : QStringList());
        if (c.source) {
            EXPECT_EQ(contentsOf(source), kSource);
        }
    }
}

TEST(DocumentRestyler, TheListingKeepsLetterOnlyLinesInOrderWithDuplicates)
{
    const struct {
        const char* label;
        QString listing;
        QStringList names;
    } cases[] = {
        {"breaks, blanks, a heading and a digit", u"classic\r\nmodern\r\n\r\n  minimal  \r\nTemplates:\r\nbold-2"_s,
         {u"classic"_s, u"modern"_s, u"minimal"_s}},
        {"every line break", u"a\vb\fc\u0085d\u2028e\u2029f\rg\nh"_s,
         {u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s, u"f"_s, u"g"_s, u"h"_s}},
        {"tabs trimmed, inner blanks and other spaces not", u"\tbold\t\ntwo words\n\u00a0wide\nsharp\u00a0"_s,
         {u"bold"_s}},
        {"any script's letters, beyond the basic plane too", u"\u00c9l\u00e9gant\n\u30e2\u30c0\u30f3\n\U0001D49C\nx\u0301"_s,
         {u"\u00c9l\u00e9gant"_s, u"\u30e2\u30c0\u30f3"_s, u"\U0001D49C"_s}},
        {"duplicates kept", u"modern\nclassic\nmodern"_s, {u"modern"_s, u"classic"_s, u"modern"_s}},
        {"nothing", QString(), {}},
        {"only breaks and blanks", u"\n\r\n \t \n"_s, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DocumentRestyler::templateNames(c.listing), c.names) << c.label;
}

TEST(DocumentRestyler, TheStampSetsTheTemplateInAnObjectSourceAndLeavesEveryOtherFileAsItWas)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString source = folder.filePath(u"resume.json"_s);

    // Every other member kept, the file's keys sorted.
    write(source, R"({"zeta": [1, 2], "name": "Ada", "metadata": {"theme": "dark", "template": "classic"}, "age": 36})");
    DocumentRestyler::stampTemplate(u"modern"_s, source);
    const QByteArray stamped = contentsOf(source);
    EXPECT_EQ(QJsonDocument::fromJson(stamped).object(),
              QJsonDocument::fromJson(R"({"zeta": [1, 2], "name": "Ada", "age": 36,
                                          "metadata": {"theme": "dark", "template": "modern"}})")
                  .object());
    const qsizetype age = stamped.indexOf("\"age\""), metadata = stamped.indexOf("\"metadata\""),
                    name = stamped.indexOf("\"name\""), zeta = stamped.indexOf("\"zeta\"");
    EXPECT_TRUE(age >= 0 && age < metadata && metadata < name && name < zeta) << stamped.toStdString();
    EXPECT_LT(stamped.indexOf("\"template\""), stamped.indexOf("\"theme\"")) << stamped.toStdString();

    // A "metadata" that is not an object is replaced by one holding only the template.
    write(source, R"({"metadata": "from the worker", "name": "Ada"})");
    DocumentRestyler::stampTemplate(u"minimal"_s, source);
    EXPECT_EQ(jsonObjectAt(source),
              QJsonDocument::fromJson(R"({"metadata": {"template": "minimal"}, "name": "Ada"})").object());

    const struct {
        const char* label;
        QByteArray bytes;
    } untouched[] = {
        {"an array root", R"([{"metadata": {}}])"},
        {"a string root", R"("resume")"},
        {"not JSON", R"({"name": "Ada")"},
        {"empty", ""},
    };
    for (const auto& u : untouched) {
        write(source, u.bytes);
        DocumentRestyler::stampTemplate(u"modern"_s, source);
        EXPECT_EQ(contentsOf(source), u.bytes) << u.label;
    }

    // A link at the source's name is neither read nor written through.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString target = elsewhere.filePath(u"settings.json"_s);
    write(target, kSource);
    ASSERT_TRUE(QFile::remove(source));
    ASSERT_TRUE(QFile::link(target, source));
    DocumentRestyler::stampTemplate(u"modern"_s, source);
    EXPECT_EQ(contentsOf(target), kSource);
    EXPECT_TRUE(QFileInfo(source).isSymLink());

    // A missing source stays missing; no temporary file is left behind by any case.
    ASSERT_TRUE(QFile::remove(source));
    DocumentRestyler::stampTemplate(u"modern"_s, source);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList());
}

// ---------------------------------------------------------------------------------------
// Real Podman: an image holding busybox and a `resume-render` script, built here.

// The renderer inside the image. It lists the image's templates, or those the test put in
// the control folder of a worker container; renders by writing the template and the source
// into the output; fails everything while the control folder holds "fail". The template
// "broken" fails, and "ghost" succeeds without writing anything. "online" writes the box's
// network interfaces and then tries the address and port named in the outbox's "target" file,
// saying "reached" when it answers; "outside" writes into the outbox itself and beside it.
constexpr const char* kRenderScript = R"(#!/bin/sh
[ -f /control/fail ] && exit 1
if [ "$1" = --list-templates ]; then
  if [ -f /control/listing ]; then cat /control/listing; else cat /etc/resume-templates; fi
  exit 0
fi
[ "$#" = 5 ] && [ "$2" = --template ] && [ "$4" = --out ] || exit 2
case "$3" in
  broken) exit 1 ;;
  ghost) exit 0 ;;
  online) { cat /proc/net/dev; wget -q -T 5 -O /dev/null "http://$(cat /app/outbox/target)/" && echo reached; } > "$5"
          exit 0 ;;
  outside) echo planted > /app/outbox/planted; echo planted > "$(dirname "$5")/planted"; echo outside > "$5"; exit 0 ;;
esac
{ echo "$3"; cat "$1"; } > "$5" || exit 1
echo "wrote $5"
)";

// The image's listing: the names classic, modern, minimal, ghost, broken and modern again.
const QByteArray kImageListing =
    "classic\r\nmodern\r\n\r\n  minimal  \r\nTemplates:\r\nbold-2\r\nghost\r\nbroken\r\nmodern\r\nonline\r\noutside\r\n";
const QStringList kImageTemplates{u"classic"_s, u"modern"_s, u"minimal"_s, u"ghost"_s,
                                  u"broken"_s,  u"modern"_s, u"online"_s,  u"outside"_s};

struct EngineCall {
    QStringList arguments;
    double timeout = 0;
};

class PodmanRestylerTest : public quillmar::sandboxtest::PodmanFixture {
protected:
    void SetUp() override
    {
        PodmanFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Named with the fixture's clean-up suffix, so it goes with the fixture's image.
        m_renderImage = m_image + u"-built"_s;
        m_writer = m_run + u"-writer"_s;
        const QString root = m_work.filePath(u"render-root"_s);
        quillmar::sandboxtest::buildRootFileSystem(
            root, {.applets = {u"sh"_s, u"cat"_s, u"sleep"_s, u"wget"_s, u"echo"_s, u"dirname"_s},
                   .programs = {},
                   .folders = {},
                   .files = {{u"/bin/resume-render"_s, QByteArray(kRenderScript)},
                             {u"/etc/resume-templates"_s, kImageListing},
                             {u"/tmp/run"_s, m_run.toUtf8()}}});
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(QFile::setPermissions(root + u"/bin/resume-render"_s,
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                              | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        const QString tarball = m_work.filePath(u"render-root.tar"_s);
        quillmar::sandboxtest::packRootFileSystem(root, tarball);
        if (HasFatalFailure())
            return;
        const auto [code, error] = podman(
            {u"import"_s, u"--change"_s,
             uR"(CMD ["/bin/sh","-c","trap 'exit 0' TERM; while true; do sleep 1; done"])"_s, tarball, m_renderImage},
            60000);
        ASSERT_EQ(code, 0) << error.toStdString();

        ASSERT_TRUE(m_outbox.isValid());
        ASSERT_TRUE(m_control.isValid());
        m_source = QDir(m_outbox.path()).filePath(u"resume.json"_s);
        m_rendered = QDir(m_outbox.path()).filePath(u"resume.pdf"_s);
        write(m_source, kSource);
        m_renderer = resumeRenderer();
        m_renderer.image = m_renderImage;
        m_provider.emplace(ContainerEngineStatus{ContainerEngine::docker, m_podman}, recordingRunner());
    }

    void TearDown() override
    {
        if (m_provider)
            removeThrowaways();
        PodmanFixture::TearDown();
    }

    // The live runner, noting each engine command and its time-out.
    process::CommandRunner recordingRunner()
    {
        return process::CommandRunner(
            [calls = m_calls, lock = m_lock](QString executable, QStringList arguments, double timeout,
                                             process::CommandOptions options,
                                             async::CancellationToken cancellation) -> QCoro::Task<process::CommandResult> {
                {
                    const std::lock_guard guard(*lock);
                    calls->append({arguments, timeout});
                }
                return process::CommandRunner::live().run(std::move(executable), std::move(arguments), timeout,
                                                          std::move(options), std::move(cancellation));
            });
    }

    // The engine commands since the last call, each as its subcommand and, for exec and run,
    // the container's name.
    QList<EngineCall> takeCalls()
    {
        const std::lock_guard guard(*m_lock);
        QList<EngineCall> calls;
        for (const EngineCall& call : std::as_const(*m_calls)) {
            // The background removals of throwaway containers are the provider's.
            const QString verb = call.arguments.value(0);
            if (verb == u"exec"_s || verb == u"run"_s)
                calls.append(call);
        }
        m_calls->clear();
        return calls;
    }

    static QString runName(const EngineCall& call) { return call.arguments.value(call.arguments.indexOf(u"--name"_s) + 1); }

    RestyleOutcome restyle(const QString& templateName, const std::optional<QString>& container)
    {
        return runWithin(DocumentRestyler().restyle(templateName, m_outbox.path(), m_renderer, container, m_provider), 90s);
    }

    // Starts the case's worker container with the outbox where the renderer looks for it.
    void startWriter() { startWriter(m_outbox.path()); }
    void startWriter(const QString& outbox)
    {
        sandbox::ContainerWorkerSpec spec;
        spec.name = m_writer;
        spec.runtime = u"claude"_s;
        spec.image = m_renderImage;
        spec.mounts = {outbox + u":/app/outbox"_s, m_control.path() + u":/control"_s};
        runWithin(m_provider->startWorker(spec, {u"http://127.0.0.1:1"_s, u"t"_s}), 90s);
        takeCalls();
    }

    // Waits, a bounded time, while the provider removes the throwaway containers in the
    // background, then removes whatever is left.
    void removeThrowaways()
    {
        const QStringList list{u"ps"_s, u"--all"_s, u"--quiet"_s, u"--filter"_s, u"name=restyle-"_s};
        for (int i = 0; i < 100; ++i) {
            const auto [code, out] = podmanOutput(list);
            if (code != 0 || out.trimmed().isEmpty())
                return;
            QEventLoop loop;
            QTimer::singleShot(200ms, &loop, [&loop] { loop.quit(); });
            loop.exec();
        }
        const QStringList left = podmanOutput(list).second.split(u'\n', Qt::SkipEmptyParts);
        if (!left.isEmpty())
            podman(QStringList{u"rm"_s, u"--force"_s, u"--time"_s, u"1"_s} + left, 60000);
    }

    QString m_renderImage;
    QTemporaryDir m_outbox;
    QTemporaryDir m_control;
    QString m_source;
    QString m_rendered;
    QString m_writer;
    DocumentRenderer m_renderer;
    std::shared_ptr<QList<EngineCall>> m_calls = std::make_shared<QList<EngineCall>>();
    std::shared_ptr<std::mutex> m_lock = std::make_shared<std::mutex>();
    std::optional<ContainerRuntimeProvider> m_provider;
};

const QRegularExpression kThrowawayName(u"^restyle-[0-9a-f]{8}$"_s);

TEST_F(PodmanRestylerTest, ThrowawayContainersListTheTemplatesAndRenderOverTheMountedOutbox)
{
    EXPECT_EQ(runWithin(DocumentRestyler::listTemplates(m_renderer, std::nullopt, *m_provider), 90s), kImageTemplates);
    QList<EngineCall> calls = takeCalls();
    ASSERT_EQ(calls.size(), 1);
    // The listing gets no mount and no network.
    EXPECT_EQ(calls[0].arguments.mid(calls[0].arguments.size() - 4),
              (QStringList{u"--entrypoint"_s, u"resume-render"_s, m_renderImage, u"--list-templates"_s}));
    EXPECT_FALSE(calls[0].arguments.contains(u"-v"_s));
    EXPECT_FALSE(calls[0].arguments.contains(u"--mount"_s));
    EXPECT_EQ(calls[0].arguments.mid(calls[0].arguments.indexOf(u"--network"_s), 2),
              (QStringList{u"--network"_s, u"none"_s}));
    EXPECT_TRUE(kThrowawayName.match(runName(calls[0])).hasMatch()) << runName(calls[0]).toStdString();

    // Letter case matters; the count counts each listed name as often as it was listed.
    EXPECT_EQ(restyle(u"Classic"_s, std::nullopt),
              RestyleOutcome::refused(u"\u201cClassic\u201d isn't one of the 8 designs this build has."_s));
    EXPECT_EQ(takeCalls().size(), 1);
    EXPECT_EQ(contentsOf(m_source), kSource);

    // A render that exits 0 counts though it wrote nothing.
    EXPECT_EQ(restyle(u"ghost"_s, std::nullopt), RestyleOutcome::rendered(u"ghost"_s, u"Re-rendered in the ghost design."_s));
    EXPECT_FALSE(QFile::exists(m_rendered));
    EXPECT_EQ(stampIn(m_source), u"ghost"_s);
    takeCalls();

    EXPECT_EQ(restyle(u"modern"_s, std::nullopt),
              RestyleOutcome::rendered(u"modern"_s, u"Re-rendered in the modern design."_s));
    calls = takeCalls();
    ASSERT_EQ(calls.size(), 2);
    const QString listing = runName(calls[0]), render = runName(calls[1]);
    EXPECT_TRUE(kThrowawayName.match(render).hasMatch()) << render.toStdString();
    EXPECT_NE(listing, render);
    // The render has no network, sees the outbox read-only and writes into a folder of its own.
    const QStringList rendered = calls[1].arguments;
    const QString folder = rendered.value(rendered.indexOf(u"-v"_s) + 1).section(u':', 0, 0);
    EXPECT_NE(folder, m_outbox.path());
    EXPECT_EQ(rendered.mid(rendered.size() - 12),
              (QStringList{u"-v"_s, folder + u":/app/render"_s, u"--mount"_s,
                           u"type=bind,source="_s + m_outbox.path() + u",target=/app/outbox,readonly"_s,
                           u"--entrypoint"_s, u"resume-render"_s, m_renderImage, u"/app/outbox/resume.json"_s,
                           u"--template"_s, u"modern"_s, u"--out"_s, u"/app/render/resume.pdf"_s}));
    EXPECT_EQ(rendered.mid(rendered.indexOf(u"--network"_s), 2), (QStringList{u"--network"_s, u"none"_s}));
    EXPECT_FALSE(QFileInfo::exists(folder)) << "the render's own folder is left behind";
    // The renderer read the source as it was before the stamp.
    const QByteArray output = contentsOf(m_rendered);
    EXPECT_TRUE(output.startsWith("modern\n{")) << output.toStdString();
    EXPECT_TRUE(output.contains("\"ghost\"")) << output.toStdString();
    QJsonObject expected = QJsonDocument::fromJson(kSource).object();
    expected[u"metadata"_s] = QJsonObject{{u"author"_s, u"writer"_s}, {u"template"_s, u"modern"_s}};
    EXPECT_EQ(jsonObjectAt(m_source), expected);

    // A render that fails leaves the document and its stamp as they were.
    const QByteArray before = contentsOf(m_source);
    EXPECT_EQ(restyle(u"broken"_s, std::nullopt),
              RestyleOutcome::refused(u"The re-render didn't complete, so your document is unchanged."_s));
    EXPECT_EQ(contentsOf(m_source), before);
    EXPECT_EQ(contentsOf(m_rendered), output);

    // A renderer that writes into the outbox cannot (it is read-only there); what it writes
    // beside its output stays in its own folder, and only the output reaches the outbox.
    EXPECT_EQ(restyle(u"outside"_s, std::nullopt),
              RestyleOutcome::rendered(u"outside"_s, u"Re-rendered in the outside design."_s));
    EXPECT_EQ(contentsOf(m_rendered), QByteArray("outside\n"));
    EXPECT_EQ(QDir(m_outbox.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{u"resume.json"_s, u"resume.pdf"_s}));
}

// A throwaway render has no network: it sees its own loopback alone, and a listener on this
// computer's own address counts no connection from it.
TEST_F(PodmanRestylerTest, AThrowawayRenderReachesNoNetwork)
{
    QHostAddress own;
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()) {
            own = address;
            break;
        }
    }
    if (own.isNull())
        GTEST_SKIP() << "this computer has no address but its loopback for a box to try";
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(own, 0)) << listener.errorString().toStdString();
    int connections = 0;
    QObject::connect(&listener, &QTcpServer::newConnection, &listener, [&] {
        while (QTcpSocket* socket = listener.nextPendingConnection()) {
            ++connections;
            socket->deleteLater();
        }
    });
    write(QDir(m_outbox.path()).filePath(u"target"_s), own.toString().toUtf8() + ':' + QByteArray::number(listener.serverPort()));

    EXPECT_EQ(restyle(u"online"_s, std::nullopt),
              RestyleOutcome::rendered(u"online"_s, u"Re-rendered in the online design."_s));
    const QString seen = QString::fromUtf8(contentsOf(m_rendered));
    EXPECT_TRUE(seen.contains(u"lo:"_s)) << seen.toStdString();
    EXPECT_FALSE(seen.contains(u"eth0"_s) || seen.contains(u"tap0"_s)) << seen.toStdString();
    EXPECT_FALSE(seen.contains(u"reached"_s)) << seen.toStdString();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(connections, 0);
}

TEST_F(PodmanRestylerTest, TheRunningWorkerContainerIsAskedFirstAndOnlyAFailedExecFallsBack)
{
    startWriter();
    const QString listing = m_control.filePath(u"listing"_s);

    // Both commands run inside the worker, within the time-out, with the same arguments.
    write(listing, "classic\nmodern\n");
    EXPECT_EQ(restyle(u"classic"_s, m_writer),
              RestyleOutcome::rendered(u"classic"_s, u"Re-rendered in the classic design."_s));
    QList<EngineCall> calls = takeCalls();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].arguments, (QStringList{u"exec"_s, m_writer, u"resume-render"_s, u"--list-templates"_s}));
    EXPECT_EQ(calls[1].arguments,
              (QStringList{u"exec"_s, m_writer, u"resume-render"_s, u"/app/outbox/resume.json"_s, u"--template"_s,
                           u"classic"_s, u"--out"_s, u"/app/outbox/resume.pdf"_s}));
    for (const EngineCall& call : calls)
        EXPECT_EQ(call.timeout, 90.0);
    EXPECT_TRUE(contentsOf(m_rendered).startsWith("classic\n{"));
    EXPECT_EQ(stampIn(m_source), u"classic"_s);

    // An exec that succeeds with nothing to say is the renderer's answer: no throwaway is tried.
    write(listing, "");
    EXPECT_EQ(restyle(u"modern"_s, m_writer),
              RestyleOutcome::refused(u"Quillmar couldn't ask the renderer which designs it has. This computer may "
                                      u"still be building the "_s
                                      + m_renderImage + u" image."_s));
    calls = takeCalls();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].arguments.value(0), u"exec"_s);

    // A failing exec falls back to a throwaway container for each command, each with a name
    // of its own; the throwaway one sees the image's listing.
    write(m_control.filePath(u"fail"_s), "");
    EXPECT_EQ(restyle(u"minimal"_s, m_writer),
              RestyleOutcome::rendered(u"minimal"_s, u"Re-rendered in the minimal design."_s));
    calls = takeCalls();
    QStringList verbs, names;
    for (const EngineCall& call : calls) {
        verbs.append(call.arguments.value(0));
        names.append(call.arguments.value(0) == u"exec"_s ? call.arguments.value(1) : runName(call));
    }
    EXPECT_EQ(verbs, (QStringList{u"exec"_s, u"run"_s, u"exec"_s, u"run"_s}));
    ASSERT_EQ(names.size(), 4);
    EXPECT_EQ(names[0], m_writer);
    EXPECT_TRUE(kThrowawayName.match(names[1]).hasMatch() && kThrowawayName.match(names[3]).hasMatch())
        << names.join(u' ').toStdString();
    EXPECT_NE(names[1], names[3]);
    EXPECT_TRUE(contentsOf(m_rendered).startsWith("minimal\n{"));
    EXPECT_EQ(stampIn(m_source), u"minimal"_s);
}

// The phone's re-render through the composed runtime and its own restyler: the case's worker
// container on Podman renders into the case's outbox, and a throwaway container from the
// renderer's image (the test's image under that name, in the test's own store) stands in
// when the worker's renderer fails.
class ComposedRestyleTest : public PodmanRestylerTest, protected DeliverFixture {
protected:
    ComposedRestyleTest()
    {
        Environment environment = deliverEnvironment();
        environment.outboxCenter = centre;
        runtime = composeRuntime(std::move(environment));
        openStores();
    }

    void SetUp() override
    {
        PodmanRestylerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const auto [code, error] = podman({u"tag"_s, m_renderImage, resumeRenderer().image}, 60000);
        ASSERT_EQ(code, 0) << error.toStdString();
        m_tagged = true;
    }

    void TearDown() override
    {
        if (m_tagged) {
            removeThrowaways();
            podman({u"rmi"_s, u"--force"_s, resumeRenderer().image}, 60000);
        }
        PodmanRestylerTest::TearDown();
    }

    std::optional<QString> rerender(const WorkSessionID& session, const QString& templateName)
    {
        ICaptureDocuments& documents = *runtime->capabilityHost()->ports().capture;
        return runWithin(documents.rerenderCaseDocument(session, templateName, clock.now()), 90s);
    }

    std::shared_ptr<RecordingOutboxCentre> centre = std::make_shared<RecordingOutboxCentre>();
    bool m_tagged = false;
};

TEST_F(ComposedRestyleTest, APhonesRerenderRunsInTheCasesWorkerContainerAndRelistsTheOutboxes)
{
    Worker writer = withMetadata(makeWorker(u"writer"_s), u"solutionID"_s, u"resume-studio"_s);
    writer = withMetadata(withMetadata(writer, u"backend"_s, u"docker:local"_s), u"containerName"_s, m_writer);
    listWorkers({writer});
    runtime->sandbox().setDockerEngine(ContainerEngineStatus{ContainerEngine::docker, m_podman});
    const WorkSession session = sessions->sessionOrCreate(WorkSessionID::random(), u"R\u00e9sum\u00e9 for Ada"_s,
                                                          identity->id, u"resume-studio"_s, {writer.id}, clock.now());
    const QString outbox = *capture().sessionOutboxFolder(session.id);
    ASSERT_TRUE(QDir().mkpath(outbox));
    write(outbox + u"/resume.json"_s, kSource);
    write(m_control.filePath(u"listing"_s), "classic\nmodern\n");
    startWriter(outbox);

    EXPECT_EQ(rerender(session.id, u"modern"_s), u"Re-rendered in the modern design."_s);
    EXPECT_TRUE(contentsOf(outbox + u"/resume.pdf"_s).startsWith("modern\n{"));
    EXPECT_EQ(stampIn(outbox + u"/resume.json"_s), u"modern"_s);
    EXPECT_EQ(centre->refreshes, 1);

    EXPECT_EQ(rerender(session.id, u"bold"_s), u"\u201cbold\u201d isn't one of the 2 designs this build has."_s);
    EXPECT_EQ(stampIn(outbox + u"/resume.json"_s), u"modern"_s);
    EXPECT_EQ(centre->refreshes, 1);

    // The worker's renderer fails: the renderer's own image lists and renders, over the
    // case's outbox mounted into the throwaway container.
    write(m_control.filePath(u"fail"_s), "");
    EXPECT_EQ(rerender(session.id, u"minimal"_s), u"Re-rendered in the minimal design."_s);
    EXPECT_TRUE(contentsOf(outbox + u"/resume.pdf"_s).startsWith("minimal\n{"));
    EXPECT_EQ(stampIn(outbox + u"/resume.json"_s), u"minimal"_s);
    EXPECT_EQ(centre->refreshes, 2);
}

} // namespace
} // namespace quillmar::runtime::tests
