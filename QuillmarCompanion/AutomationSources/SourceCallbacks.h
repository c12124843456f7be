#pragma once
// The two callbacks every automation source reports through: one for each event it finds,
// one for each status line meant for the user. Both may be called from any thread.

#include <QString>

#include <functional>

namespace quillmar {
struct AutomationEvent;
}

namespace quillmar::automationsources {

using EmitEvent = std::function<void(AutomationEvent)>;
using OnStatus = std::function<void(QString)>;

} // namespace quillmar::automationsources
