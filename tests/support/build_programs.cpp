// The one test file compiled for each build of the tests: where that
// build's programs are and whether they are instrumented. Every other file
// is compiled once and linked into the plain and the instrumented test
// program alike.

#include "support/test_support.h"

namespace testsupport {

const char* RuvexBinaryPath() { return RUVEX_BINARY; }
const char* RuvexBalancePath() { return RUVEX_BALANCE; }

bool RunsInstrumented() {
#ifdef RUVEX_SANITIZED
    return true;
#else
    return false;
#endif
}

}  // namespace testsupport
