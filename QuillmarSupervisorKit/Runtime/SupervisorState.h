#pragma once
// What the supervisor remembers across restarts: the workers it has adopted, by relay channel,
// how far its outbound sequence numbers on each channel have gone, and the agent swaps it sent
// whose acknowledgement has not come yet. Kept as
// "supervisor-state.json" in the workspace root (owner-only), saved whole by atomic replace.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"
#include "models/Workers/RuntimeManifest.h"

#include <QList>
#include <QMap>
#include <QString>

#include <functional>

namespace quillmar::supervisor {

struct SupervisorState {
    static constexpr const char* kFileName = "supervisor-state.json";
    // Where a file that does not decode is kept before the first save replaces it.
    static constexpr const char* kUnreadableFileName = "supervisor-state.json.unreadable";

    struct AdoptedWorker {
        QString channel;
        QString registeredName;
        WorkerID workerID;
        RuntimeManifest manifest;
        // The highest sequence used on the channel; every later frame carries a larger one.
        quint64 outboundHighWater = 0;
        Date at;

        void encode(JsonObjectWriter& out) const;
        static AdoptedWorker decode(const JsonObjectReader& in);

        QUILLMAR_RECORD_FIELDS(AdoptedWorker, channel, registeredName, workerID, manifest, outboundHighWater, at)
    };

    // A swap sent to a worker for a case, awaiting the worker's acknowledgement.
    struct SentSwap {
        WorkerID workerID;
        WorkSessionID caseID;

        void encode(JsonObjectWriter& out) const;
        static SentSwap decode(const JsonObjectReader& in);

        QUILLMAR_RECORD_FIELDS(SentSwap, workerID, caseID)
    };

    // By channel; a key is always its entry's own `channel`.
    QMap<QString, AdoptedWorker> workers;
    // At most one for each worker; a file without them (an earlier build's) has none.
    QList<SentSwap> swaps;

    void encode(JsonObjectWriter& out) const;
    static SupervisorState decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(SupervisorState, workers, swaps)

    using Log = std::function<void(const QString& line)>;

    // The file's path in `root`.
    [[nodiscard]] static QString filePath(const QString& root);
    // The stored state; empty for a missing file. A file that does not decode whole is read
    // worker by worker (a bad entry costs only itself) and copied aside as
    // "supervisor-state.json.unreadable", with one line to `log`, so the next save loses nothing
    // that could still be mended by hand.
    [[nodiscard]] static SupervisorState load(const QString& root, const Log& log = {});
    // Writes the whole state to `root` by atomic replace, owner-only; false when it fails, the
    // old file then left as it was. Creates no folders.
    [[nodiscard]] bool save(const QString& root) const;

    // The file's text: sorted keys, wire dates.
    [[nodiscard]] QByteArray encoded() const;
};

} // namespace quillmar::supervisor
