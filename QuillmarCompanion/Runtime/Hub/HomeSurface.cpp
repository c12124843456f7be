/*
 * Holds the out-of-line destructor and the meta-object code for HomeSurface.
 */
#include "QuillmarCompanion/Runtime/Hub/HomeSurface.h"

namespace quillmar::runtime {

HomeSurface::~HomeSurface() = default;

} // namespace quillmar::runtime

#include "moc_HomeSurface.cpp"
