#pragma once
// The escape sequences a worker's terminal reads, as terminal-signal kinds: OSC 9 (a
// notification, or progress in its 9;4 form), OSC 777 (a notification with a title), OSC 7
// (the working folder), and a progress report a terminal emulator parsed itself. Every text
// is cleaned by TerminalSignalSanitizer.
//
// Pure functions; any thread.

#include "protocol/Messages/TerminalSignal.h"

#include <QStringView>

#include <optional>

namespace quillmar::terminal {

class TerminalSignalOSC {
public:
    TerminalSignalOSC() = delete;

    [[nodiscard]] static std::optional<TerminalSignal::Kind> kindFromOSC9(QStringView payload);
    [[nodiscard]] static std::optional<TerminalSignal::Kind> kindFromOSC777(QStringView payload);
    [[nodiscard]] static std::optional<TerminalSignal::Kind> kindFromOSC7(QStringView payload);
    // A state code 0 to 4 (anything above is none) and a percent capped at 100.
    [[nodiscard]] static std::optional<TerminalSignal::Kind> kindFromProgress(unsigned stateCode,
                                                                              std::optional<quint8> percent);
};

} // namespace quillmar::terminal
