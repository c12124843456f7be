#pragma once
// A data home and a config home of the test's own (XDG_DATA_HOME and XDG_CONFIG_HOME inside a
// temporary folder, put back afterwards), with the paths of the capture container in it, and
// small file helpers for the drop folder. Header-only.

#include "QuillmarCore/Capture/CaptureContainer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <sys/stat.h>

namespace quillmar::tests {

class CaptureTestHome {
public:
    CaptureTestHome()
        : m_oldData(qgetenv("XDG_DATA_HOME")), m_oldConfig(qgetenv("XDG_CONFIG_HOME"))
    {
        QDir().mkpath(m_root.path() + u"/data");
        QDir().mkpath(m_root.path() + u"/config");
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_root.path() + u"/data"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_root.path() + u"/config"));
    }
    ~CaptureTestHome()
    {
        qputenv("XDG_DATA_HOME", m_oldData);
        qputenv("XDG_CONFIG_HOME", m_oldConfig);
    }
    CaptureTestHome(const CaptureTestHome&) = delete;
    CaptureTestHome& operator=(const CaptureTestHome&) = delete;

    [[nodiscard]] QString root() const { return m_root.path(); }
    [[nodiscard]] QString container() const
    {
        return m_root.path() + u"/data/" + CaptureContainer::kAppGroupIdentifier;
    }
    [[nodiscard]] QString incoming() const { return container() + u"/Captures/incoming"; }
    [[nodiscard]] QString suite() const { return container() + u"/defaults.ini"; }
    [[nodiscard]] QString inIncoming(const QString& name) const { return incoming() + u'/' + name; }

    // The platform then has no container to give: the data home is a file.
    void removeContainer()
    {
        const QString file = m_root.path() + u"/data-file";
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        qputenv("XDG_DATA_HOME", QFile::encodeName(file));
    }

    // The drop folder's names, sorted.
    [[nodiscard]] QStringList incomingNames() const
    {
        QStringList names = QDir(incoming()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        std::sort(names.begin(), names.end());
        return names;
    }

    void writeIncoming(const QString& name, const QByteArray& bytes) const
    {
        QDir().mkpath(incoming());
        QFile file(inIncoming(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    [[nodiscard]] static QByteArray readAll(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    [[nodiscard]] static int modeOf(const QString& path)
    {
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            return -1;
        return int(info.st_mode & 07777);
    }

private:
    QTemporaryDir m_root;
    QByteArray m_oldData;
    QByteArray m_oldConfig;
};

} // namespace quillmar::tests
