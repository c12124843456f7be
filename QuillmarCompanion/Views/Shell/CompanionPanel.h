#pragma once
// The panels of the main window, in the order the rail, the palette and the Go menu list them.
// `home` is the window's base surface and is never shown in the pane; routing to it closes the
// pane. The panels' remembered widths and inspector flags are keyed by the raw value.

#include "models/Coding/Coding.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar::shell {

QUILLMAR_ENUM(CompanionPanel, home, sessions, solutions, calendar, outbox, fleet, terminal, runtimes, computerUse,
              tossbin, audit, policies, help, settings)

// Every panel, in menu order.
[[nodiscard]] QList<CompanionPanel> allPanels();
// The panel whose raw value is exactly `text` (case and spacing count), else none.
[[nodiscard]] std::optional<CompanionPanel> companionPanel(QStringView text);
// The raw value, which is also the panel's identity in lists and its key in the defaults.
[[nodiscard]] QString panelKey(CompanionPanel panel);
[[nodiscard]] QString title(CompanionPanel panel);
// The symbol drawn beside the title.
[[nodiscard]] QString symbol(CompanionPanel panel);
// The digit the Go menu pairs with Ctrl; five panels have none.
[[nodiscard]] std::optional<QString> shortcutDigit(CompanionPanel panel);

} // namespace quillmar::shell
