#pragma once
// This computer's public IPv4 address, asked of a what-is-my-address endpoint (a setting):
// a GET answered with the address as a short plain-text body. Every failure is an absent
// address; nothing is thrown, shown or logged. The request carries no credential and, like
// every request of the HTTP client, follows redirects only within the endpoint's origin.

#include "adapters/Cloud/PerformedReply.h"
#include "QuillmarCore/Http/HttpClient.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace quillmar::cloud {

struct PublicAddressLookup {
    // Performs the request instead of the HTTP client (tests); may throw. Must be callable
    // from any task.
    using Performer = std::function<QCoro::Task<PerformedReply>(http::HttpClientRequest)>;

    QUrl endpoint;
    Performer performer;
    std::chrono::milliseconds timeout{std::chrono::seconds(5)};

    // The body is read under this cap; a longer answer is no address.
    static constexpr qsizetype kBodyCap = 64;

    // The address exactly as the endpoint wrote it (leading zeros kept), or none.
    [[nodiscard]] QCoro::Task<std::optional<QString>> currentIPv4() const;
};

} // namespace quillmar::cloud
