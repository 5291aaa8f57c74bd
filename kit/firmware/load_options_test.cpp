// A driver's load options read as text, on the host platform: an image
// handle with a loaded-image protocol whose data the test chooses.
#include "zelsys_fw/load_options.h"

#include <string>
#include <vector>

#include "zelsys/uefi_file.h"
#include "zelsys_host/zelsys_host_gtest.h"

namespace {

// Checks both readers of load options against the host's simulated boot services. The fixture
// installs a loaded-image protocol on a new handle, and the tests read it back through the
// functions under test. One test runs a table of texts and compares status, text, length and the
// bytes beyond the text; the other covers raw bytes, refused arguments and a handle that has no
// loaded image.
const EFI_GUID kLoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID_INIT;

EFI_BOOT_SERVICES *Boot() { return zelsys_host_system_table()->BootServices; }

// The low byte goes first whatever the host's byte order: U+00E9 becomes E9 00. No NUL is
// appended, so a case that wants one puts it in its string.
std::vector<uint8_t> Utf16(const std::u16string &Text) {
  std::vector<uint8_t> Bytes;
  for (char16_t C : Text) {
    Bytes.push_back(static_cast<uint8_t>(C));
    Bytes.push_back(static_cast<uint8_t>(C >> 8));
  }
  return Bytes;
}

class LoadOptions : public ZelSysHostTest {
 protected:
  // An image handle whose loaded image carries Data (none when empty),
  // placed one byte into the buffer: the firmware's copy need not be
  // aligned.
  EFI_HANDLE Image(const std::vector<uint8_t> &Data) {
    Storage.assign(1, 0xEE);
    Storage.insert(Storage.end(), Data.begin(), Data.end());
    Loaded = EFI_LOADED_IMAGE_PROTOCOL{};
    Loaded.LoadOptionsSize = static_cast<uint32_t>(Data.size());
    // The address is taken only after the insert above, which may move the vector's storage.
    Loaded.LoadOptions = Data.empty() ? nullptr : Storage.data() + 1;
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(
        Boot()->InstallProtocolInterface(&Handle, &kLoadedImageGuid, EFI_NATIVE_INTERFACE, &Loaded),
        EFI_SUCCESS);
    return Handle;
  }
  // The installed protocol points at these two members. Each call of Image overwrites them, so a
  // handle from an earlier call then shows the newer data.
  std::vector<uint8_t> Storage;
  EFI_LOADED_IMAGE_PROTOCOL Loaded{};
};

TEST_F(LoadOptions, TextReadCheckedAndNeverCutShort) {
  struct Case {
    const char *What;
    std::vector<uint8_t> Data;
    uint64_t Capacity;
    EFI_STATUS Status;
    std::string Text;
    uint64_t Length;
  };
  // Seven bytes: three whole characters and a stray one. The text must be refused, not read as
  // "abc".
  std::vector<uint8_t> Odd = Utf16(u"abc");
  Odd.push_back('d');
  const Case Cases[] = {
      {"as zelsys-run passes them", Utf16(std::u16string(u"rate=4 name=x") + u'\0'), 32,
       EFI_SUCCESS, "rate=4 name=x", 13},
      {"no closing NUL: up to the end", Utf16(u"demo"), 32, EFI_SUCCESS, "demo", 4},
      {"text after the NUL is not read", Utf16(std::u16string(u"ab") + u'\0' + u"cd"), 32,
       EFI_SUCCESS, "ab", 2},
      {"none", {}, 32, EFI_SUCCESS, "", 0},
      {"exactly fills the buffer", Utf16(u"1234567"), 8, EFI_SUCCESS, "1234567", 7},
      {"one too many", Utf16(u"12345678"), 8, EFI_BUFFER_TOO_SMALL, "", 8},
      {"an odd number of bytes", Odd, 32, EFI_UNSUPPORTED, "", 0},
      {"a character past ASCII", Utf16(u"caf\u00e9"), 32, EFI_UNSUPPORTED, "", 0},
      {"a line break", Utf16(u"a\nb"), 32, EFI_UNSUPPORTED, "", 0},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    const EFI_HANDLE Handle = Image(C.Data);
    // The X filling and the odd starting length make a missing or surplus write visible, including
    // a Length left unset on failure.
    std::string Text(C.Capacity, 'X');
    uint64_t Length = 99;
    EXPECT_EQ(zelsys_fw_load_options(Boot(), Handle, &Text[0], C.Capacity, &Length), C.Status);
    EXPECT_EQ(std::string(Text.c_str()), C.Text);
    EXPECT_EQ(Length, C.Length);
    // Nothing written past the NUL that ends the text.
    EXPECT_EQ(Text.find_first_not_of('X', C.Text.size() + 1), std::string::npos);
  }
}

TEST_F(LoadOptions, RawDataAndRefusedArguments) {
  const std::vector<uint8_t> Bytes = {1, 2, 3};
  const EFI_HANDLE Handle = Image(Bytes);
  const void *Data = nullptr;
  uint32_t Size = 0;
  ASSERT_EQ(zelsys_fw_load_option_data(Boot(), Handle, &Data, &Size), EFI_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<const uint8_t *>(Data),
                                 static_cast<const uint8_t *>(Data) + Size),
            Bytes);

  // Starts non-empty so that the last check proves the failed call cleared it. The capacity of 0
  // is refused before the first byte of Text is written.
  char Text[4] = "abc";
  EXPECT_EQ(zelsys_fw_load_options(Boot(), Handle, Text, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(zelsys_fw_load_options(nullptr, Handle, Text, sizeof Text, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(zelsys_fw_load_option_data(Boot(), Handle, nullptr, &Size), EFI_INVALID_PARAMETER);
  // A handle without a loaded image: the firmware's status, and "".
  EFI_HANDLE Other = nullptr;
  // Only the handle matters here, so the address of any object will do as the interface.
  int Marker = 0;
  const EFI_GUID kOther = {0x1u, 0x2u, 0x3u, {4, 5, 6, 7, 8, 9, 10, 11}};
  ASSERT_EQ(Boot()->InstallProtocolInterface(&Other, &kOther, EFI_NATIVE_INTERFACE, &Marker),
            EFI_SUCCESS);
  EXPECT_TRUE(EFI_ERROR(zelsys_fw_load_options(Boot(), Other, Text, sizeof Text, nullptr)));
  EXPECT_STREQ(Text, "");
}

}  // namespace
