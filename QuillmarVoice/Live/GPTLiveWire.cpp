/*
 * Supplies the protocol's computed values: the endpoint address, the voice lists and their picker
 * order, the sets used to classify server messages, and the closing sentences. Lists and sets are
 * built once, on the first call, and handed out as references to the same constant object.
 */
#include "QuillmarVoice/Live/GPTLiveWire.h"

namespace quillmar::voice::GPTLiveWire {

// The host is inserted as given, so it must come without a scheme or a trailing slash; the path
// brings its own leading slash.
QUrl endpoint(const QString& host)
{
    return QUrl(QStringLiteral("wss://") + host + endpointPath);
}

const QStringList& liveVoices()
{
    static const QStringList voices{
        QStringLiteral("quartz"), QStringLiteral("ripple"),   QStringLiteral("vesper"), QStringLiteral("willow"),
        QStringLiteral("stone"),  QStringLiteral("gleam"),    QStringLiteral("meridian"), QStringLiteral("bossa"),
        QStringLiteral("tempo"),  QStringLiteral("beacon"),   QStringLiteral("delta"),  QStringLiteral("cinder"),
    };
    return voices;
}

const QStringList& builtInVoices()
{
    static const QStringList voices{
        QStringLiteral("alloy"),  QStringLiteral("ash"),    QStringLiteral("ballad"),   QStringLiteral("beacon"),
        QStringLiteral("bossa"),  QStringLiteral("cedar"),  QStringLiteral("cinder"),   QStringLiteral("coral"),
        QStringLiteral("delta"),  QStringLiteral("echo"),   QStringLiteral("gleam"),    QStringLiteral("marin"),
        QStringLiteral("meridian"), QStringLiteral("quartz"), QStringLiteral("ripple"), QStringLiteral("sage"),
        QStringLiteral("shimmer"), QStringLiteral("stone"), QStringLiteral("tempo"),    QStringLiteral("verse"),
        QStringLiteral("vesper"), QStringLiteral("willow"),
    };
    return voices;
}

// The featured voices are appended unfiltered, so the default must stay out of liveVoices() or it
// would be listed twice. The loop then skips what is already there: 1 default, 12 featured and 9
// of the 22 built-in voices make 22 entries.
QStringList voicePickerOrder()
{
    QStringList order{QString(defaultVoice)};
    order += liveVoices();
    for (const QString& voice : builtInVoices()) {
        if (voice != defaultVoice && !liveVoices().contains(voice))
            order.append(voice);
    }
    return order;
}

// GPTLiveServerEvent::isFatalError() looks up both the code and the type of an error here, by
// exact match.
const QSet<QString>& fatalErrorCodes()
{
    static const QSet<QString> codes{
        QStringLiteral("insufficient_quota"),
        QStringLiteral("invalid_api_key"),
        QStringLiteral("account_deactivated"),
        QStringLiteral("billing_hard_limit_reached"),
    };
    return codes;
}

// A reason without its own sentence is shown in parentheses, so "timeout" gives "Conversation
// ended (timeout)."
QString describeClose(const QString& reason)
{
    if (reason == u"close_requested")
        return QStringLiteral("Conversation ended.");
    if (reason == u"expired")
        return QStringLiteral("The session reached its time limit.");
    if (reason == u"content")
        return QStringLiteral("The session was ended by OpenAI's safety filter.");
    if (reason == u"remote_hangup")
        return QStringLiteral("OpenAI ended the session.");
    if (reason == u"connection_lost")
        return QStringLiteral("The connection was lost.");
    return QStringLiteral("Conversation ended (") + reason + QStringLiteral(").");
}

namespace ServerType {

// fromType() consults this set after its named types, so a type handled there would never be
// reported as Acknowledged, even if listed here.
const QSet<QString>& acknowledgements()
{
    static const QSet<QString> types{
        QString(updated),          QString(commentaryAppended), QString(thinkingAppended),
        QString(instructionsAppended), QString(inputAudioMuted), QString(inputAudioUnmuted),
    };
    return types;
}

} // namespace ServerType

} // namespace quillmar::voice::GPTLiveWire
