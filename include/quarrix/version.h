/// @file
/// @file
/// The version of the quarrix library: at compile time the version of these
/// headers, at run time that of the library loaded. The build checks that
/// the numbers below are the project's version; the shared library's SONAME
/// (libquarrix.so.MAJOR) changes only with the major version.
#ifndef QUARRIX_VERSION_H_
#define QUARRIX_VERSION_H_

#include "quarrix/export.h"

/// The major version: a new one may break the interface, and the library's
/// SONAME changes with it.
#define QUARRIX_VERSION_MAJOR 1
/// The minor version: new interface, nothing broken.
#define QUARRIX_VERSION_MINOR 0
/// The patch version: fixes only.
#define QUARRIX_VERSION_PATCH 0

namespace quarrix {

/// The version of the library loaded at run time, such as "1.0.0": a program
/// built against older headers may run with a newer library of the same major
/// version.
[[nodiscard]] QUARRIX_EXPORT const char* Version() noexcept;

}  // namespace quarrix

#endif  // QUARRIX_VERSION_H_
