/*
 * Checks the naming and memory rules with tables of inputs and wanted results, one table per test.
 * Each loop prints the input or a label when a row fails, so the row can be found without a
 * debugger. The rows sit close to the edges of the rules, such as build 21999 beside 22000, and
 * several fix which of two competing rules wins. A new rule can usually be covered by adding a
 * row.
 */
#include "measure/names_internal.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane::measure {
namespace {

using namespace std::string_literals;

TEST(Names, CleanName) {
  struct {
    // The fields are std::string and the literals with NULs carry the s suffix, since a plain char
    // pointer would end at the first NUL and hide what is tested.
    std::string in, want;
  } cases[] = {
      {"Windows 10  Pro\0\0"s, "Windows 10 Pro"},
      {"  Intel(R) Core(TM)\ti7-9700K   CPU @ 3.60GHz ",
       "Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz"},
      {"\xc2\xa0NVIDIA\xe2\x80\x83GeForce\r\n", "NVIDIA GeForce"},  // no-break and em spaces
      {"a\0b\0"s, "a\0b"s},                                         // only trailing NULs go
      {"\0\0"s, ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanName(c.in), c.want) << c.in;
}

TEST(Names, WindowsOSName) {
  struct {
    // Build 22000 is the first to be renamed. The Enterprise row shows that only the first
    // "Windows 10" is replaced, the Server row that a name without that text stays, and the last
    // row that a label alone yields nothing.
    std::string product, build, label, want;
  } cases[] = {
      {"Windows 10 Pro", "22631", "23H2", "Windows 11 Pro 23H2"},
      {"Windows 10 Pro", "19045", "22H2", "Windows 10 Pro 22H2"},
      {"Windows 10 Pro", "22000", "", "Windows 11 Pro"},
      {"Windows 10 Pro", "21999", "", "Windows 10 Pro"},
      {"Windows 10 Pro", " 22631 ", "23H2", "Windows 11 Pro 23H2"},
      {"Windows 10 Pro", "22631a", "23H2", "Windows 10 Pro 23H2"},
      {"Windows 10 Pro", "", "", "Windows 10 Pro"},
      {"Windows 10 Enterprise Windows 10", "22631", "", "Windows 11 Enterprise Windows 10"},
      {"Windows  Server 2022\0"s, "20348", " 21H2 ", "Windows Server 2022 21H2"},
      {"", "22631", "23H2", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(windowsOSName(c.product, c.build, c.label), c.want)
        << c.product << "|" << c.build << "|" << c.label;
}

TEST(Names, BoardName) {
  struct {
    // The rows cover a placeholder on either side, on both sides, and a product that already
    // starts with its maker. In the LENOVO row the result keeps the product's own lower case,
    // because the maker is dropped and not the product's prefix.
    const char *maker, *product, *want;
  } cases[] = {
      {"ASUSTeK COMPUTER INC.", "ROG STRIX B550-F GAMING",
       "ASUSTeK COMPUTER INC. ROG STRIX B550-F GAMING"},
      {"To Be Filled By O.E.M.", "B450M Pro4", "B450M Pro4"},
      {"Micro-Star International Co., Ltd.", "Default string",
       "Micro-Star International Co., Ltd."},
      {"Gigabyte", "GIGABYTE Z390 AORUS", "GIGABYTE Z390 AORUS"},
      {" LENOVO ", "lenovo  20XW", "lenovo 20XW"},
      {"System manufacturer", "System Product Name", ""},
      {"OEM", "none", ""},
      {"", "", ""},
      {"Dell Inc.", "", "Dell Inc."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(boardName(c.maker, c.product), c.want) << c.maker << "|" << c.product;
  EXPECT_TRUE(isPlaceholder("NOT APPLICABLE"));
  EXPECT_FALSE(isPlaceholder("oem board"));  // whole-text equality only
}

TEST(Names, RealAdapter) {
  struct {
    const char* desc;
    // Matching is by substring, so the vendor's words before "Indirect Display" or "Mirror Driver"
    // do not matter. Blank text is refused as well.
    bool want;
  } cases[] = {
      {"NVIDIA GeForce RTX 3080", true},
      {"Intel(R) UHD Graphics 630", true},
      {"Microsoft Basic Display Adapter", false},
      {"Microsoft  Basic Render Driver", false},  // cleaned before matching
      {"Microsoft Remote Display Adapter", false},
      {"Microsoft Hyper-V Video", false},
      {"Citrix Indirect Display Adapter", false},
      {"DameWare Development Mirror Driver 64-bit", false},
      {"  ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(realAdapter(c.desc), c.want) << c.desc;
}

regValue val(uint32_t type, std::string data) { return regValue{true, type, std::move(data)}; }

TEST(Names, AdapterMemoryPrecedence) {
  // The length is given because the bytes begin with NUL. The 2 in the fifth byte is worth 2 *
  // 2^32 = 8589934592.
  const std::string eightGiB("\x00\x00\x00\x00\x02\x00\x00\x00", 8);
  // The fourth byte, 0x80, is worth 128 * 2^24 = 2147483648.
  const std::string twoGiB("\x00\x00\x00\x80", 4);
  const regValue none;
  struct {
    const char* what;
    regValue qw, mem;
    // Integers of either value come before binary data of either value, which is why the 2 GiB
    // integer beats the 8 GiB binary. Binary data counts only at 8 bytes for qw and 4 for mem, so
    // swapping the two sizes gives 0.
    uint64_t want;
  } cases[] = {
      {"qword integer", val(regValue::kQWord, eightGiB), val(regValue::kDWord, twoGiB),
       8589934592ull},
      {"dword integer under the qw name", val(regValue::kDWord, twoGiB), none, 2147483648ull},
      {"zero integer falls through", val(regValue::kQWord, std::string(8, '\0')),
       val(regValue::kDWord, twoGiB), 2147483648ull},
      {"integer beats binary", val(regValue::kBinary, eightGiB), val(regValue::kDWord, twoGiB),
       2147483648ull},
      {"8-byte binary", val(regValue::kBinary, eightGiB), none, 8589934592ull},
      {"8-byte binary zero wins", val(regValue::kBinary, std::string(8, '\0')),
       val(regValue::kBinary, twoGiB), 0},
      {"4-byte binary", none, val(regValue::kBinary, twoGiB), 2147483648ull},
      {"wrong binary sizes", val(regValue::kBinary, twoGiB), val(regValue::kBinary, eightGiB), 0},
      {"a string is no figure", val(1, "8589934592"), none, 0},
      {"nothing", none, none, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(adapterMemoryOf(c.qw, c.mem), c.want) << c.what;
}

}  // namespace
}  // namespace orvane::measure
