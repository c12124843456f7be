/*
 * Gives a listening style its display label, one-line description and number of voices by testing
 * for `show` alone, so any other value reads as the anchor.
 */
#include "models/Listening/ListenStyle.h"

namespace quillmar::listen_style {

QString label(ListenStyle style)
{
    return style == ListenStyle::show ? QStringLiteral("Show") : QStringLiteral("Anchor");
}

QString blurb(ListenStyle style)
{
    return style == ListenStyle::show ? QStringLiteral("Two hosts talk it through.")
                                      : QStringLiteral("One narrator reads your brief.");
}

int voiceCount(ListenStyle style)
{
    return style == ListenStyle::show ? 2 : 1;
}

} // namespace quillmar::listen_style
