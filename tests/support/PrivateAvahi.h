#pragma once
// For tests that publish or browse DNS-SD services. They run under scripts/with-avahi, beside
// an avahi-daemon of its own in a private network namespace, and use Avahi's own programs as
// the independent peer: `avahi-publish` to publish, `avahi-browse -rtp` to look. Where the
// wrapper could not start the daemon (QUILLMAR_AVAHI=unavailable:<reason>) the cases skip;
// started any other way they refuse to run rather than advertise on the real network.
// Header-only.

#include "EventWait.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <utility>

namespace quillmar::tests {

class PrivateAvahiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString avahi = qEnvironmentVariable("QUILLMAR_AVAHI");
        if (avahi.startsWith(QLatin1String("unavailable:")))
            GTEST_SKIP() << "no private avahi-daemon: " << avahi.mid(12).toStdString();
        if (avahi != QLatin1String("available"))
            GTEST_FAIL() << "this test advertises services: run it under scripts/with-avahi";
    }
};

// One service as `avahi-browse -rtp` resolves it.
struct BrowsedService {
    QString name;
    quint16 port = 0;
    // The TXT entries as "key=value" texts, in the order avahi-browse prints them.
    QStringList txt;
};

// avahi-browse's escapes undone: "\032" is the byte 32, "\." a dot.
inline QString unescapeAvahi(const QByteArray& text)
{
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
            out.append(char(text.mid(i + 1, 3).toInt()));
            i += 3;
        } else if (text[i] == '\\' && i + 1 < text.size()) {
            out.append(text[++i]);
        } else {
            out.append(text[i]);
        }
    }
    return QString::fromUtf8(out);
}

// The resolved services of `type` now seen, each once: one run of `avahi-browse -rtp`.
inline QList<BrowsedService> browseWithAvahi(const QString& type)
{
    QProcess browse;
    browse.start(QStringLiteral("avahi-browse"), {QStringLiteral("-rtp"), type});
    if (!browse.waitForFinished(15000)) {
        browse.kill();
        browse.waitForFinished();
        ADD_FAILURE() << "avahi-browse did not end";
        return {};
    }
    QList<BrowsedService> found;
    for (const QByteArray& line : browse.readAllStandardOutput().split('\n')) {
        if (!line.startsWith("=;"))
            continue;
        const QList<QByteArray> fields = line.split(';');
        if (fields.size() < 10)
            continue;
        BrowsedService service{unescapeAvahi(fields[3]), quint16(fields[8].toUInt()), {}};
        if (std::any_of(found.cbegin(), found.cend(), [&](const BrowsedService& seen) { return seen.name == service.name; }))
            continue;
        // The TXT entries are quoted strings separated by blanks; the last field may hold ';'.
        const QByteArray txt = fields.mid(9).join(';');
        for (qsizetype at = txt.indexOf('"'); at >= 0;) {
            const qsizetype end = txt.indexOf('"', at + 1);
            if (end < 0)
                break;
            service.txt.append(unescapeAvahi(txt.mid(at + 1, end - at - 1)));
            at = txt.indexOf('"', end + 1);
        }
        found.append(service);
    }
    return found;
}

// The service named `name` of `type` once avahi-browse sees it in a state `accept` takes,
// within `milliseconds`; none otherwise.
template <typename Accept>
std::optional<BrowsedService> awaitBrowsed(const QString& type, const QString& name, Accept accept, int milliseconds = 15000)
{
    std::optional<BrowsedService> seen;
    waitUntil(
        [&] {
            seen.reset();
            for (const BrowsedService& service : browseWithAvahi(type))
                if (service.name == name && accept(service))
                    seen = service;
            return seen.has_value();
        },
        milliseconds);
    return seen;
}

// A service published by `avahi-publish -s` while the object lives.
class AvahiPublisher {
public:
    AvahiPublisher(const QString& name, const QString& type, quint16 port, const QStringList& txt = {})
    {
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->start(QStringLiteral("avahi-publish"),
                         QStringList{QStringLiteral("-s"), name, type, QString::number(port)} + txt);
        m_established = waitUntil(
            [&] {
                m_output += m_process->readAll();
                return m_output.contains("Established under name") || m_process->state() == QProcess::NotRunning;
            },
            15000) &&
                        m_output.contains("Established under name");
    }
    ~AvahiPublisher() { stop(); }
    AvahiPublisher(const AvahiPublisher&) = delete;
    AvahiPublisher& operator=(const AvahiPublisher&) = delete;

    [[nodiscard]] bool established() const { return m_established; }
    [[nodiscard]] const QByteArray& output() const { return m_output; }

    void stop()
    {
        if (!m_process || m_process->state() == QProcess::NotRunning)
            return;
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished();
        }
    }

private:
    std::unique_ptr<QProcess> m_process;
    QByteArray m_output;
    bool m_established = false;
};

} // namespace quillmar::tests
