// The ZIP reader's shared error values. Callers compare them by identity
// (err.Is(zip::ErrChecksum)); lookup and directory errors wrap the values
// below in a message that names the operation and the entry.
#ifndef QX_ZIP_ERRORS_H_
#define QX_ZIP_ERRORS_H_

#include "quarrix/error.h"
#include "quarrix/export.h"

namespace quarrix::zip {

// "zip: not a valid zip file": no end record, a bad signature, or a
// directory that contradicts itself or the archive's length.
extern const Error ErrFormat;
// "zip: unsupported compression algorithm": neither stored nor deflated.
extern const Error ErrAlgorithm;
// "zip: checksum error": CRC-32 mismatch at an entry's end. Inline, so that
// the library's public quarrix::ErrChecksum, a copy that shares its
// identity, is made after it wherever this header comes first.
inline const Error ErrChecksum(ErrorCode::kDataLoss, "zip: checksum error");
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
