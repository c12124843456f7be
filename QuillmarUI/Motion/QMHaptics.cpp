/*
 * A request refused for coming too soon leaves the stored time alone, so steady calls every 1.5 s
 * are accepted at 0, 3 and 6 s.
 */
#include "QuillmarUI/Motion/QMHaptics.h"

#include "QuillmarUI/Platform/QMEnvironment.h"

namespace quillmar::ui::QMHaptics {

void play(QMEnvironment& environment, Semantic semantic)
{
    const auto now = environment.clock().continuousNow();
    const auto last = environment.lastHaptic(semantic);
    const auto gap = std::chrono::duration<double>(kMinimumGapSeconds);
    if (last && now - *last < gap)
        return;
    environment.setLastHaptic(semantic, now);
}

} // namespace quillmar::ui::QMHaptics
