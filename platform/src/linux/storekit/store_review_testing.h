// Test access to the rating prompt.
#pragma once

namespace platform::storekit_testing {

// How many times the prompt has been asked for in this process.
int reviewRequests();

} // namespace platform::storekit_testing
