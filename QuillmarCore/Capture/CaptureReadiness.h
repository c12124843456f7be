#pragma once
// Whether the companion takes captures, told to the browser-capture handler through two
// values of the shared defaults suite. The handler reads a missing ready value as ready and
// shows a sentence of its own when the reason is empty. Any thread.

#include "QuillmarCore/Capture/CaptureContainer.h"

#include <QString>
#include <QStringView>

namespace quillmar {

class CaptureReadiness {
public:
    CaptureReadiness() = delete;

    static constexpr QStringView readyKey = CaptureContainer::kReadyKey;
    static constexpr QStringView reasonKey = CaptureContainer::kReasonKey;

    // Stores both values together, and only when either differs from what the suite holds;
    // nothing when the suite cannot be opened.
    static void publish(bool ready, const QString& reason,
                        QStringView appGroup = CaptureContainer::kAppGroupIdentifier);
};

} // namespace quillmar
