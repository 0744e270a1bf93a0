// The ZIP reader's shared error values. Callers compare them by identity
// (err.Is(zip::ErrChecksum)); lookup and directory errors wrap the values
// below in a message that names the operation and the entry.
#ifndef QX_ZIP_ERRORS_H_
#define QX_ZIP_ERRORS_H_

#include "quarrix/error.h"
#include "quarrix/export.h"

namespace quarrix {
QUARRIX_EXPORT extern const Error ErrChecksum;  // quarrix/download.h
}  // namespace quarrix

namespace quarrix::zip {

// "zip: not a valid zip file": no end record, a bad signature, or a
// directory that contradicts itself or the archive's length.
extern const Error ErrFormat;
// "zip: unsupported compression algorithm": neither stored nor deflated.
extern const Error ErrAlgorithm;
// "zip: checksum error": CRC-32 mismatch at an entry's end. It is the
// library's public quarrix::ErrChecksum itself (defined in errors.cpp).
using quarrix::ErrChecksum;
// "zip: size cannot be negative": Open with a negative archive length.
extern const Error ErrNegativeSize;

// Causes of lookup and read errors ("open NAME: invalid argument" etc.).
extern const Error ErrInvalid;    // "invalid argument"
extern const Error ErrNotExist;   // "file does not exist"
extern const Error ErrDuplicate;  // "duplicate entries in zip file"
extern const Error ErrIsDir;      // "is a directory"
extern const Error ErrClosed;     // "file already closed"

}  // namespace quarrix::zip

#endif  // QX_ZIP_ERRORS_H_
