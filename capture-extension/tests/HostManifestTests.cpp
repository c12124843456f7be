// The host manifests as `cmake --install` writes them: configured with the extension ids a
// build is given, installed under a prefix chosen at install time, into each browser's folder.

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstring>

namespace quillmar::capturehost::tests {
namespace {

using namespace Qt::StringLiterals;

// A well-formed Chromium id: 32 letters, all from a to p. The failing cases further down are made
// by spoiling this one.
const QString kChromiumID = u"abcdefghijklmnopabcdefghijklmnop"_s;
const QString kFirefoxID = u"capture@quillmar.example"_s;
// Browsers look a host up by file name, so this must be the manifest's own `name` member with
// ".json" added.
const QString kManifestName = u"com.dallowmere.quillmar.capture.json"_s;

// `exitCode` stays -1 when the program didn't start, didn't end in time or crashed, so 0 always
// means a real success.
struct CMakeRun {
    int exitCode = -1;
    QString output;
};

// Runs one CMake command to its end and returns its output with its status, so that callers can
// show or search it.
CMakeRun cmake(const QStringList& arguments)
{
    QProcess process;
    // CMake writes its errors to standard error; merging the channels puts them in `output`, where
    // the failing-id test looks for the variable's name.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(QUILLMAR_CMAKE), arguments);
    const bool ended = process.waitForStarted(10000) && process.waitForFinished(60000);
    EXPECT_TRUE(ended) << arguments.join(u' ').toStdString();
    CMakeRun run;
    run.output = QString::fromUtf8(process.readAll());
    if (ended && process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    return run;
}

// Shared by the configuration and the checks, so both mean the same folder for a browser.
QString hostsFolder(const QTemporaryDir& root, const char* browser)
{
    return root.filePath(u"hosts/"_s + QString::fromLatin1(browser));
}

// Configures the fixture with the ids given (empty: unset) and installs it under "prefix/".
CMakeRun configureAndInstall(const QTemporaryDir& root, const QString& chromium, const QString& firefox)
{
    const QString build = root.filePath(u"build"_s);
    // An id left empty is still passed, as an empty value. The three host folders are redirected
    // below the temporary root, so the install never touches the folders of browsers on this
    // machine.
    const CMakeRun configured = cmake({u"--fresh"_s, u"-S"_s, QStringLiteral(QUILLMAR_MANIFEST_FIXTURE), u"-B"_s, build,
                                       u"-DQUILLMAR_CAPTURE_CHROMIUM_EXTENSION_ID="_s + chromium,
                                       u"-DQUILLMAR_CAPTURE_FIREFOX_EXTENSION_ID="_s + firefox,
                                       u"-DQUILLMAR_CAPTURE_CHROME_HOSTS_DIR="_s + hostsFolder(root, "chrome"),
                                       u"-DQUILLMAR_CAPTURE_CHROMIUM_HOSTS_DIR="_s + hostsFolder(root, "chromium"),
                                       u"-DQUILLMAR_CAPTURE_FIREFOX_HOSTS_DIR="_s + hostsFolder(root, "firefox")});
    // A failed configuration is returned as it is: there is nothing to install, and its message is
    // what the caller wants to see.
    if (configured.exitCode != 0)
        return configured;
    // The prefix is given only now, after configuring, so the path in a manifest has to be worked
    // out at install time.
    return cmake({u"--install"_s, build, u"--prefix"_s, root.filePath(u"prefix"_s)});
}

TEST(HostManifests, eachBrowserWithAnIdGetsAManifestNamingTheInstalledProgram)
{
    const struct {
        const char* name;
        QString chromium;
        QString firefox;
    } table[] = {
        {"both ids", kChromiumID, kFirefoxID},
        {"Chromium only", kChromiumID, {}},
        {"Firefox only", {}, kFirefoxID},
        {"no id", {}, {}},
    };
    for (const auto& c : table) {
        QTemporaryDir root;
        const CMakeRun run = configureAndInstall(root, c.chromium, c.firefox);
        ASSERT_EQ(run.exitCode, 0) << c.name << run.output.toStdString();
        // The path a manifest must name: the prefix chosen at install time followed by
        // `bin/QuillmarCapture`.
        const QString program = root.filePath(u"prefix/bin/QuillmarCapture"_s);
        for (const char* browser : {"chrome", "chromium", "firefox"}) {
            // Chrome and Chromium share one id, so giving it must produce two manifests and
            // leaving it out must produce neither. Firefox depends on its own id alone.
            const bool chromiumFamily = std::strcmp(browser, "firefox") != 0;
            const QString id = chromiumFamily ? c.chromium : c.firefox;
            const QString folder = hostsFolder(root, browser);
            if (id.isEmpty()) {
                // An absent folder lists as empty too, so this holds whether or not the install
                // made the folder.
                EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{}) << c.name << ' ' << browser;
                continue;
            }
            ASSERT_EQ(QDir(folder).entryList(QDir::Files), QStringList{kManifestName}) << c.name << ' ' << browser;
            QFile file(folder + u'/' + kManifestName);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            QJsonParseError error{};
            const QJsonDocument manifest = QJsonDocument::fromJson(file.readAll(), &error);
            ASSERT_EQ(error.error, QJsonParseError::NoError) << c.name << ' ' << browser;
            // Compared as a whole object, so a missing or extra member fails, including the other
            // browser family's permission key.
            QJsonObject expected{
                {u"name"_s, u"com.dallowmere.quillmar.capture"_s},
                {u"description"_s, u"Hands pages captured in the browser to the Quillmar companion"_s},
                {u"path"_s, program},
                {u"type"_s, u"stdio"_s},
            };
            // The two families name the permitted extension differently: Chromium takes a full
            // origin, with its scheme and closing slash, and Firefox the bare id under another
            // key.
            if (chromiumFamily)
                expected.insert(u"allowed_origins"_s, QJsonArray{QString(u"chrome-extension://"_s + id + u'/')});
            else
                expected.insert(u"allowed_extensions"_s, QJsonArray{id});
            EXPECT_EQ(manifest.object(), expected) << c.name << ' ' << browser;
            EXPECT_TRUE(QDir::isAbsolutePath(manifest.object().value(u"path"_s).toString()));
        }
    }
}

TEST(HostManifests, anIdNoBrowserWouldIssueFailsTheConfiguration)
{
    // The second row has 31 letters in place of 32. In the third, the quote would end a JSON
    // string early if it were copied into a manifest.
    const struct {
        const char* name;
        QString chromium;
        QString firefox;
        const char* message;
    } table[] = {
        {"upper case", kChromiumID.toUpper(), {}, "QUILLMAR_CAPTURE_CHROMIUM_EXTENSION_ID"},
        {"too short", kChromiumID.chopped(1), {}, "QUILLMAR_CAPTURE_CHROMIUM_EXTENSION_ID"},
        {"a quote in a Firefox id", {}, u"capture\"@quillmar.example"_s, "QUILLMAR_CAPTURE_FIREFOX_EXTENSION_ID"},
    };
    for (const auto& c : table) {
        QTemporaryDir root;
        const CMakeRun run = configureAndInstall(root, c.chromium, c.firefox);
        EXPECT_NE(run.exitCode, 0) << c.name;
        // A non-zero status alone could come from any CMake trouble; naming the variable ties the
        // failure to the id that was rejected.
        EXPECT_TRUE(run.output.contains(QString::fromLatin1(c.message))) << c.name << run.output.toStdString();
        EXPECT_FALSE(QFileInfo::exists(hostsFolder(root, "chrome"))) << c.name;
    }
}

} // namespace
} // namespace quillmar::capturehost::tests
