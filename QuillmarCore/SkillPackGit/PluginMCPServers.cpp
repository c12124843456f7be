// The ".mcp.json" step of the plugin reader: each entry of the servers map as an `MCPServer`,
// placeholders kept as credential names.

#include "QuillmarCore/SkillPackGit/PluginReader.h"

#include "models/Coding/Text.h"
#include "models/Foundation/RegularFile.h"
#include "models/Plugins/InstalledPlugin.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>

namespace quillmar::skillpackgit {

namespace {

constexpr QStringView kFile = u".mcp.json";

// Gives the servers a fixed order by scalar comparison, the same one the reader uses for file
// names, so servers and sentences come out alike on every run.
QStringList sortedKeys(const QJsonObject& object)
{
    QStringList keys = object.keys();
    std::sort(keys.begin(), keys.end(), [](const QString& a, const QString& b) { return text::compareScalars(a, b) < 0; });
    return keys;
}

// An object whose values are all strings; empty for anything else.
StringMap stringObject(const QJsonValue& value)
{
    if (!value.isObject())
        return {};
    StringMap map;
    const QJsonObject object = value.toObject();
    for (auto member = object.begin(); member != object.end(); ++member) {
        // One value that is no string drops the whole map, not just that member: {"A": "x", "B":
        // 1} gives an empty map.
        if (!member.value().isString())
            return {};
        map.insert(member.key(), member.value().toString());
    }
    return map;
}

// An array of strings; empty for anything else.
QStringList stringArray(const QJsonValue& value)
{
    if (!value.isArray())
        return {};
    QStringList list;
    for (const QJsonValue& item : value.toArray()) {
        // As with the maps, one wrong item empties the list; a command never gets a partial set of
        // arguments.
        if (!item.isString())
            return {};
        list.append(item.toString());
    }
    return list;
}

// A missing member, a value of another type and an empty string all come back empty, so callers
// need a single isEmpty test.
QString nonEmptyString(const QJsonValue& value)
{
    return value.isString() ? value.toString() : QString();
}

} // namespace

// Sorts each value into one of three cases: wholly a placeholder, text with a placeholder inside,
// or plain text stored as it is. The first two store the credential's name in place of the value
// and list it in names; the second also leaves a note, because the text around the placeholder is
// not stored.
PluginReader::Placeholders PluginReader::credentialPlaceholders(const StringMap& in, const QString& kind,
                                                                const QString& server)
{
    Placeholders result;
    for (auto entry = in.cbegin(); entry != in.cend(); ++entry) {
        const QString& value = entry.value();
        // "${TOKEN}" has 8 characters, so the name is the 5 from index 2. The size test keeps
        // "${}" out, which has no name and ends up stored as plain text.
        if (value.startsWith(u"${") && value.endsWith(u'}') && value.size() > 3) {
            const QString name = value.mid(2, value.size() - 3);
            result.stored.insert(entry.key(), name);
            result.names.append(name);
            continue;
        }
        // In "Bearer ${TOKEN}" open is 7 and close is 14, giving a name of 14 - 7 - 2 = 5
        // characters. Without an opening or closing mark close is -1 and the test below fails; it
        // also fails for an empty name.
        const qsizetype open = value.indexOf(u"${");
        const qsizetype close = open < 0 ? -1 : value.indexOf(u'}', open + 2);
        if (close > open + 2) {
            const QString name = value.mid(open + 2, close - open - 2);
            result.stored.insert(entry.key(), name);
            result.names.append(name);
            QString marked = value;
            // The note shows the value as "Bearer <TOKEN>", so the user can see which text has to
            // go around the credential.
            marked.replace(u"${" + name + u'}', u'<' + name + u'>');
            result.notes.append(kFile + u'/' + server + u": " + kind + u' ' + entry.key() + u" is \u201c" + marked
                                + u"\u201d \u2014 enter " + name + u" with that text around the value");
            continue;
        }
        result.stored.insert(entry.key(), value);
    }
    std::sort(result.names.begin(), result.names.end(),
              [](const QString& a, const QString& b) { return text::compareScalars(a, b) < 0; });
    return result;
}

// Maps one entry to a remote server when it has a url and to a local one otherwise; with both
// given, the url wins and command, args and env are not used. An entry with neither returns no
// server, which readMCPServers turns into a sentence.
PluginReader::MappedServer PluginReader::server(const QString& named, const QJsonObject& entry, const QString& plugin,
                                                const QString& pluginDescription)
{
    const QString url = nonEmptyString(entry.value(u"url"));
    const QString command = nonEmptyString(entry.value(u"command"));
    if (url.isEmpty() && command.isEmpty())
        return {};
    MCPServer server;
    server.id = PluginIDs::serverID(plugin, named);
    server.name = named;
    const QJsonValue blurb = entry.value(u"description");
    // Only a description that is no string falls back to the plugin's; an empty string is kept as
    // given.
    server.blurb = blurb.isString() ? blurb.toString() : pluginDescription;
    server.symbol = kSymbol.toString();
    MappedServer mapped;
    if (!url.isEmpty()) {
        Placeholders headers = credentialPlaceholders(stringObject(entry.value(u"headers")), u"header"_qs, named);
        server.command = QString();
        server.requiredCredentials = std::move(headers.names);
        server.url = url;
        // Just the exact string "sse" selects that transport. A missing type, or one of another
        // kind, reads as an empty string and gives "http".
        server.transport = entry.value(u"type").toString() == u"sse" ? u"sse"_qs : u"http"_qs;
        server.headers = std::move(headers.stored);
        mapped.notes = std::move(headers.notes);
    } else {
        Placeholders env = credentialPlaceholders(stringObject(entry.value(u"env")), u"env"_qs, named);
        server.command = command;
        server.args = stringArray(entry.value(u"args"));
        server.env = std::move(env.stored);
        server.requiredCredentials = std::move(env.names);
        // A program from a downloaded plugin runs none of its tool calls unasked: given only
        // through the approval bridge.
        server.gated = true;
        mapped.notes = std::move(env.notes);
    }
    mapped.server = std::move(server);
    return mapped;
}

PluginReader::ServerList PluginReader::readMCPServers(const QString& pluginAt, const QString& name,
                                                      const QString& description)
{
    ServerList list;
    // A plugin without a readable file has no servers, and that earns no sentence.
    const std::optional<QByteArray> bytes = paths::readRegularFile(pluginAt + u'/' + kFile);
    if (!bytes)
        return list;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    // An empty top-level object gets the same sentence as a parse failure.
    if (error.error != QJsonParseError::NoError || !document.isObject() || document.object().isEmpty()) {
        list.sentences.append(kFile + u": not valid JSON");
        return list;
    }
    const QJsonObject top = document.object();
    const QJsonValue nested = top.value(u"mcpServers");
    // The servers may sit under "mcpServers" or directly at the top. If "mcpServers" is there but
    // is no object, the top level is walked and that key itself is reported as not an object.
    const QJsonObject servers = nested.isObject() ? nested.toObject() : top;
    for (const QString& key : sortedKeys(servers)) {
        const QJsonValue value = servers.value(key);
        if (!value.isObject()) {
            list.sentences.append(kFile + u'/' + key + u": not an object");
            continue;
        }
        MappedServer mapped = server(key, value.toObject(), name, description);
        // Notes go in ahead of the missing-server sentence, and are kept in key order like the
        // servers.
        list.sentences.append(mapped.notes);
        if (mapped.server)
            list.servers.append(std::move(*mapped.server));
        else
            list.sentences.append(kFile + u'/' + key + u": needs a url (http) or a command (stdio)");
    }
    return list;
}

} // namespace quillmar::skillpackgit
