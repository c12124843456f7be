#include "SharedAgentVersions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <atomic>
#include <cerrno>
#include <utility>

#include <sys/stat.h>

namespace quillmar::tests {
namespace {

// The program's data folder under its data home, and its versions file there.
constexpr auto kDataFolder = "QuillmarCompanion";
constexpr auto kVersionsFile = "agent-versions.json";
// The most of a versions file read, as much as the program itself reads.
constexpr qint64 kMostBytes = qint64(4) * 1024 * 1024;

std::atomic<int>& coldCount()
{
    static std::atomic<int> count{0};
    return count;
}

QByteArray readWhole(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(kMostBytes) : QByteArray();
}

// The folder made as the program makes its data folder, for the user alone (one open to others
// it would tighten, and say so), its parents as usual.
bool makePrivateFolder(const QString& path)
{
    if (QFileInfo(path).isDir())
        return true;
    QDir().mkpath(QFileInfo(path).absolutePath());
    return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0 || errno == EEXIST;
}

// This test program's home, which holds every folder its tests make, with a slash after it.
QString ownHome()
{
    return QDir::cleanPath(QDir::homePath()) + u'/';
}

// What a start wrote in `written` merged into the shared file: its programs over the shared
// ones, those inside this test program's home left out. The file is written whole beside the
// shared one and renamed over it. Two test programs merging at once may lose one's additions:
// the next start asks that program again and shares it then.
void share(const QByteArray& written, const QString& shared)
{
    const QJsonObject ours = QJsonDocument::fromJson(written).object();
    const QJsonValue format = ours.value(QStringLiteral("format"));
    if (!format.isString())
        return;
    const QJsonObject theirs = QJsonDocument::fromJson(readWhole(shared)).object();
    const QJsonObject before = theirs.value(QStringLiteral("format")) == format
                                   ? theirs.value(QStringLiteral("programs")).toObject()
                                   : QJsonObject();
    QJsonObject programs = before;
    const QString home = ownHome();
    const QJsonObject found = ours.value(QStringLiteral("programs")).toObject();
    for (auto item = found.begin(); item != found.end(); ++item) {
        if (!QDir::cleanPath(item.key()).startsWith(home))
            programs.insert(item.key(), item.value());
    }
    if (programs.isEmpty() || programs == before)
        return;
    QDir().mkpath(QFileInfo(shared).absolutePath());
    QSaveFile file(shared);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("format"), format}, {QStringLiteral("programs"), programs}})
                   .toJson(QJsonDocument::Indented));
    file.commit();
}

} // namespace

QString agentVersionsFileOf(const QProcessEnvironment& environment)
{
    QString dataHome = environment.value(QStringLiteral("XDG_DATA_HOME"));
    if (dataHome.isEmpty() || QDir::isRelativePath(dataHome)) {
        const QString home = environment.value(QStringLiteral("HOME"));
        if (home.isEmpty())
            return {};
        dataHome = home + QStringLiteral("/.local/share");
    }
    dataHome = QDir::cleanPath(dataHome);
    if (!dataHome.startsWith(ownHome()))
        return {};
    return dataHome + u'/' + QLatin1String(kDataFolder) + u'/' + QLatin1String(kVersionsFile);
}

QString sharedAgentVersionsFile()
{
#ifdef QUILLMAR_TEST_SHARED_FOLDER
    return QStringLiteral(QUILLMAR_TEST_SHARED_FOLDER) + u'/' + QLatin1String(kVersionsFile);
#else
    return {};
#endif
}

SharedAgentVersions::SharedAgentVersions(const QProcessEnvironment& environment, QString shared)
    : m_shared(std::move(shared))
{
    if (coldCount() > 0 || m_shared.isEmpty())
        return;
    m_file = agentVersionsFileOf(environment);
    if (m_file.isEmpty())
        return;
    // A home's own file, from an earlier start on it, stays as that start left it.
    if (QFileInfo::exists(m_file)) {
        m_seeded = readWhole(m_file);
        return;
    }
    const QByteArray seed = readWhole(m_shared);
    if (seed.isEmpty() || !makePrivateFolder(QFileInfo(m_file).absolutePath()))
        return;
    QFile file(m_file);
    // Readable by the user alone, as the program writes it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return;
    if (file.write(seed) == seed.size())
        m_seeded = seed;
}

SharedAgentVersions::~SharedAgentVersions()
{
    if (m_file.isEmpty() || coldCount() > 0)
        return;
    const QByteArray written = readWhole(m_file);
    if (!written.isEmpty() && written != m_seeded)
        share(written, m_shared);
}

ColdAgentVersions::ColdAgentVersions()
{
    ++coldCount();
}

ColdAgentVersions::~ColdAgentVersions()
{
    --coldCount();
}

} // namespace quillmar::tests
