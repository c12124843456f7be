#pragma once
// The client of lume, the local virtual-machine service ("lume serve", JSON over HTTP on a
// loopback port): lists machines, pulls an image, creates, runs, stops and deletes a machine,
// reads one machine, waits until one runs, and probes whether the service answers.
//
// A plain value holding only its base URL and an optional performer; it keeps no state, so
// copies may be used from any number of tasks at once. Each operation copies what it needs
// before it first suspends. Requests go through the HTTP client layer unless a performer is
// given (tests and other transports give one); it must be callable from any thread.
//
// A machine name always travels as one percent-encoded path segment, and an empty name, "."
// or ".." is refused before anything is sent. An endpoint that is not an http(s) URL fails
// with `HttpClientError::invalidURL()`, also before anything is sent.

#include "adapters/ComputerUse/LumeError.h"
#include "adapters/ComputerUse/VMDescriptor.h"

#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/Http/HttpClient.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Foundation/Clock.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <qcorotask.h>

#include <chrono>
#include <functional>

namespace quillmar::computeruse {

// What a performer hands back: the HTTP status and headers, and the body.
struct LumeReply {
    int status = 0;
    QList<http::HttpHeader> headers;
    QByteArray body;
};

struct LumeClient {
    // Sends a finished request; throws the transport's own errors.
    using Performer = std::function<QCoro::Task<LumeReply>(http::HttpClientRequest request)>;

    // Every request but the probe gives up after this long without data moving.
    static constexpr std::chrono::seconds kRequestTimeout{60};

    // The body of `create`.
    struct CreateSpec {
        QString name;
        QString os;
        qint64 cpu = 0;
        QString memory;
        QString diskSize;
        QString display;

        void encode(JsonObjectWriter& out) const;

        QUILLMAR_RECORD_FIELDS(CreateSpec, name, os, cpu, memory, diskSize, display)
    };

    // The body of `run`.
    struct RunOptions {
        bool noDisplay = false;
        QStringList sharedDirectories;
        bool clipboard = false;

        void encode(JsonObjectWriter& out) const;

        QUILLMAR_RECORD_FIELDS(RunOptions, noDisplay, sharedDirectories, clipboard)
    };

    QUrl baseURL = defaultBaseURL();
    // Empty: the HTTP client layer performs every request.
    Performer performer;

    // "http://localhost:7777".
    [[nodiscard]] static const QUrl& defaultBaseURL();

    // The base URL's text without one trailing "/", followed by `path` (which begins with
    // "/"). Throws `HttpClientError::invalidURL()` when that is not an http(s) URL.
    [[nodiscard]] QUrl endpoint(QStringView path) const;
    // "/lume/vms/" + the name as one percent-encoded segment + `suffix`. Throws
    // `LumeError::invalidName()` for an empty name, "." or "..".
    [[nodiscard]] static QString machinePath(const QString& name, QStringView suffix = {});

    // The operations. Those without a result succeed on any status in 200-299 (the body is
    // ignored) and throw `LumeError::badResponse` otherwise; `list` and `get` throw
    // `invalidResponse` for a 2xx body that does not decode. Transport failures propagate.
    [[nodiscard]] QCoro::Task<> pull(QString image) const;
    [[nodiscard]] QCoro::Task<> create(CreateSpec spec) const;
    [[nodiscard]] QCoro::Task<QList<VMDescriptor>> list() const;
    [[nodiscard]] QCoro::Task<VMDescriptor> get(QString name) const;
    [[nodiscard]] QCoro::Task<> run(QString name, RunOptions options) const;
    [[nodiscard]] QCoro::Task<> stop(QString name) const;
    // The service's delete.
    [[nodiscard]] QCoro::Task<> remove(QString name) const;

    // Polls `get` (the first poll at once, then one per `pollInterval` seconds) until the
    // machine's state is exactly "running" and returns that record; the polls' own failures
    // are not reported. Throws `LumeError::timedOut()` once `timeout` seconds have passed on
    // `clock` (which must outlive the wait), and `AsyncError::cancelled()` when `token` fires
    // during a pause.
    [[nodiscard]] QCoro::Task<VMDescriptor> waitUntilRunning(QString name, double timeout, double pollInterval,
                                                             const Clock& clock = SystemClock::shared(),
                                                             async::CancellationToken token = {}) const;

    // True exactly when "GET <base URL>/lume/vms" answers 200-299 within `timeout` seconds of
    // inactivity; never throws.
    [[nodiscard]] static QCoro::Task<bool> isReachable(QUrl baseURL, Performer performer = {}, double timeout = 5.0);
};

} // namespace quillmar::computeruse
