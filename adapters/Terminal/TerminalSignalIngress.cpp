/*
 * Turns a posted body into a terminal signal in two steps that share no state. `decode` checks the
 * size, the JSON and that a kind is there; `signal` then picks the payload by that kind, cleans
 * its texts and stamps the time. The caller resolves the worker in between, because `signal`
 * refuses without one. Failures travel as refusal values, which `statusCode` maps to HTTP.
 */
#include "adapters/Terminal/TerminalSignalIngress.h"

#include "adapters/Terminal/TerminalSignalSanitizer.h"
#include "models/Coding/Text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillmar::terminal {

namespace {

using Refusal = TerminalSignalIngress::Refusal;

// The match is exact against lower-case words, so the caller lowers the text first. An unknown
// word gives none, which `signal` turns into a refusal instead of falling back to a default state.
std::optional<TerminalSignal::ProgressState> stateFromWord(const QString& word)
{
    using State = TerminalSignal::ProgressState;
    static const struct {
        QStringView word;
        State state;
    } table[] = {
        {u"clear", State::clear},     {u"remove", State::clear},         {u"done", State::clear},
        {u"normal", State::normal},   {u"set", State::normal},           {u"error", State::error},
        {u"failed", State::error},    {u"indeterminate", State::indeterminate}, {u"busy", State::indeterminate},
        {u"paused", State::paused},   {u"pause", State::paused},
    };
    for (const auto& row : table) {
        if (row.word == word)
            return row.state;
    }
    return std::nullopt;
}

// Milliseconds since 1970, truncated toward zero (held within the 64-bit range).
qint64 truncatedMilliseconds(Date date)
{
    const double ms = std::trunc(date.unixSeconds() * 1000.0);
    // A NaN is not above zero, so it ends up at the minimum together with minus infinity.
    if (!std::isfinite(ms))
        return ms > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    // Casting a double outside the 64-bit range is undefined behaviour. The bound sits a little
    // below 2^63 (about 9.223e18), so whatever gets past both checks can be cast.
    if (ms >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    if (ms <= -9.2e18)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(ms);
}

} // namespace

std::optional<WorkerID> TerminalSignalIngress::Request::workerID() const
{
    return worker ? WorkerID::fromString(*worker) : std::nullopt;
}

void TerminalSignalIngress::Request::encode(JsonObjectWriter& out) const
{
    out.write(u"kind", kind);
    out.write(u"title", title);
    out.write(u"body", body);
    out.write(u"state", state);
    out.write(u"percent", percent);
    out.write(u"path", path);
    out.write(u"worker", worker);
    out.write(u"session", session);
}

TerminalSignalIngress::Request TerminalSignalIngress::Request::decode(const JsonObjectReader& in)
{
    Request request;
    request.kind = in.required<QString>(u"kind");
    request.title = in.optional<QString>(u"title");
    request.body = in.optional<QString>(u"body");
    request.state = in.optional<QString>(u"state");
    // The coding layer's integer reader: 42.5, "42" and 1e300 are not integers.
    request.percent = in.optional<qint64>(u"percent");
    request.path = in.optional<QString>(u"path");
    request.worker = in.optional<QString>(u"worker");
    request.session = in.optional<QString>(u"session");
    return request;
}

int TerminalSignalIngress::statusCode(Refusal refusal)
{
    switch (refusal) {
    case Refusal::unauthorized:
        return 401;
    case Refusal::tooLarge:
        return 413;
    case Refusal::malformed:
    case Refusal::unknownKind:
    case Refusal::emptyContent:
    case Refusal::unknownWorker:
        return 400;
    }
    return 400;
}

std::variant<TerminalSignalIngress::Request, Refusal> TerminalSignalIngress::decode(QByteArrayView body)
{
    // Checked before parsing, so an oversized body costs no JSON work; exactly 16384 bytes still
    // pass.
    if (body.size() > maxBodyBytes)
        return Refusal::tooLarge;
    Request request;
    try {
        request = decodeJson<Request>(body);
    } catch (const DecodingError&) {
        return Refusal::malformed;
    }
    // A blank kind is malformed, while a word that means nothing gets through here and becomes
    // `unknownKind` in `signal`.
    if (text::trimmedSpacesAndTabs(request.kind).isEmpty())
        return Refusal::malformed;
    return request;
}

std::variant<TerminalSignal, Refusal> TerminalSignalIngress::signal(const Request& request,
                                                                    const std::optional<WorkerID>& worker,
                                                                    const QString& fallbackSession, Date arrivedAt)
{
    if (!worker)
        return Refusal::unknownWorker;
    TerminalSignal signal;
    signal.workerID = *worker;
    signal.sessionID = request.session && !request.session->isEmpty() ? *request.session : fallbackSession;

    // Not trimmed: a kind with surrounding spaces matches nothing.
    const QString kind = text::lowercased(request.kind);
    if (kind == u"notify" || kind == u"notification") {
        QString title = TerminalSignalSanitizer::clean(request.title.value_or(QString()), TerminalSignalSanitizer::maxTitleLength);
        QString body = TerminalSignalSanitizer::clean(request.body.value_or(QString()), TerminalSignalSanitizer::maxBodyLength);
        // Tested after cleaning, so texts of which nothing remains count as empty. A title or a
        // body alone is enough.
        if (title.isEmpty() && body.isEmpty())
            return Refusal::emptyContent;
        signal.kind = TerminalSignal::Notification{std::move(title), std::move(body)};
    } else if (kind == u"progress") {
        // A missing state means normal; one that is given but not in the table is refused.
        const auto state = stateFromWord(request.state ? text::lowercased(*request.state) : u"normal"_qs);
        if (!state)
            return Refusal::unknownKind;
        // The clear and indeterminate states carry no percent, even when one was sent. For the
        // others the clamp comes before the narrowing: 300 becomes 100, where a bare cast to
        // quint8 would give 44.
        std::optional<quint8> percent;
        if (request.percent && *state != TerminalSignal::ProgressState::clear
            && *state != TerminalSignal::ProgressState::indeterminate)
            percent = static_cast<quint8>(std::clamp<qint64>(*request.percent, 0, 100));
        signal.kind = TerminalSignal::Progress{*state, percent};
    } else if (kind == u"cwd" || kind == u"dir" || kind == u"directory") {
        if (!request.path)
            return Refusal::emptyContent;
        // A path the sanitizer rejects is answered like a missing one.
        std::optional<QString> path = TerminalSignalSanitizer::directory(*request.path);
        if (!path)
            return Refusal::emptyContent;
        signal.kind = TerminalSignal::WorkingDirectory{std::move(*path)};
    } else {
        return Refusal::unknownKind;
    }
    signal.at = truncatedMilliseconds(arrivedAt);
    return signal;
}

} // namespace quillmar::terminal
