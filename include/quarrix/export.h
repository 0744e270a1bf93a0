/// @file
/// QUARRIX_EXPORT: what the shared library libquarrix shows its users; and
/// the language check that every public header makes first.
#ifndef QUARRIX_EXPORT_H_
#define QUARRIX_EXPORT_H_

// Every public header includes this one before anything else and keeps its
// own body inside `#if defined(QUARRIX_CXX20)`: an older standard gets the
// one message below and no declaration that would fail after it.
#if !defined(__cplusplus) || __cplusplus < 202002L
#error "the quarrix headers need C++20 or later (-std=c++20)"
#else
/// Defined when the headers' language standard, C++20 or later, is in use.
#define QUARRIX_CXX20 1
#endif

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
