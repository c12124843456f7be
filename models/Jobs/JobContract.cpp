/*
 * Builds job contracts from JSON and writes them back, together with their slots, verify gates and
 * estimates. Decoding collects the fields, fills in defaults and passes them to the constructors,
 * which derive what was not given: a missing name or label from the id, the version from the id, a
 * gate's label from its command. Clean-up of outside input, such as refusing file names and
 * dropping empty gates, happens in the decode functions only; a value built directly in code is
 * taken as given.
 */
#include "models/Jobs/JobContract.h"

#include "models/Catalog/VersionedID.h"
#include "models/Coding/Text.h"

#include <algorithm>
#include <limits>

namespace quillmar {

namespace {

// Text for a person to read: words are joined by single spaces without quoting, so an argument
// that contains a space cannot be told from two. "make" with "check" and "-k" gives "make check
// -k".
QString commandLine(const QString& command, const QStringList& args)
{
    QStringList words{command};
    words.append(args);
    return words.join(u' ');
}

// A name that stays inside the outbox folder, or none.
std::optional<QString> outboxFileName(const std::optional<QString>& name)
{
    if (!name)
        return std::nullopt;
    const QString trimmed = text::trimmedSpacesAndTabs(*name);
    // Any slash is refused, which rules out absolute paths, subfolders and "../x" in one test; the
    // bare ".." has no slash and needs its own. " report.md " passes as "report.md".
    if (trimmed.isEmpty() || trimmed.contains(u'/') || trimmed == u"..")
        return std::nullopt;
    return trimmed;
}

} // namespace


// ---------------------------------------------------------------------------------------
// Slot

JobContract::Slot::Slot(QString id, std::optional<QString> label, SlotKind kind, std::optional<QString> role,
                        bool required, std::optional<QStringList> accepts, std::optional<QString> connectorID,
                        std::optional<QString> schemaID, std::optional<QString> artifactType,
                        std::optional<QString> filename)
    : id(id),
      label(label.value_or(id)),
      kind(kind),
      role(std::move(role)),
      required(required),
      accepts(std::move(accepts)),
      connectorID(std::move(connectorID)),
      schemaID(std::move(schemaID)),
      artifactType(std::move(artifactType)),
      filename(std::move(filename))
{
}

// The keys must stay the same as those read in decode, or a contract that is saved and loaded
// again loses the field.
void JobContract::Slot::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"label", label);
    out.write(u"kind", kind);
    out.write(u"role", role);
    out.write(u"required", required);
    out.write(u"accepts", accepts);
    out.write(u"connectorID", connectorID);
    out.write(u"schemaID", schemaID);
    out.write(u"artifactType", artifactType);
    out.write(u"filename", filename);
}

JobContract::Slot JobContract::Slot::decode(const JsonObjectReader& in)
{
    // The one field without a fallback; the label falls back to it.
    QString id = in.required<QString>(u"id");
    auto label = in.optional<QString>(u"label");
    const SlotKind kind = in.enumeration<SlotKind>(u"kind", SlotKind::text);
    auto role = in.optional<QString>(u"role");
    // A slot that says nothing counts as required, so leaving the key out makes a job stricter,
    // not looser.
    const bool required = in.defaulted<bool>(u"required", true);
    auto accepts = in.optional<QStringList>(u"accepts");
    auto connectorID = in.optional<QString>(u"connectorID");
    auto schemaID = in.optional<QString>(u"schemaID");
    auto artifactType = in.optional<QString>(u"artifactType");
    // An unusable name costs the slot only its file name; the slot itself is kept.
    auto filename = outboxFileName(in.optional<QString>(u"filename"));
    return Slot(std::move(id), std::move(label), kind, std::move(role), required, std::move(accepts),
                std::move(connectorID), std::move(schemaID), std::move(artifactType), std::move(filename));
}


// ---------------------------------------------------------------------------------------
// VerifyGate

JobContract::VerifyGate::VerifyGate(const std::optional<QString>& label, QString command, QStringList args,
                                    int timeoutSeconds)
    : command(std::move(command)), args(std::move(args)), timeoutSeconds(timeoutSeconds)
{
    // Spaces and tabs alone count as no label, so a gate labelled "  " that runs "make" with
    // "test" is shown as "make test".
    const QString trimmed = label ? text::trimmedSpacesAndTabs(*label) : QString();
    // The this-> matters: the parameters of the same names have already been moved from, and only
    // the members still hold the command and its arguments.
    this->label = trimmed.isEmpty() ? commandLine(this->command, this->args) : trimmed;
}

QJsonObject JobContract::VerifyGate::jsonObject() const
{
    return toJson(*this).toObject();
}

void JobContract::VerifyGate::encode(JsonObjectWriter& out) const
{
    out.write(u"label", label);
    out.write(u"command", command);
    out.write(u"args", args);
    out.write(u"timeoutSeconds", timeoutSeconds);
}

JobContract::VerifyGate JobContract::VerifyGate::decode(const JsonObjectReader& in)
{
    // An absent command becomes empty instead of failing here; the contract's decode then drops
    // that gate.
    const QString command = text::trimmedSpacesAndTabs(in.tolerant<QString>(u"command", {}));
    // Any JSON integer is a time-out; one beyond the range of int is held at the bound rather
    // than cut back to the default.
    const qint64 timeout = in.tolerant<qint64>(u"timeoutSeconds", kDefaultTimeoutSeconds);
    // The comparison is made in 64 bits before the cast: 3,000,000,000 becomes 2,147,483,647,
    // while 0 and negative numbers take the default.
    return VerifyGate(in.tolerant<QString>(u"label"), command, in.tolerant<QStringList>(u"args", {}),
                      timeout < 1 ? kDefaultTimeoutSeconds
                                  : static_cast<int>(std::min<qint64>(timeout, std::numeric_limits<int>::max())));
}


// ---------------------------------------------------------------------------------------
// Estimate

void JobContract::Estimate::encode(JsonObjectWriter& out) const
{
    out.write(u"seconds", seconds);
    out.write(u"costUSD", costUSD);
}

JobContract::Estimate JobContract::Estimate::decode(const JsonObjectReader& in)
{
    // Each figure may be missing without the other, so an estimate can hold a time but no cost.
    return Estimate{in.optional<qint64>(u"seconds"), in.optional<double>(u"costUSD")};
}


// ---------------------------------------------------------------------------------------
// JobContract

JobContract::JobContract(QString id, std::optional<QString> name, QList<Slot> inputs, QList<Slot> outputs,
                         QStringList requiredCapabilities, QStringList optionalCapabilities,
                         std::optional<Estimate> estimate, JobExecutor executor, bool conversational,
                         std::optional<Squad> squad, bool requiresHostFilesystem, QList<VerifyGate> verify)
    : id(id),
      name(name.value_or(id)),
      inputs(std::move(inputs)),
      outputs(std::move(outputs)),
      requiredCapabilities(std::move(requiredCapabilities)),
      optionalCapabilities(std::move(optionalCapabilities)),
      estimate(std::move(estimate)),
      version(versionFromID(id)),
      executor(std::move(executor)),
      conversational(conversational),
      requiresHostFilesystem(requiresHostFilesystem),
      squad(std::move(squad)),
      verify(std::move(verify))
{
}

// A job that needs the host's files overrides the user's choice. The contract may be null, for
// work without one, and then the preference stands.
RuntimePreference JobContract::pinnedRuntime(const JobContract* contract, const RuntimePreference& preferred)
{
    if (contract && contract->requiresHostFilesystem)
        return RuntimePreference::mac();
    return preferred;
}

// Names come in slot order, and a name used by two slots appears twice. Outputs without a file
// name add nothing.
QStringList JobContract::outputFilenames() const
{
    QStringList names;
    for (const Slot& output : outputs)
        if (output.filename)
            names.append(*output.filename);
    // The fallback means callers get at least one name, even for a job that declares no outputs.
    if (names.isEmpty())
        names.append(QStringLiteral("report.md"));
    return names;
}

bool JobContract::pinsRuntime(const JobContract* contract, const RuntimePreference& preferred)
{
    // True only when the pin changes the outcome: with the mac runtime already preferred there is
    // nothing to override, so the answer is false although the job needs the host.
    return contract && contract->requiresHostFilesystem && preferred != RuntimePreference::mac();
}

void JobContract::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"name", name);
    out.write(u"inputs", inputs);
    out.write(u"outputs", outputs);
    out.write(u"requiredCapabilities", requiredCapabilities);
    out.write(u"optionalCapabilities", optionalCapabilities);
    out.write(u"estimate", estimate);
    // Written for those who read the JSON; decode takes the version from the id again, so an
    // edited value here has no effect on loading.
    out.write(u"version", version);
    out.write(u"executor", executor);
    out.write(u"conversational", conversational);
    out.write(u"requiresHostFilesystem", requiresHostFilesystem);
    out.write(u"squad", squad);
    out.write(u"verify", verify);
}

JobContract JobContract::decode(const JsonObjectReader& in)
{
    // The id alone decides the version and stands in for a missing name, so it is the one field a
    // contract cannot do without.
    QString id = in.required<QString>(u"id");
    auto name = in.optional<QString>(u"name");
    auto inputs = in.defaulted<QList<Slot>>(u"inputs", {});
    auto outputs = in.defaulted<QList<Slot>>(u"outputs", {});
    auto requiredCapabilities = in.defaulted<QStringList>(u"requiredCapabilities", {});
    auto optionalCapabilities = in.defaulted<QStringList>(u"optionalCapabilities", {});
    auto estimate = in.optional<Estimate>(u"estimate");
    // A contract that names no executor is run by the agent.
    auto executor = in.optional<JobExecutor>(u"executor").value_or(JobExecutor::agent());
    const bool conversational = in.defaulted<bool>(u"conversational", false);
    const bool requiresHostFilesystem = in.defaulted<bool>(u"requiresHostFilesystem", false);
    // A squad that cannot be read leaves the job without one rather than unreadable.
    auto squad = in.tolerant<Squad>(u"squad");
    QList<VerifyGate> verify;
    // The list is a temporary that lives until the loop ends, and the reference is not const so
    // that each gate kept can be moved out of it. Gates without a command have nothing to run and
    // are left out; the others keep their order.
    for (VerifyGate& gate : in.tolerant<QList<VerifyGate>>(u"verify", {})) {
        if (!gate.command.isEmpty())
            verify.append(std::move(gate));
    }
    // "version" is not read: the id holds it.
    return JobContract(std::move(id), std::move(name), std::move(inputs), std::move(outputs),
                       std::move(requiredCapabilities), std::move(optionalCapabilities), std::move(estimate),
                       std::move(executor), conversational, std::move(squad), requiresHostFilesystem, std::move(verify));
}

// The copy, move and destroy operations work member by member, so a new field is covered by them
// without a change. It still has to be added by hand to the constructor, encode and decode.
JobContract::JobContract(const JobContract& other) = default;
JobContract::JobContract(JobContract&& other) noexcept = default;
JobContract& JobContract::operator=(const JobContract& other) = default;
JobContract& JobContract::operator=(JobContract&& other) noexcept = default;
JobContract::~JobContract() = default;

} // namespace quillmar
