// Boost.JSON's sources, built with the fuzzing instrumentation in place of
// the shared library.
#include <boost/json/src.hpp>
