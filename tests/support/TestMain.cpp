// Entry point of every test executable: a Qt application object, and a home folder of
// its own so that no test reads or writes the user's real files.
#include "ProcessTree.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include <sys/wait.h>

namespace {

// Whether this process has a child at all, running or ended and not yet reaped, by any of its
// threads: the kernel's answer, which costs far less than reading every process's /proc entry,
// and most test programs end with none. Nothing is reaped (WNOWAIT); __WALL also sees the
// children started with no exit signal.
bool hasChildren()
{
    siginfo_t info{};
    const int result = ::waitid(P_ALL, 0, &info, WEXITED | WSTOPPED | WCONTINUED | WNOHANG | WNOWAIT | __WALL);
    return !(result == -1 && errno == ECHILD);
}

} // namespace

#ifdef QUILLMAR_TEST_GUI
#include <QApplication>
#include <QFontInfo>

namespace {

// The fonts every view test draws with, as Debian installs them.
constexpr const char* kFontFolder = "/usr/share/fonts/truetype/dejavu";
constexpr const char* kFontFiles[] = {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSansMono.ttf",
                                      "DejaVuSansMono-Bold.ttf"};

// A font configuration of the test's own: the generic families (the desktop's "monospace"
// above all) bound to the DejaVu files, whatever the machine prefers.
bool useOwnFonts(const QByteArray& home)
{
    for (const char* name : kFontFiles) {
        const QString path = QString::fromLatin1(kFontFolder) + u'/' + QString::fromLatin1(name);
        if (!QFile::exists(path)) {
            fprintf(stderr, "the font file %s is missing (Debian package fonts-dejavu-core)\n",
                    path.toLocal8Bit().constData());
            return false;
        }
    }
    const QByteArray configuration = home + "/fonts.conf";
    QFile file(QString::fromUtf8(configuration));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n");
    // The system's rendering rules (hinting, antialiasing) as the goldens were drawn with them;
    // the user's own configuration stays out, as the test's home is its own.
    file.write("  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n");
    file.write("  <dir>" + QByteArray(kFontFolder) + "</dir>\n");
    for (const auto& [generic, family] : {std::pair{"sans-serif", "DejaVu Sans"}, std::pair{"monospace", "DejaVu Sans Mono"},
                                          std::pair{"serif", "DejaVu Serif"}, std::pair{"system-ui", "DejaVu Sans"}}) {
        file.write(QByteArray("  <alias binding=\"strong\"><family>") + generic + "</family><prefer><family>" + family
                   + "</family></prefer></alias>\n");
    }
    file.write("</fontconfig>\n");
    file.close();
    qputenv("FONTCONFIG_FILE", configuration);
    qunsetenv("FONTCONFIG_PATH");
    return true;
}

} // namespace
#endif

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/quillmar-test-home-XXXXXX"));
    if (!home.isValid()) {
        fprintf(stderr, "cannot create a temporary home folder\n");
        return 2;
    }
    const QByteArray root = home.path().toUtf8();
    // The run's id, by which scripts/leftovers knows a home a crashed test program left.
    if (const QByteArray run = qgetenv("QUILLMAR_TEST_RUN"); !run.isEmpty()) {
        QFile mark(QString::fromUtf8(root + "/.quillmar-test-run"));
        if (mark.open(QIODevice::WriteOnly))
            mark.write(run + '\n');
    }
    const auto setFolder = [&root](const char* name, const char* sub) {
        const QByteArray path = root + sub;
        QDir().mkpath(QString::fromUtf8(path));
        qputenv(name, path);
    };
    setFolder("HOME", "");
    setFolder("XDG_CONFIG_HOME", "/.config");
    setFolder("XDG_DATA_HOME", "/.local/share");
    setFolder("XDG_CACHE_HOME", "/.cache");
    setFolder("XDG_STATE_HOME", "/.local/state");
    setFolder("XDG_RUNTIME_DIR", "/.runtime");
    // Kept for what a test leaves behind on purpose (the harness's failed goldens).
    const QByteArray outerTemporary = qgetenv("TMPDIR");
    qputenv("QUILLMAR_OUTER_TMPDIR", outerTemporary.isEmpty() ? QByteArray("/tmp") : outerTemporary);
    setFolder("TMPDIR", "/tmp");
    QFile::setPermissions(QString::fromUtf8(root + "/.runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    ::testing::InitGoogleTest(&argc, argv);
#ifdef QUILLMAR_TEST_GUI
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!useOwnFonts(root))
        return 2;
    QApplication app(argc, argv);
    // Every view test draws with one known font, so goldens and sizes hold on any machine.
    const QFont font(QStringLiteral("DejaVu Sans"), 10);
    if (QFontInfo(font).family() != QStringLiteral("DejaVu Sans")) {
        fprintf(stderr, "the font DejaVu Sans is missing (Debian package fonts-dejavu-core)\n");
        return 2;
    }
    QApplication::setFont(font);
#else
    QCoreApplication app(argc, argv);
#endif
    QCoreApplication::setApplicationName(QStringLiteral("QuillmarTests"));
    const int result = RUN_ALL_TESTS();
    // What the tests left running ends with the program, named, before its home goes: left, it
    // would run on under init with its folders removed. Every descendant hangs from a child of
    // this process, so with no child there is nothing to look for.
    const QList<qint64> left = hasChildren() ? quillmar::tests::descendantsOf(QCoreApplication::applicationPid()) : QList<qint64>();
    for (const qint64 pid : left) {
        QFile command(u"/proc/" + QString::number(pid) + u"/cmdline");
        const QByteArray line = command.open(QIODevice::ReadOnly) ? command.readAll().replace('\0', ' ').trimmed() : QByteArray();
        if (line.isEmpty())
            continue;
        fprintf(stderr, "the tests left process %lld running (%s): ended\n", static_cast<long long>(pid), line.constData());
        quillmar::tests::killProcessTree(pid);
    }
    // The home goes by its bytes: a test may leave a file whose name is no UTF-8 (a knowledge
    // page in another encoding), which Qt's removal cannot name and would leave behind.
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(root.toStdString()), ignored);
    home.setAutoRemove(false);
    return result;
}
