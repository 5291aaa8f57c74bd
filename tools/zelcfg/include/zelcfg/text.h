// Small text helpers of zelcfg: integers, identifiers, quoting.
#ifndef ZELSYS_ZELCFG_TEXT_H_
#define ZELSYS_ZELCFG_TEXT_H_

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "zelcfg/database.h"

namespace zelcfg {

enum class IntegerParse { Ok, NotANumber, Overflow };

// Decimal or 0x-hexadecimal, with an optional sign.
IntegerParse ParseIntegerText(std::string_view Text, uint64_t *Value, bool *Negative);

// "0x1F" (capital digits).
std::string Hex(uint64_t Value);

// A letter, then letters, digits and '_'; not a C or C++ keyword, not
// ending in "_t", not a limit macro of <stdint.h> (UINT32_MAX and the
// like), not upper case with the prefix of a constant family of
// zelsys/zelsys.h (RES_OK and the like) and not starting with ZELSYS_, so
// that it can name entities of the generated C and C++ sources.
bool IsIdentifier(const std::string &Text);

// u8, u16, u32, u64. Kind may be null.
bool ParseScalarKind(const std::string &Text, ScalarKind *Kind);
const char *ScalarName(ScalarKind Kind);
// The <stdint.h> type of a scalar, for the emitted C and C++.
const char *ScalarCType(ScalarKind Kind);

// A YAML double-quoted scalar holding Text.
std::string YamlQuote(const std::string &Text);

// Text as it may reach a terminal: control characters, DEL and bytes above
// 0x7F written as \xNN, the backslash as \\, the rest as it is.
std::string Printable(const std::string &Text);

// " (did you mean 'X'?)" when one of Known is close to Name (a few
// letters added, dropped, changed or cased differently), else "".
std::string Suggestion(const std::string &Name, const std::vector<std::string> &Known);

// Device-tree names, which every device and property name must be: a
// device name is "/" and "/"-separated node names of 1 to 31 of
// a-z A-Z 0-9 , . _ + - (not "." or ".."); SplitNodePath gives its
// components. A property name is 1 to 31 of those and * # ?.
bool SplitNodePath(const std::string &Name, std::vector<std::string> *Components);
bool IsPropertyName(const std::string &Name);

// "#" and text that reads as an integer (ParseIntegerText does not say
// NotANumber): how get and dts write a numeric property ID, so never a
// property name. "#", "#abc", "#1x" and "#address-cells" are names.
bool ReadsAsNumericKey(const std::string &Key);

// The node of an ID-addressed device: "device-0x02000145".
std::string DeviceNodeName(uint32_t Id);

// A C++ string literal holding Text.
std::string CppQuote(const std::string &Text);

}  // namespace zelcfg

#endif  // ZELSYS_ZELCFG_TEXT_H_
