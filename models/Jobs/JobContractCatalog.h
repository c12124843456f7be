#pragma once
// The job contracts that ship with the application, so that there are working contracts
// before, and whether or not, a catalog document has been downloaded. Built once, on first
// use; any thread may call it.

#include "models/Jobs/JobContract.h"

#include <QList>

#include <optional>

namespace quillmar {

class JobContractCatalog {
public:
    JobContractCatalog() = delete;

    [[nodiscard]] static const JobContract& diskReport();
    [[nodiscard]] static const JobContract& botChat();
    [[nodiscard]] static const JobContract& delegate();
    // Disk report, chat, delegate.
    [[nodiscard]] static const QList<JobContract>& all();
    // The contract with exactly this id (version suffix included).
    [[nodiscard]] static std::optional<JobContract> contract(QStringView id);
};

} // namespace quillmar
