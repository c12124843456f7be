#pragma once
// A runtime composed for a test: a manual clock, a user-defaults file in the test's own
// temporary folder, and recording fakes for the lazy stores' factories whose call logs the
// tests compare whole.

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCompanion/Runtime/Ports/IKnowledgeCurationFactory.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"
#include "models/Foundation/UserDefaults.h"

#include "LogCapture.h"
#include "support/HubHarness.h"
#include "support/RecordingCatalogMirror.h"
#include "support/RecordingKnowledgeCuration.h"

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <QHash>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <optional>

namespace quillmar::runtime::tests {

class FakeKnowledgeCurationFactory final : public IKnowledgeCurationFactory {
public:
    std::shared_ptr<IKnowledgeCuration> make(const KnowledgeCurationSetup& setup) override;
    QStringList calls;
    // When set, the service every call gives.
    std::shared_ptr<RecordingKnowledgeCuration> gives;
    // The service the last call made.
    std::shared_ptr<RecordingKnowledgeCuration> made;
};

// The lines of the runtime's log channel while it lives.
class RuntimeLogCapture : public quillmar::tests::LogCapture {
public:
    RuntimeLogCapture() : LogCapture("com.quillmar.companion.runtime") {}
};

struct RuntimeFixture {
    RuntimeFixture();
    ~RuntimeFixture();
    RuntimeFixture(const RuntimeFixture&) = delete;
    RuntimeFixture& operator=(const RuntimeFixture&) = delete;

    QTemporaryDir folder;
    ManualClock clock;
    // The folder's defaults and stores.
    HubHarness harness{folder.path(), clock};
    std::unique_ptr<UserDefaults>& defaults = harness.defaults;
    std::shared_ptr<RecordingCatalogMirrorFactory> catalogMirrors;
    std::shared_ptr<FakeKnowledgeCurationFactory> knowledgeCuration;

    // `applicationSupport` empty: the system lists none.
    [[nodiscard]] std::unique_ptr<CompanionRuntime> compose(std::optional<QString> applicationSupport = std::nullopt,
                                                            QString defaultEndpoint = QStringLiteral("https://built-in.example/catalog"));
};

} // namespace quillmar::runtime::tests
