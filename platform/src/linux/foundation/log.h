// The system log.
//
// NSLog writes one line in the platform's form,
//   YYYY-MM-DD HH:MM:SS.mmm <process>[<pid>:<tid>] <message>
// to standard error (one write, so lines of several threads never mix) and to
// syslog. Any thread may log.
//
// ZLog prefixes the message with ZLogPrefix "(%f) %s - ": the absolute time
// and the name of the function that logs. Text from outside must always be
// an argument, never the format.
#pragma once

#include <cstdarg>

#define ZLogPrefix "(%f) %s - "

void NSLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
void NSLogv(const char *format, va_list args) __attribute__((format(printf, 1, 0)));

// `function` is the logging function's name as the system spells it (its
// prototype, or class and selector).
void ZLog(const char *function, const char *format, ...) __attribute__((format(printf, 2, 3)));
