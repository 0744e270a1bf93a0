#include "zip/errors.h"

namespace quarrix::zip {

const Error ErrFormat("zip: not a valid zip file");
const Error ErrAlgorithm("zip: unsupported compression algorithm");
const Error ErrNegativeSize("zip: size cannot be negative");

const Error ErrInvalid("invalid argument");
const Error ErrNotExist("file does not exist");
const Error ErrDuplicate("duplicate entries in zip file");
const Error ErrIsDir("is a directory");
const Error ErrClosed("file already closed");

}  // namespace quarrix::zip
