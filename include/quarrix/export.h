/// @file
/// @file
/// QUARRIX_EXPORT: what the shared library libquarrix shows its users.
#ifndef QUARRIX_EXPORT_H_
#define QUARRIX_EXPORT_H_

/// Marks a class, function or shared value of the public API. The library is
/// built with hidden visibility, so that nothing else is visible outside it;
/// its users see the same mark, which changes nothing for them. Templates
/// are not marked: they live in the headers.
#if defined(__GNUC__) || defined(__clang__)
#define QUARRIX_EXPORT __attribute__((visibility("default")))
#else
#define QUARRIX_EXPORT
#endif

#endif  // QUARRIX_EXPORT_H_
