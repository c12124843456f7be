/*
 * Builds the messages a client can send and turns them into JSON. Each factory wraps its arguments
 * in one alternative of the event variant; type() derives the wire name from the active
 * alternative, json() adds the payload that belongs to it, and encoded() turns that object into
 * bytes. Nothing is sent from here and no state is kept between events.
 */
#include "QuillmarVoice/Live/GPTLiveClientEvent.h"

#include "QuillmarVoice/Live/GPTLiveWire.h"

#include "models/Coding/Coding.h"

#include <QJsonArray>

#include <algorithm>
#include <array>

namespace quillmar::voice {

namespace {

// Instructions and history are left out entirely when empty, not sent as empty values. The sample
// rate goes out as the caller gave it, without a comparison with GPTLiveWire::sampleRate.
QJsonObject sessionObject(const GPTLiveClientEvent::SessionStart& start)
{
    QJsonObject session{
        {QStringLiteral("model"), QString(GPTLiveWire::model)},
        {QStringLiteral("audio"),
         QJsonObject{
             {QStringLiteral("format"),
              QJsonObject{{QStringLiteral("type"), QString(GPTLiveWire::audioType)}, {QStringLiteral("rate"), start.sampleRate}}},
             {QStringLiteral("output"), QJsonObject{{QStringLiteral("voice"), start.voice}}},
         }},
        {QStringLiteral("delegation"), QJsonObject{{QStringLiteral("type"), QStringLiteral("client")}}},
    };
    if (!start.instructions.isEmpty())
        session.insert(QStringLiteral("instructions"), start.instructions);
    if (!start.history.isEmpty()) {
        // Only the most recent items go out; older ones are dropped, not summarised.
        QJsonArray input;
        // With the limit of 128, a history of 130 items starts at index 2 and one of 5 items gives
        // -123, which is raised to 0. The arithmetic has to stay signed for that clamp to work.
        const qsizetype first = std::max<qsizetype>(0, start.history.size() - GPTLiveWire::maxStartupItems);
        for (qsizetype i = first; i < start.history.size(); ++i)
            input.append(start.history.at(i).json());
        session.insert(QStringLiteral("input"), input);
    }
    return session;
}

// The "delegation_id" key is present in both cases, as an explicit null when there is no id. An
// empty but present id is written as an empty string.
void addContent(QJsonObject& object, const QString& text, const std::optional<QString>& delegationID)
{
    object.insert(QStringLiteral("content"), text);
    object.insert(QStringLiteral("delegation_id"), delegationID ? QJsonValue(*delegationID) : QJsonValue(QJsonValue::Null));
}

} // namespace

GPTLiveClientEvent GPTLiveClientEvent::sessionStart(QString voice, QString instructions, QList<GPTLiveStartupItem> history,
                                                    int sampleRate)
{
    // The inner braces build the alternative and the outer ones the event around it; the other
    // factories follow the same pattern. Arguments arrive by value and are moved on, so a caller
    // can give up its copy.
    return {SessionStart{std::move(voice), std::move(instructions), std::move(history), sampleRate}};
}

GPTLiveClientEvent GPTLiveClientEvent::inputAudio(QByteArray audio)
{
    return {InputAudio{std::move(audio)}};
}

GPTLiveClientEvent GPTLiveClientEvent::commentary(QString text, std::optional<QString> delegationID)
{
    return {Commentary{std::move(text), std::move(delegationID)}};
}

GPTLiveClientEvent GPTLiveClientEvent::thinking(QString text, std::optional<QString> delegationID)
{
    return {Thinking{std::move(text), std::move(delegationID)}};
}

GPTLiveClientEvent GPTLiveClientEvent::instructions(QString text, std::optional<QString> delegationID)
{
    return {Instructions{std::move(text), std::move(delegationID)}};
}

GPTLiveClientEvent GPTLiveClientEvent::inputAudioMute()
{
    return {InputAudioMute{}};
}

GPTLiveClientEvent GPTLiveClientEvent::inputAudioUnmute()
{
    return {InputAudioUnmute{}};
}

GPTLiveClientEvent GPTLiveClientEvent::close()
{
    return {Close{}};
}

// The variant's index selects the row, so Commentary at index 2 yields commentaryAppend. The array
// takes its size from the variant: a surplus row fails to compile, but a forgotten one compiles
// and leaves an empty name at the end.
QString GPTLiveClientEvent::type() const
{
    namespace client = GPTLiveWire::ClientType;
    // In the order of the cases.
    static constexpr std::array<QLatin1StringView, std::variant_size_v<decltype(event)>> types{
        client::sessionStart,       client::inputAudioAppend, client::commentaryAppend, client::thinkingAppend,
        client::instructionsAppend, client::inputAudioMute,   client::inputAudioUnmute, client::sessionClose,
    };
    return QString(types.at(event.index()));
}

// Mute, unmute and close match no branch below, so they carry just the type and the optional event
// id.
QJsonObject GPTLiveClientEvent::json(const std::optional<QString>& eventID) const
{
    QJsonObject object{{QStringLiteral("type"), type()}};
    if (eventID)
        object.insert(QStringLiteral("event_id"), *eventID);
    // Audio bytes cannot stand in JSON as they are, so they travel as Base64, whose ASCII digits
    // survive the Latin-1 conversion unchanged.
    if (const auto* start = std::get_if<SessionStart>(&event))
        object.insert(QStringLiteral("session"), sessionObject(*start));
    else if (const auto* audio = std::get_if<InputAudio>(&event))
        object.insert(QStringLiteral("audio"), QString::fromLatin1(audio->audio.toBase64()));
    else if (const auto* commentary = std::get_if<Commentary>(&event))
        addContent(object, commentary->text, commentary->delegationID);
    else if (const auto* thinking = std::get_if<Thinking>(&event))
        addContent(object, thinking->text, thinking->delegationID);
    else if (const auto* instructions = std::get_if<Instructions>(&event))
        addContent(object, instructions->text, instructions->delegationID);
    return object;
}

// Sorted keys make the bytes depend only on the event and its id, not on the order in which json()
// inserts members.
QByteArray GPTLiveClientEvent::encoded(const std::optional<QString>& eventID) const
{
    return canonicalJson(json(eventID));
}

} // namespace quillmar::voice
