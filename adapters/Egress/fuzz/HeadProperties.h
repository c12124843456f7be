#pragma once
// What must hold for any head the proxy reads, shared by the seeded mutation test and the
// libFuzzer target: a parsed request names a host and a port of 1 to 65535, and a head
// forwarded upstream holds no proxy line, no stray CR or LF, exactly one Host line and ends
// with one blank line. The answer is the property broken, or empty.

#include "adapters/Egress/EgressProxyWire.h"

#include <QByteArray>
#include <QString>

namespace quillmar::egressproxy::fuzz {

struct HeadReading {
    bool parsed = false;
    bool forwarded = false;
    QString broken;
};

inline HeadReading readHead(const QByteArray& head)
{
    HeadReading reading;
    const QString text = QString::fromUtf8(head);
    (void)wire::proxyToken(text);
    const std::optional<ParsedRequest> request = wire::parseRequest(text);
    if (!request)
        return reading;
    reading.parsed = true;
    if (request->host.isEmpty() || request->port < 1 || request->port > 65535) {
        reading.broken = QStringLiteral("parsed host or port out of range");
        return reading;
    }
    if (request->method == u"CONNECT" || !wire::isWellFormedHead(head))
        return reading;
    const std::optional<QString> forwarded = wire::rewriteHead(text, *request);
    if (!forwarded)
        return reading;
    reading.forwarded = true;
    if (!forwarded->endsWith(u"\r\n\r\n")) {
        reading.broken = QStringLiteral("forwarded head does not end with a blank line");
        return reading;
    }
    const QStringView lines = QStringView(*forwarded).chopped(4);
    if (lines.contains(u"\r\n\r\n")) {
        reading.broken = QStringLiteral("forwarded head holds a second blank line");
        return reading;
    }
    int hosts = 0;
    for (const QStringView line : lines.split(u"\r\n")) {
        if (line.contains(u'\r') || line.contains(u'\n'))
            reading.broken = QStringLiteral("forwarded head holds a stray CR or LF");
        else if (line.startsWith(u"proxy-authorization:", Qt::CaseInsensitive)
                 || line.startsWith(u"proxy-connection:", Qt::CaseInsensitive))
            reading.broken = QStringLiteral("forwarded head holds a proxy line");
        hosts += line.startsWith(u"host:", Qt::CaseInsensitive);
    }
    if (reading.broken.isEmpty() && hosts != 1)
        reading.broken = QStringLiteral("forwarded head holds %1 Host lines").arg(hosts);
    return reading;
}

} // namespace quillmar::egressproxy::fuzz
