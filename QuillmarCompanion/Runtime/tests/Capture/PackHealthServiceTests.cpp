// The runtime packs' health checks: against real Podman (an image whose doctor prints log text
// around its report and exits non-zero, and one without a doctor) through a logging wrapper,
// over a manual clock and a real health file; and with a scripted runner for the command-line
// checks, the failed runs and the health files that are not to be read.

#include "QuillmarCompanion/Runtime/Capture/PackHealthService.h"

#include "QuillmarCore/Process/ContainerPrivileges.h"
#include "adapters/Sandbox/tests/PodmanFixture.h"
#include "adapters/Sandbox/tests/RootFileSystem.h"

#include "models/Foundation/Clock.h"

#include "QtPrinters.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

// Builds the result of a finished command for the scripted runner; the exit code is 0 unless a
// test gives another.
process::CommandResult printed(const QString& out, qint32 exitCode = 0, const QString& err = {})
{
    process::CommandResult result;
    result.stdout = out;
    result.stderr = err;
    result.exitCode = exitCode;
    return result;
}

RuntimePack packOf(const QString& image, std::optional<QString> memory)
{
    RuntimePack pack;
    pack.id = u"quillmar.docs"_s;
    pack.version = u"1.2.0"_s;
    pack.image = image;
    // Without a memory value the resources stay unset altogether, which is the case where the
    // service falls back to its own limit.
    if (memory)
        pack.resources = RuntimePack::Resources{2, memory, std::nullopt};
    return pack;
}

// A file that cannot be opened gives empty bytes, the same as an empty file. takeCalls() relies on
// this when nothing was logged.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// --- Against Podman

class PackHealthPodmanTest : public sandboxtest::PodmanFixture {
protected:
    void SetUp() override
    {
        PodmanFixture::SetUp();
        // A skip or failed ASSERT in the base SetUp() ends only that function, so it has to be
        // asked for here before Podman is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        // A name of its own, so that importing the doctor image leaves m_image, the one without a
        // doctor, as it was.
        m_doctorImage = m_image + u"-built"_s;
        importDoctorImage("first");
        if (HasFatalFailure())
            return;
        // Each argument list on a line of its own, its arguments apart by a tab.
        m_wrapper = m_work.filePath(u"podman-logged"_s);
        QFile wrapper(m_wrapper);
        ASSERT_TRUE(wrapper.open(QIODevice::WriteOnly));
        // "$*" joins the arguments with the first character of IFS, here a tab, which keeps an
        // argument containing blanks apart from two arguments. IFS is changed in a subshell so
        // that the exec is not affected, and exec lets Podman's own output and exit status reach
        // the service.
        wrapper.write("#!/bin/sh\n(IFS=\"$(printf '\\t')\"; printf '%s\\n' \"$*\") >> '"
                      + m_work.filePath(u"calls.log"_s).toUtf8() + "'\nexec '" + m_podman.toUtf8() + "' \"$@\"\n");
        wrapper.close();
        ASSERT_TRUE(wrapper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The folders of this path are not made here, so the service has to create them when it
        // first saves.
        m_healthFile = m_work.filePath(u"support/Quillmar/PackHealth/health.json"_s);
    }

    // The doctor prints a line before its report and one after it, and exits 3; the marker
    // makes each import's layer its own.
    void importDoctorImage(const QByteArray& marker)
    {
        // The shell fills the pack id, version and digest from the environment as the script runs.
        // The report therefore repeats what the service passed in, and the test can see that the
        // values arrived.
        const QByteArray doctor =
            "#!/bin/sh\n"
            "echo 'doctor: checking models'\n"
            "echo \"{\\\"pack\\\": \\\"$QUILLMAR_PACK_ID\\\", \\\"version\\\": \\\"$QUILLMAR_PACK_VERSION\\\", "
            "\\\"imageDigest\\\": \\\"$QUILLMAR_IMAGE_DIGEST\\\", \\\"status\\\": \\\"degraded\\\", "
            "\\\"notes\\\": [\\\"ocr model missing\\\"]}\"\n"
            "echo 'doctor: done'\n"
            "exit 3\n";
        const QString root = m_work.filePath(u"doctor-root"_s);
        sandboxtest::RootFileSystemContents contents;
        // The script's interpreter and the echo it calls have to be in the image, which holds
        // nothing but what is listed here.
        contents.applets = {u"sh"_s, u"echo"_s};
        contents.files = {{u"/bin/leafmill"_s, doctor}, {u"/tmp/run"_s, m_run.toUtf8() + marker}};
        sandboxtest::buildRootFileSystem(root, contents);
        ASSERT_TRUE(QFile::setPermissions(root + u"/bin/leafmill"_s, QFile::ReadOwner | QFile::ExeOwner
                                                                          | QFile::ReadOther | QFile::ExeOther));
        const QString tarball = m_work.filePath(u"doctor.tar"_s);
        sandboxtest::packRootFileSystem(root, tarball);
        // Importing under a name already in use moves the name to the new image. The second import
        // thus changes the digest while the pack's image name stays the same.
        const auto [code, error] = podman({u"import"_s, tarball, m_doctorImage}, 120000);
        ASSERT_EQ(code, 0) << error.toStdString();
    }

    // Builds a new service over the same clock and health file, which is how a test plays a fresh
    // launch. A verdict holds for 86,400 seconds, a day.
    std::unique_ptr<PackHealthService> service()
    {
        auto made = std::make_unique<PackHealthService>(PackHealthService::Deps{
            .runner = process::CommandRunner::live(), .clock = m_clock, .ttl = 86'400, .runTimeout = 60, .storeURL = m_healthFile});
        // The service calls the logging wrapper, while the fixture's own Podman calls go around it
        // and stay out of the log.
        made->setExecutablePath(m_wrapper);
        return made;
    }

    // Returns the calls since the last time it was asked and deletes the log, so each comparison
    // covers just the latest check. With no log file the list is empty.
    QStringList takeCalls()
    {
        const QString path = m_work.filePath(u"calls.log"_s);
        const QStringList calls = QString::fromUtf8(fileBytes(path)).split(u'\n', Qt::SkipEmptyParts);
        QFile::remove(path);
        return calls;
    }

    // Asks Podman apart from the service, so the expected digest does not come from the code being
    // tested.
    QString digestOf(const QString& image)
    {
        const auto [code, out] = podmanOutput({u"image"_s, u"inspect"_s, u"--format"_s, u"{{.Digest}}"_s, image});
        EXPECT_EQ(code, 0) << out.toStdString();
        return out.trimmed();
    }

    // The expected log line of a doctor run, in the exact order of the arguments. The entry point
    // is replaced by leafmill, so the word after the image is its argument and not a command.
    static QString doctorLine(const QString& memory, const QString& digest, const QString& image)
    {
        return (QStringList{u"run"_s, u"--rm"_s} + process::container_privileges::runFlags()
                + QStringList{u"--memory"_s, memory, u"--entrypoint"_s, u"leafmill"_s, u"-e"_s,
                            u"QUILLMAR_PACK_ID=quillmar.docs"_s, u"-e"_s, u"QUILLMAR_PACK_VERSION=1.2.0"_s, u"-e"_s,
                            u"QUILLMAR_IMAGE_DIGEST="_s + digest, image, u"doctor"_s})
            .join(u'\t');
    }

    // A whole number of seconds since 2001, which a JSON double holds exactly, so the stored time
    // can be compared without a tolerance.
    ManualClock m_clock{Date::fromReferenceSeconds(800'000'000)};
    QString m_doctorImage;
    QString m_wrapper;
    QString m_healthFile;
};

// Follows one image through the life of a verdict: made, reloaded by a second service, reused
// within the day, made again when the day is over, and again when the digest changes. The clock
// and the call log are carried from step to step, so the order matters.
TEST_F(PackHealthPodmanTest, TheReportBetweenTheBracesIsKeptADayPerDigestAndAcrossLaunches)
{
    auto health = service();
    const RuntimePack pack = packOf(m_doctorImage, u"512m"_s);
    const std::optional<PackHealthRecord> first =
        runWithin(health->check(pack, false), std::chrono::seconds(120));
    ASSERT_TRUE(first);
    // Exit status 3 and the log lines around the report do not matter.
    EXPECT_EQ(first->health.status, PackHealth::Status::degraded);
    EXPECT_EQ(first->health.notes, QList<QString>{u"ocr model missing"_s});
    EXPECT_EQ(first->health.pack, u"quillmar.docs"_s);
    const QString digest = digestOf(m_doctorImage);
    ASSERT_TRUE(digest.startsWith(u"sha256:"_s)) << digest.toStdString();
    EXPECT_EQ(first->imageDigest, digest);
    EXPECT_EQ(first->health.imageDigest, std::optional(digest));
    EXPECT_EQ(first->checkedAt, m_clock.now());
    const QString inspect = (QStringList{u"image"_s, u"inspect"_s, m_doctorImage}).join(u'\t');
    // The digest is looked up first because the doctor's command line has to carry it.
    EXPECT_EQ(takeCalls(), (QStringList{inspect, doctorLine(u"512m"_s, digest, m_doctorImage)}));

    // The file holds the record with its time as seconds since 2001, read again by the next
    // launch's service.
    const QJsonObject stored = QJsonDocument::fromJson(fileBytes(m_healthFile)).object();
    EXPECT_EQ(stored.keys(), QStringList{m_doctorImage});
    EXPECT_EQ(stored.value(m_doctorImage)[u"checkedAt"].toDouble(), 800'000'000.0);
    EXPECT_EQ(stored.value(m_doctorImage)[u"imageDigest"].toString(), digest);
    // The new service is built before the old one is destroyed by the assignment, so the record
    // has to be on disk by the end of check() and not only when a service shuts down.
    health = service();
    ASSERT_EQ(health->memo().size(), 1);
    EXPECT_EQ(health->memo().value(m_doctorImage), *first);

    // Valid strictly under a day: at 86 399 s the digest is read and the verdict given back.
    m_clock.advanceSeconds(86'399);
    EXPECT_EQ(runWithin(health->check(pack, false), std::chrono::seconds(120)), first);
    EXPECT_EQ(takeCalls(), QStringList{inspect});
    // The age is now exactly 86,400 seconds, which no longer counts as under a day, so the doctor
    // runs again.
    m_clock.advanceSeconds(1);
    const std::optional<PackHealthRecord> second = runWithin(health->check(pack, false), std::chrono::seconds(120));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->checkedAt, m_clock.now());
    EXPECT_EQ(takeCalls(), (QStringList{inspect, doctorLine(u"512m"_s, digest, m_doctorImage)}));

    // The image made again under the same name has another digest: checked again at once.
    importDoctorImage("second");
    // An ASSERT inside the import returns from that function alone, so its failure is picked up
    // here.
    ASSERT_FALSE(HasFatalFailure());
    const QString rebuilt = digestOf(m_doctorImage);
    // With an equal digest the rest would say nothing about rebuilt images.
    ASSERT_NE(rebuilt, digest);
    const std::optional<PackHealthRecord> third = runWithin(health->check(pack, false), std::chrono::seconds(120));
    ASSERT_TRUE(third);
    EXPECT_EQ(third->imageDigest, rebuilt);
    EXPECT_EQ(takeCalls(), (QStringList{inspect, doctorLine(u"512m"_s, rebuilt, m_doctorImage)}));
}

// The container starts under Podman but has no leafmill to run. That counts as an answer about the
// image, so an unknown verdict with the rebuild note is kept, unlike a run that never started or
// was cut off.
TEST_F(PackHealthPodmanTest, AnImageWithoutADoctorIsRememberedAsPredatingTheChecks)
{
    auto health = service();
    const std::optional<PackHealthRecord> record =
        runWithin(health->check(packOf(m_image, std::nullopt), false), std::chrono::seconds(120));
    ASSERT_TRUE(record);
    const QString digest = digestOf(m_image);
    EXPECT_EQ(record->health, PackHealth::unknown(u"quillmar.docs"_s, u"1.2.0"_s, digest,
                                                  PackHealthService::kRebuildNote.toString()));
    // No memory in the pack: the default limit.
    EXPECT_EQ(takeCalls(), (QStringList{(QStringList{u"image"_s, u"inspect"_s, m_image}).join(u'\t'),
                                        doctorLine(u"8g"_s, digest, m_image)}));
    EXPECT_EQ(health->memo().value(m_image), *record);
}

// --- A scripted runner

struct ScriptedRun {
    // An unset answer, here or for the doctor, makes the runner throw as if the command could not
    // start. A default ScriptedRun therefore suits services that only load the health file.
    std::optional<process::CommandResult> inspect;
    std::optional<process::CommandResult> doctor;
    // How long the doctor takes, in milliseconds.
    int doctorMs = 0;
};

class ScriptedHealthTest : public ::testing::Test {
protected:
    // Builds a service whose commands are answered from the given script and noted in calls. The
    // script is captured by copy because the runner is used after this function has returned.
    std::unique_ptr<PackHealthService> service(ScriptedRun run, double runTimeout = 60)
    {
        auto made = std::make_unique<PackHealthService>(PackHealthService::Deps{
            .runner = process::CommandRunner(
                [this, run](QString executable, QStringList arguments, double timeout,
                            async::CancellationToken) -> QCoro::Task<process::CommandResult> {
                    // The time-out in seconds is put at the end, as in "@20" for the digest
                    // lookup, so tests can check it along with the arguments.
                    calls.append(executable + u' ' + arguments.join(u' ') + u" @" + QString::number(timeout));
                    // The first argument tells the two commands apart: "image" for the digest
                    // lookup, "run" for the doctor.
                    const bool inspect = arguments.first() == u"image";
                    if (!inspect && run.doctorMs > 0)
                        co_await QCoro::sleepFor(std::chrono::milliseconds(run.doctorMs));
                    // The runner does not enforce the time-out itself. After the delay it hands
                    // back its scripted answer, whatever limit it was given.
                    const std::optional<process::CommandResult>& answer = inspect ? run.inspect : run.doctor;
                    if (!answer)
                        throw std::runtime_error("could not start");
                    co_return *answer;
                }),
            .clock = clock,
            .runTimeout = runTimeout,
            .storeURL = store,
        });
        made->setExecutablePath(u"/usr/bin/podman"_s);
        return made;
    }

    QTemporaryDir folder;
    // Uses the folder declared above it. Members are initialised in the order of their
    // declaration, so the two must not be swapped.
    QString store = folder.filePath(u"Quillmar/PackHealth/health.json"_s);
    ManualClock clock;
    QStringList calls;
    // Has the form of a SHA-256 digest: the prefix and 64 hexadecimal digits.
    const QString digest = u"sha256:"_s + QString(64, u'a');
};

// In each of these cases check() gives no record, which differs from a record whose status is
// unknown: nothing is remembered, and nothing stands in the way of the next check.
TEST_F(ScriptedHealthTest, ReportsNoToolRefusedValuesAndFailedRuns)
{
    const process::CommandResult inspected = printed(u"[{\"Id\": \""_s + digest + u"\"}]"_s);
    const process::CommandResult report = printed(u"{\"status\": \"healthy\"}"_s);
    {
        auto health = service({.inspect = inspected, .doctor = report, .doctorMs = 0});
        // Without a tool path the check ends before any command, which the empty call list
        // confirms.
        health->setExecutablePath(std::nullopt);
        EXPECT_EQ(runWithin(health->check(packOf(u"quillmar/agent:docs"_s, std::nullopt), false)), std::nullopt);
        EXPECT_TRUE(calls.isEmpty());
    }
    // Pack values that would be options or more than one argument never reach the tool.
    for (const auto& [image, memory] : {std::pair{u"--privileged"_s, std::optional<QString>()},
                                        std::pair{u"quillmar/agent:docs -v /:/host"_s, std::optional<QString>()},
                                        std::pair{u"quillmar/agent:docs"_s, std::optional(u"8g --privileged"_s)}}) {
        // The script would answer "healthy" if it were asked, so an empty result can only mean
        // that the values were refused beforehand.
        auto health = service({.inspect = inspected, .doctor = report, .doctorMs = 0});
        EXPECT_EQ(runWithin(health->check(packOf(image, memory), false)), std::nullopt) << image.toStdString();
        // The digest lookup refuses a bad image name on its own. The row with a memory value is
        // left out because its image name is fine, so a lookup would run and fill the call list.
        if (!memory) {
            EXPECT_TRUE(runWithin(health->imageDigest(u"/usr/bin/podman"_s, image)).isEmpty());
        }
        EXPECT_TRUE(calls.isEmpty());
    }
    // A doctor that cannot start and one cut at its time-out leave nothing behind.
    for (const ScriptedRun& run :
         {ScriptedRun{.inspect = inspected, .doctor = std::nullopt, .doctorMs = 0},
          ScriptedRun{.inspect = inspected, .doctor = printed(u"{\"status\""_s, 15), .doctorMs = 300}}) {
        // The limit is 0.1 seconds and the slow doctor takes 300 milliseconds, so its half-printed
        // report comes after the time is up.
        auto health = service(run, 0.1);
        EXPECT_EQ(runWithin(health->check(packOf(u"quillmar/agent:docs"_s, std::nullopt), false)), std::nullopt);
        EXPECT_TRUE(health->memo().isEmpty());
        // The file is checked beside the memo, since an unknown verdict written to it would be
        // read back by the next service.
        EXPECT_FALSE(QFileInfo::exists(store));
    }
}

// The report is whatever stands between the braces, and exit code 1 does not spoil it. Text
// without braces, with the closing one first, or with no closing one gives an unknown verdict,
// while the log words around a whole report are dropped.
TEST_F(ScriptedHealthTest, TheReportTextAndTheDigestPair)
{
    struct Case {
        QString stdout;
        PackHealth::Status status;
    };
    for (const Case& given : {Case{u"no report at all"_s, PackHealth::Status::unknown},
                              Case{u"} backwards {"_s, PackHealth::Status::unknown},
                              Case{u"{\"status\": "_s, PackHealth::Status::unknown},
                              Case{u"log {\"status\": \"unhealthy\", \"notes\": [\"a\"]} tail"_s,
                                   PackHealth::Status::unhealthy}}) {
        calls.clear();
        // The cases share one image name and a clock that stands still, so a stored verdict from
        // the case before would be loaded and could be given back without running the doctor.
        QFile::remove(store);
        // The digest lookup finds none: the doctor runs without the digest pair.
        auto health = service({.inspect = printed(u"[]"_s, 0, u"no digest"_s),
                               .doctor = printed(given.stdout, 1),
                               .doctorMs = 0});
        const std::optional<PackHealthRecord> record =
            runWithin(health->check(packOf(u"quillmar/agent:docs"_s, u"2g"_s), false));
        ASSERT_TRUE(record) << given.stdout.toStdString();
        EXPECT_EQ(record->health.status, given.status) << given.stdout.toStdString();
        // The record holds an empty digest when the lookup finds none, while the health value
        // inside it has no digest at all, as the comparison with std::nullopt further down shows.
        EXPECT_EQ(record->imageDigest, QString());
        // The privilege flags are written out here, whereas doctorLine() takes them from
        // runFlags(), so a change to that list shows up in this comparison. The lookup has a limit
        // of 20 seconds; the doctor gets the 60 passed as runTimeout.
        EXPECT_EQ(calls, (QStringList{u"/usr/bin/podman image inspect quillmar/agent:docs @20"_s,
                                      u"/usr/bin/podman run --rm --cap-drop ALL --cap-add CHOWN --cap-add DAC_OVERRIDE "
                                      u"--cap-add FOWNER --cap-add FSETID --cap-add SETUID --cap-add SETGID "
                                      u"--security-opt no-new-privileges --memory 2g --entrypoint leafmill -e "
                                      u"QUILLMAR_PACK_ID=quillmar.docs -e QUILLMAR_PACK_VERSION=1.2.0 "
                                      u"quillmar/agent:docs doctor @60"_s}));
        if (given.status == PackHealth::Status::unknown) {
            EXPECT_EQ(record->health, PackHealth::unknown(u"quillmar.docs"_s, u"1.2.0"_s, std::nullopt,
                                                          PackHealthService::kRebuildNote.toString()));
        }
    }
    // The cut goes from the first opening brace to the last closing one, so nested objects stay
    // whole, and a stray brace in later log text would be included.
    EXPECT_EQ(PackHealthService::reportText(u"a{b}c}d"_s), std::optional(u"{b}c}"_s));
}

TEST_F(ScriptedHealthTest, HealthFilesThatAreNotReadGiveAnEmptyMemoUntilACheckReplacesThem)
{
    PackHealthRecord record;
    record.health.status = PackHealth::Status::healthy;
    record.checkedAt = clock.now();
    record.imageDigest = digest;
    // Encoded from a real record, so that the refusals below are due to how the file is stored and
    // not to its content.
    const QByteArray valid = encodeJson(QMap<QString, PackHealthRecord>{{u"quillmar/agent:docs"_s, record}},
                                        DateForm::platformDefault);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(store).path()));
    const QString elsewhere = folder.filePath(u"elsewhere.json"_s);
    {
        QFile file(elsewhere);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(valid);
    }
    // The same file, read whole, is remembered.
    ASSERT_TRUE(QFile::copy(elsewhere, store));
    // Shows that these bytes are accepted under normal conditions. Without this, the empty memos
    // below could just as well come from a badly built file.
    EXPECT_EQ(service(ScriptedRun())->memo().value(u"quillmar/agent:docs"_s), record);
    // QFile::copy and QFile::link do not replace an existing file, so the path is cleared before
    // each new variant.
    ASSERT_TRUE(QFile::remove(store));

    // The 2,097,152 blanks go in before the closing brace, where JSON allows them. The file stays
    // valid and can only be refused for its size.
    const QByteArray padded = valid.left(valid.size() - 1) + QByteArray(2 * 1'048'576, ' ') + '}';
    for (const auto& [name, bytes] : {std::pair{"not JSON", QByteArray("health: fine")},
                                      std::pair{"2 MiB", padded}, std::pair{"a link", QByteArray()}}) {
        QFile::remove(store);
        // Empty bytes mark the link case. The link points at the valid file, so being a link is
        // the only reason left to refuse it.
        if (bytes.isEmpty()) {
            ASSERT_TRUE(QFile::link(elsewhere, store));
        } else {
            QFile file(store);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        EXPECT_TRUE(service(ScriptedRun())->memo().isEmpty()) << name;
    }

    // The file that does not decode stays for inspection until a check writes a new one.
    QFile::remove(store);
    {
        QFile file(store);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("health: fine");
    }
    auto health = service({.inspect = printed(digest), .doctor = printed(u"{\"status\": \"healthy\"}"_s), .doctorMs = 0});
    // Building a service over a file it cannot decode neither deletes nor rewrites it.
    EXPECT_EQ(fileBytes(store), QByteArray("health: fine"));
    ASSERT_TRUE(runWithin(health->check(packOf(u"quillmar/agent:docs"_s, std::nullopt), false)));
    // Read through another new service, so the verdict has to come from the file that the check
    // wrote and not from the first service's memory.
    EXPECT_EQ(service(ScriptedRun())->memo().value(u"quillmar/agent:docs"_s).health.status, PackHealth::Status::healthy);
}

} // namespace
} // namespace quillmar::runtime::tests
