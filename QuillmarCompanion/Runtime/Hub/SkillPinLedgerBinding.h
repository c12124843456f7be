#pragma once
// The skill-pack centre's pin ledger: the core pin ledger over the file the centre names
// ("SkillPacks/skill-pins.json"), dating its pins by the given clock, behind the centre's port.
// A plan stages the skills: pins first sight, restores or withholds what changed and moves
// the pins the phone approved.

#include "QuillmarCompanion/Runtime/Capture/SkillPackPorts.h"

#include <functional>
#include <memory>

namespace quillmar {
class Clock;
}

namespace quillmar::runtime {

using SkillPinLedgerFactory = std::function<std::shared_ptr<ISkillPinLedger>(QString)>;

// `clock` must outlive every ledger made.
[[nodiscard]] SkillPinLedgerFactory skillPinLedgerFactory(const Clock& clock);

} // namespace quillmar::runtime
