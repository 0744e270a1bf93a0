/*
 * Defines the reader's error values once, each a code with a fixed message; ErrChecksum lives in
 * the enclosing quarrix namespace so that code outside the zip reader can compare against the same
 * object.
 */
#include "zip/errors.h"

namespace quarrix {

// Public (quarrix/download.h) and defined here, where it is raised.
const Error ErrChecksum(ErrorCode::kDataLoss, "zip: checksum error");

}  // namespace quarrix

namespace quarrix::zip {

const Error ErrFormat(ErrorCode::kDataLoss, "zip: not a valid zip file");
const Error ErrAlgorithm(ErrorCode::kFailedPrecondition, "zip: unsupported compression algorithm");
const Error ErrNegativeSize(ErrorCode::kInvalidArgument, "zip: size cannot be negative");

// These messages carry no "zip:" prefix because they follow an operation and an entry name, as in
// "open dup: duplicate entries in zip file".
const Error ErrInvalid(ErrorCode::kInvalidArgument, "invalid argument");
const Error ErrNotExist(ErrorCode::kNotFound, "file does not exist");
const Error ErrDuplicate(ErrorCode::kDataLoss, "duplicate entries in zip file");
const Error ErrIsDir(ErrorCode::kInvalidArgument, "is a directory");
const Error ErrClosed(ErrorCode::kFailedPrecondition, "file already closed");

}  // namespace quarrix::zip
