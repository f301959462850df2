#pragma once

namespace plimsy::TestHarness {

// Set by the tests' own main: several instances may then run side by side, none listens for URLs, and hang
// reports are off.
inline constexpr char Variable[] = "PLIMSY_TEST_HARNESS";

// Whether this process runs under the tests. Only a development build (PLIMSY_DEVELOPMENT_OVERRIDES) reads the
// variable, like the address overrides: an installed release build keeps its guard and its hang reports.
bool isActive();

} // namespace plimsy::TestHarness
