/*
 * Turns terminal escape-sequence payloads and already parsed progress reports into
 * `TerminalSignal` kinds. The OSC readers leave parsing and cleaning to the sanitizer and rewrap
 * its result, passing on none when it refuses a payload. Nothing is kept between calls.
 */
#include "adapters/Terminal/TerminalSignalOSC.h"

#include "adapters/Terminal/TerminalSignalSanitizer.h"

#include <algorithm>

namespace quillmar::terminal {

namespace {

using Sanitizer = TerminalSignalSanitizer;

TerminalSignal::ProgressState mapped(Sanitizer::ProgressState state)
{
    switch (state) {
    case Sanitizer::ProgressState::remove:
        return TerminalSignal::ProgressState::clear;
    case Sanitizer::ProgressState::set:
        return TerminalSignal::ProgressState::normal;
    case Sanitizer::ProgressState::error:
        return TerminalSignal::ProgressState::error;
    case Sanitizer::ProgressState::indeterminate:
        return TerminalSignal::ProgressState::indeterminate;
    case Sanitizer::ProgressState::pause:
        return TerminalSignal::ProgressState::paused;
    }
    // Reached only by a value outside the enumerators, which the range check in `kindFromProgress`
    // keeps out.
    return TerminalSignal::ProgressState::unsupported;
}

TerminalSignal::Kind notificationKind(Sanitizer::Notification notification)
{
    return TerminalSignal::Notification{std::move(notification.title), std::move(notification.body)};
}

} // namespace

std::optional<TerminalSignal::Kind> TerminalSignalOSC::kindFromOSC9(QStringView payload)
{
    // A malformed report falls through to the notification reader: "4;7" has no valid state, so it
    // becomes a notification with body "4;7".
    if (const auto progress = Sanitizer::progressReport(payload))
        return TerminalSignal::Progress{mapped(progress->state), progress->percent};
    if (auto notification = Sanitizer::osc9Notification(payload))
        return notificationKind(std::move(*notification));
    return std::nullopt;
}

std::optional<TerminalSignal::Kind> TerminalSignalOSC::kindFromOSC777(QStringView payload)
{
    if (auto notification = Sanitizer::osc777Notification(payload))
        return notificationKind(std::move(*notification));
    return std::nullopt;
}

std::optional<TerminalSignal::Kind> TerminalSignalOSC::kindFromOSC7(QStringView payload)
{
    if (auto path = Sanitizer::directory(payload))
        return TerminalSignal::WorkingDirectory{std::move(*path)};
    return std::nullopt;
}

std::optional<TerminalSignal::Kind> TerminalSignalOSC::kindFromProgress(unsigned stateCode, std::optional<quint8> percent)
{
    // The cast below needs a code that matches an enumerator, 0 (`remove`) to 4 (`pause`).
    if (stateCode > 4)
        return std::nullopt;
    if (percent)
        percent = std::min<quint8>(*percent, 100);
    // Unlike "4;1" through OSC 9, which yields 0 percent, state 1 without a percent stays without
    // one here.
    return TerminalSignal::Progress{mapped(static_cast<Sanitizer::ProgressState>(stateCode)), percent};
}

} // namespace quillmar::terminal
