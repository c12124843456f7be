/*
 * Turns typed commands and queries into single JSON request lines, and turns reply text back into
 * typed results. A command goes through one member writer that serves both its parameter object
 * and its line, while a query's line is assembled by hand from a small parameter map. On the way
 * back, output is cut into lines, the first line that parses as a reply wins, and its "type"
 * string picks the record reader. Those readers share a few lenient lookups, so a missing or
 * mistyped field becomes an empty, zero or absent value instead of an error. Nothing is kept
 * between calls.
 */
#include "adapters/Corrandel/CorrandelWire.h"

#include "adapters/Corrandel/CorrandelReconciler.h"

#include "models/Coding/Coding.h"
#include "models/Coding/Text.h"

#include <QCborValue>
#include <QJsonArray>
#include <QUtf8StringView>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// Members written by a function, so one writer serves both the parameter object and the
// canonical text of the line (the same bytes `canonicalJson` writes of that object).
template <typename Write>
struct Members {
    // Called with the JsonObjectWriter of the object being built. It runs once per encoding, so it
    // must write the same members each time and change nothing.
    Write write;
};

// Lets `Members{lambda}` deduce the closure's type, which cannot be spelled out by hand.
template <typename Write>
Members(Write) -> Members<Write>;

} // namespace

// Makes a Members value encodable like any other value, so it can be nested as a member of another
// object. Both forms run the same `write`, so a member added there reaches the object and the text
// alike.
template <typename Write>
struct quillmar::Codec<Members<Write>> {
    static QStringView typeName() { return u"Dictionary"; }
    static QJsonValue encode(const Members<Write>& members, const CodingContext& context, const CodingPathNode* path)
    {
        JsonObjectWriter writer(context, path);
        members.write(writer);
        return writer.take();
    }
    static void writeText(QByteArray& out, const Members<Write>& members, const CodingContext& context,
                          const CodingPathNode* path)
    {
        // The writer is given this text as its target, so `finish()` has to come after the last
        // member has been written.
        coding_detail::ObjectText text(out);
        JsonObjectWriter writer(context, path, text);
        members.write(writer);
        text.finish();
    }
};

namespace quillmar::corrandel {

namespace {

// Joins several lambdas into one visitor for std::visit. Without a generic lambda among them, an
// alternative added to the variant fails to compile until it gets its own case, which keeps the
// method names and parameters below complete.
template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

// The one place that knows the parameter names of each command. Both `params()` and
// `commandLine()` come through here, so the two cannot drift apart. A new command needs a case
// here and one in `method()`.
void writeParams(const CorrandelCommand& command, JsonObjectWriter& out)
{
    std::visit(Overloaded{
                   [&](const CorrandelCommand::WorkspaceCreate& c) {
                       out.write(u"label", c.label);
                       out.write(u"cwd", c.cwd);
                       // Fixed for a new workspace, whereas a layout takes its focus flag from the
                       // command.
                       out.write(u"focus", false);
                   },
                   [&](const CorrandelCommand::SendText& c) {
                       out.write(u"pane_id", c.paneID);
                       out.write(u"text", c.text);
                   },
                   [&](const CorrandelCommand::SendKeys& c) {
                       out.write(u"pane_id", c.paneID);
                       out.write(u"keys", c.keys);
                   },
                   [&](const CorrandelCommand::ClosePane& c) { out.write(u"pane_id", c.paneID); },
                   [&](const CorrandelCommand::LayoutApply& c) {
                       out.write(u"tab_label", c.tabLabel);
                       out.write(u"focus", c.focus);
                       // The root node becomes a nested object through the Members codec. The pane
                       // is captured by reference, which holds because the command outlives this
                       // call.
                       out.write(u"root", Members{[&pane = c.pane](JsonObjectWriter& node) {
                                     node.write(u"type", QStringLiteral("pane"));
                                     node.write(u"label", pane.label);
                                     node.write(u"cwd", pane.cwd);
                                     node.write(u"command", pane.command);
                                     // An empty environment leaves the member out altogether
                                     // instead of sending an empty object. Tokens below follow the
                                     // same rule.
                                     if (!pane.env.isEmpty())
                                         node.write(u"env", pane.env);
                                 }});
                       // The target variant holds one alternative, so a line carries either
                       // "workspace_id" or "tab_id" and never both.
                       std::visit(Overloaded{
                                      [&](const CorrandelLayoutTarget::Workspace& t) {
                                          out.write(u"workspace_id", t.workspaceID);
                                      },
                                      [&](const CorrandelLayoutTarget::ReplacingTab& t) { out.write(u"tab_id", t.tabID); },
                                  },
                                  c.target.value);
                   },
                   [&](const CorrandelCommand::ReportMetadata& c) {
                       out.write(u"pane_id", c.metadata.paneID);
                       out.write(u"source", CorrandelDisplayMetadata::source);
                       out.write(u"title", c.metadata.title);
                       out.write(u"display_agent", CorrandelDisplayMetadata::displayAgent);
                       if (!c.metadata.tokens.isEmpty())
                           out.write(u"tokens", c.metadata.tokens);
                   },
               },
               command.value);
}

// Works on UTF-16 units. Both halves of a surrogate pair are above 0x20 and match no escape, so
// they are copied through in order and the character survives.
void appendStringLiteral(QString& out, QStringView text)
{
    static constexpr char16_t hex[] = u"0123456789abcdef";
    // Room for the text and its two quotes. Escapes can push the result past this, in which case
    // the string simply grows.
    out.reserve(out.size() + text.size() + 2);
    out += u'"';
    for (const QChar c : text) {
        switch (const char16_t unit = c.unicode()) {
        case u'\t': out += u"\\t"; break;
        case u'\n': out += u"\\n"; break;
        case u'\r': out += u"\\r"; break;
        case u'"': out += u"\\\""; break;
        case u'\\': out += u"\\\\"; break;
        default:
            if (unit < 0x20) {
                out += u"\\u00";
                out += QChar(hex[unit >> 4]);
                out += QChar(hex[unit & 0xf]);
            } else {
                out += c;
            }
            break;
        }
    }
    out += u'"';
}

// ---------------------------------------------------------------------------------------
// Reading: every kind is strict, and a value of another kind counts as missing.

std::optional<QString> stringAt(const QJsonObject& object, QLatin1StringView key)
{
    // A key that is not there yields an undefined value, which fails the same test as a value of
    // the wrong kind. An empty string does count as present.
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// The fallback replaces a missing or mistyped value, not an empty one. With the default fallback,
// a caller cannot tell a missing id from an empty one.
QString stringOr(const QJsonObject& object, QLatin1StringView key, const QString& fallback = {})
{
    return stringAt(object, key).value_or(fallback);
}

// Accepts the numbers 0 and 1 besides true and false. Other numbers, such as 2, and strings such
// as "true" give none, so the caller can still tell "not stated" from false.
std::optional<bool> boolAt(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (value.isBool())
        return value.toBool();
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (number == 0)
            return false;
        if (number == 1)
            return true;
    }
    return std::nullopt;
}

// Zero stands for a real zero as well as for a missing or unreadable number. Use `jsonInteger`
// directly where that difference matters.
qint64 integerOrZero(const QJsonObject& object, QLatin1StringView key)
{
    return jsonInteger(object.value(key)).value_or(0);
}

// The list when every element is an object (or, for `strings`, a string); else empty.
template <typename T, typename Read>
QList<T> listOf(const QJsonValue& value, Read&& read)
{
    // All or nothing: one element of the wrong kind discards the whole list, so [{...}, 3] gives
    // an empty list and not a list of one. The caller cannot tell this from a list that was empty
    // on the wire.
    if (!value.isArray())
        return {};
    const QJsonArray array = value.toArray();
    QList<T> out;
    out.reserve(array.size());
    for (const QJsonValue& element : array) {
        if (!element.isObject())
            return {};
        out.append(read(element.toObject()));
    }
    return out;
}

// Same rule as `listOf`, for strings: ["a", 1, "b"] gives an empty list, not "a" and "b", so the
// position of an argument in a returned list can be relied on.
QStringList stringsOf(const QJsonValue& value)
{
    if (!value.isArray())
        return {};
    const QJsonArray array = value.toArray();
    QStringList out;
    out.reserve(array.size());
    for (const QJsonValue& element : array) {
        if (!element.isString())
            return {};
        out.append(element.toString());
    }
    return out;
}

// Keeps the server's type name, so the caller still learns that a reply came and of what kind.
CorrandelResult unmodelled(const QString& type)
{
    return {CorrandelResult::Unmodelled{type}};
}

// The body object of a result, or the result of that type without a usable body.
template <typename Make>
CorrandelResult withBody(const QJsonObject& result, QLatin1StringView member, const QString& type, Make&& make)
{
    // An absent body and one that is not an object end the same way. Fields missing inside a body
    // do not: the record's own reader fills those with defaults.
    const QJsonValue body = result.value(member);
    if (!body.isObject())
        return unmodelled(type);
    return make(body.toObject());
}

// Type names are matched exactly, case included. The two list types read their array straight from
// the result, so a missing or malformed array gives an empty list, while the types that need a
// body object fall back to `Unmodelled` without it.
CorrandelResult readResult(const QJsonObject& result, const QString& type)
{
    using R = CorrandelResult;
    if (type == u"pong")
        return {R::Pong{CorrandelServerIdentity::fromJSON(result)}};
    if (type == u"pane_list")
        return {R::PaneList{listOf<CorrandelPane>(result.value(QLatin1StringView("panes")), &CorrandelPane::fromJSON)}};
    if (type == u"pane_process_info")
        return withBody(result, QLatin1StringView("process_info"), type,
                        [](const QJsonObject& body) { return R{R::PaneProcessInfo{CorrandelPaneProcessInfo::fromJSON(body)}}; });
    if (type == u"layout_apply")
        return withBody(result, QLatin1StringView("layout"), type,
                        [](const QJsonObject& body) { return R{R::LayoutApplied{CorrandelLayout::fromJSON(body)}}; });
    if (type == u"pane_read")
        return withBody(result, QLatin1StringView("read"), type,
                        [](const QJsonObject& body) { return R{R::PaneText{CorrandelPaneText::fromJSON(body)}}; });
    if (type == u"workspace_list")
        return {R::WorkspaceList{
            listOf<CorrandelWorkspace>(result.value(QLatin1StringView("workspaces")), &CorrandelWorkspace::fromJSON)}};
    if (type == u"workspace_created")
        return withBody(result, QLatin1StringView("workspace"), type,
                        [](const QJsonObject& body) { return R{R::WorkspaceCreated{CorrandelWorkspace::fromJSON(body)}}; });
    if (type == u"ok")
        return {R::Ok{}};
    return unmodelled(type);
}

// The whole text is an optional sign and one or more ASCII digits, and its value fits.
std::optional<qint64> decimalInteger(QStringView text)
{
    qsizetype at = 0;
    // The emptiness test must come first, since `front()` may not be called on an empty view.
    const bool negative = !text.isEmpty() && text.front() == u'-';
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-'))
        ++at;
    // Turns away both an empty text and a lone sign, which would otherwise read as zero.
    if (at == text.size())
        return std::nullopt;
    // Accumulated as a negative number, whose range holds the most negative value too.
    qint64 value = 0;
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    for (; at < text.size(); ++at) {
        const char16_t c = text[at].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Tested before the multiplication, because signed overflow is undefined. Near the limit,
        // with value at -922337203685477580, digit 8 gives a bound of -922337203685477580 and
        // passes, landing exactly on the lowest value. Digit 9 gives a bound of
        // -922337203685477579 and is refused.
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // Without a minus sign this text meant 2^63, one more than the type can hold, and negating it
    // would overflow. So "-9223372036854775808" reads and "9223372036854775808" does not.
    if (value == lowest)
        return std::nullopt;
    return -value;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Requests

QString CorrandelCommand::method() const
{
    return std::visit(Overloaded{
                          [](const WorkspaceCreate&) { return QStringLiteral("workspace.create"); },
                          [](const SendText&) { return QStringLiteral("pane.send_text"); },
                          [](const SendKeys&) { return QStringLiteral("pane.send_keys"); },
                          [](const ClosePane&) { return QStringLiteral("pane.close"); },
                          [](const LayoutApply&) { return QStringLiteral("layout.apply"); },
                          [](const ReportMetadata&) { return QStringLiteral("pane.report_metadata"); },
                      },
                      value);
}

// Runs the same writer as `commandLine()`, but into an object. The line is not built from this
// object.
QJsonObject CorrandelCommand::params() const
{
    const CodingContext context{};
    JsonObjectWriter writer(context);
    writeParams(*this, writer);
    return writer.take();
}

// The alternative's index is mixed in so that values of different kinds, such as the integer 1 and
// the flag true, are not hashed merely by what they hold.
size_t qHash(const CorrandelParamValue& param, size_t seed)
{
    return std::visit([&](const auto& v) { return qHashMulti(seed, param.value.index(), v); }, param.value);
}

QString CorrandelQuery::method() const
{
    return std::visit(Overloaded{
                          [](const Ping&) { return QStringLiteral("ping"); },
                          [](const SessionSnapshot&) { return QStringLiteral("session.snapshot"); },
                          [](const WorkspaceList&) { return QStringLiteral("workspace.list"); },
                          [](const PaneList&) { return QStringLiteral("pane.list"); },
                          [](const PaneProcessInfo&) { return QStringLiteral("pane.process_info"); },
                          [](const AgentList&) { return QStringLiteral("agent.list"); },
                          [](const PaneRead&) { return QStringLiteral("pane.read"); },
                      },
                      value);
}

// An optional that is not set leaves its key out. Queries without parameters return an empty map,
// which `queryLine()` writes as {}.
QMap<QString, CorrandelParamValue> CorrandelQuery::params() const
{
    QMap<QString, CorrandelParamValue> out;
    if (const auto* list = std::get_if<PaneList>(&value)) {
        if (list->workspaceID)
            out.insert(QStringLiteral("workspace_id"), CorrandelParamValue::string(*list->workspaceID));
    } else if (const auto* info = std::get_if<PaneProcessInfo>(&value)) {
        out.insert(QStringLiteral("pane_id"), CorrandelParamValue::string(info->paneID));
    } else if (const auto* read = std::get_if<PaneRead>(&value)) {
        out.insert(QStringLiteral("pane_id"), CorrandelParamValue::string(read->paneID));
        // These three are fixed for every pane read; the caller chooses the pane and, if wanted,
        // the number of lines.
        out.insert(QStringLiteral("source"), CorrandelParamValue::string(QStringLiteral("visible")));
        out.insert(QStringLiteral("format"), CorrandelParamValue::string(QStringLiteral("text")));
        out.insert(QStringLiteral("strip_ansi"), CorrandelParamValue::boolean(true));
        if (read->lines)
            out.insert(QStringLiteral("lines"), CorrandelParamValue::integer(*read->lines));
    }
    return out;
}

// Equal queries must hash equally, so this may use only what operator== compares. `has_value()` is
// mixed in because `value_or` alone would hash an unset workspace id like an empty one, and unset
// lines like 0. The generic case serves the alternatives that have no fields.
size_t qHash(const CorrandelQuery& query, size_t seed)
{
    return std::visit(Overloaded{
                          [&](const CorrandelQuery::PaneList& q) {
                              return qHashMulti(seed, query.value.index(), q.workspaceID.has_value(),
                                                q.workspaceID.value_or(QString()));
                          },
                          [&](const CorrandelQuery::PaneProcessInfo& q) { return qHashMulti(seed, query.value.index(), q.paneID); },
                          [&](const CorrandelQuery::PaneRead& q) {
                              return qHashMulti(seed, query.value.index(), q.paneID, q.lines.has_value(), q.lines.value_or(0));
                          },
                          [&](const auto&) { return qHashMulti(seed, query.value.index()); },
                      },
                      query.value);
}

QByteArray CorrandelRequest::commandLine(const CorrandelCommand& command, const QString& id)
{
    // Taken before the try block because the fallback line needs it too.
    const QString method = command.method();
    QByteArray line;
    try {
        line = encodeJson(Members{[&](JsonObjectWriter& out) {
            out.write(u"id", id);
            out.write(u"method", method);
            out.write(u"params", Members{[&](JsonObjectWriter& params) { writeParams(command, params); }});
        }});
    } catch (const EncodingError&) {
        // An empty line is the signal for the fallback below.
        line.clear();
    }
    // Bytes that are not valid UTF-8 are treated like a writer failure, since a line must be
    // UTF-8.
    if (line.isEmpty() || !QUtf8StringView(line).isValidUtf8()) {
        // Id and method survive, the parameters do not. The keys already stand in sorted order:
        // id, method, params.
        QString fallback = QStringLiteral("{\"id\":");
        appendStringLiteral(fallback, id);
        fallback += u",\"method\":";
        appendStringLiteral(fallback, method);
        fallback += u",\"params\":{}}";
        line = fallback.toUtf8();
    }
    // Added after both paths, so the fallback is terminated too. A line feed inside a value is
    // escaped as \n, so this one alone ends the line.
    line.append('\n');
    return line;
}

// Reading 40 lines of pane "p1" with id "7" gives
// {"id":"7","method":"pane.read","params":{"format":"text","lines":40,"pane_id":"p1","source":"visible","strip_ansi":true}}
// and a line feed.
QByteArray CorrandelRequest::queryLine(const CorrandelQuery& query, const QString& id)
{
    const QMap<QString, CorrandelParamValue> params = query.params();
    QList<QString> keys = params.keys();
    // The map orders its keys by UTF-16 unit, which differs from code-point order once surrogates
    // appear: U+1F600 starts with unit D83D and would sort before U+E000. For the ASCII keys in
    // use both orders agree.
    std::sort(keys.begin(), keys.end(), [](const QString& a, const QString& b) { return text::compareScalars(a, b) < 0; });

    QString line = QStringLiteral("{\"id\":");
    appendStringLiteral(line, id);
    line += u",\"method\":";
    appendStringLiteral(line, query.method());
    line += u",\"params\":{";
    bool first = true;
    for (const QString& key : keys) {
        if (!first)
            line += u',';
        first = false;
        appendStringLiteral(line, key);
        line += u':';
        // Strings are quoted and escaped, while numbers and flags are written bare. A new kind of
        // parameter value needs its own case here.
        std::visit(Overloaded{
                       [&](const QString& text) { appendStringLiteral(line, text); },
                       [&](qint64 number) { line += QString::number(number); },
                       [&](bool flag) { line += flag ? u"true" : u"false"; },
                   },
                   params.value(key).value);
    }
    line += u"}}\n";
    return line.toUtf8();
}

QString jsonStringLiteral(QStringView text)
{
    QString out;
    appendStringLiteral(out, text);
    return out;
}

// Strings and numbers follow different rules: the number 12.5 gives 12, but the string "12.5"
// gives none, as does " 12" with its space.
std::optional<qint64> jsonInteger(const QJsonValue& value)
{
    if (value.isString())
        return decimalInteger(value.toString());
    // QJsonValue reports whole numbers as doubles too, so this lets every number through.
    if (!value.isDouble())
        return std::nullopt;
    // An integer the parser kept exactly is read as it is (a double would round past 2^53).
    // But the parser keeps a literal beyond the 64-bit range as the double nearest to it, and
    // any whole double in range as an integer: a literal just below -2^63 arrives as -2^63
    // exactly. So -2^63 as a number is none, never a clamped value (as a string it reads).
    const QCborValue number = QCborValue::fromJsonValue(value);
    if (number.isInteger()) {
        if (number.toInteger() == std::numeric_limits<qint64>::min())
            return std::nullopt;
        return number.toInteger();
    }
    // Rounds toward zero, so 2.7 gives 2 and -2.7 gives -2.
    const double truncated = std::trunc(number.toDouble());
    // The range must be checked before the cast, which is undefined for a value that does not fit.
    // The upper test is "at or above 2^63" because the largest qint64 has no exact double and
    // would round up to 2^63. NaN passes both comparisons, hence the separate finite test.
    if (!std::isfinite(truncated) || truncated <= -9223372036854775808.0 || truncated >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<qint64>(truncated);
}

// ---------------------------------------------------------------------------------------
// Records

CorrandelServerIdentity CorrandelServerIdentity::fromJSON(const QJsonObject& object)
{
    CorrandelServerIdentity identity;
    identity.version = stringOr(object, QLatin1StringView("version"));
    identity.protocolVersion = integerOrZero(object, QLatin1StringView("protocol"));
    // Without a capabilities object both flags stay unset, which says "not stated" and not
    // "unsupported".
    const QJsonValue capabilities = object.value(QLatin1StringView("capabilities"));
    if (capabilities.isObject()) {
        const QJsonObject flags = capabilities.toObject();
        identity.liveHandoff = boolAt(flags, QLatin1StringView("live_handoff"));
        identity.detachedServerDaemon = boolAt(flags, QLatin1StringView("detached_server_daemon"));
    }
    return identity;
}

CorrandelPane CorrandelPane::fromJSON(const QJsonObject& object)
{
    // Ids fall back to an empty string, while the optional fields stay unset, so a pane without a
    // label differs from one whose label is empty.
    CorrandelPane pane;
    pane.paneID = stringOr(object, QLatin1StringView("pane_id"));
    pane.workspaceID = stringOr(object, QLatin1StringView("workspace_id"));
    pane.tabID = stringOr(object, QLatin1StringView("tab_id"));
    pane.label = stringAt(object, QLatin1StringView("label"));
    pane.title = stringAt(object, QLatin1StringView("title"));
    pane.agent = stringAt(object, QLatin1StringView("agent"));
    // Assigned only when the server sent a string, so the default "unknown" survives otherwise. An
    // empty string does replace it.
    if (auto status = stringAt(object, QLatin1StringView("agent_status")))
        pane.agentStatus = std::move(*status);
    pane.cwd = stringAt(object, QLatin1StringView("cwd"));
    pane.foregroundCwd = stringAt(object, QLatin1StringView("foreground_cwd"));
    return pane;
}

CorrandelWorkspace CorrandelWorkspace::fromJSON(const QJsonObject& object)
{
    // Unlike a pane's label, a workspace's is a plain string, so missing and empty look the same.
    // The counts are the server's figures and are not checked against anything.
    CorrandelWorkspace workspace;
    workspace.workspaceID = stringOr(object, QLatin1StringView("workspace_id"));
    workspace.label = stringOr(object, QLatin1StringView("label"));
    workspace.activeTabID = stringOr(object, QLatin1StringView("active_tab_id"));
    workspace.tabCount = integerOrZero(object, QLatin1StringView("tab_count"));
    workspace.paneCount = integerOrZero(object, QLatin1StringView("pane_count"));
    return workspace;
}

// For a split of pane a and a second split of panes b and c, the result is a, b, c. Ids are taken
// as they come, duplicates included. A node that cannot be read is skipped and the walk goes on
// with the rest.
QStringList CorrandelLayout::collectPaneIDs(const QJsonValue& node)
{
    // An explicit stack, not recursion: the tree is the server's, and so is its depth.
    struct Pending {
        QJsonValue node;
        int depth;
    };
    QStringList out;
    QList<Pending> stack{{node, 0}};
    while (!stack.isEmpty()) {
        // Taking from the end makes the list a stack, so a branch is finished before its sibling
        // starts.
        const Pending next = stack.takeLast();
        // The root has depth 0, so with a limit of 256 the nodes at depths 0 to 255 are read and
        // those at 256 are dropped along with everything below them.
        if (next.depth >= maxDepth || !next.node.isObject())
            continue;
        const QJsonObject object = next.node.toObject();
        const QJsonValue type = object.value(QLatin1StringView("type"));
        if (!type.isString())
            continue;
        const QString kind = type.toString();
        if (kind == u"pane") {
            // A pane without a string id adds nothing, so the list can be shorter than the number
            // of panes in the tree.
            const QJsonValue paneID = object.value(QLatin1StringView("pane_id"));
            if (paneID.isString())
                out.append(paneID.toString());
        } else if (kind == u"split") {
            // Second pushed first, so the first branch is walked first.
            stack.append({object.value(QLatin1StringView("second")), next.depth + 1});
            // A missing branch is pushed as an undefined value and dropped by the object test when
            // its turn comes.
            stack.append({object.value(QLatin1StringView("first")), next.depth + 1});
        }
    }
    return out;
}

CorrandelLayout CorrandelLayout::fromJSON(const QJsonObject& object)
{
    CorrandelLayout layout;
    layout.workspaceID = stringOr(object, QLatin1StringView("workspace_id"));
    layout.tabID = stringOr(object, QLatin1StringView("tab_id"));
    layout.focusedPaneID = stringOr(object, QLatin1StringView("focused_pane_id"));
    // A missing root gives an empty list, and the focused id above is not checked against the ids
    // found here.
    layout.paneIDs = collectPaneIDs(object.value(QLatin1StringView("root")));
    return layout;
}

CorrandelProcess CorrandelProcess::fromJSON(const QJsonObject& object)
{
    CorrandelProcess process;
    // A pid of 0 means the server gave none that could be read.
    process.pid = integerOrZero(object, QLatin1StringView("pid"));
    process.name = stringOr(object, QLatin1StringView("name"));
    process.argv = stringsOf(object.value(QLatin1StringView("argv")));
    process.cwd = stringAt(object, QLatin1StringView("cwd"));
    return process;
}

bool CorrandelPaneProcessInfo::carries(const QString& marker) const
{
    return CorrandelPaneLiveness::hostsMarker(*this, marker);
}

CorrandelPaneProcessInfo CorrandelPaneProcessInfo::fromJSON(const QJsonObject& object)
{
    CorrandelPaneProcessInfo info;
    info.paneID = stringOr(object, QLatin1StringView("pane_id"));
    // Read without the zero fallback, so an unknown shell pid stays distinct from a number, unlike
    // a process's own pid.
    info.shellPID = jsonInteger(object.value(QLatin1StringView("shell_pid")));
    // An entry that is not an object empties the whole list, while an object lacking some fields
    // still counts as a process.
    info.foregroundProcesses =
        listOf<CorrandelProcess>(object.value(QLatin1StringView("foreground_processes")), &CorrandelProcess::fromJSON);
    return info;
}

QStringList CorrandelPaneText::lines() const
{
    // Splitting an empty text gives one empty line, which the loop below removes, so an empty text
    // has no lines.
    QStringList out = text.split(u'\n');
    // True for an empty line as well, since `all_of` holds over nothing. Other whitespace, a
    // carriage return included, does not count as blank.
    const auto blank = [](const QString& line) {
        return std::all_of(line.begin(), line.end(), [](QChar c) { return c == u' ' || c == u'\t'; });
    };
    // Stops at the last line with content, so blank lines between others stay: "a", "", "b", ""
    // becomes "a", "", "b".
    while (!out.isEmpty() && blank(out.last()))
        out.removeLast();
    return out;
}

CorrandelPaneText CorrandelPaneText::fromJSON(const QJsonObject& object)
{
    CorrandelPaneText text;
    text.paneID = stringOr(object, QLatin1StringView("pane_id"));
    text.text = stringOr(object, QLatin1StringView("text"));
    text.revision = integerOrZero(object, QLatin1StringView("revision"));
    // A reply that does not say whether it was cut short is taken as complete.
    text.truncated = boolAt(object, QLatin1StringView("truncated")).value_or(false);
    return text;
}

std::optional<CorrandelErrorBody> CorrandelReply::errorBody() const
{
    // Returns a copy, which may outlive the reply, whereas `resultValue()` points into the reply
    // itself.
    if (const auto* body = std::get_if<CorrandelErrorBody>(&value))
        return *body;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Decoding

CorrandelResponse::DecodeFailure::DecodeFailure(DecodeFailureCode code, QString message, QString start)
    : ErrorWithCode(code, std::move(message)), m_start(std::move(start))
{
}

CorrandelResponse::DecodeFailure CorrandelResponse::DecodeFailure::notAReply(QString start)
{
    return DecodeFailure(DecodeFailureCode::notAReply,
                         QStringLiteral("Corrandel answered with text that holds no reply. Nothing was changed."),
                         std::move(start));
}

CorrandelResponse::DecodeFailure CorrandelResponse::DecodeFailure::empty()
{
    // There is no server text to quote, so `start` is empty.
    return DecodeFailure(DecodeFailureCode::empty, QStringLiteral("Corrandel gave no answer. Nothing was changed."), {});
}

std::optional<CorrandelReply> CorrandelResponse::decodeLine(QByteArrayView line)
{
    QJsonValue parsed;
    try {
        parsed = parseJson(line);
    } catch (const DecodingError&) {
        // Text that is not JSON is an ordinary outcome here, which lets `decodeOutput` move on to
        // the next line.
        return std::nullopt;
    }
    if (!parsed.isObject())
        return std::nullopt;
    const QJsonObject object = parsed.toObject();

    // Looked at before the result, so a line carrying both counts as a failure. An "error" that is
    // null or otherwise not an object is ignored and the result is read.
    const QJsonValue error = object.value(QLatin1StringView("error"));
    if (error.isObject()) {
        const QJsonObject body = error.toObject();
        // An error object with neither field still makes a failure, with an empty code and
        // message.
        return CorrandelReply::failure(
            {stringOr(body, QLatin1StringView("code")), stringOr(body, QLatin1StringView("message"))});
    }
    const QJsonValue result = object.value(QLatin1StringView("result"));
    if (!result.isObject())
        return std::nullopt;
    const QJsonObject resultObject = result.toObject();
    const QJsonValue type = resultObject.value(QLatin1StringView("type"));
    // A result must name its type to count as a reply. A name that is unknown still does, as
    // `Unmodelled`. The line's id is not part of what is returned.
    if (!type.isString())
        return std::nullopt;
    return CorrandelReply::result(readResult(resultObject, type.toString()));
}

CorrandelReply CorrandelResponse::decodeOutput(QStringView output)
{
    bool sawText = false;
    qsizetype start = 0;
    const qsizetype size = output.size();
    // Runs while start equals size too, so the piece after a final line break is examined, as is
    // the single empty piece of an empty output. Slicing zero characters at the very end is valid.
    while (start <= size) {
        qsizetype end = start;
        while (end < size && !text::isLineBreak(output[end]))
            ++end;
        const QString piece = text::trimmedSpacesAndTabs(output.sliced(start, end - start).toString());
        if (!piece.isEmpty()) {
            // Set before decoding, since it separates the two failures: output with no text at
            // all, and text in which no line was a reply.
            sawText = true;
            // The first line that decodes ends the search. Text ahead of it, such as a login
            // banner, is passed over, and lines after it are not read.
            if (std::optional<CorrandelReply> reply = decodeLine(piece.toUtf8()))
                return std::move(*reply);
        }
        // Steps over the line break. For the last piece end equals size, so start becomes size + 1
        // and the loop ends.
        start = end + 1;
    }
    if (!sawText)
        throw DecodeFailure::empty();
    // Quotes from the start of the whole output and not from the last line tried.
    throw DecodeFailure::notAReply(text::prefixCharacters(text::trimmed(output.toString()), 300));
}

} // namespace quillmar::corrandel
