#pragma once
// The capture library: the folder captured assets are kept in, and the coordinator that owns
// it with the hooks a finished collection of assets would go out through (an automation event
// to the engine, a sentence on the status line). Nothing opens, fills or closes a collection
// yet. Main thread only; released there too.

#include "models/Automation/AutomationEvent.h"
#include "models/Coding/Hashing.h"

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace quillmar::runtime {

// Where a collection's assets come from.
struct SourceRef {
    QString sourceID;
    QString packID;
    QString provider;
    QString lane;
    QString mode;

    QUILLMAR_RECORD_FIELDS(SourceRef, sourceID, packID, provider, lane, mode)
};

// The store of captured assets.
struct CaptureIngestor {
    QString libraryRoot;

    QUILLMAR_RECORD_FIELDS(CaptureIngestor, libraryRoot)
};

class CollectionCoordinator final : public QObject {
    Q_OBJECT

public:
    // "Quillmar/CaptureLibrary" under Application Support.
    static constexpr QStringView kLibraryFolder = u"Quillmar/CaptureLibrary";

    struct Hooks {
        std::function<QCoro::Task<void>(AutomationEvent)> submitEvent;
        std::function<void(QString)> onStatus;
    };

    // Without a root the library is `kLibraryFolder` under Application Support. The root is
    // created with its parents when missing (a failure is not reported); what it holds is left
    // as it is.
    explicit CollectionCoordinator(Hooks hooks, std::optional<QString> libraryRoot = std::nullopt,
                                   QObject* parent = nullptr);
    ~CollectionCoordinator() override;

    [[nodiscard]] const CaptureIngestor& ingestor() const { return m_ingestor; }
    [[nodiscard]] const Hooks& hooks() const { return m_hooks; }

private:
    Hooks m_hooks;
    CaptureIngestor m_ingestor;
};

} // namespace quillmar::runtime
