/*
 * Reads the system clock, so times can jump when that clock is set.
 */
#include "date.h"

#include <chrono>

CFAbsoluteTime CFAbsoluteTimeGetCurrent() { return NSDate::date().timeIntervalSinceReferenceDate(); }

NSDate NSDate::date() {
  using namespace std::chrono;
  return NSDate{duration<double>(system_clock::now().time_since_epoch()).count()};
}
