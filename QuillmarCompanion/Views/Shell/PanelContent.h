#pragma once
// What the main window shows in its pane for each panel: every panel but home, which is the
// window's base surface and never placed in the pane.

#include "QuillmarCompanion/Views/Shell/CompanionPanel.h"
#include "QuillmarCompanion/Views/Workers/Conversation/ConversationPane.h"

#include "QuillmarUI/Panels/PanelScaffold.h"

#include <functional>

namespace quillmar {
class UserDefaults;
} // namespace quillmar

namespace quillmar::runtime {
class CompanionRuntime;
} // namespace quillmar::runtime

namespace quillmar::shell {

// `fleetSelection` is the main window's pick of a worker, which the fleet panel reads and writes;
// `sessionSelection` its pick of a case, which the sessions panel reads and writes on a click;
// `openSettingsPane` what the key callout of a panel's start-a-worker sheet calls, or
// `openAgentKey` with the missing key's variable when given;
// `openAgentKeys` what the fleet's inspector calls for a key the model server refused.
[[nodiscard]] QWidget* panelContent(CompanionPanel panel, ui::PanelChrome chrome, runtime::CompanionRuntime& runtime,
                                    ui::QMEnvironment& environment, UserDefaults& defaults,
                                    workerviews::Binding<std::optional<WorkerID>> fleetSelection,
                                    workerviews::Binding<std::optional<WorkSessionID>> sessionSelection,
                                    const std::function<void()>& openSettingsPane,
                                    const std::function<void(const Worker&)>& openAgentKeys = {},
                                    const std::function<void(const QString&)>& openAgentKey = {});

} // namespace quillmar::shell
