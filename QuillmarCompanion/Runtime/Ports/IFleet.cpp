// The fleet port is a QObject (a task guards it with a QPointer); its meta-object is built here.
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"

#include "moc_IFleet.cpp"
