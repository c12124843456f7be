#pragma once
// How each kind of trigger source is asked for, checked, stored and named.
//
// A trigger names its event type and, for sources that watch something in particular, a
// source string: the source's scheme followed by a target (a folder, a repository, a channel,
// a capture device, a site; for a few sources the automation's own id). A descriptor says, for
// one event type, how the target is obtained from the user, which typed targets are
// acceptable, how a source string reduces to its target and back, and how a trigger of its
// kind reads in a list and in a sentence. The built-in catalog holds one descriptor per event
// type; it is built once, on first use, and never changes.
//
// Everything here is a value and every operation a pure function: any thread may use them.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace quillmar {

// A schedule control an editor shows for a schedule-driven source.
QUILLMAR_ENUM(AutomationScheduleControl, timeOfDay, interval)

// The control named by a raw value; none for any other text.
[[nodiscard]] std::optional<AutomationScheduleControl> automationScheduleControl(QStringView rawValue);

// A fixed target the user may pick instead of typing one (the folder source's drop zone).
struct AutomationTargetSentinel {
    QString target;
    QString label;
    QString symbol;
    QString typedLabel;
    QString typedRowLabel;
    QString typedSymbol;
    QString prompt;
    QString formCaption;
    QString stepCaption;

    void encode(JsonObjectWriter& out) const;
    static AutomationTargetSentinel decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(AutomationTargetSentinel, target, label, symbol, typedLabel, typedRowLabel, typedSymbol,
                           prompt, formCaption, stepCaption)
};

// A typed target.
struct AutomationTargetTextInput {
    QString placeholder;
    QString formCaption;
    QString stepCaption;
    // A typed target must begin with it.
    std::optional<QString> requiredPrefix;
    bool allowsWhitespace = false;
    std::optional<AutomationTargetSentinel> sentinel;

    // The input of every source whose target is a GitHub repository ("owner/repo").
    [[nodiscard]] static const AutomationTargetTextInput& repositoryInput();

    void encode(JsonObjectWriter& out) const;
    static AutomationTargetTextInput decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(AutomationTargetTextInput, placeholder, formCaption, stepCaption, requiredPrefix,
                           allowsWhitespace, sentinel)
};

// How the target of a source is obtained.
struct AutomationTargetInputKind {
    // The source takes no target; the caption explains it.
    struct NoTarget {
        static constexpr std::u16string_view kCaseName = u"noTarget";
        QString caption;
        void encode(JsonObjectWriter& out) const;
        static NoTarget decode(const JsonObjectReader& in);
        QUILLMAR_RECORD_FIELDS(NoTarget, caption)
    };
    // The target is typed.
    struct Text {
        static constexpr std::u16string_view kCaseName = u"text";
        AutomationTargetTextInput input;
        void encode(JsonObjectWriter& out) const;
        static Text decode(const JsonObjectReader& in);
        QUILLMAR_RECORD_FIELDS(Text, input)
    };
    // The target names a capture pack set up in the settings; the caption explains it.
    struct CapturePack {
        static constexpr std::u16string_view kCaseName = u"capturePack";
        QString caption;
        void encode(JsonObjectWriter& out) const;
        static CapturePack decode(const JsonObjectReader& in);
        QUILLMAR_RECORD_FIELDS(CapturePack, caption)
    };
    // The source fires from the automation's own schedule; the controls to show, in order.
    struct Schedule {
        static constexpr std::u16string_view kCaseName = u"schedule";
        QList<AutomationScheduleControl> controls;
        void encode(JsonObjectWriter& out) const;
        static Schedule decode(const JsonObjectReader& in);
        QUILLMAR_RECORD_FIELDS(Schedule, controls)
    };

    using Value = std::variant<NoTarget, Text, CapturePack, Schedule>;
    Value value = NoTarget{};

    [[nodiscard]] static AutomationTargetInputKind noTarget(QString caption);
    [[nodiscard]] static AutomationTargetInputKind text(AutomationTargetTextInput input);
    [[nodiscard]] static AutomationTargetInputKind capturePack(QString caption);
    [[nodiscard]] static AutomationTargetInputKind schedule(QList<AutomationScheduleControl> controls);

    QUILLMAR_RECORD_FIELDS(AutomationTargetInputKind, value)
};

// One kind of trigger source, for one event type.
struct AutomationSourceDescriptor {
    // The event type of this source, and the descriptor's identity.
    QString eventType;
    // What every source string of this kind begins with, separator included ("fs://").
    QString scheme;
    QString label;
    QString symbol;
    QStringList pickerPhrases;
    // The name among the descriptors sharing the scheme; also the word for "{kind}".
    std::optional<QString> subChoiceLabel;
    std::optional<QString> subChoicePrompt;
    AutomationTargetInputKind targetInputKind;
    // The clause naming a trigger of this kind, "{target}" where the target goes.
    QString sentenceFragment;
    bool showsTarget = false;
    // List texts for particular normalized targets.
    QMap<QString, QString> listTargetAliases;
    std::optional<QString> listTargetFallback;
    QMap<QString, QString> sentenceTargetAliases;
    std::optional<QString> sentenceTargetFallback;
    bool sentenceShowsRawTarget = false;
    // How many "/"-separated components a target consists of; 0 or less: no such rule.
    qint64 requiredPathComponents = 0;
    bool trimsTrailingSlashes = false;
    bool trimsWhitespace = false;
    // The target meant when a trigger gives none.
    std::optional<QString> defaultTarget;
    // A target shows by its last "/"-separated component only.
    bool shortensPathTarget = false;
    // The source string is the scheme followed by the automation's id.
    bool targetIsAutomationID = false;
    // Watched on this computer by a poller.
    bool pollingBacked = false;
    QStringList credentialEnvVars;
    bool requiresWebhookToken = false;
    bool foldsConditionsIntoSentence = false;
    bool isScheduleDriven = false;
    // Offered when a new automation is composed.
    bool authorable = true;

    [[nodiscard]] const QString& id() const { return eventType; }

    // The target a source string names, cleaned by this kind's rules; the default target
    // when the source is absent, of another scheme or empty; none when it fails the path rule.
    [[nodiscard]] std::optional<QString> normalizedTarget(const std::optional<QString>& source) const;
    // The source string a trigger of this kind gets for a typed target.
    [[nodiscard]] QString canonicalSource(const QString& target, const QString& automationID) const;
    // The target as shown: its last path component when `shortens`.
    [[nodiscard]] static std::optional<QString> displayTarget(const std::optional<QString>& target, bool shortens);
    // A trigger's name in a list.
    [[nodiscard]] QString listLabel(const std::optional<QString>& source) const;
    // A trigger's sentence clause, its target filled in.
    [[nodiscard]] QString sentence(const std::optional<QString>& source) const;
    // The text with "{kind}" filled in with this kind's word.
    [[nodiscard]] QString fillingKind(const QString& text) const;
    [[nodiscard]] bool takesTarget() const;
    [[nodiscard]] std::optional<AutomationTargetTextInput> textInput() const;
    [[nodiscard]] std::optional<AutomationScheduleControl> scheduleControl(qint64 index) const;
    // Whether a typed target is acceptable for this source (stricter than normalizing).
    [[nodiscard]] bool acceptsTypedTarget(const QString& typed) const;
    // The built-in descriptors sharing this one's scheme that have a sub-choice label.
    [[nodiscard]] QList<AutomationSourceDescriptor> subChoices() const;

    // The built-in catalog, one descriptor per event type, in its fixed order.
    [[nodiscard]] static QList<AutomationSourceDescriptor> builtInSources();
    [[nodiscard]] static QList<AutomationSourceDescriptor> authorableSources();
    [[nodiscard]] static QList<AutomationSourceDescriptor> pollingSources();
    [[nodiscard]] static std::optional<AutomationSourceDescriptor> forEventType(const QString& eventType);
    // The first entry whose scheme begins the source.
    [[nodiscard]] static std::optional<AutomationSourceDescriptor> forSource(const std::optional<QString>& source);

    void encode(JsonObjectWriter& out) const;
    static AutomationSourceDescriptor decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(AutomationSourceDescriptor, eventType, scheme, label, symbol, pickerPhrases, subChoiceLabel,
                           subChoicePrompt, targetInputKind, sentenceFragment, showsTarget, listTargetAliases,
                           listTargetFallback, sentenceTargetAliases, sentenceTargetFallback, sentenceShowsRawTarget,
                           requiredPathComponents, trimsTrailingSlashes, trimsWhitespace, defaultTarget,
                           shortensPathTarget, targetIsAutomationID, pollingBacked, credentialEnvVars,
                           requiresWebhookToken, foldsConditionsIntoSentence, isScheduleDriven, authorable)
};

} // namespace quillmar
