#pragma once

#include <QIcon>

#include "common/ResultStatus.h"

// The pictures both windows share: the four status icons, one per result
// status, and the compiled-in resources they come from.
namespace ImageList {

// Registers the compiled-in pictures; a static library must do it itself.
// Safe to call more than once.
void initResources();

// The icon of a ResultStatus (failed, passed, in progress, notice); no icon
// for anything else. Decoded once and shared by every row.
QIcon statusIcon(ResultStatus status);

} // namespace ImageList
