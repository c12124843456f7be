/*
 * Puts the core pin ledger behind the centre's port, where `plan` is the core's `stage` under
 * another name. Each factory call makes a separate ledger over the file it is given.
 */
#include "QuillmarCompanion/Runtime/Hub/SkillPinLedgerBinding.h"

#include "QuillmarCore/SkillPackGit/SkillPinLedger.h"
#include "models/Foundation/Clock.h"

namespace quillmar::runtime {

namespace {

class BoundSkillPinLedger final : public ISkillPinLedger {
public:
    explicit BoundSkillPinLedger(skillpackgit::SkillPinLedger ledger) : m_ledger(std::move(ledger)) {}

    SkillStagingPlan plan(const QList<Skill>& skills, const QString& scope) override
    {
        return m_ledger.stage(skills, scope);
    }

private:
    skillpackgit::SkillPinLedger m_ledger;
};

} // namespace

SkillPinLedgerFactory skillPinLedgerFactory(const Clock& clock)
{
    // The clock is read through the callback whenever the ledger asks for the time, not once here.
    return [&clock](QString file) -> std::shared_ptr<ISkillPinLedger> {
        return std::make_shared<BoundSkillPinLedger>(
            skillpackgit::SkillPinLedger(std::move(file), [&clock] { return clock.now(); }));
    };
}

} // namespace quillmar::runtime
