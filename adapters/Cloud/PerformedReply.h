#pragma once
// What a cloud client's request performer hands back in place of the HTTP client's answer:
// tests and other transports stand in for the network with it.

#include <QByteArray>

namespace quillmar::cloud {

struct PerformedReply {
    int status = 0;
    QByteArray body;
};

} // namespace quillmar::cloud
