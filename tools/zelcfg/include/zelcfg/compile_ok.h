// Test helper: compiles a description that must compile.
#ifndef ZELSYS_ZELCFG_COMPILE_OK_H_
#define ZELSYS_ZELCFG_COMPILE_OK_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "zelcfg/database.h"

inline std::unique_ptr<zelcfg::CompiledDatabase> CompileOk(const std::string &Text) {
  zelcfg::Diagnostic Error;
  auto Db = zelcfg::Compile(Text, "test.yaml", &Error);
  EXPECT_NE(Db, nullptr) << Error.Format();
  return Db;
}

#endif  // ZELSYS_ZELCFG_COMPILE_OK_H_
