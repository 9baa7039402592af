// Dates and absolute time.
#pragma once

using CFAbsoluteTime = double;
using NSTimeInterval = double;

// Seconds between 1970-01-01 and 2001-01-01 (UTC).
inline constexpr NSTimeInterval NSTimeIntervalSince1970 = 978307200.0;

// Seconds since 2001-01-01 00:00:00 UTC.
CFAbsoluteTime CFAbsoluteTimeGetCurrent();

struct NSDate {
  NSTimeInterval timeIntervalSince1970 = 0;

  static NSDate date();
  static NSDate dateWithTimeIntervalSince1970(NSTimeInterval seconds) { return NSDate{seconds}; }
  // The platform's distant past: 0001-01-01 00:00:00 UTC.
  static NSDate distantPast() { return NSDate{-62135769600.0}; }

  NSTimeInterval timeIntervalSinceReferenceDate() const { return timeIntervalSince1970 - NSTimeIntervalSince1970; }
};
