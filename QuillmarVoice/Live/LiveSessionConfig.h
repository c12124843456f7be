#pragma once
// What a live voice session starts with. The API key goes only into the connection's bearer
// token: the session never logs or stores it.

#include "QuillmarVoice/Live/GPTLiveStartupItem.h"

#include <QList>
#include <QString>

namespace quillmar::voice {

struct LiveSessionConfig {
    QString apiKey;
    QString voice;
    // The persona prompt; empty for none.
    QString instructions;
    // Earlier conversation items, oldest first.
    QList<GPTLiveStartupItem> history;
};

} // namespace quillmar::voice
