/// @file
/// The version of the quarrix library: at compile time the version of these
/// headers, at run time that of the library loaded. The build checks that
/// the numbers below are the project's version; the shared library's SONAME
/// (libquarrix.so.MAJOR) changes only with the major version.
///
/// Within a major version the interface is kept: a program built against
/// 1.0 runs with every later 1.x. What that takes of the headers:
///
/// - The classes a program holds keep their state in the library: Client
///   (beside its public fields), rangehttp::HttpReadSeeker, Error, Url,
///   Context and CancelSource hold a pointer to an implementation the
///   headers only name, so what they come to hold never changes their size
///   or layout, and a new operation is a new function, never a new virtual
///   one.
/// - Structs are frozen: the option structs a program fills in
///   (ClientOptions, WaitOptions, DownloadOptions, http::TransportOptions,
///   retry::Policy), the records it fills in or reads (ExportConfig,
///   ExportJob, http::Request, http::Response, the error details...) and
///   the value class http::Header keep their fields, their order and their
///   types for the whole major version, since a program compiled against
///   these headers allocates them. Options are passed by const reference.
///   A later option comes in a struct of its own, taken by a new overload;
///   the old one goes on as before, with the new option at its default.
/// - The interfaces a program implements (Reader, Writer, ReadCloser,
///   ReaderAt, http::RoundTripper, Clock, JsonEncodable, JsonDecodable,
///   ErrorDetail) gain no virtual function.
/// - Nothing exported is removed or changes its signature; shared error
///   values keep their identity and message.
///
/// The build holds the library to this: its test library_abi compares it
/// (abidiff) with the interface recorded for its SONAME, and the runtime
/// package's symbols file lists what it exports.
#include "quarrix/export.h"  // first: the language check
#if !defined(QUARRIX_VERSION_H_) && defined(QUARRIX_CXX20)
#define QUARRIX_VERSION_H_

#include "quarrix/export.h"

/// The major version: a new one may break the interface, and the library's
/// SONAME changes with it.
#define QUARRIX_VERSION_MAJOR 1
/// The minor version: new interface, nothing broken.
#define QUARRIX_VERSION_MINOR 1
/// The patch version: fixes only.
#define QUARRIX_VERSION_PATCH 0

namespace quarrix {

/// The version of the library loaded at run time, such as "1.0.0": a program
/// built against older headers may run with a newer library of the same major
/// version.
[[nodiscard]] QUARRIX_EXPORT const char* Version() noexcept;

}  // namespace quarrix

#endif  // QUARRIX_VERSION_H_
