/*
 * A state machine is read from JSON, written back, put in a stable order and asked which edge an
 * event takes. Reading is lenient: short and alternative spellings are accepted and turned into
 * one form, and most unusable members are dropped without failing the machine. The graph walk
 * gives the state order, which in turn decides which cancel state is chosen. Stepping changes
 * nothing in the machine: the caller passes the current state, event, facts and attempts, and gets
 * back a transition or none. Guards stay text until an edge is considered, and their named
 * operands come from the machine's context.
 */
#include "models/Workflow/WorkflowMachine.h"

#include "models/Coding/Text.h"
#include "models/Workflow/WorkflowGuard.h"

#include <QCryptographicHash>
#include <QSet>

#include <algorithm>
#include <limits>
#include <utility>

namespace quillmar {

WorkflowConstant::WorkflowConstant() = default;
WorkflowConstant::WorkflowConstant(std::variant<double, bool, QString> value) : m_value(std::move(value)) {}
WorkflowConstant::WorkflowConstant(const WorkflowConstant& other) = default;
WorkflowConstant::WorkflowConstant(WorkflowConstant&& other) noexcept = default;
WorkflowConstant& WorkflowConstant::operator=(const WorkflowConstant& other) = default;
WorkflowConstant& WorkflowConstant::operator=(WorkflowConstant&& other) noexcept = default;
WorkflowConstant::~WorkflowConstant() = default;

WorkflowConstant WorkflowConstant::number(double value)
{
    return WorkflowConstant(value);
}

WorkflowConstant WorkflowConstant::boolean(bool value)
{
    return WorkflowConstant(value);
}

WorkflowConstant WorkflowConstant::string(QString value)
{
    return WorkflowConstant(std::move(value));
}

namespace {

// A UTF-16 unit's place in code point order: surrogates (text beyond the Basic
// Multilingual Plane) move above U+E000…U+FFFF.
constexpr char16_t codePointRank(char16_t unit)
{
    // The two ranges swap places without overlapping: E000…FFFF moves down to D800…F7FF, and
    // surrogates D800…DFFF move up to F800…FFFF. So U+FF5E (rank F75E) sorts before U+1F600, whose
    // first unit D83D has rank F83D.
    if (unit >= 0xE000)
        return static_cast<char16_t>(unit - 0x800);
    if (unit >= 0xD800)
        return static_cast<char16_t>(unit + 0x2000);
    return unit;
}

// A whole decimal integer: an optional sign, then one or more ASCII digits and nothing
// else, within the signed 64-bit range. Stops at the first digit past the range, so a name
// of any length costs one pass.
std::optional<qint64> wholeInteger(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    // The negative range reaches one further, to 9223372036854775808, so the sign has to be known
    // before the digits are read.
    const quint64 limit = static_cast<quint64>(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0);
    quint64 magnitude = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const auto digit = static_cast<quint64>(c - u'0');
        // Tested before multiplying, so the sum cannot wrap. For a positive number with
        // 922337203685477580 read so far, a next digit 7 still fits, while 8 lowers the bound to
        // 922337203685477579 and is refused.
        if (magnitude > (limit - digit) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    // The lowest value is returned by name because its magnitude does not fit in a qint64 and
    // could not be negated there.
    if (negative)
        return magnitude == limit ? std::numeric_limits<qint64>::min() : -static_cast<qint64>(magnitude);
    return static_cast<qint64>(magnitude);
}

// An array whose every element reads as a transition.
std::optional<QList<WorkflowMachine::Transition>> transitionList(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    QList<WorkflowMachine::Transition> out;
    out.reserve(array.size());
    for (const QJsonValue& element : array) {
        auto transition = WorkflowMachine::Transition::read(element);
        // One unreadable element fails the whole list. `readEdges` then drops that event, since an
        // array is not a lone transition either.
        if (!transition)
            return std::nullopt;
        out.append(std::move(*transition));
    }
    return out;
}

// Member by member: an array of transitions is taken as it is, a lone transition becomes a
// list of one, anything else is dropped.
QMap<QString, QList<WorkflowMachine::Transition>> readEdges(const QJsonValue& value)
{
    QMap<QString, QList<WorkflowMachine::Transition>> edges;
    if (!value.isObject())
        return edges;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // An empty array is a valid list, so its event is kept with no edges to take.
        if (auto list = transitionList(it.value()))
            edges.insert(it.key(), std::move(*list));
        else if (auto single = WorkflowMachine::Transition::read(it.value()))
            edges.insert(it.key(), {std::move(*single)});
    }
    return edges;
}

// Timers are taken or dropped as a whole: every member must hold a target id. Names that
// are not whole integers are dropped one by one; of two names for one delay ("5", "+5") the
// one that sorts first wins, so a machine always reads the same way.
QMap<qint64, QString> readTimers(const QJsonValue& value)
{
    if (!value.isObject())
        return {};
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // All members are checked before any is taken: {"5": "a", "9": 3} gives no timers, not
        // just the one for 5.
        if (!it.value().isString())
            return {};
    }
    QMap<qint64, QString> names;
    QMap<qint64, QString> timers;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString name = it.key();
        const auto delay = wholeInteger(name);
        if (!delay)
            continue;
        const auto known = names.constFind(*delay);
        // `names` remembers which spelling won each delay, so the result does not depend on the
        // order of the members. "+5" sorts before "5" and wins even when it is met second.
        if (known != names.constEnd() && !WorkflowMachine::textLess(name, known.value()))
            continue;
        names.insert(*delay, name);
        timers.insert(*delay, it.value().toString());
    }
    return timers;
}

// An executor object of text members whose "kind" or "type" says "human".
bool namesHumanStep(const QJsonValue& executor)
{
    if (!executor.isObject())
        return false;
    const QJsonObject object = executor.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // A member that is not text means this is not the short human form, even beside a "kind"
        // of "human"; the object is then left to the executor's own decoding.
        if (!it.value().isString())
            return false;
    }
    const auto isHuman = [&object](QStringView key) {
        const QJsonValue value = object.value(key);
        return value.isString() && text::lowercased(value.toString()) == u"human";
    };
    return isHuman(u"kind") || isHuman(u"type");
}

} // namespace

// ---------------------------------------------------------------------------------------
// Constants

QJsonValue Codec<WorkflowConstant>::encode(const WorkflowConstant& value, const CodingContext& context,
                                           const CodingPathNode* path)
{
    // The alternative held picks the codec, so a constant keeps its kind when written: true is not
    // turned into 1.
    return std::visit(
        [&](const auto& payload) -> QJsonValue {
            using T = std::decay_t<decltype(payload)>;
            return Codec<T>::encode(payload, context, path);
        },
        value.value());
}

WorkflowConstant Codec<WorkflowConstant>::decode(const JsonReader& reader)
{
    const QJsonValue& json = reader.json();
    if (json.isBool())
        return WorkflowConstant::boolean(json.toBool());
    if (json.isDouble())
        return WorkflowConstant::number(json.toDouble());
    if (json.isString())
        return WorkflowConstant::string(json.toString());
    // Null, arrays and objects become a text constant instead of an error, so one odd value does
    // not cost the machine its other constants.
    return WorkflowConstant::string(QString());
}

std::optional<double> WorkflowConstant::numericValue() const
{
    if (const auto* n = std::get_if<double>(&m_value))
        return *n;
    if (const auto* b = std::get_if<bool>(&m_value))
        return *b ? 1.0 : 0.0;
    return WorkflowGuard::number(std::get<QString>(m_value));
}

// ---------------------------------------------------------------------------------------
// Transitions

std::optional<WorkflowMachine::Transition> WorkflowMachine::Transition::read(const QJsonValue& json)
{
    // A bare text is the short form of an edge: it names the target and carries no guard.
    if (json.isString())
        return Transition{json.toString(), std::nullopt};
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    Transition transition;
    const QJsonValue target = object.value(u"target");
    // A target that is missing or not text does not reject the object. The edge is still read, and
    // `nextTransition` passes over it if its target is not a state.
    if (target.isString())
        transition.target = target.toString();
    const QJsonValue guard = object.value(u"guard");
    const QJsonValue cond = object.value(u"cond");
    // "guard" goes before "cond"; the second is looked at only when the first is not text.
    if (guard.isString())
        transition.guardExpression = guard.toString();
    else if (cond.isString())
        transition.guardExpression = cond.toString();
    return transition;
}

QJsonValue Codec<WorkflowMachine::Transition>::encode(const WorkflowMachine::Transition& value, const CodingContext&,
                                                      const CodingPathNode*)
{
    QJsonObject object;
    object.insert(u"target", value.target);
    // An edge read from "cond" is written as "guard", so both spellings end up in one form.
    if (value.guardExpression)
        object.insert(u"guard", *value.guardExpression);
    return object;
}

WorkflowMachine::Transition Codec<WorkflowMachine::Transition>::decode(const JsonReader& reader)
{
    auto transition = WorkflowMachine::Transition::read(reader.json());
    // The dereference below relies on this call not returning.
    if (!transition)
        reader.failTypeMismatch(typeName());
    return std::move(*transition);
}

// ---------------------------------------------------------------------------------------
// Invokes

void WorkflowMachine::Invoke::encode(JsonObjectWriter& out) const
{
    out.write(u"promptTemplate", promptTemplate);
    if (runtime)
        out.write(u"runtime", runtime->shortForm());
    // Having no executor is what marks a human step, and it is written as a "kind" that `decode`
    // recognises, so the step reads back the same.
    if (executor)
        out.write(u"executor", *executor);
    else
        out.write(u"kind", QStringLiteral("human"));
}

WorkflowMachine::Invoke WorkflowMachine::Invoke::decode(const JsonObjectReader& in)
{
    Invoke invoke;
    invoke.promptTemplate = in.tolerant<QString>(u"promptTemplate");
    // Read before the early returns below, so a human step keeps its runtime preference too.
    if (const auto runtime = in.tolerant<QString>(u"runtime"))
        invoke.runtime = RuntimePreference::parseShortForm(*runtime);

    // A "kind" of "human" on the invoke itself decides the matter, whatever executor stands beside
    // it.
    const auto kind = in.tolerant<QString>(u"kind");
    if (kind && text::lowercased(*kind) == u"human")
        return invoke;
    // A null executor counts as none: the step is answered by a person.
    if (!in.has(u"executor") || namesHumanStep(in.json().value(u"executor")))
        return invoke;
    invoke.executor = in.tolerant<JobExecutor>(u"executor");
    return invoke;
}

// ---------------------------------------------------------------------------------------
// States

std::optional<WorkflowMachine::Timer> WorkflowMachine::State::firstTimer() const
{
    // The map is sorted by delay, so its first entry is the shortest: of timers at 30 and 5, the
    // one at 5 is returned.
    if (after.isEmpty())
        return std::nullopt;
    return Timer{after.firstKey(), after.first()};
}

void WorkflowMachine::State::encode(JsonObjectWriter& out) const
{
    out.write(u"invoke", invoke);
    if (!on.isEmpty())
        out.write(u"on", on);
    if (!after.isEmpty()) {
        QJsonObject timers;
        // Delays are written in plain decimal, so a timer read from "+5" is written as "5".
        for (auto it = after.begin(); it != after.end(); ++it)
            timers.insert(QString::number(it.key()), it.value());
        out.writeJson(u"after", timers);
    }
    if (isFinal)
        out.write(u"type", QStringLiteral("final"));
    out.write(u"outcome", outcome);
}

WorkflowMachine::State WorkflowMachine::State::decode(const JsonObjectReader& in)
{
    State state;
    state.invoke = in.tolerant<Invoke>(u"invoke");
    const auto type = in.tolerant<QString>(u"type");
    // Case does not matter here, and any other type, or none, leaves the state an ordinary one.
    state.isFinal = type && text::lowercased(*type) == u"final";
    state.outcome = in.tolerant<WorkflowOutcome>(u"outcome");
    // Edges and timers are read from the raw JSON because each has its own rule for what to drop:
    // edges go event by event, timers all together.
    state.on = readEdges(in.json().value(u"on"));
    state.after = readTimers(in.json().value(u"after"));
    return state;
}

// ---------------------------------------------------------------------------------------
// Machines

void WorkflowMachine::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"name", name);
    out.write(u"schemaVersion", schemaVersion);
    out.write(u"initial", initial);
    out.write(u"context", context);
    out.write(u"states", states);
}

WorkflowMachine WorkflowMachine::decode(const JsonObjectReader& in)
{
    WorkflowMachine machine;
    machine.id = in.tolerant<QString>(u"id", QString());
    // The id stands in for a missing name, so it must be read first.
    machine.name = in.tolerant<QString>(u"name", machine.id);
    machine.schemaVersion = in.tolerant<qint64>(u"schemaVersion", 1);
    machine.initial = in.tolerant<QString>(u"initial", QString());
    machine.context = in.tolerant<QMap<QString, WorkflowConstant>>(u"context", {});
    // One state that is not an object drops them all.
    machine.states = in.tolerant<QMap<QString, State>>(u"states", {});
    return machine;
}

bool WorkflowMachine::textLess(QStringView a, QStringView b)
{
    // The first unit that differs decides, by its rank. Code point order is kept without decoding
    // surrogate pairs, because ranks keep the surrogates in their own order.
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t x = a.at(i).unicode();
        const char16_t y = b.at(i).unicode();
        if (x != y)
            return codePointRank(x) < codePointRank(y);
    }
    // With no difference in the common part the shorter text comes first: "step" before "step2".
    return a.size() < b.size();
}

QStringList WorkflowMachine::inTextOrder(QStringList texts)
{
    std::sort(texts.begin(), texts.end(), [](const QString& a, const QString& b) { return textLess(a, b); });
    return texts;
}

QStringList WorkflowMachine::reachableStates() const
{
    QStringList order;
    // An unknown initial state reaches nothing; `stateOrder` then lists all states in text order.
    if (!states.contains(initial))
        return order;
    QSet<QString> seen{initial};
    order.append(initial);
    // A state is marked as seen when it is queued, not when it is visited, so loops end and no
    // state is listed twice. Targets that name no state are left out.
    const auto meet = [&](const QString& target) {
        if (states.contains(target) && !seen.contains(target)) {
            seen.insert(target);
            order.append(target);
        }
    };
    // `order` is also the queue: everything after `next` is still to visit.
    for (qsizetype next = 0; next < order.size(); ++next) {
        // The reference points into `states`, not into `order`, so it stays valid while `meet`
        // appends to `order`.
        const State& state = *states.constFind(order.at(next));
        // Events go in text order, the edges of one event in their listed order, and timers last
        // by delay. If the initial state a has "step.error" to b, "step.done" to c and a timer to
        // d, the order is a, c, b, d.
        for (const QString& event : inTextOrder(state.on.keys())) {
            for (const Transition& transition : *state.on.constFind(event))
                meet(transition.target);
        }
        for (const QString& target : state.after)
            meet(target);
    }
    return order;
}

QStringList WorkflowMachine::stateOrder() const
{
    QStringList order = reachableStates();
    const QSet<QString> reached(order.begin(), order.end());
    QStringList rest;
    for (auto it = states.keyBegin(); it != states.keyEnd(); ++it) {
        if (!reached.contains(*it))
            rest.append(*it);
    }
    // States that cannot be reached still appear, after the reachable ones, so the result holds
    // each state once.
    order.append(inTextOrder(std::move(rest)));
    return order;
}

std::optional<QString> WorkflowMachine::cancelState() const
{
    // With several cancelled final states the first in this order wins, so one the run can reach
    // goes before one it cannot.
    for (const QString& id : stateOrder()) {
        const State& state = *states.constFind(id);
        if (state.isFinal && state.outcome == WorkflowOutcome::cancelled)
            return id;
    }
    return std::nullopt;
}

// Gives none both for a missing key and for a value that is not a number, the same reading a
// guard's operand gets.
std::optional<double> WorkflowMachine::contextNumber(const QString& key) const
{
    const auto found = context.constFind(key);
    if (found == context.constEnd())
        return std::nullopt;
    return found->numericValue();
}

std::optional<WorkflowMachine::Transition> WorkflowMachine::nextTransition(const QString& from, WorkflowEvent event,
                                                                           const WorkflowRunFacts& facts,
                                                                           qint64 attempts) const
{
    const auto found = states.constFind(from);
    // A final state takes no event at all, not even a cancel or a timer.
    if (found == states.constEnd() || found->isFinal)
        return std::nullopt;
    const State& state = *found;

    // Cancelling and timers are settled before the edges are looked at, so entries for
    // "run.cancelled" or "timer.fired" under `on` have no effect.
    if (event == WorkflowEvent::runCancelled) {
        // Without a cancel state the step rule ends the run where it stands.
        return Transition{cancelState().value_or(from), std::nullopt};
    }
    if (event == WorkflowEvent::timerFired) {
        // Only the shortest delay counts. If its target is not a state the event is refused, and
        // no later timer is tried.
        const auto timer = state.firstTimer();
        if (!timer || !states.contains(timer->target))
            return std::nullopt;
        return Transition{timer->target, std::nullopt};
    }

    const auto edges = state.on.constFind(rawValue(event));
    if (edges == state.on.constEnd())
        return std::nullopt;
    // The first edge that holds is taken, so their order matters. With attemptsBelow(3) to "retry"
    // followed by an unguarded edge to "failed", 2 attempts give "retry" and 3 give "failed"; an
    // edge listed after those two would not be reached.
    for (const Transition& edge : *edges) {
        std::optional<WorkflowGuard> guard = WorkflowGuard::always();
        // Blankness is tested here because a blank guard means "always", while one that does not
        // parse must block its edge. `parseOptional` gives none for both and would hide the
        // difference.
        if (edge.guardExpression && !text::trimmedSpacesAndTabs(*edge.guardExpression).isEmpty())
            guard = WorkflowGuard::parse(*edge.guardExpression);
        if (!guard || !states.contains(edge.target))
            continue;
        if (WorkflowGuard::evaluate(*guard, facts, attempts, context))
            return edge;
    }
    return std::nullopt;
}

QString WorkflowMachine::contentHash() const
{
    QByteArray text;
    try {
        // The hash covers the machine as it was read, not the source text. Two files that differ
        // only in writing "cond" for "guard", or a lone transition for a list of one, share a
        // hash.
        text = encodeJson(*this);
    } catch (const EncodingError&) {
        // A machine that cannot be encoded is known by its id instead, so callers cannot count on
        // 64 hexadecimal digits.
        return id;
    }
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

} // namespace quillmar
