// The registry lock, private to the registry: guards the table, the id counter
// and every field of every record. Re-entrant, because the mark operations
// change records while they hold it. Never destroyed, so completions that run
// during exit still find it.
#pragma once

#include <mutex>

std::recursive_mutex &registryLock();

using Hold = std::lock_guard<std::recursive_mutex>;
