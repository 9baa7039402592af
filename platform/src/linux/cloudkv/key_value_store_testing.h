// Test controls of the cloud key-value store. Only tests include this.
#pragma once

namespace platform::cloudkv_testing {

// The next defaultStore() opens the file that the settings name at that
// moment. The store given before stops watching for changes and stays valid
// for whoever still holds it.
void forgetDefaultStore();

// While set, synchronize answers NO; the entries are written as usual.
void setSynchronizeFails(bool fails);

} // namespace platform::cloudkv_testing
