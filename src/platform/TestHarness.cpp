/*
 * Reports whether the test harness variable is set; builds without PLIMSY_DEVELOPMENT_OVERRIDES
 * always answer false.
 */
#include "platform/TestHarness.h"

#include <QtGlobal>

namespace plimsy::TestHarness {

bool isActive()
{
#ifdef PLIMSY_DEVELOPMENT_OVERRIDES
    return qEnvironmentVariableIsSet(Variable);
#else
    return false;
#endif
}

} // namespace plimsy::TestHarness
