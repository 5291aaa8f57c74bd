// The C header generated beside the database (target_config.h) is the one
// of the description compiled into the driver: every device has one
// ZELSYS_DEVICE_ constant, and that constant reaches the device's list
// through the property services. The header builds as C11 and as C++
// (target_header_c_test.c, this file; both with -pedantic-errors).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "sim/driver_fixture.h"
#include "target_config.h"
#include "zelcfg/database.h"

#ifndef ZELSYS_TARGET_CONFIG_HEADER
#error "ZELSYS_TARGET_CONFIG_HEADER names the generated target_config.h"
#endif

namespace {

std::string ReadText(const char *Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

using TargetHeader = DriverTest;

TEST_F(TargetHeader, OneConstantPerDeviceReachingItsList) {
  const std::string Header = ReadText(ZELSYS_TARGET_CONFIG_HEADER);
  ASSERT_FALSE(Header.empty()) << ZELSYS_TARGET_CONFIG_HEADER;
  zelcfg::Diagnostic Error;
  const auto Db = zelcfg::Compile(ReadText(ZELCFG_TARGET_DESCRIPTION), "target.yaml", &Error);
  ASSERT_NE(Db, nullptr) << Error.Message;

  // Constant name -> value as written ("0x02000021u" or "\"/pmic/target\"").
  std::map<std::string, std::string> Constants;
  const std::string Define = "#define ";
  std::istringstream Lines(Header);
  for (std::string Line; std::getline(Lines, Line);) {
    const size_t Space = Line.find(' ', Define.size());
    if (Line.rfind(Define + "ZELSYS_DEVICE_", 0) != 0 || Space == std::string::npos) {
      continue;
    }
    const std::string Name = Line.substr(Define.size(), Space - Define.size());
    EXPECT_TRUE(Constants.emplace(Name, Line.substr(Space + 1)).second) << "twice: " << Name;
  }
  EXPECT_EQ(Constants.size(), Db->Source.Devices.size());

  for (size_t Index = 0; Index < Db->Source.Devices.size(); ++Index) {
    const zelcfg::Device &Device = Db->Source.Devices[Index];
    char Id[16];
    (void)snprintf(Id, sizeof Id, "0x%08Xu", Device.Id);
    const std::string Value = Device.IsNamed ? "\"" + Device.Name + "\"" : std::string(Id);
    SCOPED_TRACE(Value);
    int Found = 0;
    for (const auto &[Name, Written] : Constants) {
      Found += Written == Value ? 1 : 0;
    }
    EXPECT_EQ(Found, 1) << "constants with this value";
    if (!Device.Symbol.empty()) {
      EXPECT_EQ(Constants["ZELSYS_DEVICE_" + Device.Symbol], Value);
    }
    PropertyHandle Handle = {};
    ASSERT_EQ(Device.IsNamed ? Funcs().GetPropertyHandleByName(Device.Name.c_str(), &Handle)
                             : Funcs().GetPropertyHandle(Device.Id, &Handle),
              RES_OK);
    EXPECT_EQ(Handle.ListOffset, Db->ListOffsets[Index]);
  }
}

}  // namespace
