#pragma once
// What the main window publishes for its menus (in its FocusedValues): the shown panel, read
// and written, and the two actions that open its sheets.

#include "QuillmarCompanion/Views/Shell/CompanionPanel.h"

#include <functional>
#include <optional>

namespace quillmar::shell {

// Reads the pane's panel, or `home` when no pane is open; writing a panel opens it from the
// keyboard, writing none (or `home`) closes the pane.
struct PanelSelection {
    std::function<CompanionPanel()> read;
    std::function<void(std::optional<CompanionPanel>)> write;
};

// Opens the start-a-worker sheet.
struct NewWorkerAction {
    std::function<void()> perform;
};

// Opens the command palette.
struct CommandPaletteAction {
    std::function<void()> perform;
};

} // namespace quillmar::shell
