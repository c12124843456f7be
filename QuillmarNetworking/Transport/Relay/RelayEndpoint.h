#pragma once
// The relay service's address as the user types it, turned into the WebSocket base URL the
// relay and worker channel clients build their rooms on, and into the URL of the relay's
// health endpoint with a probe of it. Pure functions; nothing is cached.

#include "models/Foundation/Clock.h"

#include <QString>
#include <QUrl>
#include <qcorotask.h>

#include <chrono>
#include <optional>

namespace quillmar::relay {

namespace RelayEndpoint {

// wss/https → wss, ws/http → ws, everything else kept; none without a scheme we know or a host.
[[nodiscard]] std::optional<QUrl> webSocketURL(const QUrl& url);
// The trimmed text parsed and mapped as above; none for empty text or a bare host name.
[[nodiscard]] std::optional<QUrl> normalize(const QString& text);
[[nodiscard]] std::optional<QString> normalizedString(const QString& text);

} // namespace RelayEndpoint

namespace RelayHealth {

struct Result {
    enum class Kind { ok, badStatus, unreachable, invalidURL };
    Kind kind = Kind::invalidURL;
    // For badStatus.
    int status = 0;
    // For unreachable.
    QString reason;

    [[nodiscard]] static Result ok() { return {Kind::ok, 0, {}}; }
    [[nodiscard]] static Result badStatus(int status) { return {Kind::badStatus, status, {}}; }
    [[nodiscard]] static Result unreachable(QString reason) { return {Kind::unreachable, 0, std::move(reason)}; }
    [[nodiscard]] static Result invalidURL() { return {Kind::invalidURL, 0, {}}; }
    bool operator==(const Result&) const = default;
};

inline constexpr std::chrono::seconds kDefaultTimeout{5};

// https or http to the same host and port with the path "/health" and no query or fragment.
[[nodiscard]] std::optional<QUrl> healthURL(const QString& text);
// One GET of the health URL; never throws. The time-out is an inactivity limit on `clock`.
[[nodiscard]] QCoro::Task<Result> check(QString text, std::chrono::milliseconds timeout = kDefaultTimeout,
                                        const Clock& clock = SystemClock::shared());

} // namespace RelayHealth

} // namespace quillmar::relay
