// Assertions for every layer of the driver. This header only states the
// check; the handler that reports the failure and halts, ReportAssertion,
// is defined by the diagnostics layer (diag/debug.cpp), which the build
// links in as the handler's one implementation.
#ifndef ZELSYS_PLATFORM_ASSERT_H_
#define ZELSYS_PLATFORM_ASSERT_H_

#include <stdint.h>

#include "platform/pcd.h"

// Reports, prints "ASSERT <function>(<line>): <expression>" and halts.
[[noreturn]] void ReportAssertion(const char *FunctionName, uint64_t LineNumber,
                                  const char *Expression);

// Tests a precondition when assertions are enabled; a failure reports the
// function, the line and the expression text, then halts.
#define ZELSYS_ASSERT_TEXT(cond, text)           \
  do {                                           \
    if (DebugAssertEnabled() && !(cond)) {       \
      ReportAssertion(__func__, __LINE__, text); \
    }                                            \
  } while (0)
#define ZELSYS_ASSERT(cond) ZELSYS_ASSERT_TEXT(cond, #cond)

#endif  // ZELSYS_PLATFORM_ASSERT_H_
