#pragma once
// The runtime's usage ledger: none until start-up step 10 creates the one ledger of the process
// over its file, then every booking of a worker event or a field session goes to it, and the
// rollups by solution are priced with the catalog's models. Main thread.

#include "QuillmarCompanion/Runtime/Ports/IUsageLedger.h"

#include <functional>
#include <memory>

namespace quillmar {
class UsageLedger;
}

namespace quillmar::runtime {

class ICatalogMirror;

class ForwardedUsageLedger final : public IUsageLedger {
public:
    // The catalog whose model prices the rollups use; none (or one that fails) prices nothing.
    using Catalog = std::function<std::shared_ptr<ICatalogMirror>()>;

    explicit ForwardedUsageLedger(Catalog catalog);
    ~ForwardedUsageLedger() override;

    // The ledger over `path`, keeping `runLimit` runs; created once, a second call changes nothing.
    void create(QString path, int runLimit);

    bool hasLedger() const override;
    QCoro::Task<std::optional<UsageRollups>> rollupsBySolution() override;
    QCoro::Task<void> apply(UsageRunSignal signal, WorkerID worker, UsageAttribution attribution, Date at) override;

private:
    Catalog m_catalog;
    std::shared_ptr<UsageLedger> m_ledger;
};

} // namespace quillmar::runtime
