#pragma once
// What the approval card asks for a body of its own in place of the safety line and the command
// (the document review of an extraction, built by the artifact views above this library). A
// host installs one on the environment; without one, or when it gives nothing, the card shows
// the command. The card's decisions stay the card's: a body only shows.

class QWidget;

namespace quillmar {
struct ApprovalRequest;
}

namespace quillmar::ui {

class QMEnvironment;

class ApprovalDetailFactory {
public:
    virtual ~ApprovalDetailFactory() = default;
    // The body for the request, parented to `parent`, or null to keep the command block.
    [[nodiscard]] virtual QWidget* detailBody(QMEnvironment& environment, const ApprovalRequest& request,
                                              QWidget* parent) const = 0;
};

} // namespace quillmar::ui
